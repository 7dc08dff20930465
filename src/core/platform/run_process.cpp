/*
 * Runs child processes to their end with QProcess and builds the texts that describe them.
 * run_process configures and starts the child, then waits in short steps so that a stop request to
 * the calling QThread can take effect. run_process_checked wraps it: a non-zero status becomes an
 * error, and secrets are removed from any error text. command_text and write_log_line format the
 * command and the launcher's log lines.
 */
#include "core/platform/run_process.h"

#include "core/platform/child_process.h"
#include "core/settings/config.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace vintrell {

QString command_text(const QString& program, const QStringList& args, const QStringList& secrets) {
    QStringList parts{program};
    for (const QString& arg : args)
        parts.append(!arg.isEmpty() && secrets.contains(arg) ? QStringLiteral("<redacted>") : arg);
    return parts.join(QLatin1Char(' '));
}

void write_log_line(QFile* log, const QString& line) {
    if (!log) return;
    log->write(line.toUtf8());
    log->write("\n");
    log->flush();
}

int run_process(const QString& program, const QStringList& args, const QString& working_dir,
                const QProcessEnvironment& env, QFile* log) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setWorkingDirectory(working_dir);
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    keep_only_standard_descriptors(process);
    if (log) {
        // Flushing before the child appends to the same file by name keeps the launcher's buffered
        // lines ahead of the child's output.
        log->flush();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(log->fileName(), QIODevice::Append);
    } else {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_NO_WINDOW;
    });
#endif
    process.start();
    if (!process.waitForStarted(-1))
        throw std::runtime_error("Cannot start " + to_std(program) + ": " + to_std(process.errorString()));

    QThread* const thread = QThread::currentThread();
    // A 200 ms wait lets the loop check for a stop request at least that often.
    while (!process.waitForFinished(200)) {
        // waitForFinished also returns false when the process is no longer running (for example
        // after an error), so this check ends the loop.
        if (process.state() == QProcess::NotRunning) break;
        if (thread && thread->isInterruptionRequested()) {
            process.kill();
            process.waitForFinished(5000);
            throw std::runtime_error("Cancelled");
        }
    }
    // On a crash the exit code means nothing. This message names the command without secrets,
    // which is why run_process_checked scrubs it.
    if (process.exitStatus() == QProcess::CrashExit)
        throw std::runtime_error("Command '" + to_std(command_text(program, args)) +
                                 "' ended abnormally: " + to_std(process.errorString()));
    return process.exitCode();
}

void run_process_checked(const QString& program, const QStringList& args, const QString& working_dir,
                         const QProcessEnvironment& env, QFile* log, const QStringList& secrets) {
    int status = 0;
    try {
        status = run_process(program, args, working_dir, env, log);
    } catch (const std::exception& e) {
        // The abnormal-end text names the command too; keep secrets out of it.
        QString text = QString::fromUtf8(e.what());
        for (const QString& secret : secrets)
            if (!secret.isEmpty()) text.replace(secret, QStringLiteral("<redacted>"));
        throw std::runtime_error(to_std(text));
    }
    if (status != 0)
        throw std::runtime_error("Command '" + to_std(command_text(program, args, secrets)) +
                                 "' failed with exit status " + std::to_string(status));
}

}  // namespace vintrell
