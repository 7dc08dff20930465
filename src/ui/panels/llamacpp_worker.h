#pragma once

#include <QString>
#include <QStringList>
#include "ui/worker_thread.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vintrell {

class ChildProcess;

// Runs llama.cpp's llama-server on its own thread and streams the server's output, one
// line per output_ready. The thread alone creates, reads and reaps the process; stop may
// be called from any thread and never blocks.
//
// Signals, in this order: process_started once the process exists (never when it could
// not be started), output_ready for every line, error_occurred for a failure, and always
// process_stopped last.
class LlamaCppProcessWorker : public WorkerThread {
    Q_OBJECT

public:
    static constexpr int DEFAULT_PORT = 8989;
    static constexpr int DEFAULT_GPU_LAYERS = 100;
    // After a stop: how long the server has to end after the request, and after the kill.
    static constexpr int TERMINATE_WAIT_MS = 5000;
    static constexpr int KILL_WAIT_MS = 2000;
    // A line longer than this (a server writing without line breaks) is passed on in pieces.
    static constexpr qsizetype MAX_LINE_BYTES = 1024 * 1024;

    LlamaCppProcessWorker(const QString& model_path, const QString& mmproj_path = {}, int port = DEFAULT_PORT,
                          int gpu_layers = DEFAULT_GPU_LAYERS, const QString& extra_params = {},
                          QObject* parent = nullptr);
    // Kills a server that still runs and waits for the thread.
    ~LlamaCppProcessWorker() override;

    // Asks the server to end: it is told to terminate at once, and the worker kills it when
    // it has not ended TERMINATE_WAIT_MS later. A stop before the process exists keeps it
    // from being started. No more output is reported after a stop.
    void stop();
    // Ends the server at once (the last resort of a shutdown that cannot wait).
    void kill();
    // From the start of the process until its end or a stop.
    bool is_running() const { return running_; }
    int port() const { return port_; }

    // The model directory: "llama" in the base directory.
    static QString model_dir();
    // The first that exists of llama-server and llama-server.exe in the model directory,
    // else on the executable search path; empty when there is none.
    static QString _find_llama_server();
    // The server's arguments after its path: -m, --port, -ngl, then --mmproj when a
    // projector is set, then the extra parameters split at every run of white space.
    static QStringList build_arguments(const QString& model_path, const QString& mmproj_path, int port,
                                       int gpu_layers, const QString& extra_params);

Q_SIGNALS:
    void output_ready(const QString& line);
    void process_started();
    void process_stopped();
    void error_occurred(const QString& message);

protected:
    void work() override;

private:
    void run_server();
    void read_until_end(ChildProcess& process);
    void emit_line(const QByteArray& bytes);
    bool stop_requested() const { return stop_requested_; }

    const QString model_path_;
    const QString mmproj_path_;
    const int port_;
    const int gpu_layers_;
    const QString extra_params_;

    std::atomic<bool> running_{false};
    std::atomic<bool> stop_requested_{false};
    std::mutex process_mutex_;                // guards process_ between stop and the thread
    std::shared_ptr<ChildProcess> process_;
};

}  // namespace vintrell
