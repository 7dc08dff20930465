#pragma once

#include <QString>

#include <QtGlobal>

struct archive;
struct archive_entry;

// What every unpacker of the launcher applies to archive members, whoever wrote them.
namespace vintrell::archive_members {

// While it lives, libarchive on this thread reads member names as UTF-8 (ZIP names flagged
// UTF-8, pax names) whatever the locale of the process, instead of converting them to a
// locale that may not hold them (LC_ALL=C). Create it before the reader is opened.
class Utf8Names {
public:
    Utf8Names();
    ~Utf8Names();
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    void* previous_ = nullptr;
    void* own_ = nullptr;
};

// A member name (or link target) as libarchive gives it, read as UTF-8. Throws
// std::runtime_error "Archive member name cannot be read as UTF-8: ..." for a name the
// reader could not convert (null) or bytes that are not UTF-8.
QString decode_name(const char* name, archive* reader);

// Permission bits an unpacked entry gets: never set-id or sticky bits, never writable by
// group or others; a directory always usable by its owner.
int safe_mode(int mode, bool directory);

// Bytes an unpacking may write for an archive of `archive_size` bytes (20 times its size
// plus 1 GiB): far more than any real archive expands to, far less than a decompression
// bomb. Each entry counts as ENTRY_COST bytes on top of its data.
qint64 size_bound(qint64 archive_size);
constexpr qint64 ENTRY_COST = 4096;

// The failure for an unpacking that passed its bound.
QString too_large_text(const QString& archive_path, qint64 bound);

}  // namespace vintrell::archive_members
