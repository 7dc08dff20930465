#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QFile;

namespace vintrell {

// Runs a child process to its end on the calling thread: the given working directory and
// full environment, standard input from the null device, standard output and error merged
// into `log` (an open, appendable file; flushed first) or, without a log, passed through to
// the launcher's own output. Gives the exit status.
//
// Throws std::runtime_error with the system's text when the program cannot be started, and
// "Cancelled" (after killing the child) when the calling QThread is asked to stop.
int run_process(const QString& program, const QStringList& args, const QString& working_dir,
                const QProcessEnvironment& env, QFile* log);

// As run_process, but a non-zero exit status is a failure:
// "Command '<program> <args...>' failed with exit status <n>". Arguments equal to one of
// `secrets` appear as "<redacted>" in the text.
void run_process_checked(const QString& program, const QStringList& args, const QString& working_dir,
                         const QProcessEnvironment& env, QFile* log, const QStringList& secrets = {});

// Program and arguments joined by single blanks, for messages and log lines; arguments
// equal to one of `secrets` appear as "<redacted>".
QString command_text(const QString& program, const QStringList& args, const QStringList& secrets = {});

// Appends one launcher line (UTF-8, platform line end when the file is opened as text)
// and flushes. Does nothing without a log.
void write_log_line(QFile* log, const QString& line);

}  // namespace vintrell
