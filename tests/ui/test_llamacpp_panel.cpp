// The local model server panel against a fake llama-server (tests/fixtures/fake_llama_server):
// the model scan, the refusals before a start, the server's argument vector, readiness,
// the stop with its kill, a busy port, the output bound and the saved settings.
#include "core/platform/port_probe.h"
#include "core/settings/config.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/llamacpp_panel.h"
#include "ui/panels/llamacpp_worker.h"
#include "ui/widget_style.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>


using namespace vintrell;
using vintrell::test::boxes_of;
using vintrell::test::free_port;
using vintrell::test::is_reaped;
using vintrell::test::kWaitMs;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

QString llama_dir() { return LlamaCppProcessWorker::model_dir(); }

// The fake server as `path`, executable.
void install_fake_server(const QString& path) {
    // A fresh base may have no llama/ folder yet, so the parent folder of `path` is created before
    // the copy.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QFile::copy refuses to overwrite an existing file, so any earlier copy is removed first; if
    // the copy fails, QVERIFY returns from this helper and the calling test has already failed.
    QFile::remove(path);
    QVERIFY(QFile::copy(QStringLiteral(VINTRELL_FAKE_LLAMA_SERVER), path));
    // Execute bits for owner, group and others are added on top of whatever permissions the copy
    // kept, so the panel can launch the file.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// Each block of the output box becomes one list element, so first() and last() give the oldest and
// newest shown lines.
QStringList output_lines(const LlamaCppTab& panel) { return panel.output_box()->toPlainText().split(QLatin1Char('\n')); }

// The arguments the fake server reports having been given.
QStringList seen_arguments(const LlamaCppTab& panel) {
    // The fake server echoes each argument it received as "arg: <value>" in order; the 5-character
    // prefix is cut off, so the list can be compared directly with the expected argument vector.
    QStringList args;
    for (const QString& line : output_lines(panel))
        if (line.startsWith(QStringLiteral("arg: "))) args << line.mid(5);
    return args;
}

// Polls every 20 ms, and QTest::qWait runs the event loop meanwhile so the worker's signals are
// delivered. It returns false after `timeout_ms`, which lets callers wrap it in QVERIFY.
bool wait_stopped(const LlamaCppTab& panel, int timeout_ms = kWaitMs) {
    QElapsedTimer timer;
    timer.start();
    // Both conditions are checked because the panel can already report not running while its
    // worker object still exists; "stopped" here means both are cleared.
    while (panel.is_running() || panel.worker() != nullptr) {
        if (timer.elapsed() > timeout_ms) return false;
        QTest::qWait(20);
    }
    return true;
}

}  // namespace

// Each test runs against a fresh temporary base, an English UI, an empty dialog record and the
// PATH saved at startup. So model files, saved settings and dialog boxes never carry from one test
// to the next.
class LlamaCppPanelTest : public QObject {
    Q_OBJECT

private:
    // Created in init() and destroyed in cleanup(), so llama/ and the stored settings start empty
    // in every test.
    std::unique_ptr<TempBase> base_;
    QList<QUrl> opened_;  // what the panel asked the desktop to open
    // PATH as it was at startup; tests that replace it rely on init() and cleanup() to restore it.
    QByteArray saved_path_;

    // A panel with the fake server in llama/, a model, and a free port.
    std::unique_ptr<LlamaCppTab> ready_panel(const QString& extra = {}) {
        // The model file is written before the panel is built, so the panel's scan lists it.
        // `extra` goes into the extra-parameters box and reaches the fake server as arguments such
        // as --fake-ignore-term.
        install_fake_server(llama_dir() + "/llama-server");
        write_file(llama_dir() + "/qwen.gguf", "GGUF");
        auto panel = std::make_unique<LlamaCppTab>();
        panel->model_combo()->setEditText("qwen.gguf");
        // A port found free by the helper, so the start is not refused as busy by some other
        // listener on the machine.
        panel->port_spin()->setValue(free_port());
        panel->extra_params_edit()->setPlainText(extra);
        return panel;
    }

private Q_SLOTS:
    void initTestCase() {
        vintrell::test::prepare_gui_test();
        // Every URL the panel asks the desktop to open is appended to opened_; cleanupTestCase()
        // clears this opener again.
        vintrell::test::record_opened_urls(opened_);
        saved_path_ = qgetenv("PATH");
    }

