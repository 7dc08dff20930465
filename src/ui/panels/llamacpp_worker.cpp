#include "ui/panels/llamacpp_worker.h"

#include "core/platform/child_process.h"
#include "core/platform/port_probe.h"
#include "core/settings/config.h"
#include "ui/i18n.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <exception>

namespace vintrell {

namespace {

const QStringList kServerNames = {QStringLiteral("llama-server"), QStringLiteral("llama-server.exe")};

// How long one read waits before the worker looks at the stop request and the process.
constexpr int READ_SLICE_MS = 200;

QString port_busy_text(int port) {
    const std::optional<port_probe::PortHolder> holder = port_probe::find_listener(static_cast<quint16>(port));
    if (!holder) return tr_("llamacpp_port_in_use", {{QStringLiteral("port"), port}});
    return tr_("llamacpp_port_in_use_by", {{QStringLiteral("port"), port},
                                           {QStringLiteral("name"), holder->name.isEmpty() ? QStringLiteral("?") : holder->name},
                                           {QStringLiteral("pid"), holder->pid}});
}

}  // namespace

LlamaCppProcessWorker::LlamaCppProcessWorker(const QString& model_path, const QString& mmproj_path, int port,
                                             int gpu_layers, const QString& extra_params, QObject* parent)
    : WorkerThread(parent),
      model_path_(model_path),
      mmproj_path_(mmproj_path),
      port_(port),
      gpu_layers_(gpu_layers),
      extra_params_(extra_params) {}

LlamaCppProcessWorker::~LlamaCppProcessWorker() {
    if (isRunning()) {
        stop();
        kill();
        wait_for_end();
    }
}

QString LlamaCppProcessWorker::model_dir() { return QDir(Config::BASE_DIR()).filePath(QStringLiteral("llama")); }

QString LlamaCppProcessWorker::_find_llama_server() {
    const QDir dir(model_dir());
    for (const QString& name : kServerNames)
        if (QFileInfo(dir.filePath(name)).isFile()) return dir.filePath(name);
    for (const QString& name : kServerNames) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty()) return found;
    }
    return {};
}

QStringList LlamaCppProcessWorker::build_arguments(const QString& model_path, const QString& mmproj_path, int port,
                                                   int gpu_layers, const QString& extra_params) {
    QStringList args{QStringLiteral("-m"), model_path, QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("-ngl"), QString::number(gpu_layers)};
    if (!mmproj_path.isEmpty()) args << QStringLiteral("--mmproj") << mmproj_path;
    // Plain splitting, no quoting rules: each word is one argument, passed without a shell.
    static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
    const QString extra = extra_params.trimmed();
    if (!extra.isEmpty()) args << extra.split(kBlanks);
    return args;
}

void LlamaCppProcessWorker::stop() {
    std::shared_ptr<ChildProcess> process;
    {
        std::lock_guard<std::mutex> lock(process_mutex_);
        stop_requested_ = true;
        running_ = false;
        process = process_;
    }
    if (process) process->terminate();
}

void LlamaCppProcessWorker::kill() {
    std::shared_ptr<ChildProcess> process;
    {
        std::lock_guard<std::mutex> lock(process_mutex_);
        process = process_;
    }
    if (process) process->kill();
}

void LlamaCppProcessWorker::work() {
    try {
        run_server();
    } catch (const std::exception& e) {
        emit error_occurred(QString::fromUtf8(e.what()));
    }
    {
        std::lock_guard<std::mutex> lock(process_mutex_);
        process_.reset();  // reaped already, or killed and reaped by the handle's end
    }
    running_ = false;
    emit process_stopped();
}

void LlamaCppProcessWorker::run_server() {
    const QString server = _find_llama_server();
    if (server.isEmpty()) {
        emit error_occurred(tr_("llamacpp_server_not_found"));
        return;
    }
    // A server on a taken port only fails after loading its model; say so before starting.
    if (!port_probe::is_port_free(static_cast<quint16>(port_))) {
        emit error_occurred(port_busy_text(port_));
        return;
    }
    if (stop_requested()) return;

    ChildProcessOptions options;
    options.program = server;
    options.arguments = build_arguments(model_path_, mmproj_path_, port_, gpu_layers_, extra_params_);
    options.output_to_pipe = true;
    std::shared_ptr<ChildProcess> process = ChildProcess::start(options);  // throws when it cannot start
    {
        std::lock_guard<std::mutex> lock(process_mutex_);
        process_ = process;
        if (!stop_requested_) running_ = true;
    }
    if (stop_requested()) {
        process->terminate();
    } else {
        emit process_started();
        read_until_end(*process);
    }

    // The output has ended or a stop was asked for. Wait for the end, going on to a kill
    // after a stop; a server that only closed its output is still waited for.
    while (!process->wait(READ_SLICE_MS)) {
        if (!stop_requested()) continue;
        if (!process->wait(TERMINATE_WAIT_MS)) {
            process->kill();
            process->wait(KILL_WAIT_MS);
        }
        break;
    }
    process->close_output();
    if (!stop_requested() && process->has_exited())
        emit output_ready(tr_("llamacpp_server_exited", {{QStringLiteral("code"), process->exit_code().value_or(-1)}}));
}

void LlamaCppProcessWorker::read_until_end(ChildProcess& process) {
    QByteArray pending;
    qsizetype scanned = 0;
    bool open = true;
    while (open && !stop_requested()) {
        const qsizetype before = pending.size();
        open = process.read_output(pending, READ_SLICE_MS);
        const bool got_output = pending.size() > before;
        // Whole lines go out as they come; a line without end is cut at the size bound.
        qsizetype start = 0;
        for (qsizetype i = scanned; i < pending.size(); ++i) {
            if (pending[i] != '\n' && i - start + 1 < MAX_LINE_BYTES) continue;
            if (stop_requested()) return;
            emit_line(pending.mid(start, i - start + (pending[i] == '\n' ? 0 : 1)));
            start = i + 1;
        }
        pending.remove(0, start);
        scanned = pending.size();
        // The server ended but a child of its own holds the output open: nothing more
        // comes from the server, so the reading ends here.
        if (open && !got_output && process.has_exited()) open = false;
    }
    if (!pending.isEmpty() && !stop_requested()) emit_line(pending);
}

void LlamaCppProcessWorker::emit_line(const QByteArray& bytes) {
    // Undecodable bytes become replacement characters; blanks and CR are trimmed.
    emit output_ready(QString::fromUtf8(bytes).trimmed());
}

}  // namespace vintrell
