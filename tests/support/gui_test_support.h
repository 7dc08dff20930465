#pragma once

// Set-up shared by the tests that build panels or the main window (they link the GUI library).

#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/panel.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QDebug>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace vintrell::test {

// Catalogues from the source tree, no system tray, the theme applied, and every dialog
// answered through the seam instead of being shown.
inline void prepare_gui_test() {
    I18nManager::set_default_directory(QStringLiteral(VINTRELL_SOURCE_DIR "/src/ui/i18n"));
    MainWindow::tray_available = [] { return false; };
    theme_manager().initialize(qApp);
    Dialogs::set_test_mode(true);
}

// The boxes of one kind recorded so far (kept in the record).
inline QList<Dialogs::Record> boxes_of(Dialogs::Kind kind) {
    QList<Dialogs::Record> out;
    for (const Dialogs::Record& record : Dialogs::records())
        if (record.kind == kind) out.append(record);
    return out;
}

// The one box recorded since the last take; a placeholder record naming the count (and
// the boxes printed) when there was not exactly one.
inline Dialogs::Record only_record() {
    const auto records = Dialogs::take_records();
    if (records.size() != 1) {
        for (const auto& r : records) qWarning() << "record" << int(r.kind) << r.title << r.text;
        return {Dialogs::Kind::Information, QStringLiteral("<%1 records>").arg(records.size()), {}};
    }
    return records.first();
}

// The dialogs shown, one line each ("<kind> <title>: <text>"), for failure messages.
inline QString records_text(const QList<Dialogs::Record>& records) {
    QStringList out;
    for (const auto& r : records) out << QString::number(int(r.kind)) + " " + r.title + ": " + r.text;
    return out.join('\n');
}

// A page standing in for one that navigation may reach but that is not built yet.
class StandInPanel : public Panel {};

// Every address or path a panel asks the desktop to open goes to `into` instead; the opener
// reports `works` (read at each call) as its result.
inline void record_opened_urls(QList<QUrl>& into, const bool& works) {
    DesktopServices::set_opener_for_tests([&into, &works](const QUrl& url) {
        into.append(url);
        return works;
    });
}
inline void record_opened_urls(QList<QUrl>& into) {
    static const bool always = true;
    record_opened_urls(into, always);
}

}  // namespace vintrell::test
