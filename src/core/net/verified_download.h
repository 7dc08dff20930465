#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace vintrell {

// Downloads checked against the SHA-256 sums their publisher lists.
class VerifiedDownload {
public:
    using StartCallback = std::function<void(std::optional<qint64> expected_size)>;
    using ChunkCallback = std::function<void(qint64 bytes_so_far)>;
    using SinkCallback = std::function<void(const QByteArray& chunk)>;

    // A download whose server announces no length fails once it passes this size.
    static constexpr qint64 MAX_SIZE_WITHOUT_LENGTH = 4LL * 1024 * 1024 * 1024;

    // Streams url chunk by chunk to `sink`, hashing the bytes as they pass, and
    // returns the lower-case hexadecimal SHA-256 of the whole body. on_chunk
    // follows each chunk that the sink has taken.
    static QString download(const QString& url, int stall_timeout_ms, const StartCallback& on_start,
                            const ChunkCallback& on_chunk, const SinkCallback& sink);
    // The same into the file dest_path.
    static QString download(const QString& url, const QString& dest_path, int stall_timeout_ms,
                            const StartCallback& on_start, const ChunkCallback& on_chunk);

    // The digest a sum file lists for file_name. Lines read "<digest>  <name>"
    // or "<digest> *<name>"; a file holding only a digest counts for any name
    // when lone_digest_ok is true.
    static std::optional<QString> find_digest(const QByteArray& sums, const QString& file_name, bool lone_digest_ok);

    // Fetches a sum file and returns the digest it lists for file_name; fails
    // with a text naming the sum file when it cannot be fetched or has no line
    // for the file.
    static QString fetch_expected_digest(const QString& sums_url, const QString& file_name, bool lone_digest_ok,
                                         int stall_timeout_ms);

    // Fails with a text naming the file and both digests unless they match.
    static void check_digest(const QString& file_name, const QString& expected, const QString& actual);
};

}  // namespace vintrell
