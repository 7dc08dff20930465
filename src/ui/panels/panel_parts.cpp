/*
 * Builds widgets that several panels share, and lets go of their worker threads in two ways.
 * release_worker is for a worker that has already sent its last signal. end_worker_at_shutdown is
 * for one that may still be running when its panel goes away.
 */
#include "ui/panels/panel_parts.h"

#include "ui/widget_style.h"
#include "ui/worker_thread.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cstdio>

namespace vintrell {

QProgressBar* make_progress_bar(QWidget* parent, const QString& object_name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(object_name);
    // The range 0..100 matches the percentages the workers emit. The bar stays hidden until a task
    // shows it.
    bar->setRange(0, 100);
    bar->setTextVisible(true);
    bar->setVisible(false);
    return bar;
}

QLabel* make_status_label(QWidget* parent, const QString& object_name) {
    auto* label = new QLabel(parent);
    label->setObjectName(object_name);
    // Plain text, so a status or error message containing markup characters is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel* add_empty_hint(QListWidget* list, const QString& object_name, const QString& text) {
    // The hint and its centring layout are children of the list's viewport, so they cover the list
    // area and are deleted with it. Showing and hiding the hint is up to the caller.
    auto* hint = new QLabel(text, list->viewport());
    hint->setObjectName(object_name);
    hint->setAlignment(Qt::AlignCenter);
    // The secondary text colour, not a disabled label's, which is too faint to read.
    widget_style::set_tone(hint, widget_style::Tone::Secondary);
    auto* layout = new QVBoxLayout(list->viewport());
    layout->addWidget(hint, 0, Qt::AlignCenter);
    return hint;
}

void release_worker(WorkerThread* worker, QObject* receiver) {
    if (worker == nullptr) return;
    // Only connections to `receiver` are dropped; any others, such as finished to deleteLater,
    // stay.
    worker->disconnect(receiver);
    // The worker has already sent its last signal, so this wait returns almost at once.
    worker->wait_for_end();
    worker->deleteLater();
}

void end_worker_at_shutdown(WorkerThread* worker, const char* owner, int first_ms, int then_ms) {
    if (worker == nullptr) return;
    // Drops every connection from the worker. That is why the finished-to-deleteLater link has to
    // be made again below for a worker that outlives the waits.
    worker->disconnect();
    worker->requestInterruption();
    // The second wait runs only if the first times out. With the defaults that is 2000 ms, then
    // 1000 ms more, 3000 ms at most.
    if (!worker->wait_for_end(first_ms) && !worker->wait_for_end(then_ms)) {
        std::fprintf(stderr, "%s: a task is still running at shutdown; leaving it to end with the process\n", owner);
        // Taking the worker off its parent stops the owner's destruction from deleting a thread
        // that is still running.
        worker->setParent(nullptr);
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    } else {
        worker->deleteLater();
    }
}

}  // namespace vintrell
