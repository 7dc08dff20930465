#include "core/net/http_client.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

namespace vintrell {

namespace {

// How often a running transfer looks for a stop request while no data arrives.
constexpr int INTERRUPT_POLL_MS = 100;
// Upper bound of what the network layer buffers for one reply.
constexpr qint64 READ_BUFFER_SIZE = 4 * HttpClient::CHUNK_SIZE;
// Upper bound of a body collected in memory by get().
constexpr qint64 MAX_MEMORY_BODY = 64LL * 1024 * 1024;

bool thread_interrupted() {
    QThread* thread = QThread::currentThread();
    return thread && thread->isInterruptionRequested();
}

// The network layer may join the header values of a redirect and of the
// final response with ", "; the last value is the final response's own.
std::optional<qint64> parse_content_length(const QByteArray& raw) {
    const QByteArray value = raw.split(',').last().trimmed();
    if (value.isEmpty()) return std::nullopt;
    for (char c : value)
        if (c < '0' || c > '9') return std::nullopt;
    bool ok = false;
    const qint64 length = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(length) : std::nullopt;
}

int default_port(const QString& scheme) { return scheme == QLatin1String("https") ? 443 : 80; }

bool same_origin(const QUrl& a, const QUrl& b) {
    const QString scheme = a.scheme().toLower();
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(default_port(scheme)) == b.port(default_port(scheme));
}

QString seconds_text(int ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
}

// Tells a stalled transfer from a working one: less than the floor rate over the
// last window, or nothing at all, is a stall. The byte count is sampled eight
// times per window, so a stall is noticed at most an eighth of a window late.
// Time the receiver spends in its callbacks is left out of the clock, as the
// server cannot send while we do not read.
class StallWatch {
public:
    StallWatch(int window_ms, qint64 min_bytes_per_second)
        : window_ms_(window_ms),
          needed_(std::max<qint64>(1, min_bytes_per_second * window_ms / 1000)) {
        clock_.start();
        samples_.push_back({0, 0});
    }

    bool enabled() const { return window_ms_ > 0; }
    int sample_interval_ms() const { return std::max(1, window_ms_ / 8); }
    void received(qint64 bytes) { total_ += bytes; }
    void busy_for(qint64 ns) { busy_ns_ += ns; }

    // Takes a sample; the bytes of the last whole window when they fall short of the floor.
    std::optional<qint64> short_window() {
        const qint64 now_ms = (clock_.nsecsElapsed() - busy_ns_) / 1000000;
        samples_.push_back({now_ms, total_});
        while (samples_.size() >= 2 && samples_[1].ms <= now_ms - window_ms_) samples_.pop_front();
        if (samples_.front().ms > now_ms - window_ms_) return std::nullopt;  // not a whole window yet
        const qint64 got = total_ - samples_.front().bytes;
        return got < needed_ ? std::optional<qint64>(got) : std::nullopt;
    }

private:
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    int window_ms_;
    qint64 needed_;
    QElapsedTimer clock_;
    qint64 busy_ns_ = 0;
    qint64 total_ = 0;
    std::deque<Sample> samples_;
};

// One transfer: owns the reply and turns its signals into callbacks.
class Transfer {
public:
    Transfer(const QString& url_text, const HttpOptions& options, const HttpClient::StartCallback& on_start,
             const HttpClient::ChunkCallback& on_chunk)
        : url_text_(url_text),
          options_(options),
          on_start_(on_start),
          on_chunk_(on_chunk),
          stall_watch_(options.stall_timeout_ms, options.min_bytes_per_second) {}

