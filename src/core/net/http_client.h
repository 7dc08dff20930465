#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vintrell {

struct HttpOptions {
    // Extra request headers, sent as given.
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Limit for the whole request in milliseconds; 0 for none.
    int timeout_ms = 0;
    // A transfer that receives less than min_bytes_per_second on average over
    // any stretch of this many milliseconds counts as stalled and fails (one
    // that receives nothing at all as well); 0 for no such check.
    int stall_timeout_ms = 60000;
    qint64 min_bytes_per_second = 1024;
    // A body without an announced length that grows past this many bytes
    // fails; 0 for no cap. A body longer than its announced length always fails.
    qint64 max_length_without_announcement = 0;
    // Follow redirects only to the same scheme, host and port, and fail on any other:
    // for requests whose headers carry a credential meant for that one address.
    bool same_origin_redirects_only = false;
};

// A failed request. The text is the network layer's own, or one of the
// time-out and cancellation texts below.
class HttpError : public std::runtime_error {
public:
    HttpError(const std::string& what, int status = 0) : std::runtime_error(what), status_(status) {}
    // The HTTP status of the final response, 0 when none was received.
    int status() const { return status_; }

private:
    int status_;
};

// Blocking HTTP(S) GET over QNetworkAccessManager, callable from any thread:
// every call runs its own manager and event loop. Redirects are followed
// (never from https to http; with same_origin_redirects_only never to another
// origin), certificates are verified, only http and https addresses are accepted.
class HttpClient {
public:
    static constexpr qint64 CHUNK_SIZE = 262144;

    static inline const QString CANCELLED_TEXT = QStringLiteral("Download cancelled");

    // Called once before the first chunk with the Content-Length of the final
    // response when it is made of digits only.
    using StartCallback = std::function<void(std::optional<qint64> content_length)>;
    // Called with consecutive pieces of the body, CHUNK_SIZE bytes each except the last.
    using ChunkCallback = std::function<void(const QByteArray& chunk)>;

    // The whole body of a successful response.
    static QByteArray get(const QString& url, const HttpOptions& options = {});

    // Streams the body of a successful response. Between chunks the transfer
    // stops with CANCELLED_TEXT when the calling thread has been asked to stop
    // (QThread::requestInterruption). Exceptions thrown by a callback abort the
    // transfer and reach the caller unchanged.
    static void stream(const QString& url, const HttpOptions& options, const StartCallback& on_start,
                       const ChunkCallback& on_chunk);
};

}  // namespace vintrell
