#pragma once

#include "core/archive/archive_extract.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace vintrell {

// Pieces of a stream handed from one thread to the next. At most `capacity` wait, which
// bounds the memory held whatever the stream's size; a sender that is ahead waits.
class PieceQueue {
public:
    explicit PieceQueue(size_t capacity) : capacity_(capacity) {}

    // Sender side. push() waits for room; false once the receiver has stopped (the piece is
    // dropped then). close() marks the end of the stream; abandon() gives it up.
    bool push(QByteArray piece);
    void close();
    void abandon();

    // Receiver side. pop() waits for the next piece; false at the end of the stream. Throws
    // std::runtime_error with ArchiveExtract::CANCELLED_TEXT once the sender has abandoned
    // it. stop() drops what waits and refuses whatever still comes.
    bool pop(QByteArray& piece);
    void stop();

private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QByteArray> pieces_;
    bool closed_ = false;
    bool abandoned_ = false;
    bool stopped_ = false;
};

// Unpacks an archive while its bytes still arrive, so that receiving and unpacking
// overlap instead of following each other. A tar.gz is inflated on one thread and
// unpacked on another, so that inflating (CPU work) overlaps with writing the files
// (system calls); other formats are unpacked on one thread. At most MAX_QUEUED pieces
// wait before each stage.
class StreamingExtract {
public:
    static constexpr size_t MAX_QUEUED = 8;

    // Starts unpacking into dest_dir, writing at most `max_written` bytes (see
    // ArchiveExtract::extract_stream).
    StreamingExtract(const QString& archive_name, const QString& dest_dir, ArchiveExtract::Format format,
                     qint64 max_written);
    // Stops an unpacking that has not finished and waits for its threads.
    ~StreamingExtract();
    StreamingExtract(const StreamingExtract&) = delete;
    StreamingExtract& operator=(const StreamingExtract&) = delete;

    // Hands over the next piece of the archive. False once the unpacking has
    // failed; the piece is dropped then and finish() gives the failure.
    bool feed(const QByteArray& piece);
    // Marks the end of the archive, waits for the unpacking to end and throws its
    // failure; gives the bytes written.
    qint64 finish();

private:
    void inflate(const QString& archive_name);
    void unpack(const QString& archive_name, const QString& dest_dir, ArchiveExtract::Format format,
                qint64 max_written);
    void join();

    PieceQueue compressed_{MAX_QUEUED};  // feed() to the inflating thread (tar.gz only)
    PieceQueue archive_{MAX_QUEUED};     // to the unpacking thread
    PieceQueue* input_;                  // where feed() puts pieces
    std::atomic<bool> failed_{false};
    std::exception_ptr inflate_failure_;  // written by the inflating thread, read after it ended
    std::exception_ptr unpack_failure_;   // written by the unpacking thread, read after it ended
    qint64 written_ = 0;
    std::thread inflating_;
    std::thread unpacking_;
};

}  // namespace vintrell
