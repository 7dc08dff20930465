// The installing half of RuntimeManager: download addresses, verified
// downloads, unpacking into runtime/<id>-<version>, and program lookup.

#include "core/runtimes/runtime_manager.h"

#include "core/archive/archive_extract.h"
#include "core/archive/archive_members.h"
#include "core/archive/streaming_extract.h"
#include "core/net/verified_download.h"
#include "core/runtimes/runtime_fs.h"
#include "core/runtimes/runtime_log.h"
#include "core/settings/config.h"
#include "core/settings/durable_file.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vintrell {

namespace {

const QString DEFAULT_PYTHON_TAG = QStringLiteral("20240107");
const QString TEMP_EXTRACT = QStringLiteral("_temp_extract");

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

bool thread_interrupted() {
    QThread* thread = QThread::currentThread();
    return thread && thread->isInterruptionRequested();
}

// Hands a report to the caller's callback; a failing callback does not stop the install.
void report(const ProgressCallback& progress, const QString& stage, std::optional<qint64> current,
            std::optional<qint64> total, const QString& message) {
    if (!progress) return;
    try {
        progress(ProgressReport{stage, current, total, message});
    } catch (...) {
    }
}

// Version texts become directory names: nothing that would name another place.
void check_version_text(const QString& software, const QString& version) {
    bool bad = version.isEmpty() || version == QLatin1String(".") || version == QLatin1String("..") ||
               version.contains(QLatin1Char('/')) || version.contains(QLatin1Char('\\'));
    for (const QChar c : version)
        if (c.unicode() < 0x20 || c == QLatin1Char(':')) bad = true;
    if (bad) throw failure(QStringLiteral("Invalid version for %1: \"%2\"").arg(software, version));
}

// One install per target directory at a time, across every RuntimeManager
// object of the process: a second install of the same target waits for the
// first (and then finds it installed). Standard mutex and condition variable,
// so that the waiting is visible to ThreadSanitizer (a QWaitCondition releases
// the mutex inside Qt, where it cannot see it).
class TargetLock {
public:
    explicit TargetLock(const QString& target) : key_(QDir::cleanPath(QFileInfo(target).absoluteFilePath())) {
#ifdef Q_OS_WIN
        key_ = key_.toLower();
#endif
        std::unique_lock<std::mutex> locker(guard());
        while (busy().contains(key_)) {
            if (thread_interrupted()) throw failure(QStringLiteral("Installation cancelled"));
            released().wait_for(locker, std::chrono::milliseconds(100));
        }
        busy().insert(key_);
    }
    ~TargetLock() {
        std::lock_guard<std::mutex> locker(guard());
        busy().remove(key_);
        released().notify_all();
    }
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

private:
    static std::mutex& guard() {
        static std::mutex m;
        return m;
    }
    static QSet<QString>& busy() {
        static QSet<QString> s;
        return s;
    }
    static std::condition_variable& released() {
        static std::condition_variable c;
        return c;
    }
    QString key_;
};

// The marker file: one line, ", " between items and ": " between key and value.
QByteArray marker_bytes(const QString& version) {
    const double timestamp =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const json fields = {{"version", to_std(version)},
                         {"date", to_std(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))},
                         {"timestamp", timestamp},
                         {"source", "download"}};
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : fields.items()) {
        if (!first) out += ", ";
        first = false;
        out += json(key).dump(-1, ' ', true) + ": " + value.dump(-1, ' ', true);
    }
    out += "}";
    return QByteArray::fromStdString(out);
}

