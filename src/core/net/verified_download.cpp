#include "core/net/verified_download.h"

#include "core/net/http_client.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vintrell {

namespace {

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

// SHA-256 on a thread of its own, so that hashing overlaps receiving and
// writing. At most MAX_QUEUED chunks wait, which bounds the memory held.
class BackgroundSha256 {
public:
    BackgroundSha256() : hash_(QCryptographicHash::Sha256), thread_([this] { run(); }) {}
    ~BackgroundSha256() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.clear();
            closed_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    void add(const QByteArray& chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queue_.size() < MAX_QUEUED; });
        queue_.push_back(chunk);
        changed_.notify_all();
    }

    // Lower-case hexadecimal digest of everything added.
    QString finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return QString::fromLatin1(hash_.result().toHex());
    }

private:
    static constexpr size_t MAX_QUEUED = 8;

    void run() {
        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                chunk = queue_.front();
                queue_.pop_front();
            }
            changed_.notify_all();
            hash_.addData(chunk);
        }
    }

    QCryptographicHash hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QByteArray> queue_;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace

QString VerifiedDownload::download(const QString& url, const QString& dest_path, int stall_timeout_ms,
                                   const StartCallback& on_start, const ChunkCallback& on_chunk) {
    QFile file(dest_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw failure(QStringLiteral("Cannot write %1: %2").arg(dest_path, file.errorString()));
    BackgroundSha256 hash;
    qint64 received = 0;

    HttpOptions options;
    options.stall_timeout_ms = stall_timeout_ms;
    HttpClient::stream(
        url, options, [&](std::optional<qint64> length) { if (on_start) on_start(length); },
        [&](const QByteArray& chunk) {
            if (file.write(chunk) != chunk.size())
                throw failure(QStringLiteral("Cannot write %1: %2").arg(dest_path, file.errorString()));
            hash.add(chunk);
            received += chunk.size();
            if (on_chunk) on_chunk(received);
        });
    if (!file.flush()) throw failure(QStringLiteral("Cannot write %1: %2").arg(dest_path, file.errorString()));
    file.close();
    return hash.finish();
}

std::optional<QString> VerifiedDownload::find_digest(const QByteArray& sums, const QString& file_name,
                                                     bool lone_digest_ok) {
    static const QRegularExpression line_pattern(QStringLiteral("^([0-9A-Fa-f]{64})(?:\\s+\\*?(.*?))?\\s*$"));
    std::optional<QString> lone;
    int lines = 0;
    for (const QByteArray& raw : sums.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        ++lines;
        const QRegularExpressionMatch m = line_pattern.match(line);
        if (!m.hasMatch()) continue;
        const QString digest = m.captured(1).toLower();
        QString name = m.captured(2);
        if (name.startsWith(QLatin1String("./"))) name.remove(0, 2);
        if (name.isEmpty()) {
            lone = digest;
            continue;
        }
        if (name == file_name) return digest;
    }
    if (lone_digest_ok && lone && lines == 1) return lone;
    return std::nullopt;
}

QString VerifiedDownload::fetch_expected_digest(const QString& sums_url, const QString& file_name,
                                                bool lone_digest_ok, int stall_timeout_ms) {
    QByteArray sums;
    try {
        HttpOptions options;
        options.stall_timeout_ms = stall_timeout_ms;
        sums = HttpClient::get(sums_url, options);
    } catch (const HttpError& e) {
        // Still an HttpError, so that callers can tell a network failure from the rest.
        throw HttpError(QStringLiteral("Cannot fetch the SHA-256 sums from %1: %2")
                            .arg(sums_url, QString::fromUtf8(e.what()))
                            .toStdString(),
                        e.status());
    } catch (const std::exception& e) {
        throw failure(QStringLiteral("Cannot fetch the SHA-256 sums from %1: %2").arg(sums_url, QString::fromUtf8(e.what())));
    }
    const std::optional<QString> digest = find_digest(sums, file_name, lone_digest_ok);
    if (!digest) throw failure(QStringLiteral("No SHA-256 sum for %1 in %2").arg(file_name, sums_url));
    return *digest;
}

void VerifiedDownload::check_digest(const QString& file_name, const QString& expected, const QString& actual) {
    if (expected.compare(actual, Qt::CaseInsensitive) != 0)
        throw failure(QStringLiteral("SHA-256 mismatch for %1: expected %2, got %3").arg(file_name, expected.toLower(), actual.toLower()));
}

}  // namespace vintrell
