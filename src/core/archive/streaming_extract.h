#pragma once

#include "core/archive/archive_extract.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace vintrell {

// Unpacks an archive on a thread of its own while its bytes still arrive, so that
// receiving and unpacking overlap instead of following each other. At most
// MAX_QUEUED pieces wait between the two, which bounds the memory held whatever
// the archive's size; a sender that is ahead waits in feed().
class StreamingExtract {
public:
    static constexpr size_t MAX_QUEUED = 8;

    // Starts unpacking into dest_dir (see ArchiveExtract::extract_stream).
    StreamingExtract(const QString& archive_name, const QString& dest_dir, ArchiveExtract::Format format);
    // Stops an unpacking that has not finished and waits for its thread.
    ~StreamingExtract();
    StreamingExtract(const StreamingExtract&) = delete;
    StreamingExtract& operator=(const StreamingExtract&) = delete;

    // Hands over the next piece of the archive. False once the unpacking has
    // failed; the piece is dropped then and finish() gives the failure.
    bool feed(const QByteArray& piece);
    // Marks the end of the archive, waits for the unpacking to end and throws its failure.
    void finish();

private:
    QByteArray next_piece();
    void close_input(bool abandon);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QByteArray> queue_;
    bool input_closed_ = false;
    bool abandoned_ = false;
    bool done_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace vintrell