    void run() {
        const QUrl url(url_text_, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            throw HttpError("Unsupported URL: " + url_text_.toStdString());

        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             options_.same_origin_redirects_only ? QNetworkRequest::UserVerifiedRedirectPolicy
                                                                 : QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        for (const auto& [name, value] : options_.headers) request.setRawHeader(name, value);

        QNetworkAccessManager manager;
        QEventLoop loop;
        reply_ = manager.get(request);
        reply_->setReadBufferSize(READ_BUFFER_SIZE);

        QTimer stall_timer;
        stall_timer.setInterval(stall_watch_.sample_interval_ms());
        QTimer overall_timer;
        overall_timer.setSingleShot(true);
        QTimer interrupt_timer;
        interrupt_timer.setInterval(INTERRUPT_POLL_MS);

        QObject::connect(&stall_timer, &QTimer::timeout, [&] {
            const std::optional<qint64> got = stall_watch_.short_window();
            if (!got) return;
            const QString seconds = seconds_text(options_.stall_timeout_ms);
            fail(std::make_exception_ptr(HttpError(
                (*got == 0 ? QStringLiteral("Download stalled: no data received for %1 seconds from %2").arg(seconds, url_text_)
                           : QStringLiteral("Download stalled: less than %1 bytes per second for %2 seconds from %3")
                                 .arg(QString::number(options_.min_bytes_per_second), seconds, url_text_))
                    .toStdString())));
        });
        QObject::connect(&overall_timer, &QTimer::timeout, [&] {
            fail(std::make_exception_ptr(HttpError(QStringLiteral("Request timed out after %1 seconds: %2")
                                                       .arg(seconds_text(options_.timeout_ms), url_text_)
                                                       .toStdString())));
        });
        QObject::connect(&interrupt_timer, &QTimer::timeout, [&] {
            if (thread_interrupted()) fail(std::make_exception_ptr(HttpError(HttpClient::CANCELLED_TEXT.toStdString())));
        });
        if (options_.same_origin_redirects_only) {
            // Every redirect waits for this verdict.
            QObject::connect(reply_, &QNetworkReply::redirected, [&](const QUrl& target) {
                if (same_origin(url, target)) {
                    Q_EMIT reply_->redirectAllowed();
                } else {
                    fail(std::make_exception_ptr(HttpError(QStringLiteral("Redirect to another address refused: %1")
                                                               .arg(target.toString(QUrl::RemoveUserInfo))
                                                               .toStdString())));
                }
            });
        }
        QObject::connect(reply_, &QNetworkReply::readyRead, [&] { pump(false); });
        QObject::connect(reply_, &QNetworkReply::finished, [&] {
            if (!failure_) {
                if (reply_->error() == QNetworkReply::NoError)
                    pump(true);
                else
                    fail(std::make_exception_ptr(HttpError(reply_->errorString().toStdString(), status())));
            }
            loop.quit();
        });

        if (stall_watch_.enabled()) stall_timer.start();
        if (options_.timeout_ms > 0) overall_timer.start(options_.timeout_ms);
        interrupt_timer.start();
        if (thread_interrupted()) fail(std::make_exception_ptr(HttpError(HttpClient::CANCELLED_TEXT.toStdString())));
        if (!reply_->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

        stall_timer.stop();
        overall_timer.stop();
        interrupt_timer.stop();
        reply_->disconnect();
        delete reply_;
        reply_ = nullptr;
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    int status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    void fail(std::exception_ptr error) {
        if (failure_) return;
        failure_ = std::move(error);
        if (reply_ && !reply_->isFinished()) reply_->abort();
    }

    // Hands buffered body bytes to the callbacks in whole chunks; at the end
    // of the body (final) also the remainder.
    void pump(bool final) {
        if (failure_) return;
        try {
            if (!started_) {
                const int code = status();
                // Bodies of error pages are never delivered; the error follows with finished().
                if (code != 0 && (code < 200 || code >= 300)) return;
                started_ = true;
                length_ = parse_content_length(reply_->rawHeader("Content-Length"));
                if (on_start_) on_start_(length_);
            }
            // Everything the network layer holds is taken at once, so that it
            // never waits on us, and read straight into chunk-sized buffers (the
            // only copy of the body here); whole chunks go out, the rest waits for more.
            QList<QByteArray> chunks;
            qint64 incoming = 0;
            while (reply_->bytesAvailable() > 0) {
                if (pending_.isEmpty()) {
                    pending_ = QByteArray(HttpClient::CHUNK_SIZE, Qt::Uninitialized);
                    filled_ = 0;
                }
                const qint64 n = reply_->read(pending_.data() + filled_, HttpClient::CHUNK_SIZE - filled_);
                if (n <= 0) break;
                filled_ += n;
                incoming += n;
                if (filled_ == HttpClient::CHUNK_SIZE) chunks.append(std::exchange(pending_, QByteArray()));
            }
            if (final && !pending_.isEmpty()) {
                pending_.truncate(filled_);
                if (!pending_.isEmpty()) chunks.append(pending_);
                pending_ = QByteArray();
            }
            received_ += incoming;
            stall_watch_.received(incoming);
            check_length();
            QElapsedTimer busy;
            busy.start();
            for (QByteArray& chunk : chunks) {
                if (thread_interrupted()) throw HttpError(HttpClient::CANCELLED_TEXT.toStdString());
                if (on_chunk_) on_chunk_(std::exchange(chunk, QByteArray()));
            }
            stall_watch_.busy_for(busy.nsecsElapsed());
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // A body may not outgrow its announced length (a server that sends more
    // than it announced is broken or hostile), nor, without one, the cap.
    void check_length() const {
        if (length_ && received_ > *length_)
            throw HttpError(QStringLiteral("Response longer than its announced length of %1 bytes: %2")
                                .arg(QString::number(*length_), url_text_)
                                .toStdString());
        const qint64 cap = options_.max_length_without_announcement;
        if (!length_ && cap > 0 && received_ > cap)
            throw HttpError(QStringLiteral("Response without an announced length passed the limit of %1 bytes: %2")
                                .arg(QString::number(cap), url_text_)
                                .toStdString());
    }

    QString url_text_;
    HttpOptions options_;
    HttpClient::StartCallback on_start_;
    HttpClient::ChunkCallback on_chunk_;
    QNetworkReply* reply_ = nullptr;
    bool started_ = false;
    std::optional<qint64> length_;
    qint64 received_ = 0;
    StallWatch stall_watch_;
    QByteArray pending_;  // the chunk being filled, CHUNK_SIZE bytes of which filled_ hold body bytes
    qint64 filled_ = 0;
    std::exception_ptr failure_;
};

}  // namespace

QByteArray HttpClient::get(const QString& url, const HttpOptions& options) {
    QByteArray body;
    stream(url, options, {}, [&](const QByteArray& chunk) {
        if (body.size() + chunk.size() > MAX_MEMORY_BODY)
            throw HttpError("Response too large: " + url.toStdString());
        body.append(chunk);
    });
    return body;
}

void HttpClient::stream(const QString& url, const HttpOptions& options, const StartCallback& on_start,
                        const ChunkCallback& on_chunk) {
    Transfer(url, options, on_start, on_chunk).run();
}

}  // namespace vintrell
