#pragma once

#include "ui/i18n.h"

#include <QString>

namespace vintrell {

// The services report progress and dates in fixed English (their log lines use the same
// words). What the window shows of them goes through the catalogue: these turn a service's
// text into a catalogue text with the same fields, and leave a text they do not know as it is.
namespace progress_texts {

// "Preparing node 22.1.0", "Downloading node-v22.1.0-linux-x64.tar.gz", "Extracting …",
// "Extracted …", "Installed node 22.1.0", "node 22.1.0 already installed".
TrText install_progress(const QString& message);

// A version date as shown: "Unknown" in the interface language, any other text unchanged.
QString version_date(const QString& date);

}  // namespace progress_texts
}  // namespace vintrell
