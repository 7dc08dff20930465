#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace vintrell {

// Opening web addresses in the browser and folders or files in the desktop's file manager
// or default application goes through here, so that tests can see what would be opened
// without opening anything.
class DesktopServices {
public:
    DesktopServices() = delete;

    // True when the desktop (or, in test mode, the recorder) took the request.
    static bool open_url(const QUrl& url);
    static bool open_path(const QString& path);

    // Test side: in test mode requests are only recorded.
    static void set_test_mode(bool on);
    static QList<QUrl> take_opened();
};

}  // namespace vintrell
