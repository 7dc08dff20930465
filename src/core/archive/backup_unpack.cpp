// Unpacking a backup archive for a restore.
//
// Creating thousands of small files costs as much as inflating them, so the entries are
// unpacked by several threads at once. Each thread reads the archive with its own
// libarchive reader (through the central directory, so that every reader sees the same
// entries in the same order) and takes the entries in turn: the thread that reaches an
// entry first claims it, the others pass over it. A thread busy with a large file thus
// leaves the following entries to the others without any list made in advance.
#include "core/archive/backup_archive.h"

#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vintrell::backup_archive {

namespace {

constexpr size_t READ_BLOCK_SIZE = 128 * 1024;
constexpr int MAX_THREADS = 4;
const std::string CANCELLED = "Cancelled";

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

struct ReaderDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ReaderPtr = std::unique_ptr<struct archive, ReaderDeleter>;

std::string archive_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

ReaderPtr open_reader(const QString& archive_path) {
    ReaderPtr a(archive_read_new());
    if (!a) fail("Cannot create the archive reader");
    // The central directory lists the archive's entries: an archive without one (not a ZIP
    // archive, or cut short) is refused before anything is written.
    archive_read_support_format_zip_seekable(a.get());
#ifdef Q_OS_WIN
    const int r = archive_read_open_filename_w(
        a.get(), reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(archive_path).utf16()), READ_BLOCK_SIZE);
#else
    const int r = archive_read_open_filename(a.get(), QFile::encodeName(archive_path).constData(), READ_BLOCK_SIZE);
#endif
    if (r != ARCHIVE_OK) fail("Cannot read the archive " + to_std(archive_path) + ": " + archive_error(a.get()));
    return a;
}

QString entry_name(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e)) return QString::fromUtf8(utf8);
    const char* raw = archive_entry_pathname(e);
    return raw != nullptr ? QFile::decodeName(raw) : QString();
}

std::string system_error_text(int err) { return std::generic_category().message(err); }

// One file being written.
class OutputFile {
public:
    OutputFile(const QString& path, int perm) : path_(path) {
#ifdef Q_OS_UNIX
        // Never through a link; the mode gets the process umask as usual.
        fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     perm & 0777);
        if (fd_ < 0) fail_with(errno);
#else
        file_.setFileName(path);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("Cannot write " + to_std(path) + ": " + to_std(file_.errorString()));
        perm_ = perm;
#endif
    }
    ~OutputFile() {
#ifdef Q_OS_UNIX
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const char* data, size_t size, qint64 offset) {
#ifdef Q_OS_UNIX
        while (size > 0) {
            const ssize_t n = ::pwrite(fd_, data, size, off_t(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail_with(errno);
            }
            data += n;
            size -= size_t(n);
            offset += n;
        }
#else
        if (!file_.seek(offset) || file_.write(data, qint64(size)) != qint64(size))
            fail("Cannot write " + to_std(path_) + ": " + to_std(file_.errorString()));
#endif
    }

    void close() {
#ifdef Q_OS_UNIX
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail_with(errno);
#else
        file_.close();
        if (file_.error() != QFileDevice::NoError)
            fail("Cannot write " + to_std(path_) + ": " + to_std(file_.errorString()));
        if (!(perm_ & 0200)) QFile::setPermissions(path_, QFile::permissions(path_) & ~QFileDevice::WriteUser);
#endif
    }

private:
    [[noreturn]] void fail_with(int err) const { fail("Cannot write " + to_std(path_) + ": " + system_error_text(err)); }

    QString path_;
#ifdef Q_OS_UNIX
    int fd_ = -1;
#else
    QFile file_;
    int perm_ = 0;
#endif
};

// State shared by the unpacking threads.
struct Shared {
    QString archive_path;
    QString root;
    QThread* caller = nullptr;
    std::atomic<qint64> next_claim{0};   // index of the next entry nobody has taken yet
    std::atomic<qint64> position{0};     // the furthest any reader has got, in archive bytes
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string error;
    QStringList skipped;
    qsizetype files = 0;

    void set_error(const std::string& text) {
        std::lock_guard lock(mutex);
        if (error.empty()) error = text;
        failed = true;
    }
    void check_running() const {
        if (failed) fail(std::string());  // another thread's failure ends this one quietly
        if (caller != nullptr && caller->isInterruptionRequested()) fail(CANCELLED);
    }
};

// Unpacks the entries this thread claims, until the archive ends or something fails.
class Unpacker {
public:
    explicit Unpacker(Shared& shared) : shared_(shared) {}

