#include "core/platform/streamed_process.h"

#include <QDir>
#include <QTemporaryFile>
#include <QThread>

#include <stdexcept>

namespace vintrell {

namespace {

constexpr int kPollMs = 50;

// Cuts the complete lines off the front of `pending` and hands them over.
void deliver_lines(QByteArray& pending, const std::function<void(const QString&)>& on_line) {
    qsizetype start = 0;
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
        qsizetype stop = end;
        if (stop > start && pending.at(stop - 1) == '\r') --stop;
        if (on_line) on_line(QString::fromUtf8(pending.constData() + start, stop - start));
        start = end + 1;
    }
    pending.remove(0, start);
}

}  // namespace

int run_process_streamed(const QString& program, const QStringList& args, const QString& working_dir,
                         const QProcessEnvironment& env, const std::function<void(const QString&)>& on_line,
                         const std::function<void(const std::shared_ptr<ChildProcess>&)>& on_started) {
    // The child appends to a scratch file that is read as it grows: unlike a pipe, nothing
    // the child leaves running behind it can hold the reading end open, and a child that
    // writes faster than it is read never blocks.
    QTemporaryFile scratch(QDir::tempPath() + QStringLiteral("/vintrell-output-XXXXXX.log"));
    if (!scratch.open())
        throw std::runtime_error("Cannot create a file for the output of " + program.toStdString() + ": " +
                                 scratch.errorString().toStdString());

    ChildProcessOptions options;
    options.program = program;
    options.arguments = args;
    options.working_directory = working_dir;
    options.environment = env;
    options.output_file = scratch.fileName();
    const std::shared_ptr<ChildProcess> child = ChildProcess::start(options);
    if (on_started) on_started(child);

    QByteArray pending;
    qint64 offset = 0;
    const auto read_new_output = [&] {
        if (!scratch.seek(offset)) return;
        const QByteArray chunk = scratch.readAll();
        offset += chunk.size();
        pending += chunk;
        deliver_lines(pending, on_line);
    };

    QThread* const thread = QThread::currentThread();
    for (;;) {
        const bool ended = child->wait(kPollMs);
        read_new_output();
        if (ended) break;
        if (thread && thread->isInterruptionRequested()) {
            child->kill();
            child->wait(5000);
            throw std::runtime_error("Cancelled");
        }
    }
    if (!pending.isEmpty() && on_line) {
        if (pending.endsWith('\r')) pending.chop(1);
        on_line(QString::fromUtf8(pending));
    }
    return child->exit_code().value_or(-1);
}

}  // namespace vintrell
