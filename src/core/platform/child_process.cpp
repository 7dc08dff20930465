/*
 * Starts child processes with stdin on the null device, and stdout and stderr together going to
 * the null device, an appended file or a pipe the parent reads, then tracks them until they exit.
 * On POSIX, spawn builds argv, envp and file actions for posix_spawn, keeps only descriptors 0 to
 * 2 in the child and resets its signal state; on Windows, start hands exactly two inheritable
 * handles to CreateProcessW through an attribute list. A ChildProcess guards its process state
 * with mutex_ and its output end with output_mutex_. poll_locked, called under mutex_, checks the
 * process and caches exited_ and exit_code_ once it has ended. The destructor closes the output
 * first, then ends and waits for a child that is still running.
 */
#include "core/platform/child_process.h"

#include "core/platform/shell_quote.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif
// The launcher's own environment, passed to posix_spawn when the options carry no environment of
// their own.
extern char** environ;
#endif

namespace vintrell {

namespace {

// Every start or read failure throws this: the reason, then the path in native separators, e.g.
// "<reason>: /usr/bin/tool".
std::runtime_error start_failure(const QString& program, const std::string& reason) {
    return std::runtime_error(reason + ": " + QDir::toNativeSeparators(program).toStdString());
}

}  // namespace

#ifndef _WIN32

namespace {

// An owned file descriptor, closed on scope exit.
struct Fd {
    // -1 means nothing is owned; release hands the number out and leaves -1, so the destructor
    // skips it.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Keeps a close-on-exec descriptor off 0, 1 and 2, which the child's redirections replace
// (dup2 onto the same number would keep close-on-exec set).
int off_standard_numbers(int fd) {
    // Only 0 to 2 are moved: F_DUPFD_CLOEXEC takes the lowest free number from 3 up and sets
    // close-on-exec on the copy. errno is kept across close, so a failed copy (moved == -1) still
    // reports its own cause; a negative input passes through unchanged.
    if (fd >= 0 && fd <= 2) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = moved;
    }
    return fd;
}

// Retries while a signal interrupts open; the result is close-on-exec and either 3 or above, or -1
// with errno set.
int open_cloexec(const QByteArray& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return off_standard_numbers(fd);
}

// Uses the system category, so it turns both errno values and posix_spawn's returned code into
// text.
std::string errno_text(int code) { return std::system_category().message(code); }

// A child gets only descriptors 0, 1 and 2: everything else the launcher holds without
// close-on-exec (descriptors inherited from its own parent, or opened by a library) would
// otherwise stay open in every child for the child's whole life. Added after the dup2
// actions that set up 0, 1 and 2.
void close_other_descriptors(posix_spawn_file_actions_t* actions, short& flags) {
#if defined(VINTRELL_HAVE_SPAWN_CLOSEFROM)
    // A single closefrom action removes every number from 3 up inside the child.
    static_cast<void>(flags);
    posix_spawn_file_actions_addclosefrom_np(actions, 3);
#elif defined(__APPLE__)
    // The Apple flag makes every descriptor not named by an action close at exec.
    static_cast<void>(actions);
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // only what the actions name survives
#else
    // Otherwise one close action is added for each descriptor listed as open right now; a warning
    // is the only effect when no listing can be read.
    static_cast<void>(flags);
    if (!child_process_detail::add_close_actions_for_open_descriptors(actions))
        qWarning("Cannot list the open descriptors; a child may inherit some of them");
#endif
}

// Starts the process; with new_session it leads a session of its own.
// With output_to_pipe, `output_read` receives the reading end of the output pipe.
pid_t spawn(const ChildProcessOptions& options, bool new_session, int* output_read = nullptr) {
    // The path goes in the file-system encoding, while the arguments below go as UTF-8; argv[0] is
    // the program path itself.
    const QByteArray program = QFile::encodeName(options.program);

    std::vector<QByteArray> arg_storage;
    arg_storage.reserve(options.arguments.size() + 1);
    arg_storage.push_back(program);
    for (const QString& arg : options.arguments) arg_storage.push_back(arg.toUtf8());
    // argv is built only after arg_storage is complete, so its pointers into the byte arrays stay
    // valid until posix_spawn.
    std::vector<char*> argv;
    for (QByteArray& arg : arg_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Filled only for an explicit environment; toStringList gives "NAME=value" entries, and
    // env_storage owns the bytes that envp points into.
    std::vector<QByteArray> env_storage;
    std::vector<char*> envp;
    if (options.environment) {
        const QStringList entries = options.environment->toStringList();
        env_storage.reserve(entries.size());
        for (const QString& entry : entries) env_storage.push_back(entry.toUtf8());
        for (QByteArray& entry : env_storage) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    // A child that reads its input sees end of file at once.
    Fd in{open_cloexec("/dev/null", O_RDONLY)};
    if (in.fd < 0) throw start_failure(QStringLiteral("/dev/null"), errno_text(errno));
    Fd out;
    Fd pipe_read;
    if (options.output_to_pipe) {
        // Both ends close-on-exec: the child gets the writing end through dup2 only, and
        // children started at the same time by other threads get neither.
        int ends[2];
#ifdef __APPLE__
        // No pipe2 here: a child spawned by another thread in between may inherit the ends.
        if (::pipe(ends) != 0) throw start_failure(options.program, errno_text(errno));
        ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#else
        if (::pipe2(ends, O_CLOEXEC) != 0) throw start_failure(options.program, errno_text(errno));
#endif
        // With the launcher's standard streams closed, pipe ends could land on 0 to 2; moving them
        // keeps the dup2 actions off their own numbers. If either move fails, the Fd destructors
        // close whatever was opened.
        pipe_read.fd = off_standard_numbers(ends[0]);
        out.fd = off_standard_numbers(ends[1]);
        if (pipe_read.fd < 0 || out.fd < 0) throw start_failure(options.program, errno_text(errno));
    } else if (options.output_file.isEmpty()) {
        out.fd = open_cloexec("/dev/null", O_WRONLY);
        if (out.fd < 0) throw start_failure(QStringLiteral("/dev/null"), errno_text(errno));
    } else {
        // O_APPEND with creation mode 0644 (less umask): each start adds to the log instead of
        // truncating it.
        out.fd = open_cloexec(QFile::encodeName(options.output_file), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (out.fd < 0) throw start_failure(options.output_file, errno_text(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One descriptor becomes both stdout and stderr, so the two streams interleave in one place.
    // in and out are close-on-exec and above 2, so only these copies survive the exec.
    posix_spawn_file_actions_adddup2(&actions, in.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fd, STDERR_FILENO);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    close_other_descriptors(&actions, flags);
    // Declared outside the if, so its bytes stay alive until posix_spawn runs.
    QByteArray cwd;
    if (!options.working_directory.isEmpty()) {
        cwd = QFile::encodeName(options.working_directory);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    }

    // The child starts with no blocked signals and default dispositions, whatever the
    // launcher ignores or blocks itself (ignored signals would survive exec).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Every signal from 1 to NSIG-1 goes back to default except SIGKILL and SIGSTOP, whose
    // handling cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Where the headers lack POSIX_SPAWN_SETSID, new_session has no effect and the child stays in
    // the launcher's session.
    if (new_session) {
#ifdef POSIX_SPAWN_SETSID
        flags |= POSIX_SPAWN_SETSID;
#endif
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence errno_text(rc). The
    // attribute and action objects are destroyed before the throw, so both paths release them.
    const int rc = posix_spawn(&pid, program.constData(), &actions, &attr, argv.data(),
                               options.environment ? envp.data() : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw start_failure(options.program, errno_text(rc));
    // The read end leaves pipe_read only on success; the launcher's copies of the child's stdin
    // and write end close on return, so the parent sees end of file once every writer has closed.
    if (output_read) *output_read = pipe_read.release();
    return pid;
}

// Marks every descriptor from 3 up close-on-exec. Runs in a forked child before exec, so
// it makes system calls only.
void set_close_on_exec_from_3() {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    // One close_range call marks everything from 3 up; without it, the loop marks each number up
    // to the soft open-file limit, or up to 65536 when the limit cannot be read or is unlimited.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    rlimit limit{};
    int end = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        end = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    for (int fd = 3; fd < end; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

namespace child_process_detail {

bool add_close_actions_for_open_descriptors(posix_spawn_file_actions_t* actions) {
    // /proc/self/fd is tried first, then /dev/fd, and only the first that opens is read. The
    // listing's own descriptor is skipped, as closedir closes it before the spawn. Names that are
    // not whole numbers (".", "..") and 0 to 2 are skipped too; false means neither listing
    // opened.
    for (const char* listing : {"/proc/self/fd", "/dev/fd"}) {
        DIR* dir = ::opendir(listing);
        if (!dir) continue;
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
            posix_spawn_file_actions_addclose(actions, static_cast<int>(fd));
        }
        ::closedir(dir);
        return true;
    }
    return false;
}

}  // namespace child_process_detail

// The modifier runs in the forked child between fork and exec.
void keep_only_standard_descriptors(QProcess& process) {
    // Closing them here would also close QProcess's own pipe that reports a failed exec;
    // close-on-exec keeps it working until the exec, which then closes everything.
    process.setChildProcessModifier(&set_close_on_exec_from_3);
}

std::shared_ptr<ChildProcess> ChildProcess::start(const ChildProcessOptions& options) {
    // spawn throws before anything is returned, so a failed start yields no object; output_fd_
    // becomes -1 when no pipe was asked for, which read_output treats as end of output.
    std::shared_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = spawn(options, false, &child->output_fd_);
    child->program_ = options.program;
    return child;
}

qint64 ChildProcess::start_detached(const ChildProcessOptions& options) {
    // The detached child leads a session of its own where the spawn flag exists.
    const pid_t pid = spawn(options, true);
    // Nobody asks for its status; a waiting thread keeps it from lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

// The output closes first under its own lock, so a child writing to the pipe no longer waits on a
// full buffer. A child still running is then killed and reaped, leaving no zombie.
ChildProcess::~ChildProcess() {
    {
        std::lock_guard<std::mutex> output_lock(output_mutex_);
        close_output_locked();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (poll_locked()) return;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
    }
}

// Once exited_ is set, waitpid is not called again and the cached values are returned. r == 0
// means still running. Exit status 3 gives 3; death by signal 15 gives 128 + 15 = 143.
bool ChildProcess::poll_locked() {
    if (exited_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == static_cast<pid_t>(pid_)) {
        exited_ = true;
        if (WIFEXITED(status))
            exit_code_ = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            exit_code_ = 128 + WTERMSIG(status);
    } else if (r < 0) {
        // ECHILD: someone else reaped it (SIGCHLD ignored); it is gone either way.
        exited_ = true;
    }
    return exited_;
}

// SIGTERM can be caught by the child; kill below sends SIGKILL, which cannot.
void ChildProcess::terminate() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Signalled only while not reaped, so the number can never name another process.
    if (!poll_locked()) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!poll_locked()) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

// Polls with sleeps of 1, 2, 4, 8 and 16 ms, then 25 ms each; the lock is free while sleeping.
// Each pause is cut to the time left plus 1 ms: with 10 ms it sleeps 1, 2 and 4, then min(8, 3 +
// 1) = 4. A time-out of 0 checks once; a negative one waits with no limit.
bool ChildProcess::wait(int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    auto step = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (poll_locked()) return true;
        }
        const auto now = clock::now();
        if (timeout_ms >= 0 && now >= deadline) return false;
        auto pause = step;
        if (timeout_ms >= 0) pause = std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
        std::this_thread::sleep_for(pause);
        step = std::min(step * 2, std::chrono::milliseconds(25));
    }
}

// True when bytes were appended, or after a time-out with the buffer unchanged; false when there
// is no pipe or the writer end has closed. Each call does one read of at most OUTPUT_CHUNK bytes.
// A negative time-out makes poll wait with no limit, and output_mutex_ stays held, so close_output
// from another thread waits too.
bool ChildProcess::read_output(QByteArray& buffer, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    std::lock_guard<std::mutex> lock(output_mutex_);
    if (output_fd_ < 0) return false;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            wait_ms = static_cast<int>(std::max<long long>(0, left));
        }
        pollfd ready{output_fd_, POLLIN, 0};
        const int rc = ::poll(&ready, 1, wait_ms);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) throw start_failure(program_, "Cannot read the output: " + errno_text(errno));
        if (rc == 0) return true;  // time-out, the output goes on
        break;
    }
    char chunk[OUTPUT_CHUNK];
    ssize_t count;
    do {
        count = ::read(output_fd_, chunk, sizeof(chunk));
    } while (count < 0 && errno == EINTR);
    if (count < 0) throw start_failure(program_, "Cannot read the output: " + errno_text(errno));
    // A hang-up also wakes poll, and the read then returns 0: end of output.
    if (count == 0) return false;
    buffer.append(chunk, static_cast<qsizetype>(count));
    return true;
}

// Can be called repeatedly; -1 marks the end as closed.
void ChildProcess::close_output_locked() {
    if (output_fd_ >= 0) ::close(output_fd_);
    output_fd_ = -1;
}

#else  // _WIN32

// Nothing to do here: start passes an explicit list of inherited handles.
void keep_only_standard_descriptors(QProcess&) {}

namespace {

// FormatMessageW allocates the buffer, which LocalFree releases; trimmed drops the trailing line
// break. An unknown code gives "Windows error <code>".
std::string windows_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text;
    if (length != 0 && buffer != nullptr) text = QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed();
    if (buffer != nullptr) LocalFree(buffer);
    if (text.isEmpty()) text = QStringLiteral("Windows error %1").arg(code);
    return text.toStdString();
}

// Both INVALID_HANDLE_VALUE and null count as empty, so neither is closed.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
};

std::wstring to_wide(const QString& text) { return text.toStdWString(); }

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::start(const ChildProcessOptions& options) {
    // Only the two handles below are inheritable, and only they are handed to the child.
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;

    Handle in;
    in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in.h == INVALID_HANDLE_VALUE) throw start_failure(QStringLiteral("NUL"), windows_error_text(GetLastError()));
    Handle out;
    Handle pipe_read;
    if (options.output_to_pipe) {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        // CreatePipe makes both ends inheritable via inherit; the read end's flag is cleared, so
        // it stays out of the child.
        if (!CreatePipe(&read_end, &write_end, &inherit, 0))
            throw start_failure(options.program, windows_error_text(GetLastError()));
        pipe_read.h = read_end;
        out.h = write_end;
        // Only the writing end goes to the child.
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    } else if (options.output_file.isEmpty()) {
        out.h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        const std::wstring path = to_wide(QDir::toNativeSeparators(options.output_file));
        // FILE_APPEND_DATA makes every write land at the end, OPEN_ALWAYS creates a missing file,
        // and FILE_SHARE_DELETE lets the log be renamed or deleted while it is open.
        out.h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Covers both the NUL and the file branch; the pipe branch either set a valid handle or
    // already threw.
    if (out.h == INVALID_HANDLE_VALUE)
        throw start_failure(options.output_file.isEmpty() ? QStringLiteral("NUL") : options.output_file,
                            windows_error_text(GetLastError()));

    // The first call, with null, only reports the size needed for one attribute; the second
    // initialises that storage.
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size))
        throw start_failure(options.program, windows_error_text(GetLastError()));
    // The handle list limits inheritance to these two handles, even though bInheritHandles is TRUE
    // below.
    HANDLE inherited[2] = {in.h, out.h};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited),
                                   nullptr, nullptr)) {
        const DWORD error = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        throw start_failure(options.program, windows_error_text(error));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = in.h;
    startup.StartupInfo.hStdOutput = out.h;
    startup.StartupInfo.hStdError = out.h;
    startup.lpAttributeList = attributes;

    // The application name fixes the executable without a path search, and the command line
    // repeats it as argv[0] under the same quoting as the arguments. It is copied into a writable
    // buffer because CreateProcessW takes a non-const command line.
    const QString native_program = QDir::toNativeSeparators(options.program);
    const std::wstring application = to_wide(native_program);
    std::wstring command_line = to_wide(shell_quote::windows_command_line(QStringList{native_program} + options.arguments));
    std::vector<wchar_t> command_buffer(command_line.begin(), command_line.end());
    command_buffer.push_back(L'\0');

    // Environment block: NAME=value strings, each NUL-terminated, sorted by name without
    // regard to case, the whole block ended by one more NUL.
    std::vector<wchar_t> env_block;
    // Sorted without regard to case, e.g. "Path" before "TEMP". An empty environment gives two
    // NULs, the smallest valid block.
    if (options.environment) {
        QStringList names = options.environment->keys();
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        for (const QString& name : names) {
            const std::wstring entry = to_wide(name + QLatin1Char('=') + options.environment->value(name));
            env_block.insert(env_block.end(), entry.begin(), entry.end());
            env_block.push_back(L'\0');
        }
        if (names.isEmpty()) env_block.push_back(L'\0');
        env_block.push_back(L'\0');
    }
    std::wstring cwd;
    if (!options.working_directory.isEmpty()) cwd = to_wide(QDir::toNativeSeparators(options.working_directory));

    PROCESS_INFORMATION info{};
    const BOOL ok = CreateProcessW(application.c_str(), command_buffer.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                   options.environment ? env_block.data() : nullptr,
                                   cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info);
    // The error is read before DeleteProcThreadAttributeList, which could change the last error.
    const DWORD error = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!ok) throw start_failure(options.program, windows_error_text(error));
    // Only the process handle is kept, for waiting and exit codes.
    CloseHandle(info.hThread);

