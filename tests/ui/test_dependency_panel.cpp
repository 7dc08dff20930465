// The dependency panel: its cards, downloads through a local stand-in for the
// download sites, the progress dialog, default versions and shutdown.
#include "core/instances/instance_env.h"
#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "fixtures/archive_builder.h"
#include "fixtures/http_server.h"
#include "fixtures/node_dist.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/panels/dependency_panel.h"
#include "ui/panels/download_worker.h"
#include "ui/panels/release_list_worker.h"
#include "ui/panels/software_card.h"
#include "ui/panels/transfer_meter.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace vintrell;
using vintrell::test::ArchiveBuilder;
using vintrell::test::boxes_of;
using vintrell::test::free_port;
using vintrell::test::HttpResponse;
using vintrell::test::HttpServer;
using vintrell::test::NodeDist;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// What the progress dialog showed after one progress report.
struct DialogState {
    // Value of panel.current_stage() when the report was handled; download_with_length keeps only
    // the entries whose stage is "download".
    QString stage;
    // Dialog maximum at that moment: 100 means a percentage bar, and 0 (with minimum 0) makes
    // QProgressDialog show a busy indicator, which the tests expect when no Content-Length is
    // sent.
    int maximum;
    int value;
    QString label;
};

// Builds the same bytes for the same size on every call, because the generator is seeded with a
// constant. Random content barely compresses, so a tar.gz built from it stays close to the payload
// size.
QByteArray random_bytes(int size) {
    // Qt::Uninitialized skips the zero fill, since the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    // bounded(256) yields 0 to 255, so each byte value is possible before the narrowing to char.
    for (int i = 0; i < size; ++i) bytes[i] = char(generator.bounded(256));
    return bytes;
}

// An installed version as the install leaves it.
void install_dir(const QString& software, const QString& version) {
    // Writes only install_info.json into runtime/<software>-<version>, which is what the panel
    // lists as installed. For example, install_dir("node", "22.22.1") writes
    // BASE_DIR/runtime/node-22.22.1/install_info.json.
    write_file(Config::BASE_DIR() + QStringLiteral("/runtime/%1-%2/install_info.json").arg(software, version),
               R"({"version": ")" + version.toUtf8() + R"(", "date": "2026-03-05", "timestamp": 1.0, "source": "download"})");
}

// Looks through every descendant button with the given object name and matches on the dynamic
// "version" property, not on the button text. The first match wins.
QPushButton* button_for(SoftwareCard* card, const char* object_name, const QString& version) {
    for (QPushButton* button : card->findChildren<QPushButton*>(QString::fromLatin1(object_name)))
        if (button->property("version").toString() == version) return button;
    // Callers that expect no button compare the result with nullptr; the others use it directly.
    return nullptr;
}

// Texts of the card's InstalledVersion labels in findChildren order, so the comparisons below also
// check the order in which rows are listed (newest first in set_default_version).
QStringList installed_rows(SoftwareCard* card) {
    QStringList out;
    for (QLabel* label : card->findChildren<QLabel*>(QStringLiteral("InstalledVersion"))) out << label->text();
    return out;
}

// Needs an exact text match on any descendant label; a label that only contains the text does not
// count.
bool has_label(QWidget* widget, const QString& text) {
    for (QLabel* label : widget->findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

// Recursive copy used to put the release fixture into an instance directory; mkpath creates the
// target and any missing parents.
void copy_tree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    // NoDotAndDotDot keeps the recursion from following "." and ".."; Hidden includes dot files,
    // so these are copied as well.
    for (const QFileInfo& info : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QLatin1Char('/') + info.fileName();
        // Directories recurse; files go through QFile::copy, which does not overwrite a file that
        // already exists at the target.
        if (info.isDir())
            copy_tree(info.filePath(), target);
        else
            QFile::copy(info.filePath(), target);
    }
}

}  // namespace

// Each slot runs between init and cleanup, so it starts with a fresh base, a fresh server, English
// texts and an empty dialog record. The globals the slots change are put back in cleanup.
class DependencyPanelTest : public QObject {
    Q_OBJECT

private:
    // Replaced in init and released in cleanup, so nothing a test writes under the base is seen by
    // the next one.
    std::unique_ptr<TempBase> base_;
    // Server that init points the runtime manager's GitHub and Node.js roots at; it is released in
    // cleanup before the base.
    std::unique_ptr<HttpServer> server_;

    // Serves an archive for one version with its checksum file, where the
    // runtime manager will look for them.
    void serve_archive(const QString& software, const QString& version, const QByteArray& archive,
                       bool send_length = true) {
        // Asks a RuntimeManager where it will fetch this version from, so the served path follows
        // the manager's URL layout instead of being written into each test.
        RuntimeManager manager;
        const DownloadSource source = manager.get_download_source(software, version);
        // Only the path is registered, because the URL roots already point at this server.
        const QString url_path = QUrl(source.url).path();
        // send_length false serves the same bytes without a Content-Length header, which drives
        // the busy-indicator case of download_with_length.
        server_->set_response(url_path, HttpResponse::bytes(archive, send_length));
        // The checksum file is served only where the source names one, with the line "<sha256 hex>
        // <archive name>\n" in the two-space layout of sha256sum.
        if (!source.checksum_url.isEmpty())
            server_->serve_bytes(QUrl(source.checksum_url).path(),
                                 vintrell::test::sha256_hex(archive) + "  " + source.archive_name.toUtf8() + "\n");
    }
    // Same path that serve_archive registers; tests use it to replace the response with a stalled
    // or delayed one and to count requests.
    QString archive_path(const QString& software, const QString& version) {
        return QUrl(RuntimeManager().get_download_source(software, version).url).path();
    }
    // Lays the archive out under node-v<version>-linux-x64/ with bin/node at mode 0755;
    // download_with_length relies on that mode when it checks that the installed bin/node is
    // executable. The payload defaults to 64 KiB.
    QByteArray node_archive(const QString& version, int payload = 64 * 1024) {
        return ArchiveBuilder()
            .file(QStringLiteral("node-v%1-linux-x64/bin/node").arg(version), random_bytes(payload), 0755)
            .file(QStringLiteral("node-v%1-linux-x64/README.md").arg(version), "node\n")
            .tar_gz();
    }

