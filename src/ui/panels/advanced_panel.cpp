/*
 * Builds the advanced settings page and keeps its controls and the stored configuration in step.
 * Check boxes, the start-up sample choice and the auto-start switch store each change through
 * Config at once and fall back to the stored value when storing fails. Download source fields are
 * stored only through their save buttons, after the address is checked. Clean-ups run one at a
 * time on a CleanupWorker thread, with every button disabled while it runs. The loading_ flag
 * gathers store failures during loading into one warning that is shown afterwards.
 */
#include "ui/panels/advanced_panel.h"

#include "core/instances/instance_name.h"
#include "core/platform/autostart_manager.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/stage_progress.h"
#include "ui/widget_style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace vintrell {

namespace {

// Serves both as the setting key and as the combo box's object name.
const char* const kSampleKey = "startup_sample_instance";
// The instance name stored_sample_name falls back to when the setting is absent.
const QString kDefaultSample = QStringLiteral("vintrell");

// A small secondary-tone description label; wrapped decides whether long text wraps or stays on
// one line.
QLabel* make_desc(QWidget* parent, bool wrapped) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("font-size: 11px;"));
    widget_style::set_tone(label, widget_style::Tone::Secondary);
    label->setWordWrap(wrapped);
    return label;
}

// The heading of one setting, a little heavier than the text around it.
QLabel* make_heading(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Callers pass the setting key, so each box carries the name of what it stores.
QCheckBox* make_box(QWidget* parent, const char* object_name) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(QString::fromLatin1(object_name));
    return box;
}

// Translation keys for one clean-up target's label, confirmation and success message, plus its
// button's object name.
struct CleanupTexts {
    const char* label;
    const char* question;
    const char* success;
    const char* object_name;
};

// Backups, and any target not listed, fall through the switch to the backups texts below.
CleanupTexts texts_of(CleanupWorker::Target target) {
    switch (target) {
    case CleanupWorker::Target::Dependencies:
        return {"lbl_clear_dependencies", "msg_confirm_clear_dependencies", "msg_clear_dependencies_success",
                "btn_clear_dependencies"};
    case CleanupWorker::Target::Instances:
        return {"lbl_clear_instances", "msg_confirm_clear_instances", "msg_clear_instances_success",
                "btn_clear_instances"};
    case CleanupWorker::Target::Backups:
        break;
    }
    return {"lbl_clear_backups", "msg_confirm_clear_backups", "msg_clear_backups_success", "btn_clear_backups"};
}

}  // namespace

// Built once, on the first call. Each spec holds the setting key, the label and description keys,
// and the address a field shows until the user stores one.
const QList<AdvancedPanel::SourceSpec>& AdvancedPanel::source_specs() {
    // Public sources that many users of the managed application already rely on.
    static const QList<SourceSpec> specs = {
        {"github_proxy", "lbl_github_proxy", "desc_github_proxy", "https://ghfast.top/https://github.com"},
        {"pypi_mirror", "lbl_pypi_mirror", "desc_pypi_mirror", "https://mirrors.tuna.tsinghua.edu.cn/pypi/web/simple"},
        {"node_mirror", "lbl_node_mirror", "desc_node_mirror", "https://npmmirror.com/mirrors/node"},
        {"npm_registry", "lbl_npm_registry", "desc_npm_registry", "https://registry.npmmirror.com"},
    };
    return specs;
}

