// The ZIP writer of instance backups.
//
// Deflating is what a backup spends its time on, so it runs on helper threads, one per
// core: a file is cut into pieces of at most PIECE_SIZE bytes, each piece is deflated on
// its own (primed with the 32 KB of input before it, so that the pieces join into one
// Deflate stream that compresses as well as a single pass), and the calling thread writes
// the pieces in archive order as they become ready. At most WINDOW_BYTES of input are in
// flight between the helpers and the writer, so memory stays bounded whatever the files.
//
// The layout matches what the project wrote before with libarchive: a local header with
// the sizes deferred to a data descriptor, the extended-timestamp ("UT") and Unix owner
// ("ux", always 0) extra fields, the mode bits in the upper half of the external
// attributes, the UTF-8 flag for names that are not plain ASCII, and ZIP64 fields where
// sizes or offsets need them.
#include "core/archive/backup_archive.h"

#include "core/settings/config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace vintrell::backup_archive {

namespace {

constexpr qint64 PIECE_SIZE = 1 << 20;
constexpr qint64 WINDOW_BYTES = 32 << 20;
// Every piece counts at least this much against the window, which bounds the number of
// small files queued at once.
constexpr qint64 MIN_PIECE_CHARGE = 4096;
constexpr qint64 DICTIONARY_SIZE = 32 * 1024;
constexpr int MAX_THREADS = 8;

// Above this size an entry gets ZIP64 fields up front: its compressed size might not fit
// in 32 bits (the same limit libarchive uses).
constexpr qint64 ZIP64_ENTRY_LIMIT = 0xff000000LL;
constexpr qint64 MAX_32 = 0xffffffffLL;

constexpr quint16 FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr quint16 FLAG_UTF8 = 0x0800;
constexpr quint16 METHOD_DEFLATE = 8;
constexpr quint16 VERSION_DEFAULT = 20;
constexpr quint16 VERSION_ZIP64 = 45;
constexpr quint16 MADE_BY_UNIX = 3 << 8;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Little-endian fields appended to a byte buffer.
void put16(QByteArray& out, quint32 v) {
    const char b[2] = {char(v & 0xff), char((v >> 8) & 0xff)};
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put64(QByteArray& out, quint64 v) {
    put32(out, quint32(v & 0xffffffffu));
    put32(out, quint32(v >> 32));
}

// One file as it goes into the archive, with what its headers need.
struct Member {
    QString path;
    QByteArray name;  // UTF-8
    bool utf8 = false;
    quint32 mode = 0;
    qint64 mtime = 0;
    qint64 size = 0;
    quint16 dos_time = 0;
    quint16 dos_date = 0;
    bool zip64 = false;  // ZIP64 fields in the local header and data descriptor
    // Filled in while it is written.
    qint64 offset = 0;
    qint64 compressed = 0;
    quint32 crc = 0;
};

// Mode bits, modification time and size of the file a path leads to (links followed).
void stat_member(Member& m) {
    const QFileInfo info(m.path);
    if (info.isSymLink() && !info.exists())
        fail("Cannot read " + to_std(m.path) + ": broken symbolic link to " + to_std(info.symLinkTarget()));
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(m.path).constData(), &st) != 0) {
        const int err = errno;
        fail("Cannot read " + to_std(m.path) + ": " + std::generic_category().message(err));
    }
    m.mode = static_cast<quint32>(st.st_mode);
    m.mtime = static_cast<qint64>(st.st_mtime);
    m.size = static_cast<qint64>(st.st_size);
#else
    if (!info.exists()) fail("Cannot read " + to_std(m.path) + ": No such file or directory");
    m.mode = 0100000u | (info.isWritable() ? 0666u : 0444u);
    m.mtime = info.lastModified().toSecsSinceEpoch();
    m.size = info.size();
#endif
    m.mode = 0100000u | (m.mode & 07777u);  // stored as a regular file, also when reached through a link

    const QDateTime local = QDateTime::fromSecsSinceEpoch(m.mtime).toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    if (date.year() < 1980)
        fail("Cannot store " + to_std(m.path) + ": ZIP archives cannot hold modification times before 1980");
    const int year = std::min(date.year(), 2107);
    m.dos_date = quint16(((year - 1980) << 9) | (date.month() << 5) | date.day());
    m.dos_time = quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    m.zip64 = m.size > ZIP64_ENTRY_LIMIT;
}

