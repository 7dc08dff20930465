/*
 * Streams a download through HttpClient::stream, hashing every chunk with OpenSSL's SHA-256 as it
 * goes and handing it to a sink or a file, then returns the hex digest. Sum files are fetched with
 * HttpClient::get and searched by find_digest. check_digest compares the listed digest with the
 * one download returned. Network failures stay HttpError. Local failures (digest, file, missing
 * sum) are plain std::runtime_error, so callers can tell the two apart.
 */
#include "core/net/verified_download.h"

#include "core/net/http_client.h"

#include <QFile>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <stdexcept>

namespace vintrell {

namespace {

// Returns rather than throws, so each call site writes "throw failure(...)".
std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

// SHA-256 with OpenSSL's libcrypto, which uses the CPU's SHA instructions where
// it has them: several times faster than QCryptographicHash, fast enough to
// hash each chunk on the receiving thread as it passes.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
            throw failure(QStringLiteral("Cannot start a SHA-256 digest"));
    }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    // Copying is forbidden, so each context is freed exactly once, by its own destructor.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const QByteArray& bytes) {
        if (EVP_DigestUpdate(context_, bytes.constData(), size_t(bytes.size())) != 1)
            throw failure(QStringLiteral("Cannot compute a SHA-256 digest"));
    }

    // Lower-case hexadecimal digest of everything added.
    QString finish() {
        // EVP_MAX_MD_SIZE fits any digest. For SHA-256, size comes back as 32, and toHex turns
        // that into 64 lower-case characters.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(context_, digest, &size) != 1)
            throw failure(QStringLiteral("Cannot compute a SHA-256 digest"));
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex());
    }

private:
    EVP_MD_CTX* context_;
};

}  // namespace

// Each chunk is hashed, then given to the sink, then counted. As a result, on_chunk only reports
// bytes the sink has accepted. An exception from the sink or a callback aborts the transfer and
// reaches the caller, so no digest is returned for a partial body. No overall timeout is set, only
// the stall check and the 4 GiB cap for bodies without a length.
QString VerifiedDownload::download(const QString& url, int stall_timeout_ms, const StartCallback& on_start,
                                   const ChunkCallback& on_chunk, const SinkCallback& sink) {
    Sha256 hash;
    qint64 received = 0;
    HttpOptions options;
    options.stall_timeout_ms = stall_timeout_ms;
    options.max_length_without_announcement = MAX_SIZE_WITHOUT_LENGTH;
    HttpClient::stream(
        url, options, [&](std::optional<qint64> length) { if (on_start) on_start(length); },
        [&](const QByteArray& chunk) {
            hash.add(chunk);
            sink(chunk);
            received += chunk.size();
            if (on_chunk) on_chunk(received);
        });
    return hash.finish();
}

// QFile::close reports no errors, so buffered data is flushed and checked explicitly before
// closing.
QString VerifiedDownload::download(const QString& url, const QString& dest_path, int stall_timeout_ms,
                                   const StartCallback& on_start, const ChunkCallback& on_chunk) {
    QFile file(dest_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw failure(QStringLiteral("Cannot write %1: %2").arg(dest_path, file.errorString()));
    const QString digest = download(url, stall_timeout_ms, on_start, on_chunk, [&](const QByteArray& chunk) {
        if (file.write(chunk) != chunk.size())
            throw failure(QStringLiteral("Cannot write %1: %2").arg(dest_path, file.errorString()));
    });
    if (!file.flush()) throw failure(QStringLiteral("Cannot write %1: %2").arg(dest_path, file.errorString()));
    file.close();
    return digest;
}

std::optional<QString> VerifiedDownload::find_digest(const QByteArray& sums, const QString& file_name,
                                                     bool lone_digest_ok) {
    // Matches 64 hex digits, optionally followed by whitespace, an optional '*' and a name.
    // Trailing whitespace is dropped.
    static const QRegularExpression line_pattern(QStringLiteral("^([0-9A-Fa-f]{64})(?:\\s+\\*?(.*?))?\\s*$"));
    std::optional<QString> lone;
    int lines = 0;
    // Example: for "ABCD…(64 hex)  ./app.tgz", the name "./app.tgz" loses its "./" and matches
    // "app.tgz", and the digest is lower-cased. The first line whose name matches wins, and the
    // comparison is case-sensitive.
    for (const QByteArray& raw : sums.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        // Every non-empty line counts, including lines that do not match. A lone digest is
        // therefore accepted only when the whole file is that single line.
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
        // get keeps the body in memory and fails above 64 MiB.
        sums = HttpClient::get(sums_url, options);
    } catch (const HttpError& e) {
        // Still an HttpError, so that callers can tell a network failure from the rest.
        throw HttpError(QStringLiteral("Cannot fetch the SHA-256 sums from %1: %2")
                            .arg(sums_url, QString::fromUtf8(e.what()))
                            .toStdString(),
                        e.status());
    } catch (const std::exception& e) {
        // Non-network errors, such as a callback's "Response too large", become plain
        // runtime_error.
        throw failure(QStringLiteral("Cannot fetch the SHA-256 sums from %1: %2").arg(sums_url, QString::fromUtf8(e.what())));
    }
    const std::optional<QString> digest = find_digest(sums, file_name, lone_digest_ok);
    if (!digest) throw failure(QStringLiteral("No SHA-256 sum for %1 in %2").arg(file_name, sums_url));
    return *digest;
}

// The comparison ignores case. The message shows both digests in lower case.
void VerifiedDownload::check_digest(const QString& file_name, const QString& expected, const QString& actual) {
    if (expected.compare(actual, Qt::CaseInsensitive) != 0)
        throw failure(QStringLiteral("SHA-256 mismatch for %1: expected %2, got %3").arg(file_name, expected.toLower(), actual.toLower()));
}

}  // namespace vintrell
