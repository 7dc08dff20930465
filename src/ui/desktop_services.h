#pragma once

#include <QUrl>

#include <functional>

namespace vintrell {

// Hands addresses and local files to the desktop (the default browser, the file manager).
// Panels open through here rather than through QDesktopServices directly, so that tests
// can see what would have been opened and decide whether the desktop accepts it.
class DesktopServices {
public:
    using Opener = std::function<bool(const QUrl&)>;

    DesktopServices() = delete;

    // True when the desktop accepted the address.
    static bool open_url(const QUrl& url);

    // Replaces the desktop for tests; an empty opener restores it.
    static void set_opener(Opener opener);
};

}  // namespace vintrell