void write_marker(const QString& target, const QString& version) {
    const QString path = target + QLatin1Char('/') + QLatin1String(RuntimeManager::INSTALL_INFO_FILE);
    QFile file(path);
    const QByteArray bytes = marker_bytes(version);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw failure(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    // On disk before the rename of its directory makes the install final.
    durable_file::flush_to_disk(path);
}

// Downloads the archive and unpacks it into `extract_dir`, and fails unless its SHA-256
// is `expected` (when given). The extracted files stay in the install's scratch
// directory until the caller has them checked. Gives what is left of the bound on the
// bytes an install may write, which the copies of links share with the unpacking.
//
// A tar.gz is unpacked while it downloads, on a thread of its own, so that the two
// overlap and the archive is never stored. A ZIP keeps its directory at its end and is
// unpacked from the downloaded file, after the check.
qint64 download_and_unpack(const DownloadSource& source, const QString& expected, const QString& scratch,
                           const QString& extract_dir, int stall_ms, const ProgressCallback& progress,
                           const QString& target) {
    const std::optional<ArchiveExtract::Format> format = ArchiveExtract::format_for_name(source.archive_name);
    if (!format) throw failure(QStringLiteral("Unsupported archive type: ") + source.archive_name);
    const QString downloading = QStringLiteral("Downloading ") + source.archive_name;
    std::optional<qint64> expected_size;
    auto on_start = [&](std::optional<qint64> size) {
        expected_size = size;
        report(progress, QStringLiteral("download"), 0, expected_size, downloading);
    };
    auto on_chunk = [&](qint64 so_far) { report(progress, QStringLiteral("download"), so_far, expected_size, downloading); };
    auto extracting = [&](const QString& from) {
        qCInfo(runtime_log).noquote() << QStringLiteral("Extracting %1 to %2").arg(from, target);
    };

    if (*format == ArchiveExtract::Format::Zip) {
        const QString archive_path = scratch + QLatin1Char('/') + source.archive_name;
        qCInfo(runtime_log).noquote() << QStringLiteral("Downloading %1 to %2").arg(source.url, archive_path);
        const QString actual = VerifiedDownload::download(source.url, archive_path, stall_ms, on_start, on_chunk);
        if (!expected.isEmpty()) VerifiedDownload::check_digest(source.archive_name, expected, actual);
        report(progress, QStringLiteral("extract"), 0, std::nullopt, QStringLiteral("Extracting ") + source.archive_name);
        extracting(archive_path);
        const qint64 bound = archive_members::size_bound(QFileInfo(archive_path).size());
        const qint64 written = ArchiveExtract::extract(archive_path, extract_dir, *format, bound);
        QFile::remove(archive_path);
        return bound - written;
    }

    qCInfo(runtime_log).noquote() << QStringLiteral("Downloading %1 to %2").arg(source.url, extract_dir);
    extracting(source.url);
    // The archive's size is known only from an announced length; without one, the
    // download's own cap stands for it.
    const auto stream_bound = [&] {
        return archive_members::size_bound(expected_size.value_or(VerifiedDownload::MAX_SIZE_WITHOUT_LENGTH));
    };
    std::optional<StreamingExtract> unpacker;
    qint64 bound = 0;
    const auto start_unpacker = [&] {
        if (unpacker) return;
        bound = stream_bound();
        unpacker.emplace(source.archive_name, extract_dir, *format, bound);
    };
    const QString actual = VerifiedDownload::download(source.url, stall_ms, on_start, on_chunk, [&](const QByteArray& chunk) {
        // An archive that fails to unpack is still downloaded to its end when it has a
        // sum, so that a damaged download is refused as such; without one, its failure
        // ends the download at once.
        start_unpacker();
        if (!unpacker->feed(chunk) && expected.isEmpty()) unpacker->finish();
    });
    // The sum first: an archive that fails it is refused for that, whatever else is wrong with it.
    if (!expected.isEmpty()) VerifiedDownload::check_digest(source.archive_name, expected, actual);
    report(progress, QStringLiteral("extract"), 0, std::nullopt, QStringLiteral("Extracting ") + source.archive_name);
    start_unpacker();
    return bound - unpacker->finish();
}

// Gives the directory in `extract_dir` that is to become the install: the archive's
// single top-level folder, or extract_dir itself when the archive holds anything else at
// its top. Links become copies of what they point to.
QString prepare_tree(const QString& extract_dir, qint64 max_copied) {
    runtime_fs::replace_links_with_copies(extract_dir, max_copied);

    const QFileInfoList top = QDir(extract_dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const QString tree = top.size() == 1 && top.first().isDir() ? top.first().absoluteFilePath() : extract_dir;
    // The launcher writes the marker into it and must be able to remove it later.
    QFile::setPermissions(tree, QFile::permissions(tree) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return tree;
}

// Moves the finished tree (marker included) to the target with one rename: the target
// never exists half-made, so an install that is running, failed or was killed never
// counts as installed. The scratch directory lies below runtime/, on the target's
// file system; the rename never replaces an entry at the target.
void move_into_place(const QString& tree, const QString& target) {
    durable_file::rename_durably(tree, target, false);
}

// Depth-first search for `name` below `dir`, each directory before its subdirectories.
QString find_below(const QString& dir, const QString& name, bool regular_files_only) {
    const QFileInfo candidate(dir + QLatin1Char('/') + name);
    if (regular_files_only ? (candidate.isFile() && !candidate.isSymLink()) : candidate.exists())
        return candidate.absoluteFilePath();
    const QFileInfoList subdirs =
        QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& sub : subdirs) {
        if (runtime_fs::is_scratch_name(sub.fileName())) continue;  // half-made work, never a program
        const QString found = find_below(sub.absoluteFilePath(), name, regular_files_only);
        if (!found.isEmpty()) return found;
    }
    return {};
}

}  // namespace

DownloadSource RuntimeManager::get_download_source(const QString& software, const QString& version) const {
    const bool arm = machine_name_.contains(QLatin1String("arm")) || machine_name_.contains(QLatin1String("aarch"));
    const bool windows = os_name_ == QLatin1String("windows");
    const bool darwin = os_name_ == QLatin1String("darwin");
    DownloadSource source;

    if (software == SOFTWARE_PYTHON) {
        QString tag = DEFAULT_PYTHON_TAG;
        for (const VersionEntry& entry : get_available_versions(SOFTWARE_PYTHON))
            if (entry.version == version) tag = entry.tag;
        const QString machine = arm ? QStringLiteral("aarch64") : QStringLiteral("x86_64");
        const QString system = darwin    ? QStringLiteral("apple-darwin")
                               : windows ? QStringLiteral("pc-windows-msvc-shared")
                                         : QStringLiteral("unknown-linux-gnu");
        const QString file = QStringLiteral("cpython-%1+%2-%3-%4-install_only.tar.gz").arg(version, tag, machine, system);
        const QString release = GITHUB_WEB_ROOT() + QStringLiteral("/tarnwick/python-build-standalone/releases/download/") + tag;
        source.url = apply_github_proxy(release + QLatin1Char('/') + file);
        source.checksum_url = apply_github_proxy(release + QStringLiteral("/SHA256SUMS"));
    } else if (software == SOFTWARE_NODE) {
        const QString machine = arm ? QStringLiteral("arm64") : QStringLiteral("x64");
        const QString system = windows ? QStringLiteral("win") : os_name_;
        const QString file = QStringLiteral("node-v%1-%2-%3.%4")
                                 .arg(version, system, machine, windows ? QStringLiteral("zip") : QStringLiteral("tar.gz"));
        const QString dir = node_dist_base() + QStringLiteral("/v") + version;
        source.url = dir + QLatin1Char('/') + file;
        source.checksum_url = dir + QStringLiteral("/SHASUMS256.txt");
    } else if (software == SOFTWARE_UV) {
        const QString machine = arm ? QStringLiteral("aarch64") : QStringLiteral("x86_64");
        const QString system = darwin    ? QStringLiteral("apple-darwin")
                               : windows ? QStringLiteral("pc-windows-msvc")
                                         : QStringLiteral("unknown-linux-gnu");
        const QString file = QStringLiteral("uv-%1-%2.%3").arg(machine, system, windows ? QStringLiteral("zip") : QStringLiteral("tar.gz"));
        source.url = apply_github_proxy(GITHUB_WEB_ROOT() + QStringLiteral("/astral-sh/uv/releases/download/") + version +
                                        QLatin1Char('/') + file);
        source.checksum_url = source.url + QStringLiteral(".sha256");
    } else if (software == SOFTWARE_VINTRELL) {
        const QString path = version == QLatin1String("main")
                                 ? QStringLiteral("/vintrell/vintrell/archive/refs/heads/main.zip")
                                 : QStringLiteral("/vintrell/vintrell/archive/refs/tags/") + version + QStringLiteral(".zip");
        source.url = apply_github_proxy(GITHUB_WEB_ROOT() + path);
        source.archive_name = QStringLiteral("vintrell-") + version + QStringLiteral(".zip");
        return source;  // source archives carry no published sum
    } else {
        throw failure(QStringLiteral("No download URL for %1 %2").arg(software, version));
    }
    source.archive_name = source.url.section(QLatin1Char('/'), -1);
    return source;
}

void RuntimeManager::install_version(const QString& software, const QString& version,
                                     const ProgressCallback& progress) const {
    check_version_text(software, version);
    const QString target = get_runtime_path(software, version);
    const TargetLock lock(target);

    if (QFileInfo::exists(target + QLatin1Char('/') + QLatin1String(INSTALL_INFO_FILE))) {
        qCInfo(runtime_log).noquote() << QStringLiteral("%1 %2 already installed.").arg(software, version);
        report(progress, QStringLiteral("done"), 1, 1, QStringLiteral("%1 %2 already installed").arg(software, version));
        return;
    }
    if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
        // An install that never finished: start again from nothing.
        if (!runtime_fs::remove_tree(target))
            throw failure(QStringLiteral("Cannot remove the unfinished install %1").arg(target));
    }

    qCInfo(runtime_log).noquote() << QStringLiteral("Installing %1 %2...").arg(software, version);
    report(progress, QStringLiteral("prepare"), 0, std::nullopt, QStringLiteral("Preparing %1 %2").arg(software, version));

    const QString temp_root = TEMP_DOWNLOAD_DIR();
    // Each install downloads into a directory of its own, so installs running
    // side by side never touch each other's files. The shared parent is made
    // and removed under a lock, so one install's clean-up cannot pull it away
    // while another is creating its directory.
    // The directory is registered as running while it exists, so that the start-up
    // clean-up of leftovers never takes it.
    std::unique_ptr<QTemporaryDir> scratch;
    {
        std::lock_guard locker(runtime_fs::scratch_lock());
        QDir().mkpath(temp_root);
        scratch = std::make_unique<QTemporaryDir>(temp_root + QLatin1Char('/') + software + QLatin1Char('-') + version +
                                                  QStringLiteral("-XXXXXX"));
        scratch->setAutoRemove(false);
        if (scratch->isValid()) runtime_fs::active_scratch_dirs().insert(QDir::cleanPath(scratch->path()));
    }
    auto clean_scratch = [&] {
        if (scratch->isValid()) runtime_fs::remove_tree(scratch->path());
        std::lock_guard locker(runtime_fs::scratch_lock());
        runtime_fs::active_scratch_dirs().remove(QDir::cleanPath(scratch->path()));
        QDir().rmdir(temp_root);  // fails, as it should, while another install uses it
    };

    try {
        if (!scratch->isValid()) throw failure(QStringLiteral("Cannot create directory in ") + temp_root);

        const DownloadSource source = get_download_source(software, version);
        const int stall_ms = download_stall_timeout_ms();
        QString expected;
        if (!source.checksum_url.isEmpty())
            expected = VerifiedDownload::fetch_expected_digest(source.checksum_url, source.archive_name,
                                                               software == SOFTWARE_UV, stall_ms);

        const QString extract_dir = scratch->path() + QLatin1Char('/') + TEMP_EXTRACT;
        if (!QDir().mkpath(extract_dir)) throw failure(QStringLiteral("Cannot create directory ") + extract_dir);
        const qint64 copy_budget = download_and_unpack(source, expected, scratch->path(), extract_dir, stall_ms, progress, target);
        const QString tree = prepare_tree(extract_dir, copy_budget);
        report(progress, QStringLiteral("extract"), 1, 1, QStringLiteral("Extracted ") + source.archive_name);

        write_marker(tree, version);
        move_into_place(tree, target);
        report(progress, QStringLiteral("done"), 1, 1, QStringLiteral("Installed %1 %2").arg(software, version));
    } catch (const std::exception& e) {
        qCCritical(runtime_log).noquote() << QStringLiteral("Installation failed: ") + QString::fromUtf8(e.what());
        clean_scratch();
        throw;
    }
    clean_scratch();
}

QString RuntimeManager::get_executable_path(const QString& software, const QString& version) const {
    const QString base = get_runtime_path(software, version);
    const bool windows = os_name_ == QLatin1String("windows");
    QStringList names;
    bool regular_only = false;
    if (software == SOFTWARE_PYTHON) {
        names = windows ? QStringList{QStringLiteral("python.exe")}
                        : QStringList{QStringLiteral("bin/python3"), QStringLiteral("bin/python")};
    } else if (software == SOFTWARE_NODE) {
        names = {windows ? QStringLiteral("node.exe") : QStringLiteral("bin/node")};
    } else if (software == SOFTWARE_UV) {
        names = {windows ? QStringLiteral("uv.exe") : QStringLiteral("uv")};
        regular_only = true;
    }
    if (!QFileInfo(base).isDir()) return base;
    for (const QString& name : names) {
        const QString found = find_below(base, name, regular_only);
        if (!found.isEmpty()) return found;
    }
    return base;
}

}  // namespace vintrell
