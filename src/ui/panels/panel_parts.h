#pragma once

#include <QString>

class QLabel;
class QListWidget;
class QObject;
class QProgressBar;
class QWidget;

namespace vintrell {

class WorkerThread;

// Pieces that several panels build and handle the same way.

// A hidden progress bar from 0 to 100 with its text shown.
QProgressBar* make_progress_bar(QWidget* parent, const QString& object_name);

// A status line: plain text, wrapped.
QLabel* make_status_label(QWidget* parent, const QString& object_name);

// A line in the secondary text colour in the middle of a list, for the list to show while it is empty.
QLabel* add_empty_hint(QListWidget* list, const QString& object_name, const QString& text = {});

// Lets go of a worker thread that has sent its last signal: disconnects it from
// `receiver`, waits for its run to return (at once) and deletes it later.
void release_worker(WorkerThread* worker, QObject* receiver);

// Ends a worker thread at shutdown: disconnects everything from it, asks it to stop and
// waits `first_ms`, then `then_ms` more. A worker that still runs after both waits (a
// package installation, for example) is left to end with the process and delete itself
// rather than being destroyed while it runs; `owner` names the panel in the note printed
// then.
void end_worker_at_shutdown(WorkerThread* worker, const char* owner, int first_ms = 2000, int then_ms = 1000);

}  // namespace vintrell
