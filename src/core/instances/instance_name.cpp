/*
 * Validates user-typed instance names before they become paths under the instances directory, and
 * lists the instance directories found there. Both the listing and the validation use
 * is_work_dir_name, so a restore work directory is never listed as an instance and no instance can
 * be given its name.
 */
#include "core/instances/instance_name.h"

#include "core/settings/config.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace vintrell {

bool is_work_dir_name(const QString& name) { return name.startsWith(WORK_DIR_PREFIX); }

QStringList instance_directory_names() {
    QStringList names;
    // Hidden and system entries are requested so that instances with such attributes still appear;
    // the prefix test below is what drops the hidden restore work directories.
    const QFileInfoList infos = QDir(Config::INSTANCES_DIR())
                                    .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& info : infos)
        if (info.isDir() && !is_work_dir_name(info.fileName())) names.append(info.fileName());
    return names;
}

bool is_valid_instance_name(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || is_work_dir_name(name)) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(u'\0')))
        return false;
#ifdef Q_OS_WIN
    if (name.contains(QLatin1Char(':')) || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
#endif
    // The name is joined to the cleaned absolute instances path and cleaned again. It passes only
    // if the result sits directly under that path and its last piece is the name unchanged, so any
    // name that cleaning would alter or move elsewhere is refused.
    const QString base = QDir::cleanPath(QDir(Config::INSTANCES_DIR()).absolutePath());
    const QFileInfo resolved(QDir::cleanPath(base + QLatin1Char('/') + name));
    return resolved.absolutePath() == base && resolved.fileName() == name;
}

void check_instance_name(const QString& name) {
    // to_std converts the QString for the std::runtime_error message.
    if (!is_valid_instance_name(name)) throw std::runtime_error("Invalid instance name: " + to_std(name));
}

}  // namespace vintrell
