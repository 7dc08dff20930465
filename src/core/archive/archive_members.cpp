/*
 * Helpers for the extractor: a scope guard that switches the calling thread to a UTF-8
 * character-type locale so libarchive hands member names over as UTF-8, a strict decoder for those
 * names, a permission mask and the write bound with its error text. Utf8Names holds the switch
 * while it lives, and its destructor restores the thread's earlier locale.
 */
#include "core/archive/archive_members.h"

#include <QStringDecoder>

#include <archive.h>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <locale.h>
#endif

namespace vintrell::archive_members {

namespace {

#ifdef Q_OS_UNIX
// A UTF-8 character-type locale under one of its usual names; null when the system has none.
locale_t utf8_locale() {
    // Names are tried in order, and the first one newlocale accepts is used.
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"})
        if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
    return static_cast<locale_t>(nullptr);
}
#endif

}  // namespace

Utf8Names::Utf8Names() {
#ifdef Q_OS_UNIX
    locale_t own = utf8_locale();
    if (own == static_cast<locale_t>(nullptr)) return;
    own_ = own;
    // uselocale acts on this thread only, and previous_ is kept so the destructor can put it back.
    previous_ = ::uselocale(own);
#endif
}

Utf8Names::~Utf8Names() {
#ifdef Q_OS_UNIX
    if (own_ == nullptr) return;
    ::uselocale(static_cast<locale_t>(previous_));
    ::freelocale(static_cast<locale_t>(own_));
#endif
}

QString decode_name(const char* name, archive* reader) {
    // A null name means libarchive could not convert it, and the reader's error text is added when
    // it has one.
    if (name == nullptr) {
        const char* why = reader != nullptr ? archive_error_string(reader) : nullptr;
        throw std::runtime_error(std::string("Archive member name cannot be read as UTF-8") +
                                 (why != nullptr ? std::string(": ") + why : std::string()));
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArray(name));
    if (decoder.hasError())
        throw std::runtime_error("Archive member name cannot be read as UTF-8: " + text.toStdString());
    return text;
}

int safe_mode(int mode, bool directory) {
    // For example, 04777 becomes 0755, and a directory's 0500 becomes 0700, so the owner can
    // always enter and write.
    const int perm = mode & 0755;
    return directory ? (perm | 0700) : perm;
}

// For example, a 10 MiB archive gives 20 × 10485760 + 2^30 = 1283457024 bytes, and a negative size
// counts as 0.
qint64 size_bound(qint64 archive_size) { return 20 * qMax<qint64>(archive_size, 0) + (qint64(1) << 30); }

QString too_large_text(const QString& archive_path, qint64 bound) {
    return QStringLiteral("Unpacking %1 stopped: it writes more than %2 bytes, far more than an archive of its size holds")
        .arg(archive_path)
        .arg(bound);
}

}  // namespace vintrell::archive_members