// Extended timestamp (modification time only) and Unix owner (uid and gid 0) extra fields,
// the same in the local and the central header.
void put_common_extra(QByteArray& out, const Member& m) {
    put16(out, 0x5455);
    put16(out, 5);
    out.append(char(1));
    put32(out, quint32(m.mtime));
    put16(out, 0x7875);
    put16(out, 11);
    out.append(char(1));
    out.append(char(4));
    put32(out, 0);
    out.append(char(4));
    put32(out, 0);
}

quint16 flags_of(const Member& m) { return FLAG_DATA_DESCRIPTOR | (m.utf8 ? FLAG_UTF8 : 0); }

QByteArray local_header(const Member& m) {
    QByteArray extra;
    put_common_extra(extra, m);
    if (m.zip64) {
        put16(extra, 0x0001);
        put16(extra, 16);
        put64(extra, quint64(m.size));
        put64(extra, 0);
    }
    QByteArray out;
    put32(out, 0x04034b50);
    put16(out, m.zip64 ? VERSION_ZIP64 : VERSION_DEFAULT);
    put16(out, flags_of(m));
    put16(out, METHOD_DEFLATE);
    put16(out, m.dos_time);
    put16(out, m.dos_date);
    // The CRC and the compressed size follow the data; the size is known up front.
    put32(out, 0);
    put32(out, m.zip64 ? quint32(MAX_32) : 0);
    put32(out, m.zip64 ? quint32(MAX_32) : quint32(m.size));
    put16(out, quint32(m.name.size()));
    put16(out, quint32(extra.size()));
    out.append(m.name);
    out.append(extra);
    return out;
}

QByteArray data_descriptor(const Member& m) {
    QByteArray out;
    put32(out, 0x08074b50);
    put32(out, m.crc);
    if (m.zip64) {
        put64(out, quint64(m.compressed));
        put64(out, quint64(m.size));
    } else {
        put32(out, quint32(m.compressed));
        put32(out, quint32(m.size));
    }
    return out;
}

QByteArray central_header(const Member& m) {
    const bool big_size = m.size >= MAX_32;
    const bool big_compressed = m.compressed >= MAX_32;
    const bool big_offset = m.offset >= MAX_32;
    QByteArray extra;
    put_common_extra(extra, m);
    if (big_size || big_compressed || big_offset) {
        QByteArray zip64;
        if (big_size) put64(zip64, quint64(m.size));
        if (big_compressed) put64(zip64, quint64(m.compressed));
        if (big_offset) put64(zip64, quint64(m.offset));
        put16(extra, 0x0001);
        put16(extra, quint32(zip64.size()));
        extra.append(zip64);
    }
    const quint16 version = m.zip64 || big_size || big_compressed || big_offset ? VERSION_ZIP64 : VERSION_DEFAULT;
    QByteArray out;
    put32(out, 0x02014b50);
    put16(out, MADE_BY_UNIX | version);
    put16(out, version);
    put16(out, flags_of(m));
    put16(out, METHOD_DEFLATE);
    put16(out, m.dos_time);
    put16(out, m.dos_date);
    put32(out, m.crc);
    put32(out, big_compressed ? quint32(MAX_32) : quint32(m.compressed));
    put32(out, big_size ? quint32(MAX_32) : quint32(m.size));
    put16(out, quint32(m.name.size()));
    put16(out, quint32(extra.size()));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, m.mode << 16);
    put32(out, big_offset ? quint32(MAX_32) : quint32(m.offset));
    out.append(m.name);
    out.append(extra);
    return out;
}

QByteArray end_records(qint64 count, qint64 directory_offset, qint64 directory_size) {
    QByteArray out;
    const bool zip64 = count >= 0xffff || directory_offset >= MAX_32 || directory_size >= MAX_32;
    if (zip64) {
        const qint64 record_offset = directory_offset + directory_size;
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, MADE_BY_UNIX | VERSION_ZIP64);
        put16(out, VERSION_ZIP64);
        put32(out, 0);
        put32(out, 0);
        put64(out, quint64(count));
        put64(out, quint64(count));
        put64(out, quint64(directory_size));
        put64(out, quint64(directory_offset));
        put32(out, 0x07064b50);  // locator
        put32(out, 0);
        put64(out, quint64(record_offset));
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(std::min<qint64>(count, 0xffff)));
    put16(out, quint32(std::min<qint64>(count, 0xffff)));
    put32(out, quint32(std::min(directory_size, MAX_32)));
    put32(out, quint32(std::min(directory_offset, MAX_32)));
    put16(out, 0);
    return out;
}

