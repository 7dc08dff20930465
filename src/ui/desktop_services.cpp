#include "ui/desktop_services.h"

#include <QDesktopServices>

namespace vintrell {

namespace {

DesktopServices::Opener& test_opener() {
    static DesktopServices::Opener opener;
    return opener;
}

}  // namespace

bool DesktopServices::open_url(const QUrl& url) {
    if (test_opener()) return test_opener()(url);
    return QDesktopServices::openUrl(url);
}

bool DesktopServices::open_path(const QString& path) { return open_url(QUrl::fromLocalFile(path)); }

void DesktopServices::set_opener_for_tests(Opener opener) { test_opener() = std::move(opener); }

}  // namespace vintrell
