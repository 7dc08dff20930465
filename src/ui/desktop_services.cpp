/*
 * Sends every open through one opener: the function a test installed, or else QDesktopServices.
 * The _or_show variants turn a false result into a warning that shows the address or the native
 * path, ready to copy.
 */
#include "ui/desktop_services.h"

#include "ui/dialogs.h"
#include "ui/i18n.h"

#include <QDesktopServices>
#include <QDir>

#include <mutex>

namespace vintrell {

namespace {

struct OpenerState {
    std::mutex lock;
    DesktopServices::Opener opener;
};

OpenerState& state() {
    static OpenerState s;
    return s;
}

}  // namespace

bool DesktopServices::open_url(const QUrl& url) {
    Opener opener;
    {
        std::lock_guard locker(state().lock);
        // The function is copied under the lock and called outside it, so an opener that replaces
        // the opener does not deadlock on the mutex.
        opener = state().opener;
    }
    if (opener) return opener(url);
    return QDesktopServices::openUrl(url);
}

bool DesktopServices::open_path(const QString& path) { return open_url(QUrl::fromLocalFile(path)); }

bool DesktopServices::open_url_or_show(QWidget* parent, const QString& url) {
    if (open_url(QUrl(url, QUrl::StrictMode))) return true;
    Dialogs::warning_with_copyable(parent, tr_("title_warning"), tr_("msg_open_url_failed"), url, tr_("btn_copy"));
    return false;
}

bool DesktopServices::open_path_or_show(QWidget* parent, const QString& path) {
    if (open_path(path)) return true;
    Dialogs::warning_with_copyable(parent, tr_("title_warning"), tr_("msg_open_path_failed"),
                                   QDir::toNativeSeparators(path), tr_("btn_copy"));
    return false;
}

void DesktopServices::set_opener_for_tests(Opener opener) {
    std::lock_guard locker(state().lock);
    state().opener = std::move(opener);
}

}  // namespace vintrell
