#pragma once

// Shared by the source files of InstallManager; not for other callers.

#include <QLoggingCategory>
#include <QString>

#include <memory>

class QFile;

namespace vintrell {

// Diagnostics of the instance services; information lines are off unless enabled with
// QT_LOGGING_RULES="vintrell.install_manager.info=true".
Q_DECLARE_LOGGING_CATEGORY(lc_install)

// Opens an instance log for appending as UTF-8 text; throws when it cannot.
std::unique_ptr<QFile> open_instance_log(const QString& path);

// The default release's source directory; throws the texts users see when there is none.
QString default_release_source_dir();

// Removes an instance directory (read-only entries included); throws when anything is left.
void remove_instance_dir(const QString& path);

}  // namespace vintrell
