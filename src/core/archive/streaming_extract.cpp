#include "core/archive/streaming_extract.h"

#define ZLIB_CONST
#include <zlib.h>

#include <functional>
#include <stdexcept>
#include <utility>

namespace vintrell {

namespace {

// Size of the pieces of inflated data handed to the unpacking thread.
constexpr uInt INFLATED_PIECE_SIZE = 256 * 1024;

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

// Takes the gzip layer off a stream that arrives piece by piece, as libarchive's gzip
// reader would: members may follow one another (as `cat a.gz b.gz` makes them), bytes
// after the last member that start no new one are ignored, and a stream that does not
// start as gzip passes unchanged.
class GzipLayer {
public:
    // `sink` takes each piece of output and answers false when no more is wanted.
    GzipLayer(const QString& archive_name, std::function<bool(QByteArray)> sink)
        : archive_name_(archive_name), sink_(std::move(sink)) {
        if (inflateInit2(&stream_, 15 + 16) != Z_OK) throw failure(QStringLiteral("Cannot start a gzip decompression"));
    }
    ~GzipLayer() { inflateEnd(&stream_); }
    GzipLayer(const GzipLayer&) = delete;
    GzipLayer& operator=(const GzipLayer&) = delete;

    // Takes the next piece of the stream; false once `sink` wanted no more. Throws for
    // damaged data.
    bool add(QByteArray input) {
        if (!carry_.isEmpty()) input.prepend(std::exchange(carry_, QByteArray()));
        qsizetype at = 0;
        while (at < input.size()) {
            switch (mode_) {
            case Mode::Start:
            case Mode::AfterMember: {
                if (input.size() - at < 2) {  // too little to tell whether a member starts
                    carry_ = input.mid(at);
                    return true;
                }
                const char* head = input.constData() + at;  // const: reading never copies a shared piece
                const bool gzip = uchar(head[0]) == 0x1f && uchar(head[1]) == 0x8b;
                if (mode_ == Mode::Start) {
                    mode_ = gzip ? Mode::Member : Mode::Plain;
                } else if (gzip) {
                    inflateReset(&stream_);
                    mode_ = Mode::Member;
                } else {
                    mode_ = Mode::Trailer;
                }
                break;
            }
            case Mode::Plain:
                return sink_(at == 0 ? input : input.mid(at));
            case Mode::Trailer:
                return true;
            case Mode::Member:
                stream_.next_in = reinterpret_cast<const Bytef*>(input.constData() + at);
                stream_.avail_in = uInt(input.size() - at);
                while (stream_.avail_in > 0 && mode_ == Mode::Member) {
                    if (output_.isEmpty()) {
                        output_ = QByteArray(qsizetype(INFLATED_PIECE_SIZE), Qt::Uninitialized);
                        stream_.next_out = reinterpret_cast<Bytef*>(output_.data());
                        stream_.avail_out = INFLATED_PIECE_SIZE;
                    }
                    const int result = ::inflate(&stream_, Z_NO_FLUSH);
                    if (result == Z_STREAM_END)
                        mode_ = Mode::AfterMember;
                    else if (result != Z_OK)
                        throw failure(QStringLiteral("Cannot read archive %1: %2")
                                          .arg(archive_name_, stream_.msg ? QString::fromLatin1(stream_.msg)
                                                                          : QStringLiteral("damaged gzip data")));
                    if (stream_.avail_out == 0 && !flush()) return false;
                }
                at = input.size() - qsizetype(stream_.avail_in);
                break;
            }
        }
        return true;
    }

    // At the end of the stream: hands over what is left; throws when the stream ends
    // inside a member. False when `sink` wanted no more.
    bool end() {
        if (mode_ == Mode::Member) throw failure(QStringLiteral("Cannot read archive %1: truncated gzip input").arg(archive_name_));
        if (mode_ == Mode::Start && !carry_.isEmpty()) return sink_(std::exchange(carry_, QByteArray()));
        return flush();
    }

private:
    enum class Mode { Start, Member, AfterMember, Plain, Trailer };

