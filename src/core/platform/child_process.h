#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

#ifndef _WIN32
#include <spawn.h>
#endif

class QProcess;

namespace vintrell {

// How a child process is started.
struct ChildProcessOptions {
    QString program;              // absolute path of the program file
    QStringList arguments;        // arguments after the program, passed as a vector, never through a shell
    QString working_directory;    // empty: the launcher's own
    // The child's whole environment; nullopt: the launcher's own.
    std::optional<QProcessEnvironment> environment;
    // Standard output and standard error appended to this file (created when missing);
    // empty: both go to the null device. Standard input is always the null device.
    QString output_file;
    // Standard output and standard error joined in one pipe instead, read through
    // ChildProcess::read_output (output_file is then not used).
    bool output_to_pipe = false;
};

// A started child process whose handle is safe to use from any thread: query, terminate,
// kill and wait may be called concurrently. The process is reaped as soon as a query or a
// wait sees it end; a handle destroyed while its process still runs kills and reaps it.
// On POSIX systems the child gets only its standard input, output and error of the
// launcher's descriptors. On Windows the process is created without a console window and
// with a hidden window, and inherits only its standard handles.
class ChildProcess {
public:
    // Starts the process; throws std::runtime_error with the system's failure text.
    static std::shared_ptr<ChildProcess> start(const ChildProcessOptions& options);

#ifndef _WIN32
    // Starts a program the launcher does not follow (a terminal window): in a session of
    // its own, reaped in the background when it ends. Gives its process id; throws as
    // start does.
    static qint64 start_detached(const ChildProcessOptions& options);
#endif

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    qint64 pid() const { return pid_; }

    // True once the process has ended (it is reaped then). Never blocks.
    bool has_exited();
    // The exit status once ended: the exit code, or 128 + signal number for a signal.
    std::optional<int> exit_code();

    // Asks the process to end (SIGTERM; on Windows the process is terminated). No-op once ended.
    void terminate();
    // Ends the process at once (SIGKILL; TerminateProcess on Windows). No-op once ended.
    void kill();
    // Waits up to timeout_ms (negative: without limit) for the process to end; true when it has.
    bool wait(int timeout_ms);

    // Started with output_to_pipe: waits up to timeout_ms (negative: without limit) for
    // output and appends what there is, at most OUTPUT_CHUNK bytes, to `buffer`. True while
    // the output goes on (also after a time-out with nothing appended); false at its end,
    // when every holder of the writing end has closed it (the process and any child it
    // left behind), after close_output, and without a pipe. Throws std::runtime_error with
    // the system's text when reading fails. Readers on several threads take turns.
    bool read_output(QByteArray& buffer, int timeout_ms);
    // Closes the reading end; a read in progress is waited for. A process that writes on
    // gets a broken pipe.
    void close_output();

    static constexpr qint64 OUTPUT_CHUNK = 64 * 1024;

private:
    ChildProcess() = default;
    bool poll_locked();  // reaps when ended; caller holds mutex_
    void close_output_locked();  // caller holds output_mutex_

    std::mutex mutex_;
    qint64 pid_ = 0;
    bool exited_ = false;
    int exit_code_ = -1;
    QString program_;  // for failure texts

    // The reading end of the output pipe, guarded by its own lock so that a blocked read
    // does not hold up queries, terminate or kill.
    std::mutex output_mutex_;
#ifdef _WIN32
    void* process_handle_ = nullptr;
    void* output_handle_ = nullptr;
#else
    int output_fd_ = -1;
#endif
};

// Gives a QProcess child only its standard input, output and error of the launcher's
// descriptors, as ChildProcess does for its own (POSIX systems; nothing elsewhere). For
// children that need what only QProcess offers; call before start().
void keep_only_standard_descriptors(QProcess& process);

#ifndef _WIN32
namespace child_process_detail {

// Where the C library cannot close a range of descriptors in a spawned child: adds a close
// action for every descriptor from 3 up that is open now, as listed in /proc/self/fd or
// /dev/fd. A descriptor that another thread opens between the listing and the spawn is not
// covered. False when no listing is available. Exposed for its test.
bool add_close_actions_for_open_descriptors(posix_spawn_file_actions_t* actions);

}  // namespace child_process_detail
#endif

}  // namespace vintrell
