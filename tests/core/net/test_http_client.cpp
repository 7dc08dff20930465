/*
 * Drives HttpClient against a local HttpServer and checks what its stream and get calls deliver:
 * chunk sizes, announced length, redirects, status errors, URL checks, the stall, rate-floor,
 * body-length and overall-time limits, callback exceptions, cancellation through thread
 * interruption, and use from two threads at once. Most tests go through stream_into, which records
 * what the two callbacks received and turns any thrown std::exception into its message, so each
 * check reads one StreamResult. Data-driven tests pair a *_data slot that adds rows with a
 * same-named slot that pulls its row with QFETCH.
 */
#include "core/net/http_client.h"
#include "fixtures/http_server.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>
#include <stdexcept>

using namespace vintrell;
using vintrell::test::HttpResponse;
using vintrell::test::HttpServer;

// Registering HttpResponse as a metatype is what lets body_length_limits_data use it as a QTest
// column type.
Q_DECLARE_METATYPE(vintrell::test::HttpResponse)

namespace {

// Builds a deterministic body whose byte values depend on their position.
QByteArray pattern_bytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // i*7 alone cycles every 256 bytes; the added i/251 shifts that cycle by one every 251 bytes,
    // so the pattern does not simply repeat. For example byte 1 is 7, and byte 251 is (1757 + 1) &
    // 0xff = 222.
    for (qint64 i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Holds everything one stream call delivered before it returned or threw; error stays empty on
// success, which is why tests compare it with QString() first.
struct StreamResult {
    // Stays false when the call fails before the head callback, as for refused redirects,
    // connection errors and status errors.
    bool started = false;
    std::optional<qint64> length;
    // One entry per chunk callback, in order, so tests can check how the body was split as well as
    // its bytes.
    QList<qint64> chunk_sizes;
    QByteArray body;
    QString error;
};

// Runs HttpClient::stream with two recording callbacks and turns any std::exception into r.error;
// fields filled before the throw are kept, which lets tests check partial delivery such as the
// size cap.
StreamResult stream_into(const QString& url, const HttpOptions& options = {}) {
    StreamResult r;
    try {
        HttpClient::stream(
            url, options,
            [&](std::optional<qint64> length) {
                r.started = true;
                r.length = length;
            },
            [&](const QByteArray& chunk) {
                r.chunk_sizes.append(chunk.size());
                r.body.append(chunk);
            });
    } catch (const std::exception& e) {
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

}  // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    // The rows cover a zero-length body with and without Content-Length, which must give length 0
    // in one case and no length in the other, and the boundary of exactly two full chunks.
    void streams_body_in_fixed_chunks_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("send_length");
        QTest::newRow("empty, with length") << qint64(0) << true;
        QTest::newRow("smaller than a chunk") << qint64(1000) << true;
        QTest::newRow("exactly two chunks") << qint64(2 * HttpClient::CHUNK_SIZE) << true;
        // For 5 * CHUNK_SIZE + 123 bytes the checks below accept only five full chunks followed by
        // one of 123 bytes.
        QTest::newRow("several chunks and a rest") << qint64(5 * HttpClient::CHUNK_SIZE + 123) << true;
        QTest::newRow("several chunks, no length") << qint64(5 * HttpClient::CHUNK_SIZE + 123) << false;
        QTest::newRow("empty, no length") << qint64(0) << false;
    }

    void streams_body_in_fixed_chunks() {
        QFETCH(qint64, size);
        QFETCH(bool, send_length);
        HttpServer server;
        const QByteArray body = pattern_bytes(size);
        server.serve_bytes(QStringLiteral("/file.bin"), body, send_length);

        const StreamResult r = stream_into(server.url(QStringLiteral("/file.bin")));
        QCOMPARE(r.error, QString());
        QVERIFY(r.started);
        // Content-Length 0 must arrive as optional(0), not as an absent length.
        QCOMPARE(r.length, send_length ? std::optional<qint64>(size) : std::nullopt);
        QCOMPARE(r.body, body);
        // Every chunk but the last must be exactly CHUNK_SIZE; the loop does not run when there
        // are fewer than two chunks.
        for (qsizetype i = 0; i + 1 < r.chunk_sizes.size(); ++i) QCOMPARE(r.chunk_sizes[i], HttpClient::CHUNK_SIZE);
        // The last chunk may be short but never empty, so an empty body must produce no chunk
        // callback at all.
        if (!r.chunk_sizes.isEmpty()) QVERIFY(r.chunk_sizes.last() > 0 && r.chunk_sizes.last() <= HttpClient::CHUNK_SIZE);
    }

    // Both values fail a strict digit check; "+5" is the case a general integer parser would
    // accept.
    void content_length_must_be_digits_only_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("not a number") << QByteArray("abc");
        QTest::newRow("signed") << QByteArray("+5");
    }

