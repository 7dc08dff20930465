#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

struct archive;

namespace vintrell {

// Unpacks gzip tar and ZIP archives with libarchive.
//
// Members with an absolute path, a ".." component, a link whose target lies
// outside the destination, or a type other than file, directory and link make
// the unpacking fail. Tar members keep their permission bits and times.
class ArchiveExtract {
public:
    // Tar is a tar archive as it is, or with its gzip layer already taken off.
    enum class Format { TarGz, Zip, Tar };

    static inline const QString CANCELLED_TEXT = QStringLiteral("Extraction cancelled");

    // TarGz for names ending in "tar.gz" or "tgz", Zip for "zip", empty otherwise.
    static std::optional<Format> format_for_name(const QString& file_name);

    // Unpacks archive_path into dest_dir (created when missing) and gives the bytes
    // written, each entry counted as archive_members::ENTRY_COST more. Throws
    // std::runtime_error with the reader's or the check's text, or when more than
    // `max_written` bytes would be written (by default archive_members::size_bound of the
    // archive's size). Stops with CANCELLED_TEXT when the calling QThread is asked to stop.
    static qint64 extract(const QString& archive_path, const QString& dest_dir, Format format, qint64 max_written = -1);
    // The same, with the format taken from the archive's name.
    static qint64 extract(const QString& archive_path, const QString& dest_dir);

    // Gives the next piece of an archive read as a stream, empty at its end.
    // An exception it throws ends the unpacking and reaches extract_stream's caller.
    using StreamSource = std::function<QByteArray()>;

    // Unpacks an archive pulled piece by piece from `source` (with the same
    // checks as extract, and `max_written` as the bound on what it writes); gives
    // the bytes written. `archive_name` names it in error texts. For formats that
    // can be read front to back: ZIP keeps its directory at the end.
    static qint64 extract_stream(const StreamSource& source, const QString& archive_name, const QString& dest_dir,
                                 Format format, qint64 max_written);

private:
    // The unpacking itself, from an archive that `open` opens for reading.
    static qint64 extract_from(const std::function<int(archive*)>& open, const QString& archive_path,
                               const QString& dest_dir, Format format, qint64 max_written);
};

}  // namespace vintrell