bool AdvancedPanel::is_acceptable_source(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return true;
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// Widgets first, then texts, then values; update_ui_texts already rebuilds the sample list, which
// can store a name, so loading_ has to be set before it runs.
AdvancedPanel::AdvancedPanel(QWidget* parent) : Panel(parent) {
    build_widgets();
    loading_ = true;  // what cannot be stored while the panel is built is told once, afterwards
    update_ui_texts();
    load_settings();
}

// shutdown clears the worker pointer before anything else, so running it here after an explicit
// shutdown does nothing more.
AdvancedPanel::~AdvancedPanel() { shutdown(); }

// Lays out three groups in a scroll area: general options, download sources and troubleshooting.
// Handlers are connected at the end, after every widget exists.
void AdvancedPanel::build_widgets() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("AdvancedScrollArea"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll_);

    auto* content = new QWidget(scroll_);
    auto* layout = new QVBoxLayout(content);

    // General.
    general_group_ = new QGroupBox(content);
    general_group_->setObjectName(QStringLiteral("grp_general"));
    auto* general = new QVBoxLayout(general_group_);

    close_action_label_ = make_heading(general_group_);
    minimize_tray_box_ = make_box(general_group_, "minimize_to_tray");
    close_action_desc_ = make_desc(general_group_, false);
    general->addWidget(close_action_label_);
    general->addWidget(minimize_tray_box_);
    general->addWidget(close_action_desc_);
    general->addSpacing(10);

    check_updates_label_ = make_heading(general_group_);
    check_updates_box_ = make_box(general_group_, "check_updates");
    check_updates_desc_ = make_desc(general_group_, false);
    general->addWidget(check_updates_label_);
    general->addWidget(check_updates_box_);
    general->addWidget(check_updates_desc_);
    general->addSpacing(10);

    windows_patch_label_ = make_heading(general_group_);
    windows_patch_box_ = make_box(general_group_, "windows_a2ui_patch");
    windows_patch_desc_ = make_desc(general_group_, true);
    general->addWidget(windows_patch_label_);
    general->addWidget(windows_patch_box_);
    general->addWidget(windows_patch_desc_);
    general->addSpacing(10);

    auto_start_label_ = make_heading(general_group_);
    auto_start_box_ = make_box(general_group_, "auto_start");
    auto_start_desc_ = make_desc(general_group_, false);
    auto_start_status_ = make_desc(general_group_, false);
    auto_start_status_->setObjectName(QStringLiteral("auto_start_status"));
    general->addWidget(auto_start_label_);
    general->addWidget(auto_start_box_);
    general->addWidget(auto_start_desc_);
    general->addWidget(auto_start_status_);
    general->addSpacing(10);

    startup_label_ = make_heading(general_group_);
    start_minimized_box_ = make_box(general_group_, "start_minimized");
    launch_sample_box_ = make_box(general_group_, "launch_sample_on_startup");
    sample_combo_ = new QComboBox(general_group_);
    sample_combo_->setObjectName(QString::fromLatin1(kSampleKey));
    sample_combo_->setMinimumWidth(160);
    startup_desc_ = make_desc(general_group_, true);
    general->addWidget(startup_label_);
    general->addWidget(start_minimized_box_);
    auto* sample_row = new QHBoxLayout();
    sample_row->addWidget(launch_sample_box_);
    sample_row->addWidget(sample_combo_);
    sample_row->addStretch();
    general->addLayout(sample_row);
    general->addWidget(startup_desc_);
    general->addSpacing(10);
    layout->addWidget(general_group_);

    // Download sources.
    sources_group_ = new QGroupBox(content);
    sources_group_->setObjectName(QStringLiteral("grp_sources"));
    auto* sources = new QVBoxLayout(sources_group_);
    // One row per source spec; each save button is named "btn_save_" followed by the key.
    for (const SourceSpec& spec : source_specs()) {
        SourceRow row{spec};
        row.label = make_heading(sources_group_);
        row.edit = new QLineEdit(sources_group_);
        row.edit->setObjectName(QString::fromLatin1(spec.key));
        row.save = new QPushButton(sources_group_);
        row.save->setObjectName(QStringLiteral("btn_save_") + QString::fromLatin1(spec.key));
        row.desc = make_desc(sources_group_, true);
        sources->addWidget(row.label);
        auto* edit_row = new QHBoxLayout();
        edit_row->addWidget(row.edit, 1);
        edit_row->addWidget(row.save);
        sources->addLayout(edit_row);
        sources->addWidget(row.desc);
        sources->addSpacing(10);
        // The lambda captures the key by value, so each button saves its own row.
        const std::string key = spec.key;
        connect(row.save, &QPushButton::clicked, this, [this, key] { save_source(key); });
        source_rows_.append(row);
    }
    layout->addWidget(sources_group_);

    // Troubleshooting.
    troubleshoot_group_ = new QGroupBox(content);
    troubleshoot_group_->setObjectName(QStringLiteral("grp_troubleshoot"));
    auto* troubleshoot = new QVBoxLayout(troubleshoot_group_);
    troubleshoot_hint_ = new QLabel(troubleshoot_group_);
    widget_style::set_tone(troubleshoot_hint_, widget_style::Tone::Warning);
    troubleshoot_hint_->setWordWrap(true);
    troubleshoot->addWidget(troubleshoot_hint_);
    troubleshoot->addSpacing(5);
    // Rows follow this fixed order; only the dependencies row gets a description below it.
    for (const CleanupWorker::Target target :
         {CleanupWorker::Target::Dependencies, CleanupWorker::Target::Instances, CleanupWorker::Target::Backups}) {
        CleanupRow row{target};
        row.label = new QLabel(troubleshoot_group_);
        row.button = new QPushButton(troubleshoot_group_);
        row.button->setObjectName(QString::fromLatin1(texts_of(target).object_name));
        auto* line = new QHBoxLayout();
        line->addWidget(row.label);
        line->addStretch();
        line->addWidget(row.button);
        troubleshoot->addLayout(line);
        if (target == CleanupWorker::Target::Dependencies) {
            clear_dependencies_desc_ = make_desc(troubleshoot_group_, true);
            troubleshoot->addWidget(clear_dependencies_desc_);
        }
        connect(row.button, &QPushButton::clicked, this, [this, target] { run_cleanup(target); });
        cleanup_rows_.append(row);
    }
    // A busy bar shows no text: the stage beside it says what runs.
    cleanup_row_ = new StageProgress(QStringLiteral("cleanup_progress"), troubleshoot_group_);
    cleanup_row_->set_stage(tr_text("progress_cleanup_running"));
    cleanup_progress_ = cleanup_row_->bar();
    // A range of 0 to 0 makes the bar an indeterminate busy indicator, since the clean-up reports
    // no progress.
    cleanup_progress_->setRange(0, 0);
    troubleshoot->addWidget(cleanup_row_);
    layout->addWidget(troubleshoot_group_);
    layout->addStretch(1);
    scroll_->setWidget(content);

    // Connected before the settings are loaded, so that loading stores what it shows.
    add_bool_setting(minimize_tray_box_, "minimize_to_tray", false);
    add_bool_setting(check_updates_box_, "check_updates", true);
    add_bool_setting(windows_patch_box_, "windows_a2ui_patch", true);
    add_bool_setting(start_minimized_box_, "start_minimized", false);
    connect(auto_start_box_, &QCheckBox::toggled, this, &AdvancedPanel::on_auto_start_toggled);
    connect(launch_sample_box_, &QCheckBox::toggled, this, &AdvancedPanel::on_launch_sample_toggled);
    connect(sample_combo_, &QComboBox::currentIndexChanged, this, &AdvancedPanel::on_sample_changed);
}