    // Presses the refresh button and runs the event loop until the fetch has ended.
    bool refresh_and_wait(DependencyPanel& panel, int timeout_ms = 30000) {
        // The click starts a ReleaseListWorker, and the panel's release_list_worker() returns to
        // nullptr once the fetch has ended, which the loop below waits for.
        panel.refresh_button()->click();
        QElapsedTimer timer;
        timer.start();
        // qWait keeps the event loop turning, so the worker's queued signals are delivered. Gives
        // false after timeout_ms (30 s by default) instead of blocking the test.
        while (panel.release_list_worker() != nullptr) {
            if (timer.elapsed() > timeout_ms) return false;
            QTest::qWait(10);
        }
        return true;
    }

    // Runs the event loop until the panel has no download any more.
    bool wait_idle(DependencyPanel& panel, int timeout_ms = 30000) {
        // Same polling as refresh_and_wait, but on download_worker(), so it also covers downloads
        // that fail or are cancelled.
        QElapsedTimer timer;
        timer.start();
        // The panel clears download_worker() when the download ends in any way, so a nullptr
        // result also means that the dialog and any message box have been handled.
        while (panel.download_worker() != nullptr) {
            if (timer.elapsed() > timeout_ms) return false;
            QTest::qWait(10);
        }
        return true;
    }

    // Follows what the dialog shows after each report of the running download.
    void watch_dialog(DependencyPanel& panel, QList<DialogState>& states) {
        // Connected after the panel, so this runs once the panel has handled the same report.
        connect(panel.download_worker(), &DownloadWorker::progress, &panel, [&panel, &states] {
            // Call watch_dialog only after start_download, while download_worker() is set. A
            // report that arrives after the dialog has closed records nothing. The queued
            // connection has &panel as its context, so it goes away with the panel, and states
            // must outlive it.
            if (QProgressDialog* dialog = panel.progress_dialog())
                states.append({panel.current_stage(), dialog->maximum(), dialog->value(), dialog->labelText()});
        }, Qt::QueuedConnection);
    }

private Q_SLOTS:
    // The base is made before prepare_gui_test runs; init replaces it before every test.
    void initTestCase() {
        base_ = std::make_unique<TempBase>();
        vintrell::test::prepare_gui_test();
    }

    // Each test gets its own server, and the GitHub API, GitHub web and Node.js dist roots all
    // point at it, so every download and tag fetch in the test reaches that server.
    void init() {
        base_ = std::make_unique<TempBase>();
        server_ = std::make_unique<HttpServer>();
        RuntimeManager::set_github_api_root(server_->base_url());
        RuntimeManager::set_github_web_root(server_->base_url());
        // Node.js archives are looked up under /dist on the server; serve_archive takes the full
        // path from the resulting URL.
        RuntimeManager::set_node_dist_root(server_->url(QStringLiteral("/dist")));
        // No release check from the windows these tests build.
        Config::set_setting("check_updates", false);
        // English is fixed so that literal texts such as "Downloading
        // node-v22.22.1-linux-x64.tar.gz" and the data rows' error texts match.
        i18n().set_language(QStringLiteral("en"));
        // Empties the record that boxes_of and Dialogs::records read, so each test sees only its
        // own boxes.
        Dialogs::clear();
    }

    // Puts back every global that a test may change: running instances, URL roots, both timeouts
    // and the probe for running instances. The server and base are released only after the
    // instances are stopped.
    void cleanup() {
        ProcessManager::stop_all_instances();
        RuntimeManager::reset_url_roots();
        RuntimeManager::set_tag_fetch_timeout_ms(20000);
        RuntimeManager::set_download_stall_timeout_ms(60000);
        // set_default_version replaces this probe with a fixed answer, so the default one is
        // restored here.
        DependencyPanel::running_instances_probe = [] { return ProcessManager::has_running_instances(); };
        server_.reset();
        base_.reset();
    }

    void cards_of_an_empty_base() {
        // A panel built on an empty base must still show all four cards, each with the
        // no-installed status.
        DependencyPanel panel;
        QCOMPARE(panel.cards().size(), 4);
        const QStringList order = {"vintrell", "node", "python", "uv"};
        // Node.js and the app's own card start unfolded; python and uv start folded.
        const QList<bool> folded = {false, false, true, true};
        for (int i = 0; i < 4; ++i) {
            SoftwareCard* card = panel.cards().at(i);
            QCOMPARE(card->software(), order.at(i));
            QCOMPARE(card->is_collapsed(), folded.at(i));
            QVERIFY(has_label(card, i18n().t("status_no_installed")));
            QVERIFY(installed_rows(card).isEmpty());
        }
        // No release list fetched yet.
        QVERIFY(has_label(panel.card("vintrell"), i18n().t("msg_no_versions")));
        // Without a stored refresh time, the label shows its "never" text.
        QCOMPARE(panel.last_refresh_label()->text(), i18n().t("lbl_vintrell_last_refresh_never"));
        // The built-in Node.js list, each with an enabled download button.
        for (const QString version : {"22.22.1", "24.14.0", "25.8.1"}) {
            QPushButton* button = button_for(panel.card("node"), "DownloadButton", version);
            QVERIFY2(button != nullptr, qPrintable(version));
            QVERIFY(button->isEnabled());
            QCOMPARE(button->text(), i18n().t("btn_download"));
        }
        // Building the panel is enough to create the runtime directory.
        QVERIFY(QFileInfo(Config::BASE_DIR() + "/runtime").isDir());
    }

