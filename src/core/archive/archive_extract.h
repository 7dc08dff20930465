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
    enum class Format { TarGz, Zip };

    static inline const QString CANCELLED_TEXT = QStringLiteral("Extraction cancelled");

    // TarGz for names ending in "tar.gz" or "tgz", Zip for "zip", empty otherwise.
    static std::optional<Format> format_for_name(const QString& file_name);

    // Unpacks archive_path into dest_dir (created when missing). Throws
    // std::runtime_error with the reader's or the check's text. Stops with
    // CANCELLED_TEXT when the calling QThread is asked to stop.
    static void extract(const QString& archive_path, const QString& dest_dir, Format format);
    // The same, with the format taken from the archive's name.
    static void extract(const QString& archive_path, const QString& dest_dir);

    // Gives the next piece of an archive read as a stream, empty at its end.
    // An exception it throws ends the unpacking and reaches extract_stream's caller.
    using StreamSource = std::function<QByteArray()>;

    // Unpacks an archive pulled piece by piece from `source` (with the same
    // checks as extract); `archive_name` names it in error texts. For formats
    // that can be read front to back: ZIP keeps its directory at the end.
    static void extract_stream(const StreamSource& source, const QString& archive_name, const QString& dest_dir,
                               Format format);

private:
    // The unpacking itself, from an archive that `open` opens for reading.
    static void extract_from(const std::function<int(archive*)>& open, const QString& archive_path,
                             const QString& dest_dir, Format format);
};

}  // namespace vintrell