// On each toggle the new state is stored. When storing fails, the box goes back to the stored
// value, or to shown_when_absent when nothing is stored. The defaults passed in match those
// load_settings reads with.
void AdvancedPanel::add_bool_setting(QCheckBox* box, const char* key, bool shown_when_absent) {
    connect(box, &QCheckBox::toggled, this, [this, box, key, shown_when_absent](bool checked) {
        // A successful store leaves the box as the user set it.
        if (store(key, checked)) return;
        // Blocked so that the revert does not fire toggled and try to store again.
        const QSignalBlocker block(box);
        box->setChecked(Config::get_bool(key, shown_when_absent));
    });
}

// Returns whether Config accepted the value. A failure warns at once, unless the panel is loading.
// While loading, only the first failure's text is kept, so at most one warning appears afterwards.
bool AdvancedPanel::store(const std::string& key, const json& value) {
    try {
        Config::set_setting(key, value);
        return true;
    } catch (const std::exception& e) {
        const QString text = tr_("msg_save_setting_failed",
                                 {{QStringLiteral("key"), from_std(key)}, {QStringLiteral("error"), QString::fromUtf8(e.what())}});
        if (!loading_) Dialogs::warning(this, tr_("title_warning"), text);
        else if (load_failure_.isEmpty()) load_failure_ = text;
        return false;
    }
}

// ---------------------------------------------------------------- texts and settings