// A slice of one member's data, deflated as one job.
struct Piece {
    qsizetype member = 0;
    qint64 offset = 0;
    qint64 length = 0;
    bool last = false;
};

struct PieceResult {
    bool ready = false;
    QByteArray data;
    quint32 crc = 0;
    std::string error;
};

// Deflates the pieces on helper threads, at most WINDOW_BYTES of input ahead of the writer.
class DeflatePool {
public:
    DeflatePool(const std::vector<Member>& members, const std::vector<Piece>& pieces)
        : members_(members), pieces_(pieces), results_(pieces.size()) {
        const int threads = std::clamp(QThread::idealThreadCount(), 1, MAX_THREADS);
        for (int i = 0; i < threads && i < int(pieces.size()); ++i) threads_.emplace_back([this] { work(); });
    }

    ~DeflatePool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // The next piece in order, once deflated; throws the piece's failure.
    PieceResult take() {
        std::unique_lock lock(mutex_);
        const size_t index = taken_;
        result_ready_.wait(lock, [&] { return results_[index].ready; });
        PieceResult out = std::move(results_[index]);
        results_[index] = PieceResult{};
        ++taken_;
        in_flight_ -= charge(pieces_[index]);
        lock.unlock();
        work_ready_.notify_all();
        if (!out.error.empty()) fail(out.error);
        return out;
    }

private:
    static qint64 charge(const Piece& p) { return std::max(p.length, MIN_PIECE_CHARGE); }

    void work() {
        // Raw Deflate with zlib's defaults, as libarchive sets it up.
        z_stream z{};
        const bool usable = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        QByteArray input;
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                // The piece the writer waits for is always handed out, so the window can
                // never stall it.
                work_ready_.wait(lock, [&] {
                    return stopping_ || (next_ < pieces_.size() &&
                                         (next_ == taken_ || in_flight_ + charge(pieces_[next_]) <= WINDOW_BYTES));
                });
                if (stopping_) break;
                index = next_++;
                in_flight_ += charge(pieces_[index]);
            }
            PieceResult result;
            try {
                if (!usable) fail("Cannot set up the Deflate compressor");
                deflate_piece(z, pieces_[index], input, result);
            } catch (const std::exception& e) {
                result.error = e.what();
                result.data.clear();
            }
            {
                std::lock_guard lock(mutex_);
                result.ready = true;
                results_[index] = std::move(result);
            }
            result_ready_.notify_all();
        }
        if (usable) deflateEnd(&z);
    }

    void deflate_piece(z_stream& z, const Piece& piece, QByteArray& input, PieceResult& result) const {
        const Member& m = members_[size_t(piece.member)];
        const qint64 dictionary = std::min(piece.offset, DICTIONARY_SIZE);
        const qint64 wanted = dictionary + piece.length;
        input.resize(wanted);
        QFile file(m.path);
        if (!file.open(QIODevice::ReadOnly)) fail("Cannot read " + to_std(m.path) + ": " + to_std(file.errorString()));
        if (!file.seek(piece.offset - dictionary))
            fail("Cannot read " + to_std(m.path) + ": " + to_std(file.errorString()));
        // The entry holds exactly the size taken when the backup began: a file that grows
        // meanwhile is cut there, one that shrinks fails the backup.
        qint64 got = 0;
        while (got < wanted) {
            const qint64 n = file.read(input.data() + got, wanted - got);
            if (n < 0) fail("Cannot read " + to_std(m.path) + ": " + to_std(file.errorString()));
            if (n == 0) fail("Cannot read " + to_std(m.path) + ": the file shrank while it was read");
            got += n;
        }

        const auto* bytes = reinterpret_cast<const Bytef*>(input.constData());
        if (deflateReset(&z) != Z_OK) fail("Cannot reset the Deflate compressor");
        if (dictionary > 0 && deflateSetDictionary(&z, bytes, uInt(dictionary)) != Z_OK)
            fail("Cannot prime the Deflate compressor");
        result.crc = quint32(crc32_z(0, bytes + dictionary, size_t(piece.length)));

        // Room for the worst case; the flush marker of an inner piece adds a few bytes.
        result.data.resize(qsizetype(deflateBound(&z, uLong(piece.length))) + 64);
        z.next_in = const_cast<Bytef*>(bytes + dictionary);
        z.avail_in = uInt(piece.length);
        z.next_out = reinterpret_cast<Bytef*>(result.data.data());
        z.avail_out = uInt(result.data.size());
        // Inner pieces end on a byte boundary (sync flush) so that the next piece's blocks
        // can follow them; the last one ends the stream.
        const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int r = deflate(&z, flush);
            if (r == Z_STREAM_END || (r == Z_OK && flush == Z_SYNC_FLUSH && z.avail_out > 0)) break;
            if (r != Z_OK && r != Z_BUF_ERROR) fail("Cannot compress " + to_std(m.path));
            const qsizetype used = result.data.size() - qsizetype(z.avail_out);
            result.data.resize(result.data.size() * 2);
            z.next_out = reinterpret_cast<Bytef*>(result.data.data()) + used;
            z.avail_out = uInt(result.data.size() - used);
        }
        result.data.resize(result.data.size() - qsizetype(z.avail_out));
    }

    const std::vector<Member>& members_;
    const std::vector<Piece>& pieces_;
    std::vector<PieceResult> results_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable result_ready_;
    size_t next_ = 0;    // next piece to hand out
    size_t taken_ = 0;   // next piece the writer takes
    qint64 in_flight_ = 0;
    bool stopping_ = false;
};

