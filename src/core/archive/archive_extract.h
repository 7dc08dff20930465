#pragma once

#include <QString>

#include <optional>

namespace vintrell {

// Unpacks gzip tar and ZIP archives with libarchive.
//
// Members with an absolute path, a ".." component, a link whose target lies
// outside the destination, or a type other than file, directory and link make
// the unpacking fail. Tar members keep their permission bits and times.
class ArchiveExtract {
public:
    enum class Format { TarGz, Zip };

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
};

}  // namespace vintrell
