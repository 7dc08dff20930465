#pragma once

#include <QLoggingCategory>

namespace vintrell {

// Diagnostics of the runtime catalogue and installer.
Q_DECLARE_LOGGING_CATEGORY(runtime_log)

}  // namespace vintrell