    void cleanupTestCase() { DesktopServices::set_opener_for_tests({}); }

    // English is set so that tr_() texts compare equal to what the panel shows. Dialogs::clear()
    // empties the records, so boxes_of() sees only this test's dialogs.
    void init() {
        base_ = std::make_unique<TempBase>();
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
        qputenv("PATH", saved_path_);
    }

    void cleanup() {
        // PATH is restored before the temporary base goes away, so a test that failed midway still
        // leaves a sane PATH.
        qputenv("PATH", saved_path_);
        base_.reset();
    }

    void widgets_and_model_scan() {
        {
            // No llama/ yet: one "no models" item, the defaults, the server stopped.
            LlamaCppTab panel;
            // Without a llama/ folder the model list holds exactly one item, the translated "no
            // models found" text.
            QCOMPARE(panel.model_combo()->count(), 1);
            QCOMPARE(panel.model_combo()->currentText(), tr_("llamacpp_no_models_found"));
            QCOMPARE(panel.mmproj_combo()->count(), 1);
            QCOMPARE(panel.mmproj_combo()->itemText(0), QString());
            QCOMPARE(panel.port_spin()->value(), 8989);
            QCOMPARE(panel.api_address()->text(), QStringLiteral("http://127.0.0.1:8989/v1"));
            QCOMPARE(panel.gpu_layers_spin()->value(), 100);
            QCOMPARE(panel.status_value()->text(), tr_("llamacpp_status_stopped"));
            QCOMPARE(widget_style::tone(panel.status_value()), widget_style::Tone::Danger);
            QVERIFY(panel.start_button()->isEnabled());
            QVERIFY(!panel.stop_button()->isEnabled());
            QCOMPARE(panel.output_box()->maximumBlockCount(), LlamaCppTab::MAX_OUTPUT_LINES);

            // The port box drives the shown address only; GPU layers 0 reads "CPU only".
            panel.port_spin()->setValue(9090);
            QCOMPARE(panel.api_address()->text(), QStringLiteral("http://127.0.0.1:9090/v1"));
            panel.gpu_layers_spin()->setValue(0);
            QCOMPARE(panel.gpu_layers_spin()->text(), tr_("llamacpp_cpu_only"));
            // Building the panel and changing values does not create llama/; only open_model_dir()
            // does.
            QVERIFY(!QFileInfo::exists(llama_dir()));

            // Opening the folder creates it first.
            panel.open_model_dir();
            QVERIFY(QFileInfo(llama_dir()).isDir());
            // std::exchange both reads and empties opened_, so later checks start from an empty
            // list.
            QCOMPARE(std::exchange(opened_, {}), QList<QUrl>{QUrl::fromLocalFile(llama_dir())});
        }

        // Only "a.gguf" and "b.gguf" are expected to be listed. "Model.GGUF" differs in case,
        // "notes.txt" and "x.gguf.part" have other endings, and the folder "folder.gguf" is not a
        // file.
        for (const char* name : {"b.gguf", "a.gguf", "Model.GGUF", "notes.txt", "x.gguf.part"})
            write_file(llama_dir() + "/" + name, "GGUF");
        QDir().mkpath(llama_dir() + "/folder.gguf");
        LlamaCppTab panel;
        QStringList models;
        for (int i = 0; i < panel.model_combo()->count(); ++i) models << panel.model_combo()->itemText(i);
        // The list order is not part of the check, so the names are sorted before comparing.
        models.sort();
        QCOMPARE(models, (QStringList{"a.gguf", "b.gguf"}));
        // The projector list holds a blank entry first and then the same two model files: 1 + 2 =
        // 3.
        QCOMPARE(panel.mmproj_combo()->count(), 3);
        QCOMPARE(panel.mmproj_combo()->itemText(0), QString());

        // A rescan keeps what the lists held; a new file appears.
        panel.model_combo()->setEditText("typed.gguf");
        panel.mmproj_combo()->setCurrentIndex(panel.mmproj_combo()->findText("a.gguf"));
        write_file(llama_dir() + "/c.gguf", "GGUF");
        panel.findChild<QPushButton*>("btn_refresh")->click();
        // The three items are a, b and the new c.gguf. The typed "typed.gguf" stays as the edit
        // text but is not added as an item.
        QCOMPARE(panel.model_combo()->count(), 3);
        QCOMPARE(panel.model_combo()->currentText(), QStringLiteral("typed.gguf"));
        QCOMPARE(panel.mmproj_combo()->currentText(), QStringLiteral("a.gguf"));

        // Browsing puts the chosen path in the list; a cancelled dialog changes nothing.
        Dialogs::push_answer(QStringLiteral("/models/elsewhere.gguf"));
        panel.findChild<QPushButton*>("llamacpp_browse_model")->click();
        QCOMPARE(panel.model_combo()->currentText(), QStringLiteral("/models/elsewhere.gguf"));
        panel.findChild<QPushButton*>("llamacpp_browse_mmproj")->click();
        QCOMPARE(panel.mmproj_combo()->currentText(), QStringLiteral("a.gguf"));
        // A dialog is recorded even when it is cancelled, so both browses appear in order.
        const auto opened = boxes_of(Dialogs::Kind::OpenFile);
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[0].title, tr_("llamacpp_select_model"));
        QCOMPARE(opened[1].title, tr_("llamacpp_select_mmproj"));
    }

    void refusals_before_start_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("mmproj");
        QTest::addColumn<QString>("warning_key");
        // An empty model leaves the combo untouched, so the current text is the "no models found"
        // item itself.
        QTest::newRow("no models found item") << "" << "" << "llamacpp_no_model_selected";
        // Text of spaces only counts as no model chosen.
        QTest::newRow("blank model text") << "   " << "" << "llamacpp_no_model_selected";
        // qwen.gguf exists on disk, but the typed name points at a file that does not.
        QTest::newRow("missing model") << "gone.gguf" << "" << "llamacpp_model_not_found";
        // The model resolves; only the projector name points at a missing file.
        QTest::newRow("missing projector") << "qwen.gguf" << "gone-proj.gguf" << "llamacpp_mmproj_not_found";
    }

    void refusals_before_start() {
        QFETCH(QString, model);
        QFETCH(QString, mmproj);
        QFETCH(QString, warning_key);
        install_fake_server(llama_dir() + "/llama-server");
        LlamaCppTab panel;  // no model yet: the list holds its "no models" item
        // qwen.gguf is written after the panel is built, so the list still holds only the "no
        // models" item and the typed text is what start_server() reads.
        if (!model.isEmpty()) {
            write_file(llama_dir() + "/qwen.gguf", "GGUF");
            panel.model_combo()->setEditText(model);
        }
        panel.mmproj_combo()->setEditText(mmproj);
        panel.start_server();
        const auto warnings = boxes_of(Dialogs::Kind::Warning);
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0].title, tr_("title_warning"));
        // Only the translated text before its first '{' placeholder is compared, because the rest
        // is filled in with values such as the missing name.
        QVERIFY2(warnings[0].text.startsWith(tr_(warning_key).section(QLatin1Char('{'), 0, 0)), qPrintable(warnings[0].text));
        QVERIFY(panel.worker() == nullptr);
        QVERIFY(!panel.is_running());
        // A refused start saves nothing; the settings are stored only once a server is actually
        // started.
        QVERIFY(Config::get_setting("llamacpp_config").is_null());
    }

    void argument_vector_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("mmproj");
        QTest::addColumn<int>("gpu_layers");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QStringList>("tail");  // after -m, --port, -ngl; "@" stands for llama/
        QTest::newRow("relative model, no projector") << "qwen.gguf" << "" << 100 << "" << QStringList{};
        // "<abs>" is replaced in the test by a file in another temporary folder; the space in "abs
        // model.gguf" shows that the path stays one argument.
        QTest::newRow("absolute model") << "<abs>" << "" << 100 << "" << QStringList{};
        QTest::newRow("projector") << "qwen.gguf" << "proj.gguf" << 100 << ""
                                   << QStringList{"--mmproj", "@/proj.gguf"};
        // The extra text is split on any whitespace across lines, with leading and trailing blanks
        // dropped: "  -c 8192\n--threads\t8 \n" gives -c, 8192, --threads, 8.
        QTest::newRow("extra parameters over two lines") << "qwen.gguf" << "" << 100 << "  -c 8192\n--threads\t8 \n"
                                                         << QStringList{"-c", "8192", "--threads", "8"};
        // Zero layers still passes "-ngl 0"; only the spin box's display text changes to "CPU
        // only".
        QTest::newRow("cpu only") << "qwen.gguf" << "" << 0 << "" << QStringList{};
    }

    void argument_vector() {
        QFETCH(QString, model);
        QFETCH(QString, mmproj);
        QFETCH(int, gpu_layers);
        QFETCH(QString, extra);
        QFETCH(QStringList, tail);
        QTemporaryDir elsewhere;
        const QString absolute_model = elsewhere.filePath("abs model.gguf");
        write_file(absolute_model, "GGUF");
        if (model == "<abs>") model = absolute_model;
        // proj.gguf is written for every row so the projector row resolves; rows with a blank
        // projector get no --mmproj.
        write_file(llama_dir() + "/proj.gguf", "GGUF");

        auto panel = ready_panel(extra);
        panel->model_combo()->setEditText(model);
        panel->mmproj_combo()->setEditText(mmproj);
        panel->gpu_layers_spin()->setValue(gpu_layers);
        const int port = panel->port_spin()->value();
        panel->start_server();
        // The first output line names the model as typed, before any path resolution.
        QCOMPARE(output_lines(*panel).first(), tr_("llamacpp_starting_server", {{"model", model}}));
        QTRY_COMPARE_WITH_TIMEOUT(panel->server_state(), LlamaCppTab::ServerState::Running, kWaitMs);
        QCOMPARE(panel->status_value()->text(), tr_("llamacpp_status_running"));
        QCOMPARE(widget_style::tone(panel->status_value()), widget_style::Tone::Success);
        QVERIFY(!panel->start_button()->isEnabled());
        QVERIFY(panel->stop_button()->isEnabled());

        // A relative name is joined onto llama/, and an absolute path is passed through unchanged.
        const QString resolved = model == absolute_model ? absolute_model : llama_dir() + "/" + model;
        QStringList expected{"-m", resolved, "--port", QString::number(port), "-ngl", QString::number(gpu_layers)};
        // Each "@" in an expected argument becomes the model folder, e.g. "@/proj.gguf" turns into
        // llama_dir() + "/proj.gguf".
        for (const QString& arg : tail) expected << QString(arg).replace(QLatin1Char('@'), llama_dir());
        QCOMPARE(seen_arguments(*panel), expected);

        // Saved at the start, as typed (not resolved).
        json config = json::object();
        config["model"] = to_std(model);
        config["mmproj_model"] = to_std(mmproj);
        config["port"] = port;
        config["gpu_layers"] = gpu_layers;
        config["extra_params"] = to_std(extra);
        QCOMPARE_JSON(Config::get_setting("llamacpp_config"), config);
        // Changes after the start wait for the next start.
        panel->port_spin()->setValue(port == 9999 ? 9998 : 9999);

        panel->stop_button()->click();
        // The stopping message is the newest line right after the click, before the worker has
        // finished.
        QCOMPARE(output_lines(*panel).last(), tr_("llamacpp_stopping_server"));
        QVERIFY(wait_stopped(*panel));
        // The port changed after the start is not written on stop; the saved object still matches
        // what was used at the start.
        QCOMPARE_JSON(Config::get_setting("llamacpp_config"), config);
        QCOMPARE(panel->status_value()->text(), tr_("llamacpp_status_stopped"));
        QVERIFY(panel->start_button()->isEnabled());
        QVERIFY(!panel->stop_button()->isEnabled());
        // A normal start and stop shows no dialog of any kind.
        QVERIFY(Dialogs::records().isEmpty());
    }

    void readiness_and_a_second_start() {
        // The fake server delays its health answer by 1500 ms, which holds the panel in the
        // Loading state long enough to test it.
        auto panel = ready_panel("--fake-health-delay 1500");
        panel->start_server();
        QTRY_COMPARE_WITH_TIMEOUT(panel->server_state(), LlamaCppTab::ServerState::Loading, kWaitMs);
        QCOMPARE(panel->status_value()->text(), tr_("llamacpp_status_loading"));
        // The settings are already saved while loading, not only once the server is ready.
        QVERIFY(Config::get_setting("llamacpp_config").is_object());

        // Start while the server runs does nothing.
        LlamaCppProcessWorker* worker = panel->worker();
        const QString before = panel->output_box()->toPlainText();
        panel->start_server();
        // A second start while one is running creates no new worker.
        QCOMPARE(panel->worker(), worker);
        // Earlier output must stay unchanged as a prefix; the server may still append lines after
        // it.
        QCOMPARE(panel->output_box()->toPlainText().left(before.size()), before);

        // 700 ms is well inside the 1500 ms health delay, so the state must still be Loading.
        QTest::qWait(700);
        QCOMPARE(panel->server_state(), LlamaCppTab::ServerState::Loading);
        QTRY_COMPARE_WITH_TIMEOUT(panel->server_state(), LlamaCppTab::ServerState::Running, kWaitMs);
        panel->stop_server();
        QVERIFY(wait_stopped(*panel));
    }

    void stop_kills_a_server_that_ignores_terminate() {
        // With this flag the fake server ignores the terminate request, so only a kill can end it.
        auto panel = ready_panel("--fake-ignore-term");
        const quint16 port = static_cast<quint16>(panel->port_spin()->value());
        panel->start_server();
        QTRY_COMPARE_WITH_TIMEOUT(panel->server_state(), LlamaCppTab::ServerState::Running, kWaitMs);
        // The process listening on the port gives the server's pid, which is checked for reaping
        // after the stop.
        const std::optional<port_probe::PortHolder> holder = port_probe::find_listener(port);
        QVERIFY(holder.has_value());

        QElapsedTimer timer;
        timer.start();
        panel->stop_server();
        // stop_server() returns at once; the terminate wait and the kill happen in the worker
        // while the window stays responsive.
        QVERIFY2(timer.elapsed() < 500, "the stop waits on the worker, not in the window");
        // The stop button is disabled as soon as the stop begins, so a second stop cannot be
        // requested.
        QVERIFY(!panel->stop_button()->isEnabled());
        QVERIFY(wait_stopped(*panel, LlamaCppProcessWorker::TERMINATE_WAIT_MS + kWaitMs));
        // The elapsed time shows the worker waited about TERMINATE_WAIT_MS for a terminate before
        // killing; 500 ms of slack allows for timer granularity.
        QVERIFY(timer.elapsed() >= LlamaCppProcessWorker::TERMINATE_WAIT_MS - 500);
        // The process must be reaped, not left as a zombie, and its port must be released.
        QVERIFY(is_reaped(holder->pid));
        QVERIFY(port_probe::is_port_free(port));
        QVERIFY(Dialogs::records().isEmpty());
    }

    void shutdown_ends_the_server() {
        auto panel = ready_panel("--fake-ignore-term");
        const quint16 port = static_cast<quint16>(panel->port_spin()->value());
        panel->start_server();
        QTRY_COMPARE_WITH_TIMEOUT(panel->server_state(), LlamaCppTab::ServerState::Running, kWaitMs);
        // value_or avoids reading an empty optional if no listener is found.
        const qint64 pid = port_probe::find_listener(port).value_or(port_probe::PortHolder{}).pid;
        QVERIFY(pid > 0);
        QElapsedTimer timer;
        timer.start();
        panel->shutdown();
        // shutdown() blocks, but it is bounded by the panel's shutdown wait plus the worker's kill
        // wait, with 500 ms of slack.
        QVERIFY(timer.elapsed() < LlamaCppTab::SHUTDOWN_WAIT_MS + LlamaCppProcessWorker::KILL_WAIT_MS + 500);
        // When shutdown() returns, the worker is already gone; no event-loop waiting is needed.
        QVERIFY(panel->worker() == nullptr);
        QVERIFY(!panel->is_running());
        QVERIFY(is_reaped(pid));
    }

    void server_ending_by_itself() {
        auto panel = ready_panel("--fake-exit 3");
        panel->start_server();
        QVERIFY(wait_stopped(*panel));
        // The exit code is reported only in the output, e.g. code 3 fills the {code} placeholder.
        QCOMPARE(output_lines(*panel).last(), tr_("llamacpp_server_exited", {{"code", 3}}));
        QVERIFY(Dialogs::records().isEmpty());  // no message for a non-zero exit
        QVERIFY(Config::get_setting("llamacpp_config").is_object());  // it did start
    }

    void servers_that_cannot_start_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error_key");
        QTest::newRow("no server anywhere") << "missing" << "llamacpp_server_not_found";
        // An empty key means the message comes from the operating system, so only "Permission
        // denied" is checked.
        QTest::newRow("server not executable") << "not-executable" << "";
        QTest::newRow("port busy") << "busy" << "llamacpp_port_in_use_by";
    }

    void servers_that_cannot_start() {
        QFETCH(QString, setup);
        QFETCH(QString, error_key);
        auto panel = ready_panel();
        const int port = panel->port_spin()->value();
        // An empty temporary folder used as PATH, so a search finds no server anywhere.
        QTemporaryDir empty_path;
        // The squatter lives for the whole test, so the port stays held while the panel tries to
        // start.
        QTcpServer squatter;
        if (setup == "missing") {
            QFile::remove(llama_dir() + "/llama-server");
            // With the local copy removed and PATH pointing at an empty folder, there is nothing
            // left to find.
            qputenv("PATH", QFile::encodeName(empty_path.path()));
        } else if (setup == "not-executable") {
            // Owner read and write only, with no execute bit, so launching fails.
            QFile::setPermissions(llama_dir() + "/llama-server", QFile::ReadOwner | QFile::WriteOwner);
        } else {
            QVERIFY(squatter.listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port)));
        }

        panel->start_server();
        // start_server() creates a worker even when the start will fail. The spy is attached
        // before the event loop runs, so a later started signal would still be counted.
        QSignalSpy started(panel->worker(), &LlamaCppProcessWorker::process_started);
        QVERIFY(wait_stopped(*panel));
        QCOMPARE(started.count(), 0);  // never reported as running
        QVERIFY(!panel->is_running());
        QVERIFY(panel->start_button()->isEnabled());
        QVERIFY(Config::get_setting("llamacpp_config").is_null());  // nothing saved
        // No "arg:" lines appear because the fake server never ran.
        QVERIFY(seen_arguments(*panel).isEmpty());

        const auto errors = boxes_of(Dialogs::Kind::Critical);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].title, tr_("title_error"));
        QString message;
        if (error_key == "llamacpp_server_not_found") {
            message = tr_(error_key);
        } else if (error_key == "llamacpp_port_in_use_by") {
            const auto holder = port_probe::find_listener(static_cast<quint16>(port));
            QVERIFY(holder.has_value());
            // The squatter is inside this test process, so the port holder found is this process
            // itself.
            QCOMPARE(holder->pid, QCoreApplication::applicationPid());
            message = tr_(error_key, {{"port", port}, {"name", holder->name}, {"pid", holder->pid}});
        }
        if (!message.isEmpty()) {
            // The dialog wraps the message in the generic server-error text, and the output shows
            // the same message with an "[ERROR] " prefix.
            QCOMPARE(errors[0].text, tr_("llamacpp_server_error", {{"error", message}}));
            QVERIFY(output_lines(*panel).contains("[ERROR] " + message));
        } else {
            QVERIFY2(errors[0].text.contains("Permission denied"), qPrintable(errors[0].text));
        }
    }

    void server_found_on_the_search_path() {
        QTemporaryDir bin;
        install_fake_server(bin.filePath("llama-server"));
        // The bin folder is put in front of PATH with a ':' separator, so it is searched first.
        qputenv("PATH", QFile::encodeName(bin.path()) + ":" + saved_path_);
        auto panel = ready_panel();
        // ready_panel() installed a copy into llama/; removing it leaves only the one on PATH.
        QFile::remove(llama_dir() + "/llama-server");
        QCOMPARE(LlamaCppProcessWorker::_find_llama_server(), bin.filePath("llama-server"));
        panel->start_server();
        QTRY_COMPARE_WITH_TIMEOUT(panel->server_state(), LlamaCppTab::ServerState::Running, kWaitMs);
        // The model directory comes first.
        install_fake_server(llama_dir() + "/llama-server");
        // Once a server exists in llama/, it is chosen over the one found on PATH.
        QCOMPARE(LlamaCppProcessWorker::_find_llama_server(), llama_dir() + "/llama-server");
        panel->stop_server();
        QVERIFY(wait_stopped(*panel));
    }

    void output_keeps_the_newest_lines() {
        // The fake server prints 1500 more lines than the output box keeps.
        const int lines = LlamaCppTab::MAX_OUTPUT_LINES + 1500;
        auto panel = ready_panel("--fake-lines " + QString::number(lines));
        panel->start_server();
        QTRY_VERIFY_WITH_TIMEOUT(panel->output_box()->toPlainText().contains("\nline " + QString::number(lines) + "\n"),
                                 kWaitMs);
        // The block count is capped at exactly MAX_OUTPUT_LINES.
        QCOMPARE(panel->output_box()->blockCount(), LlamaCppTab::MAX_OUTPUT_LINES);
        const QStringList shown = output_lines(*panel);
        // The oldest lines are dropped first, including the first server line and the panel's own
        // starting message.
        QVERIFY(!shown.contains("line 1"));
        QVERIFY(!shown.contains(tr_("llamacpp_starting_server", {{"model", "qwen.gguf"}})));
        panel->stop_server();
        QVERIFY(wait_stopped(*panel));
    }

    void loads_saved_settings_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("mmproj");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("gpu_layers");
        QTest::addColumn<QString>("extra");
        QTest::newRow("all members") << QByteArray(R"({"model": "qwen.gguf", "mmproj_model": "/abs/p.gguf", "port": 9000,
                                                   "gpu_layers": 0, "extra_params": "-c 4096\n-t 4"})")
                                     << "qwen.gguf" << "/abs/p.gguf" << 9000 << 0 << "-c 4096\n-t 4";
        // Missing members fall back to the defaults: no projector, port 8989, 100 layers and empty
        // extra text.
        QTest::newRow("missing members") << QByteArray(R"({"model": "other.gguf"})") << "other.gguf" << "" << 8989 << 100 << "";
        // Each member of the wrong type is ignored. The model then falls back to the first scanned
        // file, qwen.gguf, and port and layers keep their defaults.
        QTest::newRow("wrong types") << QByteArray(R"({"model": 5, "port": "9000", "gpu_layers": 1.5})") << "qwen.gguf" << ""
                                     << 8989 << 100 << "";
        // A stored value that is not an object is ignored as a whole.
        QTest::newRow("not an object") << QByteArray(R"("text")") << "qwen.gguf" << "" << 8989 << 100 << "";
    }

    void loads_saved_settings() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, model);
        QFETCH(QString, mmproj);
        QFETCH(int, port);
        QFETCH(int, gpu_layers);
        QFETCH(QString, extra);
        // qwen.gguf gives the scan one file, which is the model expected wherever no usable model
        // is stored.
        write_file(llama_dir() + "/qwen.gguf", "GGUF");
        // The setting is written before the panel is built, because the panel reads it when it is
        // constructed.
        Config::set_setting("llamacpp_config", json::parse(stored.toStdString()));
        LlamaCppTab panel;
        QCOMPARE(panel.model_combo()->currentText(), model);
        QCOMPARE(panel.mmproj_combo()->currentText(), mmproj);
        QCOMPARE(panel.port_spin()->value(), port);
        QCOMPARE(panel.api_address()->text(), QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
        QCOMPARE(panel.gpu_layers_spin()->value(), gpu_layers);
        QCOMPARE(panel.extra_params_edit()->toPlainText(), extra);
    }

    void language_change_keeps_the_lists() {
        write_file(llama_dir() + "/qwen.gguf", "GGUF");
        LlamaCppTab panel;
        panel.model_combo()->setEditText("typed.gguf");
        // After switching to Chinese, tr_() returns Chinese texts, so matching them shows
        // update_ui_texts() retranslated the labels without clearing the typed model.
        i18n().set_language(QStringLiteral("zh"));
        panel.update_ui_texts();
        QCOMPARE(panel.model_combo()->currentText(), QStringLiteral("typed.gguf"));
        QCOMPARE(panel.status_value()->text(), tr_("llamacpp_status_stopped"));
        QCOMPARE(panel.start_button()->text(), tr_("llamacpp_start_server"));

        // An empty folder's item follows the language instead of sticking as a typed text.
        QFile::remove(llama_dir() + "/qwen.gguf");
        // This panel is built under Chinese, so its "no models" item holds the Chinese text.
        LlamaCppTab empty;
        i18n().set_language(QStringLiteral("en"));
        empty.update_ui_texts();
        QCOMPARE(empty.model_combo()->currentText(), tr_("llamacpp_no_models_found"));
        // The retranslated item replaces the old one rather than being kept as typed text, so the
        // list still has exactly one entry.
        QCOMPARE(empty.model_combo()->count(), 1);
    }
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot as a
// test.
QTEST_MAIN(LlamaCppPanelTest)
#include "test_llamacpp_panel.moc"