void AdvancedPanel::update_ui_texts() {
    general_group_->setTitle(tr_("grp_general"));
    sources_group_->setTitle(tr_("grp_sources"));
    troubleshoot_group_->setTitle(tr_("grp_troubleshoot"));
    close_action_label_->setText(tr_("lbl_close_action"));
    minimize_tray_box_->setText(tr_("opt_minimize_tray"));
    close_action_desc_->setText(tr_("desc_close_action"));
    check_updates_label_->setText(tr_("lbl_check_updates"));
    check_updates_box_->setText(tr_("opt_enabled"));
    check_updates_desc_->setText(tr_("desc_check_updates"));
    windows_patch_label_->setText(tr_("lbl_windows_patch"));
    windows_patch_box_->setText(tr_("opt_enabled"));
    windows_patch_desc_->setText(tr_("desc_windows_patch"));
    auto_start_label_->setText(tr_("lbl_auto_start"));
    auto_start_box_->setText(tr_("opt_enabled"));
    auto_start_desc_->setText(tr_("desc_auto_start"));
    startup_label_->setText(tr_("lbl_startup_behavior"));
    start_minimized_box_->setText(tr_("opt_start_minimized"));
    launch_sample_box_->setText(tr_("opt_launch_sample_on_startup"));
    startup_desc_->setText(tr_("desc_startup_behavior"));
    refresh_auto_start_status();
    rebuild_sample_list(stored_sample_name());
    update_sample_enabled();

    for (const SourceRow& row : std::as_const(source_rows_)) {
        row.label->setText(tr_(QString::fromLatin1(row.spec.label_key)));
        row.desc->setText(tr_(QString::fromLatin1(row.spec.desc_key)));
        row.save->setText(tr_("btn_save"));
    }
    troubleshoot_hint_->setText(tr_("lbl_troubleshoot_hint"));
    for (const CleanupRow& row : std::as_const(cleanup_rows_)) {
        row.label->setText(tr_(QString::fromLatin1(texts_of(row.target).label)));
        row.button->setText(tr_("btn_execute"));
    }
    clear_dependencies_desc_->setText(tr_("desc_clear_dependencies"));
    cleanup_row_->update_ui_texts();
}

// Puts the stored values into the controls. Toggled handlers are already connected, so each box
// that changes state stores what it now shows. The auto-start and sample boxes are blocked so that
// loading neither changes the system's auto-start entry nor stores what was just read.
void AdvancedPanel::load_settings() {
    loading_ = true;

    // Boxes start unchecked: each one checked here stores true under its setting.
    minimize_tray_box_->setChecked(Config::get_bool("minimize_to_tray", false));
    check_updates_box_->setChecked(Config::get_bool("check_updates", true));
    windows_patch_box_->setChecked(Config::get_bool("windows_a2ui_patch", true));
    start_minimized_box_->setChecked(Config::get_bool("start_minimized", false));

    // The system's own record wins over the stored state.
    bool auto_start = Config::get_bool("auto_start", false);
    // The system's state is read only where auto-start is supported and stored so that both agree;
    // an unsupported platform keeps the stored value.
    if (AutoStartManager::is_supported()) {
        try {
            auto_start = AutoStartManager::is_enabled();
            store("auto_start", auto_start);
        } catch (const std::exception&) {
            // Unreadable: the stored state stays.
        }
    }
    {
        // Without the blocker, setting the box would call on_auto_start_toggled and write the
        // system entry.
        const QSignalBlocker block(auto_start_box_);
        auto_start_box_->setChecked(auto_start);
    }

    rebuild_sample_list(stored_sample_name());
    {
        const QSignalBlocker block(launch_sample_box_);
        launch_sample_box_->setChecked(Config::get_bool("launch_sample_on_startup", false));
    }

    // A source field shows the stored address, or the public one until the user saves.
    for (const SourceRow& row : std::as_const(source_rows_)) {
        // A value that is absent or not a string shows the prefilled address. setText stores
        // nothing; only the save button does.
        const json stored = Config::get_setting(row.spec.key);
        row.edit->setText(stored.is_string() ? from_std(stored.get<std::string>()) : QString::fromLatin1(row.spec.prefilled));
    }

    // Runs after both the box and the list are set, since it reads both.
    update_sample_enabled();
    refresh_auto_start_status();
    loading_ = false;
    // The text is copied into the lambda before clearing. A zero-delay timer runs it on a later
    // turn of the event loop, and it is tied to this panel so it does not run once the panel is
    // gone.
    if (!load_failure_.isEmpty()) {
        // Shown once the window is up, not in the middle of building it.
        QTimer::singleShot(0, this, [this, text = load_failure_] { Dialogs::warning(this, tr_("title_warning"), text); });
        load_failure_.clear();
    }
}

// The stored sample name, or "vintrell" when no name is stored.
QString AdvancedPanel::stored_sample_name() const { return Config::get_string(kSampleKey, kDefaultSample); }

// Re-reads the instance directories, keeping the stored choice when it still exists.
void AdvancedPanel::refresh_startup_samples() {
    rebuild_sample_list(stored_sample_name());
    update_sample_enabled();
}