    // A Content-Length that is not a plain number counts as absent.
    void content_length_must_be_digits_only() {
        QFETCH(QByteArray, header);
        HttpServer server;
        // The false argument sends no Content-Length of its own, so the appended header is the
        // only one.
        HttpResponse response = HttpResponse::bytes("hello", false);
        response.headers.append({"Content-Length", header});
        server.set_response(QStringLiteral("/x"), response);
        const StreamResult r = stream_into(server.url(QStringLiteral("/x")));
        // The malformed header is not an error: the transfer still starts and reports the length
        // as unknown.
        QVERIFY(r.started);
        QCOMPARE(r.length, std::nullopt);
    }

    void get_sends_headers_and_returns_body() {
        HttpServer server;
        server.serve_bytes(QStringLiteral("/api"), "[1,2]");
        HttpOptions options;
        options.headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", "vintrell-launcher"}};
        // The query stays part of the URL handed to get, and get returns the whole body as one
        // QByteArray.
        QCOMPARE(HttpClient::get(server.url(QStringLiteral("/api?per_page=20")), options), QByteArray("[1,2]"));

        const auto requests = server.requests();
        // Exactly one request reaches the server: get sends no extra probe or retry when the
        // server answers at once.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].query, QStringLiteral("per_page=20"));
        // The recorded names are looked up in lowercase, so the check does not depend on how the
        // client spells them.
        QCOMPARE(requests[0].headers.value("accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(requests[0].headers.value("user-agent"), QByteArray("vintrell-launcher"));
    }

    void follows_redirects() {
        HttpServer server;
        // The chain mixes an absolute Location with 301 and a relative one with 302, so both forms
        // and both status codes are followed.
        server.redirect(QStringLiteral("/old"), server.url(QStringLiteral("/middle")), 301);
        server.redirect(QStringLiteral("/middle"), QStringLiteral("/new"), 302);
        server.serve_bytes(QStringLiteral("/new"), "moved body");
        const StreamResult r = stream_into(server.url(QStringLiteral("/old")));
        QCOMPARE(r.error, QString());
        QCOMPARE(r.body, QByteArray("moved body"));
        // The length reported is that of the final response, 10 bytes for "moved body", not that
        // of either redirect.
        QCOMPARE(r.length, std::optional<qint64>(10));
        // The network layer may repeat a request on a fresh connection; the order is what counts.
        QStringList paths = server.requested_paths();
        paths.removeDuplicates();
        QCOMPARE(paths, (QStringList{"/old", "/middle", "/new"}));
    }

    void same_origin_redirects_only() {
        HttpServer server;
        HttpServer elsewhere;
        server.redirect(QStringLiteral("/old"), QStringLiteral("/new"), 302);
        server.serve_bytes(QStringLiteral("/new"), "same place");
        // The redirect target is a second server on another port of the same host.
        server.redirect(QStringLiteral("/away"), elsewhere.url(QStringLiteral("/new")), 302);
        elsewhere.serve_bytes(QStringLiteral("/new"), "other place");
        HttpOptions options;
        options.same_origin_redirects_only = true;
        options.headers = {{"Authorization", "Bearer secret"}};

        // A relative redirect stays on the same scheme, host and port and is followed as usual
        // despite the option.
        const StreamResult within = stream_into(server.url(QStringLiteral("/old")), options);
        QCOMPARE(within.error, QString());
        QCOMPARE(within.body, QByteArray("same place"));

        // Another port is another origin: the credential never reaches it.
        const StreamResult away = stream_into(server.url(QStringLiteral("/away")), options);
        QVERIFY2(away.error.startsWith(QStringLiteral("Redirect to another address refused: ")), qPrintable(away.error));
        // The refusal comes before any response is accepted, so the head callback never runs.
        QVERIFY(!away.started);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void http_errors_fail_without_delivering_the_error_page_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }

    void http_errors_fail_without_delivering_the_error_page() {
        QFETCH(int, status);
        HttpServer server;
        server.set_response(QStringLiteral("/x"), HttpResponse::error(status, "an error page"));
        try {
            // Both callbacks fail the test if called, so an error status must throw before any
            // head or chunk callback runs, even though the server sends a page.
            HttpClient::stream(server.url(QStringLiteral("/x")), {}, [](std::optional<qint64>) { QFAIL("started"); },
                               [](const QByteArray&) { QFAIL("error page delivered"); });
            QFAIL("no error");
        } catch (const HttpError& e) {
            // The thrown HttpError carries the HTTP status, and its text names the requested path.
            QCOMPARE(e.status(), status);
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("/x")), e.what());
        }
        // An unknown path is a 404 as well.
        QVERIFY_THROWS_EXCEPTION(HttpError, HttpClient::get(server.url(QStringLiteral("/missing"))));
    }

