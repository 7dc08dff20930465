#include "core/archive/streaming_extract.h"

#include <stdexcept>

namespace vintrell {

StreamingExtract::StreamingExtract(const QString& archive_name, const QString& dest_dir, ArchiveExtract::Format format) {
    thread_ = std::thread([this, archive_name, dest_dir, format] {
        std::exception_ptr failure;
        try {
            ArchiveExtract::extract_stream([this] { return next_piece(); }, archive_name, dest_dir, format);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = failure;
        done_ = true;
        queue_.clear();
        changed_.notify_all();
    });
}

StreamingExtract::~StreamingExtract() {
    close_input(true);
    if (thread_.joinable()) thread_.join();
}

bool StreamingExtract::feed(const QByteArray& piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < MAX_QUEUED || done_; });
    if (done_) return !failure_;
    queue_.push_back(piece);
    changed_.notify_all();
    return true;
}

void StreamingExtract::finish() {
    close_input(false);
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(failure_);
}

void StreamingExtract::close_input(bool abandon) {
    std::lock_guard<std::mutex> lock(mutex_);
    input_closed_ = true;
    abandoned_ = abandoned_ || abandon;
    changed_.notify_all();
}

// Runs on the unpacking thread, called by the archive reader whenever it needs more.
QByteArray StreamingExtract::next_piece() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !queue_.empty() || input_closed_; });
    if (abandoned_) throw std::runtime_error(ArchiveExtract::CANCELLED_TEXT.toStdString());
    if (queue_.empty()) return {};
    QByteArray piece = queue_.front();
    queue_.pop_front();
    changed_.notify_all();
    return piece;
}

}  // namespace vintrell