// Refills the combo from the instance directories and selects wanted_name, or the stored name when
// wanted_name is blank. When neither is listed, the first name is selected and stored. With no
// instances, a placeholder is shown and an empty name is stored.
void AdvancedPanel::rebuild_sample_list(const QString& wanted_name) {
    QStringList names = instance_directory_names();
    // Case-insensitive and stable: "beta", "Alpha" becomes "Alpha", "beta", and names that differ
    // only in case keep their directory order.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });

    // Blocked so that clearing and filling do not reach on_sample_changed and store each passing
    // index.
    const QSignalBlocker block(sample_combo_);
    sample_combo_->clear();
    for (const QString& name : names) sample_combo_->addItem(name, name);
    // The placeholder carries empty data, which update_sample_enabled treats as nothing to launch.
    if (names.isEmpty()) sample_combo_->addItem(tr_("opt_no_samples"), QString());

    QString wanted = wanted_name.trimmed();
    if (wanted.isEmpty()) wanted = stored_sample_name().trimmed();
    const int index = sample_combo_->findData(wanted);
    if (index >= 0) {
        sample_combo_->setCurrentIndex(index);
    } else if (!names.isEmpty()) {
        sample_combo_->setCurrentIndex(0);
        store(kSampleKey, to_std(names.first()));
    } else {
        store(kSampleKey, "");
    }
}

// The combo is enabled only while the box is checked and a real instance is selected, so it stays
// disabled on the placeholder.
void AdvancedPanel::update_sample_enabled() {
    sample_combo_->setEnabled(launch_sample_box_->isChecked() && sample_combo_->count() > 0 &&
                              !sample_combo_->currentData().toString().isEmpty());
}

// Stores the new choice; if storing fails, the combo goes back to the stored name when that name
// is still listed.
void AdvancedPanel::on_sample_changed() {
    if (store(kSampleKey, to_std(sample_combo_->currentData().toString()))) return;
    const QSignalBlocker block(sample_combo_);
    const int stored = sample_combo_->findData(stored_sample_name().trimmed());
    if (stored >= 0) sample_combo_->setCurrentIndex(stored);
    update_sample_enabled();
}

// Reverts the box when storing fails; the combo's enabled state follows the box either way.
void AdvancedPanel::on_launch_sample_toggled() {
    if (!store("launch_sample_on_startup", launch_sample_box_->isChecked())) {
        const QSignalBlocker block(launch_sample_box_);
        launch_sample_box_->setChecked(Config::get_bool("launch_sample_on_startup", false));
    }
    update_sample_enabled();
}

