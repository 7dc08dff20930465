#include "ui/base_dir_check.h"

#include "ui/dialogs.h"
#include "ui/i18n.h"

#include <QDir>
#include <QTemporaryFile>

#include <cstdio>

namespace vintrell {

bool base_dir_writable(const QString& dir, QString* reason) {
    // Creating a file is the only sure test: permission bits say nothing of ACLs, read-only
    // mounts or another user's ownership seen through group rights.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".write-test-XXXXXX")));
    if (probe.open()) return true;
    if (reason) *reason = probe.errorString();
    return false;
}

bool check_base_dir_at_start(const QString& dir) {
    QString reason;
    if (base_dir_writable(dir, &reason)) return true;
    const QString native = QDir::toNativeSeparators(dir);
    std::fprintf(stderr,
                 "Cannot write to the launcher's directory %s (%s). The launcher keeps its settings, runtimes, "
                 "instances, logs and backups beside the program: move its folder to a place you can write to, "
                 "such as your home folder, and start it from there.\n",
                 native.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
    std::fflush(stderr);
    Dialogs::critical_with_details(nullptr, tr_("title_base_dir_unwritable"),
                                   tr_("msg_base_dir_unwritable", {{QStringLiteral("path"), native}}),
                                   reason);
    return false;
}

}  // namespace vintrell
