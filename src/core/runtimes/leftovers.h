#pragma once

#include <QStringList>

namespace vintrell::leftovers {

// Removes what a launcher that was killed mid-write left behind: temporary files beside
// config.json (config.json.XXXXXX), partial backup archives (backups/*.part) and the
// scratch directories below runtime/_temp_dl of installs that are not running in this
// process. Files made since this process started are kept (a write may be under way),
// and so are the scratch directories of running installs. Gives the paths removed;
// what cannot be removed stays, noted in the diagnostics. Run it on a worker thread.
QStringList collect();

}  // namespace vintrell::leftovers