    std::shared_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = static_cast<qint64>(info.dwProcessId);
    child->process_handle_ = info.hProcess;
    child->program_ = options.program;
    // exchange stops the local Handle from closing the read end; in and out close on return,
    // leaving the write end open only in the child.
    if (options.output_to_pipe) child->output_handle_ = std::exchange(pipe_read.h, INVALID_HANDLE_VALUE);
    return child;
}

// A child still running is ended with code 1 and given up to 5000 ms before its handle is closed.
ChildProcess::~ChildProcess() {
    {
        std::lock_guard<std::mutex> output_lock(output_mutex_);
        close_output_locked();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    HANDLE process = static_cast<HANDLE>(process_handle_);
    if (!poll_locked()) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
}

// A zero wait only tests whether the process has ended; the exit code is -1 if it cannot be read.
bool ChildProcess::poll_locked() {
    if (exited_) return true;
    HANDLE process = static_cast<HANDLE>(process_handle_);
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        exit_code_ = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
        exited_ = true;
    }
    return exited_;
}

void ChildProcess::terminate() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!poll_locked()) TerminateProcess(static_cast<HANDLE>(process_handle_), 1);
}

// Both paths end the process with TerminateProcess and exit code 1; there is no gentler request
// here.
void ChildProcess::kill() { terminate(); }