// The system entry is changed first and the setting stored only afterwards. A failure leaves the
// system unchanged, so the box is put back without firing its handler, the status is redone and
// the error is shown.
void AdvancedPanel::on_auto_start_toggled(bool enabled) {
    try {
        AutoStartManager::set_enabled(enabled);
    } catch (const std::exception& e) {
        {
            const QSignalBlocker block(auto_start_box_);
            auto_start_box_->setChecked(!enabled);
        }
        refresh_auto_start_status();
        Dialogs::critical(this, tr_("title_error"),
                          tr_("msg_auto_start_failed", {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
        return;
    }
    // The box shows the system's state, which did change, even when storing it fails.
    store("auto_start", enabled);
    refresh_auto_start_status();
}

// Shows unknown when auto-start is unsupported or when the system cannot be queried.
void AdvancedPanel::refresh_auto_start_status() {
    QString key = QStringLiteral("auto_start_status_unknown");
    if (AutoStartManager::is_supported()) {
        try {
            key = AutoStartManager::is_enabled() ? QStringLiteral("auto_start_status_enabled")
                                                 : QStringLiteral("auto_start_status_disabled");
        } catch (const std::exception&) {
        }
    }
    auto_start_status_->setText(tr_(key));
}

// Linear search by key; null for a key no row has, which makes save_source return quietly.
QLineEdit* AdvancedPanel::source_edit(const std::string& key) const {
    for (const SourceRow& row : source_rows_)
        if (key == row.spec.key) return row.edit;
    return nullptr;
}

QPushButton* AdvancedPanel::source_save_button(const std::string& key) const {
    for (const SourceRow& row : source_rows_)
        if (key == row.spec.key) return row.save;
    return nullptr;
}

// Checks the typed address, stores it under its key and confirms; an invalid address is reported
// with its trimmed text and nothing is stored.
void AdvancedPanel::save_source(const std::string& key) {
    QLineEdit* edit = source_edit(key);
    if (edit == nullptr) return;
    const QString text = edit->text();  // stored as typed: the readers trim
    const QString key_text = from_std(key);
    if (!is_acceptable_source(text)) {
        Dialogs::warning(this, tr_("title_warning"),
                         tr_("msg_invalid_source_url", {{QStringLiteral("key"), key_text}, {QStringLiteral("value"), text.trimmed()}}));
        return;
    }
    // A failed store keeps the typed text in the field, ready for another try.
    if (!store(key, to_std(text))) return;
    Dialogs::information(this, tr_("title_success"), tr_("msg_saved_setting", {{QStringLiteral("key"), key_text}}));
}

// ---------------------------------------------------------------- clean-ups

QPushButton* AdvancedPanel::cleanup_button(CleanupWorker::Target target) const {
    // Null for a target that has no row.
    for (const CleanupRow& row : cleanup_rows_)
        if (row.target == target) return row.button;
    return nullptr;
}

// Only one clean-up runs at a time, and a click while one runs does nothing. Signals are connected
// before start so that no result is missed, and the worker is parented to the panel.
void AdvancedPanel::run_cleanup(CleanupWorker::Target target) {
    if (cleanup_worker_ != nullptr) return;
    if (!Dialogs::question(this, tr_("title_confirm"), tr_(QString::fromLatin1(texts_of(target).question)))) return;

    auto* worker = new CleanupWorker(target, this);
    cleanup_worker_ = worker;
    connect(worker, &CleanupWorker::cleanup_done, this, &AdvancedPanel::on_cleanup_done);
    connect(worker, &CleanupWorker::cleanup_failed, this, &AdvancedPanel::on_cleanup_failed);
    set_busy(true);
    worker->start();
}

// The target is read before end_cleanup clears the pointer; Backups is used when no worker is
// held.
void AdvancedPanel::on_cleanup_done(const QStringList& leftovers, int leftover_count) {
    const CleanupWorker::Target target = cleanup_worker_ != nullptr ? cleanup_worker_->target() : CleanupWorker::Target::Backups;
    end_cleanup();
    if (leftover_count == 0) {
        Dialogs::information(this, tr_("title_success"), tr_(QString::fromLatin1(texts_of(target).success)));
        return;
    }
    // Files another program holds open stay: say which, as the instance deletion does.
    const QString dir = CleanupWorker::directory_of(target);
    QString paths = leftovers.join(QLatin1Char('\n'));
    // The list may be shorter than the count. With 12 leftovers and 10 listed paths, the message
    // shows ten lines followed by an ellipsis.
    if (leftover_count > leftovers.size()) paths += QStringLiteral("\n\u2026");
    const QString text = tr_("msg_clear_leftovers", {{QStringLiteral("path"), QDir::toNativeSeparators(dir)},
                                                     {QStringLiteral("count"), leftover_count},
                                                     {QStringLiteral("paths"), paths}});
    if (Dialogs::warning_with_action(this, tr_("title_warning"), text, tr_("btn_open_folder")))
        DesktopServices::open_path_or_show(this, dir);
}

void AdvancedPanel::on_cleanup_failed(const QString& message) {
    end_cleanup();
    Dialogs::critical(this, tr_("title_error"), tr_("msg_operation_failed", {{QStringLiteral("error"), message}}));
}

// The pointer is cleared and the worker disconnected first, so no late signal reaches these slots.
// It is deleted on a later turn of the event loop rather than inside the slot it signalled.
// Buttons come back even when no worker was held.
void AdvancedPanel::end_cleanup() {
    if (CleanupWorker* worker = cleanup_worker_.data()) {
        cleanup_worker_ = nullptr;
        worker->disconnect(this);
        worker->wait_for_end();  // it has sent its last signal and returns at once
        worker->deleteLater();
    }
    set_busy(false);
}

// findChildren reaches every push button of the panel, the source save buttons included, so
// nothing can be saved or started while a clean-up runs.
void AdvancedPanel::set_busy(bool busy) {
    for (QPushButton* button : findChildren<QPushButton*>()) button->setEnabled(!busy);
    cleanup_row_->set_shown(busy);
}

// Clears the pointer first, so later calls return at once. A worker that ends within
// SHUTDOWN_WAIT_MS is deleted here.
void AdvancedPanel::shutdown() {
    CleanupWorker* worker = cleanup_worker_.data();
    cleanup_worker_ = nullptr;
    if (worker == nullptr) return;
    worker->disconnect(this);
    if (worker->wait_for_end(SHUTDOWN_WAIT_MS)) {
        delete worker;
        return;
    }
    // Still removing files: leave the thread to end with the process.
    worker->setParent(nullptr);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
}

}  // namespace vintrell