    bool flush() {
        if (output_.isEmpty()) return true;
        output_.truncate(qsizetype(INFLATED_PIECE_SIZE - stream_.avail_out));
        QByteArray piece = std::exchange(output_, QByteArray());
        return piece.isEmpty() || sink_(std::move(piece));
    }

    QString archive_name_;
    std::function<bool(QByteArray)> sink_;
    z_stream stream_{};
    Mode mode_ = Mode::Start;
    QByteArray carry_;   // the start of a piece too short to tell what follows
    QByteArray output_;  // inflated data not yet handed over
};

}  // namespace

bool PieceQueue::push(QByteArray piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pieces_.size() < capacity_ || stopped_; });
    if (stopped_) return false;
    if (piece.isEmpty()) return true;  // an empty piece would read as the end
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
    return true;
}

void PieceQueue::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void PieceQueue::abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

bool PieceQueue::pop(QByteArray& piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pieces_.empty() || closed_ || abandoned_; });
    if (abandoned_) throw std::runtime_error(ArchiveExtract::CANCELLED_TEXT.toStdString());
    if (pieces_.empty()) return false;
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    changed_.notify_all();
    return true;
}

void PieceQueue::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    pieces_.clear();
    changed_.notify_all();
}

StreamingExtract::StreamingExtract(const QString& archive_name, const QString& dest_dir, ArchiveExtract::Format format,
                                   qint64 max_written) {
    const bool gzip = format == ArchiveExtract::Format::TarGz;
    input_ = gzip ? &compressed_ : &archive_;
    const ArchiveExtract::Format unpacked_format = gzip ? ArchiveExtract::Format::Tar : format;
    try {
        unpacking_ = std::thread([this, archive_name, dest_dir, unpacked_format, max_written] {
            unpack(archive_name, dest_dir, unpacked_format, max_written);
        });
        if (gzip) inflating_ = std::thread([this, archive_name] { inflate(archive_name); });
    } catch (...) {
        compressed_.abandon();
        archive_.abandon();
        join();
        throw;
    }
}

StreamingExtract::~StreamingExtract() {
    compressed_.abandon();
    archive_.abandon();
    join();
}

bool StreamingExtract::feed(const QByteArray& piece) {
    // A refused piece means the stages behind have stopped: failed, or done with an
    // archive that ended before its last bytes.
    return input_->push(piece) || !failed_.load();
}

qint64 StreamingExtract::finish() {
    input_->close();
    join();
    // A damaged gzip layer explains more than the unpacking it cut short.
    if (inflate_failure_) std::rethrow_exception(inflate_failure_);
    if (unpack_failure_) std::rethrow_exception(unpack_failure_);
    return written_;
}

void StreamingExtract::join() {
    if (inflating_.joinable()) inflating_.join();
    if (unpacking_.joinable()) unpacking_.join();
}

// Runs on the inflating thread.
void StreamingExtract::inflate(const QString& archive_name) {
    try {
        GzipLayer gzip(archive_name, [this](QByteArray piece) { return archive_.push(std::move(piece)); });
        QByteArray piece;
        bool wanted = true;
        while (wanted && compressed_.pop(piece)) wanted = gzip.add(std::move(piece));
        if (wanted && gzip.end()) archive_.close();
    } catch (...) {
        inflate_failure_ = std::current_exception();
        failed_ = true;
        archive_.abandon();
    }
    compressed_.stop();
}

// Runs on the unpacking thread.
void StreamingExtract::unpack(const QString& archive_name, const QString& dest_dir, ArchiveExtract::Format format,
                              qint64 max_written) {
    try {
        written_ = ArchiveExtract::extract_stream(
            [this] {
                QByteArray piece;
                return archive_.pop(piece) ? piece : QByteArray();
            },
            archive_name, dest_dir, format, max_written);
    } catch (...) {
        unpack_failure_ = std::current_exception();
        failed_ = true;
    }
    archive_.stop();
}

}  // namespace vintrell
