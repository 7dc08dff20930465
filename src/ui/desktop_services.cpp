#include "ui/desktop_services.h"

#include <QDesktopServices>

#include <utility>

namespace vintrell {

namespace {

DesktopServices::Opener& opener() {
    static DesktopServices::Opener instance;
    return instance;
}

}  // namespace

bool DesktopServices::open_url(const QUrl& url) {
    if (opener()) return opener()(url);
    return QDesktopServices::openUrl(url);
}

void DesktopServices::set_opener(Opener replacement) { opener() = std::move(replacement); }

}  // namespace vintrell
