#include "ui/desktop_services.h"

#include <QDesktopServices>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace vintrell {

namespace {

struct Recorder {
    QMutex mutex;
    bool test_mode = false;
    QList<QUrl> opened;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

}  // namespace

bool DesktopServices::open_url(const QUrl& url) {
    {
        Recorder& r = recorder();
        QMutexLocker lock(&r.mutex);
        if (r.test_mode) {
            r.opened.append(url);
            return true;
        }
    }
    return QDesktopServices::openUrl(url);
}

bool DesktopServices::open_path(const QString& path) { return open_url(QUrl::fromLocalFile(path)); }

void DesktopServices::set_test_mode(bool on) {
    Recorder& r = recorder();
    QMutexLocker lock(&r.mutex);
    r.test_mode = on;
    r.opened.clear();
}

QList<QUrl> DesktopServices::take_opened() {
    Recorder& r = recorder();
    QMutexLocker lock(&r.mutex);
    return std::exchange(r.opened, {});
}

}  // namespace vintrell