    void refused_connection_fails_with_network_text() {
        quint16 port = 0;
        {
            // Listening on port 0 lets the system pick a free port; leaving the block closes the
            // probe, so nothing listens there when the client connects.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        const StreamResult r = stream_into(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
        // Only a non-empty message is required; its wording is not fixed here.
        QVERIFY(!r.error.isEmpty());
        QVERIFY(!r.started);
    }

    void rejects_other_schemes_data() {
        QTest::addColumn<QString>("url");
        // Every row must fail with the same Unsupported URL prefix: two other schemes, an https
        // URL with an empty host, and text with no scheme at all.
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x");
        QTest::newRow("no host") << QStringLiteral("https:///x");
        QTest::newRow("garbage") << QStringLiteral("not a url");
    }

    void rejects_other_schemes() {
        QFETCH(QString, url);
        const StreamResult r = stream_into(url);
        QVERIFY2(r.error.startsWith(QStringLiteral("Unsupported URL")), qPrintable(r.error));
    }

    void stalled_transfer_fails() {
        HttpServer server;
        server.set_response(QStringLiteral("/slow"), HttpResponse::stalled(pattern_bytes(100000), 1000));
        HttpOptions options;
        // With stall_timeout_ms at 400 the transfer must end with the stall message; the 10-second
        // bound checks that the call ends in bounded time instead of waiting on for data.
        options.stall_timeout_ms = 400;
        QElapsedTimer timer;
        timer.start();
        const StreamResult r = stream_into(server.url(QStringLiteral("/slow")), options);
        QVERIFY2(r.error.startsWith(QStringLiteral("Download stalled")), qPrintable(r.error));
        QVERIFY(timer.elapsed() < 10000);
    }

    // A transfer slower than the floor over a whole window counts as stalled, one
    // that keeps above it finishes however long it takes.
    void rate_floor_data() {
        QTest::addColumn<qint64>("bytes_per_tick");  // every 100 ms
        QTest::addColumn<QString>("error");
        // 40 bytes per 100 ms is 400 bytes per second, under the 1024 floor; 2000 per 100 ms is
        // 20000 per second, above it. The expected text echoes the options set in rate_floor, 1024
        // bytes per second and a 500 ms window printed as 0.5 seconds.
        QTest::newRow("trickle under the floor") << qint64(40)
                                                 << "Download stalled: less than 1024 bytes per second for 0.5 seconds from ";
        QTest::newRow("slow, above the floor") << qint64(2000) << QString();
    }

    void rate_floor() {
        QFETCH(qint64, bytes_per_tick);
        QFETCH(QString, error);
        HttpServer server;
        const QByteArray body = pattern_bytes(30000);  // 1.5 s above the floor, 75 s under it
        server.set_response(QStringLiteral("/slow"), HttpResponse::trickle(body, bytes_per_tick, 100));
        HttpOptions options;
        options.stall_timeout_ms = 500;
        options.min_bytes_per_second = 1024;
        QElapsedTimer timer;
        timer.start();
        const StreamResult r = stream_into(server.url(QStringLiteral("/slow")), options);
        if (error.isEmpty()) {
            QCOMPARE(r.error, QString());
            QCOMPARE(r.body, body);
        } else {
            QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
            // The floor is checked on a running body, so the head callback has already run when
            // the error comes.
            QVERIFY(r.started);
            // The failure must come within a few windows, far short of the 75 s the trickle would
            // need to finish.
            QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        }
    }

    // A body may not outgrow its announced length, nor without one the cap; an
    // announced length may be larger than the cap.
    void body_length_limits_data() {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<QString>("error");
        // 300000 bytes are sent under a header announcing 1000, with no Content-Length of the
        // fixture's own.
        HttpResponse longer = HttpResponse::bytes(pattern_bytes(300000), false);
        longer.headers.append({QByteArray("Content-Length"), QByteArray("1000")});
        QTest::newRow("longer than announced") << longer << "Response longer than its announced length of 1000 bytes: ";
        // The body has no announced length, so only the 1048576-byte cap set in body_length_limits
        // can end it.
        QTest::newRow("endless, no length") << HttpResponse::endless_body(pattern_bytes(65536))
                                            << "Response without an announced length passed the limit of 1048576 bytes: ";
        // 1000000 bytes is under the cap of 1048576, so an unannounced body of that size passes.
        QTest::newRow("within the cap, no length") << HttpResponse::bytes(pattern_bytes(1000000), false) << QString();
        // 1200000 bytes exceeds the cap but is announced, and an announced length is not held to
        // the cap.
        QTest::newRow("announced, above the cap") << HttpResponse::bytes(pattern_bytes(1200000)) << QString();
    }

    void body_length_limits() {
        QFETCH(HttpResponse, response);
        QFETCH(QString, error);
        HttpServer server;
        server.set_response(QStringLiteral("/x"), response);
        HttpOptions options;
        options.max_length_without_announcement = 1048576;
        const StreamResult r = stream_into(server.url(QStringLiteral("/x")), options);
        if (error.isEmpty()) {
            QCOMPARE(r.error, QString());
            QCOMPARE(r.body, response.body);
        } else {
            QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
            // Even on failure, no more than the cap reaches the chunk callback.
            QVERIFY(r.body.size() <= 1048576);
        }
    }

    void overall_time_limit() {
        HttpServer server;
        server.set_response(QStringLiteral("/slow"), HttpResponse::stalled("x", 0));
        HttpOptions options;
        options.timeout_ms = 300;
        // With the stall timeout at 0 the error must still be the overall time-out after 300 ms,
        // so a zero stall timeout does not trip the stall check.
        options.stall_timeout_ms = 0;
        const StreamResult r = stream_into(server.url(QStringLiteral("/slow")), options);
        QVERIFY2(r.error.startsWith(QStringLiteral("Request timed out")), qPrintable(r.error));
    }

    void callback_exceptions_reach_the_caller() {
        HttpServer server;
        server.serve_bytes(QStringLiteral("/x"), pattern_bytes(3 * HttpClient::CHUNK_SIZE));
        int chunks = 0;
        // The head callback is passed as an empty {}, which stream must accept; the exception from
        // the first chunk must come out as the same std::logic_error.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, HttpClient::stream(server.url(QStringLiteral("/x")), {}, {}, [&](const QByteArray&) {
            ++chunks;
            throw std::logic_error("disk full");
        }));
        // After the throw no further chunk is delivered, although the body holds three.
        QCOMPARE(chunks, 1);
    }

    // A stop request is honoured between chunks, and also while no data arrives.
    void stops_when_the_thread_is_asked_to_data() {
        QTest::addColumn<bool>("stalled");
        QTest::newRow("between chunks") << false;
        QTest::newRow("while waiting") << true;
    }

    void stops_when_the_thread_is_asked_to() {
        QFETCH(bool, stalled);
        HttpServer server;
        const QByteArray body = pattern_bytes(8 * HttpClient::CHUNK_SIZE);
        server.set_response(QStringLiteral("/x"), stalled ? HttpResponse::stalled(body, 1000) : HttpResponse::bytes(body));
        QString error;
        int chunks = 0;
        std::optional<qint64> length;
        std::atomic<bool> length_known{false};  // polled while the worker runs
        // The lambda captures locals by reference; the worker is joined below before they go out
        // of scope.
        QThread* worker = test::create_thread([&] {
            try {
                HttpClient::stream(
                    server.url(QStringLiteral("/x")), {},
                    [&](std::optional<qint64> l) {
                        length = l;
                        length_known = true;
                    },
                    [&](const QByteArray&) {
                        ++chunks;
                        // Interrupting the current thread from inside the first chunk callback
                        // must make stream stop before the next chunk and throw CANCELLED_TEXT.
                        QThread::currentThread()->requestInterruption();
                    });
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        });
        worker->start();
        if (stalled) {
            // Waits until the head callback ran, so the interruption arrives while the client is
            // waiting for body data.
            QTRY_VERIFY_WITH_TIMEOUT(length_known, vintrell::test::kWaitMs);
            worker->requestInterruption();
        }
        QVERIFY(test::join_thread(worker, test::kWaitMs));
        delete worker;
        QCOMPARE(error, HttpClient::CANCELLED_TEXT);
        // Between chunks exactly one chunk got through; while waiting none did.
        QCOMPARE(chunks, stalled ? 0 : 1);
    }

    void worker_threads_download_side_by_side() {
        HttpServer server;
        const QByteArray a = pattern_bytes(3 * HttpClient::CHUNK_SIZE + 5);
        // b is base64 text of a different size and is served without a length, so the two threads
        // take different paths through the client.
        const QByteArray b = pattern_bytes(2 * HttpClient::CHUNK_SIZE + 9).toBase64();
        server.serve_bytes(QStringLiteral("/a"), a);
        server.serve_bytes(QStringLiteral("/b"), b, false);
        QByteArray got_a, got_b;
        // Each thread calls get on its own; both bodies must come back whole and unmixed.
        QThread* ta = test::create_thread([&] { got_a = HttpClient::get(server.url(QStringLiteral("/a"))); });
        QThread* tb = test::create_thread([&] { got_b = HttpClient::get(server.url(QStringLiteral("/b"))); });
        ta->start();
        tb->start();
        QVERIFY(test::join_thread(ta, test::kWaitMs));
        QVERIFY(test::join_thread(tb, test::kWaitMs));
        delete ta;
        delete tb;
        QCOMPARE(got_a, a);
        QCOMPARE(got_b, b);
    }
};

// QTEST_GUILESS_MAIN builds a main without a GUI application; the moc include is needed because
// TestHttpClient declares Q_OBJECT in this .cpp.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