bool is_ascii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Writes to the archive file, failing with the file's error.
class ArchiveOutput {
public:
    ArchiveOutput(QFile& file, const QString& archive_path) : file_(file), archive_path_(archive_path) {}

    void write(const QByteArray& bytes) {
        if (file_.write(bytes) != bytes.size())
            fail("Cannot write " + to_std(archive_path_) + ": " + to_std(file_.errorString()));
        position_ += bytes.size();
    }
    qint64 position() const { return position_; }

private:
    QFile& file_;
    const QString& archive_path_;
    qint64 position_ = 0;
};

}  // namespace

void write_archive(const QString& archive_path, const QList<FileEntry>& files, const FileProgress& progress) {
    const QFileInfo target(archive_path);
    if (!QDir().mkpath(target.absolutePath()))
        fail("Cannot create the directory " + to_std(target.absolutePath()));

    // Everything is looked at before anything is written, so that a file that cannot be
    // stored fails the backup at once.
    std::vector<Member> members(size_t(files.size()));
    std::vector<Piece> pieces;
    for (qsizetype i = 0; i < files.size(); ++i) {
        Member& m = members[size_t(i)];
        m.path = files[i].path;
        m.name = files[i].name.toUtf8();
        m.utf8 = !is_ascii(m.name);
        stat_member(m);
        qint64 offset = 0;
        do {
            const qint64 length = std::min(PIECE_SIZE, m.size - offset);
            pieces.push_back({i, offset, length, offset + length >= m.size});
            offset += length;
        } while (offset < m.size);
    }

    // The archive is written beside its final place and moved there when complete.
    QTemporaryFile temp(target.absoluteFilePath() + QStringLiteral(".XXXXXX.part"));
    if (!temp.open()) fail("Cannot create " + to_std(archive_path) + ": " + to_std(temp.errorString()));
    ArchiveOutput out(temp, archive_path);
    {
        DeflatePool pool(members, pieces);
        size_t next_piece = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            Member& m = members[i];
            m.offset = out.position();
            out.write(local_header(m));
            qint64 done = 0;
            do {
                const Piece& piece = pieces[next_piece++];
                const PieceResult result = pool.take();
                out.write(result.data);
                m.compressed += result.data.size();
                m.crc = quint32(crc32_combine(m.crc, result.crc, piece.length));
                done += piece.length;
            } while (done < m.size);
            out.write(data_descriptor(m));
            if (progress) progress(qsizetype(i) + 1, qsizetype(members.size()));
        }
    }
    const qint64 directory_offset = out.position();
    for (const Member& m : members) out.write(central_header(m));
    out.write(end_records(qint64(members.size()), directory_offset, out.position() - directory_offset));
    if (!temp.flush()) fail("Cannot write " + to_std(archive_path) + ": " + to_std(temp.errorString()));
    temp.close();

    std::error_code ec;
    std::filesystem::rename(fs_path(temp.fileName()), fs_path(target.absoluteFilePath()), ec);
    if (ec) fail("Cannot write " + to_std(archive_path) + ": " + ec.message());
    temp.setAutoRemove(false);
}

}  // namespace vintrell::backup_archive
