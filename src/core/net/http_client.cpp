#include "core/net/http_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <memory>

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

// One transfer: owns the reply and turns its signals into callbacks.
class Transfer {
public:
    Transfer(const QString& url_text, const HttpOptions& options, const HttpClient::StartCallback& on_start,
             const HttpClient::ChunkCallback& on_chunk)
        : url_text_(url_text), options_(options), on_start_(on_start), on_chunk_(on_chunk) {}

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
        stall_timer.setSingleShot(true);
        QTimer overall_timer;
        overall_timer.setSingleShot(true);
        QTimer interrupt_timer;
        interrupt_timer.setInterval(INTERRUPT_POLL_MS);

        auto activity = [&] {
            if (options_.stall_timeout_ms > 0) stall_timer.start(options_.stall_timeout_ms);
        };
        QObject::connect(&stall_timer, &QTimer::timeout, [&] {
            fail(std::make_exception_ptr(HttpError(
                QStringLiteral("Download stalled: no data received for %1 seconds from %2")
                    .arg(seconds_text(options_.stall_timeout_ms), url_text_)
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
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, [&] { activity(); });
        QObject::connect(reply_, &QNetworkReply::readyRead, [&] {
            activity();
            pump(false);
        });
        QObject::connect(reply_, &QNetworkReply::finished, [&] {
            if (!failure_) {
                if (reply_->error() == QNetworkReply::NoError)
                    pump(true);
                else
                    fail(std::make_exception_ptr(HttpError(reply_->errorString().toStdString(), status())));
            }
            loop.quit();
        });

        activity();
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
                if (on_start_) on_start_(parse_content_length(reply_->rawHeader("Content-Length")));
            }
            // Everything the network layer holds is taken at once, so that it
            // never waits on us; whole chunks go out, the rest waits for more.
            pending_.append(reply_->readAll());
            qsizetype offset = 0;
            while (pending_.size() - offset >= HttpClient::CHUNK_SIZE || (final && pending_.size() > offset)) {
                if (thread_interrupted()) throw HttpError(HttpClient::CANCELLED_TEXT.toStdString());
                const qsizetype n = std::min<qsizetype>(HttpClient::CHUNK_SIZE, pending_.size() - offset);
                if (on_chunk_) on_chunk_(pending_.mid(offset, n));
                offset += n;
            }
            pending_.remove(0, offset);
        } catch (...) {
            fail(std::current_exception());
        }
    }

    QString url_text_;
    HttpOptions options_;
    HttpClient::StartCallback on_start_;
    HttpClient::ChunkCallback on_chunk_;
    QNetworkReply* reply_ = nullptr;
    bool started_ = false;
    QByteArray pending_;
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