    void download_with_length_data() {
        QTest::addColumn<bool>("send_length");
        QTest::newRow("with Content-Length") << true;
        QTest::newRow("without Content-Length") << false;
    }

    // Runs twice through the data rows, once with a Content-Length and once without, and follows
    // the whole flow from the dialog to the installed card.
    void download_with_length() {
        QFETCH(bool, send_length);
        // A 1.5 MiB payload instead of the default 64 KiB, so the download stage reaches at least
        // the two reports that are checked below.
        const QByteArray archive = node_archive("22.22.1", 1536 * 1024);
        serve_archive("node", "22.22.1", archive, send_length);
        // The archive comes after a pause, so that the test follows the dialog from the first byte.
        server_->set_handler(archive_path("node", "22.22.1"), [archive, send_length](const auto&) {
            QThread::msleep(300);
            // send_length is captured so that the delayed answer keeps the header choice of the
            // data row.
            return HttpResponse::bytes(archive, send_length);
        });
        DependencyPanel panel;
        // start_download opens the dialog before it returns, so it can be checked at once.
        panel.start_download("node", "22.22.1");

        QProgressDialog* dialog = panel.progress_dialog();
        QVERIFY(dialog != nullptr && dialog->isVisible());
        // Maximum 0 at the start: no length is known yet, so the bar is a busy indicator.
        QCOMPARE(dialog->maximum(), 0);
        QCOMPARE(dialog->windowTitle(), i18n().t("btn_downloading"));
        QCOMPARE(dialog->labelText(), i18n().t("status_downloading", {{"version", "22.22.1"}}));
        // Only the version asked for counts as downloading; the other node rows stay free.
        QVERIFY(panel.is_downloading_version("node", "22.22.1"));
        QVERIFY(!panel.is_downloading_version("node", "24.14.0"));
        QPushButton* row = button_for(panel.card("node"), "DownloadButton", "22.22.1");
        QCOMPARE(row->text(), i18n().t("btn_downloading"));
        QVERIFY(!row->isEnabled());

        QList<DialogState> states;
        // Registered right after start_download, during the server's 300 ms pause, so that the
        // first report is not missed.
        watch_dialog(panel, states);
        // Under way (its scratch directory exists): the version shows as downloading, not
        // installed, and nothing is at its place until the install is complete.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(Config::BASE_DIR() + "/runtime/_temp_dl").isEmpty(), 5000);
        // Rebuilds the cards during the download; the row must still say downloading, and no
        // installed row may appear while the scratch directory is in use.
        panel.refresh_all_cards();
        QCOMPARE(button_for(panel.card("node"), "DownloadButton", "22.22.1")->text(), i18n().t("btn_downloading"));
        QVERIFY(installed_rows(panel.card("node")).isEmpty());
        QVERIFY(!QFileInfo::exists(Config::BASE_DIR() + "/runtime/node-22.22.1"));
        QVERIFY(wait_idle(panel));

        // The download stage: a percentage bar with a length, a busy indicator without.
        QList<DialogState> download;
        for (const DialogState& s : states)
            if (s.stage == "download") download.append(s);
        // The first and last download reports are compared below, so at least two are needed.
        QVERIFY(download.size() >= 2);
        // Text of the full size in TransferMeter's format, for example "1.5 MB"; it appears in
        // every label that knows the length.
        const QString total_text = TransferMeter::format_bytes(archive.size());
        for (const DialogState& s : download) {
            QVERIFY2(s.label.startsWith("Downloading node-v22.22.1-linux-x64.tar.gz\n"), qPrintable(s.label));
            // With a length the bar counts percent (maximum 100), and without one it stays a busy
            // indicator (maximum 0).
            QCOMPARE(s.maximum, send_length ? 100 : 0);
            // " / total" is part of the label only when the total is known.
            QCOMPARE(s.label.contains(" / " + total_text), send_length);
        }
        if (send_length) {
            QCOMPARE(download.first().value, 0);
            QCOMPARE(download.last().value, 100);
            // The last report reads total / total, either at the end of the label or followed by a
            // middle-dot separator and more text.
            QVERIFY(download.last().label.endsWith(total_text + " / " + total_text) ||
                    download.last().label.contains(total_text + " / " + total_text + " \u00B7 "));
        } else {
            // Without a length, the line after the newline shows only the received bytes, which
            // equal the total once the transfer has ended.
            QVERIFY(download.last().label.contains("\n" + total_text));
        }

        // After success the dialog is gone, and exactly one information box reports completion.
        QVERIFY(panel.progress_dialog() == nullptr);
        const auto done = boxes_of(Dialogs::Kind::Information);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().title, i18n().t("title_success"));
        QCOMPARE(done.first().text, i18n().t("msg_download_complete"));
        QVERIFY(boxes_of(Dialogs::Kind::Critical).isEmpty());

