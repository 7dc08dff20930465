#pragma once

#include <QUrl>

#include <functional>

class QWidget;

namespace vintrell {

// The desktop's openers (the browser for web addresses, the file manager or the
// default application for local files and folders). Every panel opens through here
// and looks at the result, so that a desktop without a browser or file manager is
// told to the user instead of being taken for success; tests replace the opener.
class DesktopServices {
public:
    using Opener = std::function<bool(const QUrl& url)>;

    DesktopServices() = delete;

    // Hands the address to the desktop; false when nothing could open it.
    static bool open_url(const QUrl& url);
    // A local file or folder.
    static bool open_path(const QString& path);

    // The same, and when nothing opened, a warning that shows the address or the path
    // where it can be selected and copied, so the user can open it by hand.
    static bool open_url_or_show(QWidget* parent, const QString& url);
    static bool open_path_or_show(QWidget* parent, const QString& path);

    // Test side: every later open_url goes to `opener` instead of the desktop; an empty
    // function restores the desktop's own opener.
    static void set_opener_for_tests(Opener opener);
};

}  // namespace vintrell