bool ChildProcess::wait(int timeout_ms) {
    // The handle stays open for the life of this object, so waiting outside the lock is safe.
    WaitForSingleObject(static_cast<HANDLE>(process_handle_), timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    std::lock_guard<std::mutex> lock(mutex_);
    return poll_locked();
}

// Only what PeekNamedPipe reports is read, at most OUTPUT_CHUNK bytes, so ReadFile returns at
// once. Returns false when there is no pipe or the writer has closed, and true with data or after
// a time-out; the pause schedule matches wait on POSIX.
bool ChildProcess::read_output(QByteArray& buffer, int timeout_ms) {
    // Anonymous pipes have no time-outs of their own: look before reading, so that a read
    // never blocks, and sleep in short steps while there is nothing.
    using clock = std::chrono::steady_clock;
    std::lock_guard<std::mutex> lock(output_mutex_);
    HANDLE pipe = static_cast<HANDLE>(output_handle_);
    if (pipe == nullptr) return false;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    auto step = std::chrono::milliseconds(1);
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) return false;
            throw start_failure(program_, "Cannot read the output: " + windows_error_text(error));
        }
        if (available > 0) {
            char chunk[OUTPUT_CHUNK];
            DWORD count = 0;
            const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(sizeof(chunk)));
            if (!ReadFile(pipe, chunk, wanted, &count, nullptr)) {
                const DWORD error = GetLastError();
                if (error == ERROR_BROKEN_PIPE) return false;
                throw start_failure(program_, "Cannot read the output: " + windows_error_text(error));
            }
            buffer.append(chunk, static_cast<qsizetype>(count));
            return true;
        }
        const auto now = clock::now();
        if (timeout_ms >= 0 && now >= deadline) return true;
        auto pause = step;
        if (timeout_ms >= 0) pause = std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
        std::this_thread::sleep_for(pause);
        step = std::min(step * 2, std::chrono::milliseconds(25));
    }
}

// Can be called repeatedly; null marks the end as closed.
void ChildProcess::close_output_locked() {
    if (output_handle_ != nullptr) CloseHandle(static_cast<HANDLE>(output_handle_));
    output_handle_ = nullptr;
}

#endif  // _WIN32

// Afterwards read_output returns false; during a read already under way this waits for its lock.
void ChildProcess::close_output() {
    std::lock_guard<std::mutex> lock(output_mutex_);
    close_output_locked();
}

// nullopt while the child runs; after that, the code cached by poll_locked.
std::optional<int> ChildProcess::exit_code() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!poll_locked()) return std::nullopt;
    return exit_code_;
}

// On POSIX this also reaps the child once it has ended.
bool ChildProcess::has_exited() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poll_locked();
}

}  // namespace vintrell