    // With a reader opened by the caller, so that an unreadable archive fails there.
    void run(ReaderPtr reader, const UnpackProgress& progress, qint64 total) {
        struct archive* a = reader.get();
        archive_entry* entry = nullptr;
        for (qint64 index = 0;; ++index) {
            shared_.check_running();
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF) break;
            // A warning here concerns the name's character set only.
            if (r < ARCHIVE_WARN)
                fail("Cannot read the archive " + to_std(shared_.archive_path) + ": " + archive_error(a));
            qint64 expected = index;
            if (!shared_.next_claim.compare_exchange_strong(expected, index + 1)) continue;
            unpack_entry(a, entry);
            qint64 seen = shared_.position.load();
            const qint64 here = archive_filter_bytes(a, 0);
            while (here > seen && !shared_.position.compare_exchange_weak(seen, here)) {
            }
            if (progress) progress(std::min(shared_.position.load(), total), total);
        }
        std::lock_guard lock(shared_.mutex);
        shared_.skipped += skipped_;
        shared_.files += files_;
    }

private:
    void unpack_entry(struct archive* a, archive_entry* entry) {
        const QString name = entry_name(entry);
        const auto type = archive_entry_filetype(entry);
        const bool directory = type == AE_IFDIR || name.endsWith(QLatin1Char('/'));
        const bool plain = type == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
        if (!is_safe_entry_name(name) || (!directory && !plain)) {
            skipped_.append(name);
            return;
        }
        const QString relative = QDir::cleanPath(name);
        if (directory) {
            ensure_dir(relative);
            return;
        }
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        if (slash > 0) ensure_dir(relative.left(slash));

        OutputFile out(shared_.root + QLatin1Char('/') + relative, int(archive_entry_perm(entry)));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int r = archive_read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            // Wrong sizes and a checksum that does not match come as warnings: all fail.
            if (r != ARCHIVE_OK) fail("Cannot unpack " + to_std(name) + ": " + archive_error(a));
            out.write(static_cast<const char*>(block), size, offset);
            shared_.check_running();
        }
        out.close();
        ++files_;
    }

    // Creates a directory below the root with its parents; an entry of that name that is not
    // a directory (a link included) fails the unpacking.
    void ensure_dir(const QString& relative) {
        if (relative.isEmpty() || relative == QLatin1String(".") || made_.contains(relative)) return;
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        if (slash > 0) ensure_dir(relative.left(slash));
        const QString path = shared_.root + QLatin1Char('/') + relative;
#ifdef Q_OS_UNIX
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0777) != 0) {
            const int err = errno;
            struct stat st {};
            if (err != EEXIST || ::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                fail("Cannot create the directory " + to_std(path) + ": " + system_error_text(err == EEXIST ? ENOTDIR : err));
        }
#else
        if (!QDir().mkdir(path)) {
            const QFileInfo info(path);
            if (!info.isDir() || info.isSymLink() || info.isJunction())
                fail("Cannot create the directory " + to_std(path));
        }
#endif
        made_.insert(relative);
    }

    Shared& shared_;
    QSet<QString> made_;
    QStringList skipped_;
    qsizetype files_ = 0;
};

}  // namespace

bool is_safe_entry_name(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1String("..")) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(u'\0')))
        return false;
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].unicode() < 0x80 && name[0].isLetter()) return false;
#ifdef Q_OS_WIN
    if (name.contains(QLatin1Char(':'))) return false;
#endif
    const QString clean = QDir::cleanPath(name);
    return !clean.isEmpty() && clean != QLatin1String(".");
}

UnpackResult unpack_archive(const QString& archive_path, const QString& dest_dir, const UnpackProgress& progress) {
    Shared shared;
    shared.archive_path = archive_path;
    shared.root = QDir::cleanPath(QFileInfo(dest_dir).absoluteFilePath());
    shared.caller = QThread::currentThread();
    if (!QFileInfo(shared.root).isDir()) fail("Cannot unpack into " + to_std(dest_dir) + ": not a directory");
    const qint64 total = QFileInfo(archive_path).size();

    // Every reader is opened here first, so that an archive that cannot be read fails
    // before any thread starts.
    const int count = std::clamp(QThread::idealThreadCount(), 1, MAX_THREADS);
    std::vector<ReaderPtr> readers;
    for (int i = 0; i < count; ++i) readers.push_back(open_reader(archive_path));

    const auto guarded = [&shared](ReaderPtr reader, const UnpackProgress& report, qint64 size) {
        try {
            Unpacker(shared).run(std::move(reader), report, size);
        } catch (const std::exception& e) {
            shared.set_error(e.what());
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < count; ++i)
        helpers.emplace_back(guarded, std::move(readers[size_t(i)]), UnpackProgress(), total);
    guarded(std::move(readers[0]), progress, total);
    for (std::thread& t : helpers) t.join();

    if (shared.failed) fail(shared.error);
    if (progress) progress(total, total);
    return {shared.files, shared.skipped};
}

}  // namespace vintrell::backup_archive