        // Installed, marked default as the newest installed, without a stored default.
        SoftwareCard* card = panel.card("node");
        // Without a stored default_runtime_node, the newest installed version carries the
        // DefaultTag, and its set-default button is disabled.
        QCOMPARE(installed_rows(card), QStringList{"22.22.1"});
        QCOMPARE(card->findChildren<QLabel*>("DefaultTag").size(), 1);
        QCOMPARE(Config::get_string("default_runtime_node"), QString());
        QPushButton* in_use = button_for(card, "SetDefaultButton", "22.22.1");
        QCOMPARE(in_use->text(), i18n().t("btn_default_in_use"));
        QVERIFY(!in_use->isEnabled());
        row = button_for(card, "DownloadButton", "22.22.1");
        QCOMPARE(row->text(), i18n().t("btn_installed"));
        QVERIFY(!row->isEnabled());
        // The executable bit comes from the 0755 mode in node_archive.
        QVERIFY(QFileInfo(Config::BASE_DIR() + "/runtime/node-22.22.1/bin/node").isExecutable());
    }

    // The app's own release comes from the tag list, so the card has no download row until
    // refresh_and_wait has fetched the tags. The release is packed as a zip, while the Node.js
    // archives are tar.gz.
    void release_download_from_the_tag_list() {
        server_->serve_bytes("/repos/vintrell/vintrell/tags", R"([{"name": "v2026.3.5"}])");
        serve_archive("vintrell", "v2026.3.5",
                      ArchiveBuilder()
                          .file("vintrell-2026.3.5/vintrell.mjs", "// entry\n")
                          .file("vintrell-2026.3.5/package.json", R"({"name": "vintrell"})")
                          .zip());
        DependencyPanel panel;
        QVERIFY(refresh_and_wait(panel));
        button_for(panel.card("vintrell"), "DownloadButton", "v2026.3.5")->click();
        QVERIFY(panel.is_downloading_version("vintrell", "v2026.3.5"));
        QVERIFY(wait_idle(panel));

        // On failure, the message shows the text of the first recorded box.
        QVERIFY2(boxes_of(Dialogs::Kind::Critical).isEmpty(), qPrintable(Dialogs::records().value(0).text));
        SoftwareCard* card = panel.card("vintrell");
        QCOMPARE(installed_rows(card), QStringList{"v2026.3.5"});
        QCOMPARE(card->findChildren<QLabel*>("DefaultTag").size(), 1);
        QCOMPARE(button_for(card, "DownloadButton", "v2026.3.5")->text(), i18n().t("btn_installed"));
        // The archive's top folder is not kept: vintrell.mjs lies directly in the install
        // directory, whose name carries the tag with its "v".
        QVERIFY(QFileInfo::exists(Config::BASE_DIR() + "/runtime/vintrell-v2026.3.5/vintrell.mjs"));
    }

    // A second download is refused while one is running, and the running one is left untouched.
    void second_download_is_refused() {
        // The first download hangs after a few bytes until it is stopped.
        const QByteArray archive = node_archive("22.22.1");
        serve_archive("node", "22.22.1", archive);
        server_->set_response(archive_path("node", "22.22.1"), HttpResponse::stalled(archive, 100));
        serve_archive("node", "24.14.0", node_archive("24.14.0"));

        DependencyPanel panel;
        panel.start_download("node", "22.22.1");
        DownloadWorker* first = panel.download_worker();
        // Waits until the server has seen the first request, so the first download is really under
        // way before the second click.
        QTRY_COMPARE_WITH_TIMEOUT(server_->request_count(archive_path("node", "22.22.1")), 1, 10000);

        // Clicking the row of the other version, while the first download still hangs, must give
        // only the busy warning.
        button_for(panel.card("node"), "DownloadButton", "24.14.0")->click();
        const auto warnings = boxes_of(Dialogs::Kind::Warning);
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().title, i18n().t("title_warning"));
        QCOMPARE(warnings.first().text, i18n().t("msg_download_busy"));
        // The same worker is still in place: no second worker was made, and the other archive was
        // never requested.
        QCOMPARE(panel.download_worker(), first);
        QVERIFY(first->isRunning());
        QVERIFY(panel.is_downloading_version("node", "22.22.1"));
        QCOMPARE(server_->request_count(archive_path("node", "24.14.0")), 0);

        // Stops the hanging first download before the panel is destroyed at the end of scope.
        panel.shutdown();
    }

    void shutdown_while_downloading() {
        const QByteArray archive = node_archive("22.22.1");
        serve_archive("node", "22.22.1", archive);
        // Serves the first 1000 bytes and then never sends the rest, so only a stop can end the
        // download.
        server_->set_response(archive_path("node", "22.22.1"), HttpResponse::stalled(archive, 1000));

        // A whole window, so window->shutdown reaches the dependency panel in the same way as at
        // exit.
        auto window = std::make_unique<MainWindow>();
        auto* panel = qobject_cast<DependencyPanel*>(window->panel("dependencies"));
        QVERIFY(panel != nullptr);
        panel->start_download("node", "22.22.1");
        // QPointer turns null when the worker is deleted, which shows that it is cleaned up after
        // the window is gone.
        QPointer<DownloadWorker> worker = panel->download_worker();
        QTRY_COMPARE_WITH_TIMEOUT(server_->request_count(archive_path("node", "22.22.1")), 1, 10000);
        // Lets the worker run 100 ms past the first request before shutdown is called.
        QTest::qWait(100);

        QElapsedTimer timer;
        timer.start();
        window->shutdown();
        // Shutdown must return within STOP_WAIT_MS, even though the server never finishes the
        // body.
        QVERIFY2(timer.elapsed() < DependencyPanel::STOP_WAIT_MS, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(panel->download_worker() == nullptr);
        QVERIFY(panel->progress_dialog() == nullptr);
        QVERIFY(!panel->is_downloading_version("node", "22.22.1"));
        // The window is destroyed while the stopped worker may still be winding down.
        window.reset();

        // The stopped worker goes away by itself, reports nothing, and leaves nothing behind.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
        // Waits a little longer for any late queued report before checking that no box was shown.
        QTest::qWait(50);
        QVERIFY(Dialogs::records().isEmpty());
        QVERIFY(!QFileInfo::exists(Config::BASE_DIR() + "/runtime/node-22.22.1"));
        QVERIFY(!QFileInfo::exists(Config::BASE_DIR() + "/runtime/_temp_dl"));
    }

    void failed_download_is_shown() {
        // Nothing is served: the archive address answers 404.
        DependencyPanel panel;
        // 25.8.1 is in the built-in list, but no archive is served for it, so the request fails
        // with an HTTP error.
        panel.start_download("node", "25.8.1");
        QVERIFY(wait_idle(panel));

        const auto errors = boxes_of(Dialogs::Kind::Critical);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().title, i18n().t("title_error"));
        // Translates with "@" in place of the error and keeps the part before "@". This gives the
        // fixed opening of the message without the test needing the exact error text.
        const QString prefix = i18n().t("msg_download_failed", {{"error", "@"}}).section('@', 0, 0);
        // Longer than the prefix, so some error text follows it.
        QVERIFY2(errors.first().text.startsWith(prefix) && errors.first().text.size() > prefix.size(),
                 qPrintable(errors.first().text));
        QVERIFY(boxes_of(Dialogs::Kind::Information).isEmpty());
        QVERIFY(panel.progress_dialog() == nullptr);
        QVERIFY(!QFileInfo::exists(Config::BASE_DIR() + "/runtime/node-25.8.1"));
        // After the failure, the row offers the download again.
        QPushButton* row = button_for(panel.card("node"), "DownloadButton", "25.8.1");
        QCOMPARE(row->text(), i18n().t("btn_download"));
        QVERIFY(row->isEnabled());
    }

    void set_default_version_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("expected");  // for a failure, the error text in the box

        QTest::newRow("older version") << "22.22.1" << false << "";
        QTest::newRow("while an instance runs") << "22.22.1" << true << "";
        // Setting a version that is not installed fails with this error text, wrapped in
        // msg_set_default_failed.
        QTest::newRow("not installed") << "25.8.1" << false << "node 25.8.1 is not installed";
        // A version of only spaces is rejected as empty.
        QTest::newRow("empty") << "  " << false << "Version cannot be empty";
    }

    // Two versions are installed, so 24.14.0 is the implicit default; each row then either sets
    // 22.22.1 or checks an error box.
    void set_default_version() {
        QFETCH(QString, version);
        QFETCH(bool, running);
        QFETCH(QString, expected);
        install_dir("node", "22.22.1");
        install_dir("node", "24.14.0");
        // A fixed answer for "are instances running"; when true, the success text must carry the
        // restart hint.
        DependencyPanel::running_instances_probe = [running] { return running; };

        DependencyPanel panel;
        SoftwareCard* card = panel.card("node");
        QCOMPARE(installed_rows(card), (QStringList{"24.14.0", "22.22.1"}));
        // The newest version is the default in use, so its set-default button is disabled.
        QVERIFY(!button_for(card, "SetDefaultButton", "24.14.0")->isEnabled());
        // The delete button is shown on every row and never enabled.
        const auto deletes = card->findChildren<QPushButton*>("DeleteVersionButton");
        QCOMPARE(deletes.size(), 2);
        for (QPushButton* button : deletes) QVERIFY(!button->isEnabled());

        // Valid rows go through the row's button. The error rows call set_default_version
        // directly, because the card has no SetDefaultButton for 25.8.1 or for "  ".
        if (expected.isEmpty())
            button_for(card, "SetDefaultButton", version)->click();
        else
            panel.set_default_version("node", version);

        if (!expected.isEmpty()) {
            const auto errors = boxes_of(Dialogs::Kind::Critical);
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().title, i18n().t("title_error"));
            QCOMPARE(errors.first().text, i18n().t("msg_set_default_failed", {{"error", expected}}));
            // A failed attempt leaves the stored default unset.
            QCOMPARE(Config::get_string("default_runtime_node"), QString());
            return;
        }
        const auto done = boxes_of(Dialogs::Kind::Information);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().title, i18n().t("title_success"));
        QString message = i18n().t("msg_set_default_success", {{"version", version}});
        // The hint follows the success text after a newline, but only while the probe reports
        // running instances.
        if (running) message += "\n" + i18n().t("msg_default_restart_hint");
        QCOMPARE(done.first().text, message);
        QCOMPARE(Config::get_string("default_runtime_node"), version);
        // Processes pending events so the card shows the new default before its buttons are looked
        // up again.
        QTest::qWait(0);
        QPushButton* now_default = button_for(card, "SetDefaultButton", version);
        QCOMPARE(now_default->text(), i18n().t("btn_default_in_use"));
        QVERIFY(!now_default->isEnabled());
        // The earlier default, 24.14.0, can now be chosen again.
        QVERIFY(button_for(card, "SetDefaultButton", "24.14.0")->isEnabled());
    }

    void restart_hint_follows_a_real_gateway() {
        // Needs a real Node.js to run the gateway, so the test is skipped without one.
        if (NodeDist::install_runtime().isEmpty()) QSKIP("Node.js is not installed");
        const QString path = Config::get_instance_path("alpha");
        // VINTRELL_FIXTURES_DIR is a compile definition; the release fixture becomes the content
        // of instance "alpha".
        copy_tree(QStringLiteral(VINTRELL_FIXTURES_DIR "/release"), path);
        // A port nobody else is using, so the instance can start.
        InstanceEnv::set_instance_env_entry(path, "VINTRELL_PORT", QString::number(free_port()));
        // Starts a real instance; cleanup stops it through ProcessManager::stop_all_instances.
        ProcessManager::start_instance("alpha", path);
        install_dir("uv", "0.10.10");
        install_dir("uv", "0.9.0");

        DependencyPanel panel;
        // The probe is the default ProcessManager one here, so the running instance must make the
        // success text end with the restart hint.
        panel.set_default_version("uv", "0.9.0");
        const auto done = boxes_of(Dialogs::Kind::Information);
        QCOMPARE(done.size(), 1);
        QVERIFY2(done.first().text.endsWith("\n" + i18n().t("msg_default_restart_hint")), qPrintable(done.first().text));
    }

    void fold_survives_rebuilds() {
        // Python gets an installed row, so its card has a SetDefaultButton to check after the
        // rebuild.
        install_dir("python", "3.12.1");
        DependencyPanel panel;
        SoftwareCard* node = panel.card("node");
        SoftwareCard* python = panel.card("python");
        // isVisible is true only when every ancestor is shown, so the panel must be shown for the
        // content checks to mean anything.
        panel.show();
        QVERIFY(!python->content()->isVisible());
        // Each click toggles the fold: python opens and node closes.
        python->fold_button()->click();
        node->fold_button()->click();
        QVERIFY(python->content()->isVisible());
        QVERIFY(!node->content()->isVisible());

        // Switching the language and calling update_ui_texts rebuilds the texts; the fold state
        // from before must survive.
        i18n().set_language("zh");
        panel.update_ui_texts();
        QVERIFY(!python->is_collapsed());
        QVERIFY(node->is_collapsed());
        QVERIFY(python->content()->isVisible());
        QVERIFY(!node->content()->isVisible());
        QCOMPARE(panel.refresh_button()->text(), i18n().t("btn_refresh"));
        QVERIFY(has_label(python, i18n().t("section_installed")));
        QCOMPARE(button_for(python, "SetDefaultButton", "3.12.1")->text(), i18n().t("btn_default_in_use"));
        // Makes sure the language really changed, so the checks above are not passing on the
        // English texts.
        QVERIFY(i18n().t("btn_default_in_use") != QStringLiteral("In use"));
    }

    void refresh_fetches_release_list() {
        server_->serve_bytes("/repos/vintrell/vintrell/tags",
                             R"([{"name": "v2026.3.5"}, {"name": "v2026.3.12-beta.2"}, {"name": "nightly"}])");
        DependencyPanel panel;
        // Before the refresh, the card offers no download for the served tag.
        QVERIFY(button_for(panel.card("vintrell"), "DownloadButton", "v2026.3.5") == nullptr);

        QVERIFY(refresh_and_wait(panel));
        // Exactly one request for the tag list, per button press.
        QCOMPARE(server_->request_count("/repos/vintrell/vintrell/tags"), 1);
        SoftwareCard* card = panel.card("vintrell");
        QVERIFY(button_for(card, "DownloadButton", "v2026.3.12-beta.2") != nullptr);
        QVERIFY(button_for(card, "DownloadButton", "v2026.3.5") != nullptr);
        QVERIFY(!has_label(card, i18n().t("msg_no_versions")));
        // The label shows the time that the refresh stored in the config.
        const QString stamp = Config::get_string(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY);
        QCOMPARE(panel.last_refresh_label()->text(), i18n().t("lbl_vintrell_last_refresh", {{"time", stamp}}));
        QVERIFY(panel.refresh_button()->isEnabled());

        // A refresh made elsewhere leaves this panel's list as it was until its own button is pressed.
        server_->serve_bytes("/repos/vintrell/vintrell/tags", R"([{"name": "v2026.4.1"}])");
        // A refresh through a separate RuntimeManager updates the stored list. refresh_all_cards
        // without an argument starts no fetch, so the panel's rows stay as they were.
        RuntimeManager().refresh_available_versions("vintrell");
        panel.refresh_all_cards();
        QVERIFY(button_for(panel.card("vintrell"), "DownloadButton", "v2026.4.1") == nullptr);
        QVERIFY(button_for(panel.card("vintrell"), "DownloadButton", "v2026.3.5") != nullptr);

        // A successful fetch leaves the error label hidden.
        QVERIFY(panel.refresh_error_label()->isHidden());
    }

    // A release-list fetch that gets no answer: the window keeps turning while it waits,
    // and its failure keeps the list the user had (with its time) and says why.
    void stalled_refresh_keeps_the_list() {
        // Seeds a stored list and refresh time as if an earlier fetch had worked; they must come
        // through the failed fetch unchanged.
        Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY,
                            json::array({{{"version", "v2026.3.5"}, {"date", "2026-03-05"}},
                                         {{"version", "v2026.2.1"}, {"date", "2026-02-01"}}}));
        Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY, "2026-03-06 09:00:00");
        // A serialized copy, compared byte for byte after the failure.
        const QByteArray stored_list = Config::serialize(Config::get_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY));
        // Connections are taken into the listen queue and never answered.
        QTcpServer silent;
        // Port 0 picks a free port. The socket listens but never accepts, so the fetch gets no
        // answer.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        RuntimeManager::set_github_api_root(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        // The fetch gives up after 1500 ms; the error text later mentions "1.5 seconds".
        RuntimeManager::set_tag_fetch_timeout_ms(1500);

        auto window = std::make_unique<MainWindow>();
        auto* panel = qobject_cast<DependencyPanel*>(window->panel("dependencies"));
        const QString label = i18n().t("lbl_vintrell_last_refresh", {{"time", "2026-03-06 09:00:00"}});
        QCOMPARE(panel->last_refresh_label()->text(), label);
        // Counts event-loop turns every 20 ms while the fetch waits, showing that the GUI thread
        // is not blocked.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20);

        QElapsedTimer clock;
        clock.start();
        panel->refresh_button()->click();
        // The click must return within a second, so the fetch is not waiting on the GUI thread.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(panel->release_list_worker() != nullptr);
        QVERIFY(!panel->refresh_button()->isEnabled());
        QCOMPARE(panel->refresh_button()->text(), i18n().t("btn_refreshing"));
        // A second press meanwhile starts nothing.
        panel->refresh_all_cards(true);
        QTRY_VERIFY_WITH_TIMEOUT(panel->release_list_worker() == nullptr, 10000);
        ticker.stop();
        // At least 20 ticks, that is about 400 ms of turns at 20 ms each, during the 1.5 s wait.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));  // the event loop turned throughout

        SoftwareCard* card = panel->card("vintrell");
        QVERIFY(button_for(card, "DownloadButton", "v2026.3.5") != nullptr);
        QVERIFY(button_for(card, "DownloadButton", "v2026.2.1") != nullptr);
        QCOMPARE(panel->last_refresh_label()->text(), label);
        // The failure stores nothing: the list and its time are exactly as seeded.
        QCOMPARE(Config::serialize(Config::get_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY)), stored_list);
        QCOMPARE(Config::get_string(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY),
                 QStringLiteral("2026-03-06 09:00:00"));
        QVERIFY(!panel->refresh_error_label()->isHidden());
        const QString prefix = i18n().t("msg_vintrell_refresh_failed", {{"error", "@"}}).section('@', 0, 0);
        const QString shown = panel->refresh_error_label()->text();
        // "1.5 seconds" comes from the 1500 ms fetch timeout set above.
        QVERIFY2(shown.startsWith(prefix) && shown.contains("1.5 seconds"), qPrintable(shown));
        QVERIFY(panel->refresh_button()->isEnabled());
        QCOMPARE(panel->refresh_button()->text(), i18n().t("btn_refresh"));
        // The failure shows only in the label, with no message box.
        QVERIFY(Dialogs::records().isEmpty());

        // The next fetch that works takes the place of the list and clears the failure.
        server_->serve_bytes("/repos/vintrell/vintrell/tags", R"([{"name": "v2026.4.1"}])");
        // Points the API root back at the working server, so the next fetch works.
        RuntimeManager::set_github_api_root(server_->base_url());
        QVERIFY(refresh_and_wait(*panel));
        QVERIFY(button_for(panel->card("vintrell"), "DownloadButton", "v2026.4.1") != nullptr);
        QVERIFY(button_for(panel->card("vintrell"), "DownloadButton", "v2026.3.5") == nullptr);
        QVERIFY(panel->refresh_error_label()->isHidden());
        // A new refresh time replaces the seeded one in the label.
        QVERIFY(panel->last_refresh_label()->text() != label);
    }

    void shutdown_during_a_refresh() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        RuntimeManager::set_github_api_root(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        auto panel = std::make_unique<DependencyPanel>();
        panel->refresh_button()->click();
        // QPointer shows whether the worker has deleted itself after the panel is gone.
        QPointer<ReleaseListWorker> worker = panel->release_list_worker();
        QVERIFY(worker != nullptr);
        // Gives the fetch 200 ms to be waiting on the silent socket before shutdown is called.
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        panel->shutdown();
        // Shutdown must return within STOP_WAIT_MS, even though the fetch would wait for its whole
        // timeout.
        QVERIFY2(clock.elapsed() < DependencyPanel::STOP_WAIT_MS, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(panel->release_list_worker() == nullptr);
        panel.reset();
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
        // A stopped fetch stores no refresh time.
        QVERIFY(Config::get_setting(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY).is_null());
    }

    // The progress dialog's Cancel button, Escape and its close button each stop the
    // download; the install then leaves nothing behind and nothing is reported.
    void cancel_a_download_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << "button";
        QTest::newRow("escape") << "escape";
        QTest::newRow("close button") << "close";
    }

    void cancel_a_download() {
        QFETCH(QString, how);
        // 2 << 20 is a 2 MiB payload, of which 600 KiB are sent before the stall, so the transfer
        // stays in the download stage until it is cancelled.
        const QByteArray archive = node_archive("22.22.1", 2 << 20);
        serve_archive("node", "22.22.1", archive);
        server_->set_response(archive_path("node", "22.22.1"), HttpResponse::stalled(archive, 600 * 1024));

        DependencyPanel panel;
        panel.start_download("node", "22.22.1");
        // Waits for the "download" stage, so the cancel hits the transfer itself.
        QTRY_COMPARE_WITH_TIMEOUT(panel.current_stage(), QStringLiteral("download"), 10000);
        QProgressDialog* dialog = panel.progress_dialog();
        QVERIFY(dialog != nullptr && dialog->isVisible());
        // The first QPushButton in the dialog; the text check below shows that it is the cancel
        // button.
        auto* cancel = dialog->findChild<QPushButton*>();
        QVERIFY(cancel != nullptr && cancel->isVisible() && cancel->isEnabled());
        QCOMPARE(cancel->text(), i18n().t("btn_cancel"));

        // The data row picks one of the three ways to stop: button click, Escape key, or closing
        // the dialog.
        if (how == "button") cancel->click();
        else if (how == "escape") QTest::keyClick(dialog, Qt::Key_Escape);
        else dialog->close();
        // The dialog stays, saying so, until the install has stopped and cleaned up.
        if (panel.download_worker() != nullptr) {
            // Checked only while the worker still runs, since cancelling may already have ended by
            // the time control returns.
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->labelText(), i18n().t("status_cancelling_download", {{"version", "22.22.1"}}));
            QVERIFY(!cancel->isEnabled());
        }
        // Cancelling must end within 10 s, with nothing reported and no install or scratch
        // directory left.
        QVERIFY(wait_idle(panel, 10000));

        QVERIFY(panel.progress_dialog() == nullptr);
        QVERIFY2(Dialogs::records().isEmpty(), qPrintable(Dialogs::records().value(0).text));
        QVERIFY(!QFileInfo::exists(Config::BASE_DIR() + "/runtime/node-22.22.1"));
        QVERIFY(!QFileInfo::exists(Config::BASE_DIR() + "/runtime/_temp_dl"));
        QVERIFY(installed_rows(panel.card("node")).isEmpty());
        QPushButton* row = button_for(panel.card("node"), "DownloadButton", "22.22.1");
        QCOMPARE(row->text(), i18n().t("btn_download"));
        QVERIFY(row->isEnabled());
    }

    // A download that cannot reach its server, or that stops receiving data, is told
    // plainly with a pointer to the proxy and mirror settings; an HTTP error is not.
    void network_failures_point_to_the_settings_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("detail");  // part of the network layer's text
        // detail is a part of the network layer's text that must appear, case-insensitively, in
        // the box's detail.
        QTest::newRow("refused") << "refused" << true << "refused";
        QTest::newRow("stalled") << "stalled" << true << "stalled";
        QTest::newRow("http error") << "404" << false << "";
    }

    void network_failures_point_to_the_settings() {
        QFETCH(QString, failure);
        QFETCH(bool, network);
        QFETCH(QString, detail);
        if (failure == "refused") {
            // free_port gives a port with no listener, so the connection is refused.
            RuntimeManager::set_node_dist_root(QStringLiteral("http://127.0.0.1:%1/dist").arg(free_port()));
        } else if (failure == "stalled") {
            const QByteArray archive = node_archive("22.22.1");
            serve_archive("node", "22.22.1", archive);
            server_->set_response(archive_path("node", "22.22.1"), HttpResponse::stalled(archive, 100));
            // A 300 ms stall timeout makes the stalled download fail quickly; it is reset to 60000
            // after the wait.
            RuntimeManager::set_download_stall_timeout_ms(300);
        }
        auto window = std::make_unique<MainWindow>();
        auto* panel = qobject_cast<DependencyPanel*>(window->panel("dependencies"));
        // A plain Panel registered as "advanced", so that a switch to the settings can be seen
        // through current_panel_name.
        auto* settings = new Panel;
        window->register_panel("advanced", settings);
        window->switch_to_panel("dependencies");
        // Pre-answers the next question box with true; for network failures this presses the
        // settings button and moves the window to "advanced".
        Dialogs::push_answer(true);  // the settings button, where there is one
        panel->start_download("node", "22.22.1");
        QVERIFY(wait_idle(*panel));
        RuntimeManager::set_download_stall_timeout_ms(60000);

        const auto errors = boxes_of(Dialogs::Kind::Critical);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().title, i18n().t("title_error"));
        if (network) {
            QCOMPARE(errors.first().text, i18n().t("msg_download_network_failed", {{"version", "22.22.1"}}));
            // The network layer's own wording goes into the box's detail, not into its main text.
            QVERIFY2(errors.first().detail.contains(detail, Qt::CaseInsensitive), qPrintable(errors.first().detail));
            QCOMPARE(window->current_panel_name(), QStringLiteral("advanced"));
        } else {
            QVERIFY2(errors.first().text.startsWith(i18n().t("msg_download_failed", {{"error", ""}})),
                     qPrintable(errors.first().text));
            // An HTTP error offers no settings button, so the window stays on the dependencies
            // panel.
            QCOMPARE(window->current_panel_name(), QStringLiteral("dependencies"));
        }
        QVERIFY(!QFileInfo::exists(Config::BASE_DIR() + "/runtime/node-22.22.1"));
    }

    void transfer_meter_speed() {
        TransferMeter meter;
        QVERIFY(!meter.active());
        // record(received, total, ms since start). One sample gives no speed, which is reported as
        // -1.
        meter.record(0, 4 << 20, 0);
        QCOMPARE(meter.bytes_per_second(), -1.0);
        meter.record(1 << 20, 4 << 20, 100);
        QCOMPARE(meter.bytes_per_second(), -1.0);  // too soon to tell
        meter.record(2 << 20, 4 << 20, 1000);
        // From 0 to 2 MiB in 1000 ms, the speed is 2 MiB/s, that is 2097152 bytes per second.
        QCOMPARE(meter.bytes_per_second(), double(2 << 20));
        // Only the last few seconds count: a stall shows as a falling speed.
        meter.record(2 << 20, 4 << 20, 5000);
        meter.record(2 << 20, 4 << 20, 6000);
        // The samples at 5000 and 6000 ms show no growth. Only they fall within the recent window,
        // so the speed drops to 0.
        QCOMPARE(meter.bytes_per_second(), 0.0);
        QCOMPARE(meter.received(), qint64(2 << 20));
        QCOMPARE(meter.total(), qint64(4 << 20));
        // A count that goes back is a new transfer.
        meter.record(10, -1, 6100);
        // After the reset, a single sample gives no speed again, and a total of -1 stands for an
        // unknown length.
        QCOMPARE(meter.bytes_per_second(), -1.0);
        QCOMPARE(meter.total(), qint64(-1));
    }

    void byte_texts_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(512) << "512 B";
        // 12595 / 1024 = 12.2998, shown with one decimal as 12.3 KB.
        QTest::newRow("kilobytes") << qint64(12595) << "12.3 KB";
        // 1048570 bytes are 1023.99 KB, which would read 1024.0 KB, so the text moves up to the
        // next unit: 1.0 MB.
        QTest::newRow("rounds up to next unit") << qint64(1048570) << "1.0 MB";
        // 50331648 = 48 × 1048576; units are powers of 1024.
        QTest::newRow("megabytes") << qint64(50331648) << "48.0 MB";
        QTest::newRow("gigabytes") << qint64(3) * 1024 * 1024 * 1024 << "3.0 GB";
    }

    void byte_texts() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TransferMeter::format_bytes(bytes), text);
    }
};

// QTEST_MAIN builds the application and runs the slots in the order they are declared, with init
// and cleanup around each test.
QTEST_MAIN(DependencyPanelTest)
#include "test_dependency_panel.moc"
