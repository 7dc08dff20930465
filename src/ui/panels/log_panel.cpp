#include "ui/panels/log_panel.h"

#include "core/instances/instance_name.h"
#include "core/platform/log_tail.h"
#include "core/settings/config.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace vintrell {

const QList<int> LogPanel::LINE_WINDOWS = {100, 1000, 10000};

namespace {

// Highlights beyond this many matches cost more than they help; the count still says all.
constexpr int kMaxHighlights = 5000;

// The lines of a text (each with its line end) that contain the needle, case-blind.
QString filter_lines(const QString& text, const QString& needle) {
    QString out;
    const QStringView view(text);
    qsizetype begin = 0;
    while (begin < view.size()) {
        qsizetype end = view.indexOf(u'\n', begin);
        end = end < 0 ? view.size() : end + 1;
        const QStringView line = view.sliced(begin, end - begin);
        if (line.contains(needle, Qt::CaseInsensitive)) out += line;
        begin = end;
    }
    return out;
}

// Where `next` continues `shown`: the offset of the first line of `shown` that `next` still
// holds, when the rest of `shown` from there is where `next` begins (the log grew and its
// oldest lines left the window). -1 when `next` does not continue `shown`.
qsizetype continuation_offset(const QString& shown, const QString& next) {
    if (shown.isEmpty()) return -1;
    const QStringView old_text(shown);
    // Compare the end of the kept part first: lines that begin alike fail there quickly.
    constexpr qsizetype kProbe = 256;
    for (qsizetype start = 0; start < old_text.size();) {
        const QStringView kept = old_text.sliced(start);
        if (kept.size() <= next.size()) {
            const qsizetype probe = std::min(kProbe, kept.size());
            if (QStringView(next).sliced(kept.size() - probe, probe) == kept.sliced(kept.size() - probe) &&
                QStringView(next).startsWith(kept))
                return start;
        }
        const qsizetype line_end = old_text.indexOf(u'\n', start);
        if (line_end < 0) break;
        start = line_end + 1;
    }
    return -1;
}

QTextEdit::ExtraSelection highlight(QTextDocument* doc, qsizetype at, qsizetype length, const QColor& color) {
    QTextEdit::ExtraSelection selection;
    selection.cursor = QTextCursor(doc);
    selection.cursor.setPosition(static_cast<int>(at));
    selection.cursor.setPosition(static_cast<int>(at + length), QTextCursor::KeepAnchor);
    selection.format.setBackground(color);
    selection.format.setForeground(Qt::black);
    return selection;
}

// A small flat button of the find bar.
QPushButton* make_find_button(QWidget* parent, const QString& object_name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

LogPanel::LogPanel(QWidget* parent) : Panel(parent) {
    build_widgets();

    log_watcher_ = new QFileSystemWatcher(this);
    connect(log_watcher_, &QFileSystemWatcher::fileChanged, this, &LogPanel::on_log_file_changed);

    // A chatty gateway reports changes many times a second: the first report of a burst
    // starts this timer, the others wait for it, and one reload serves them all.
    reload_timer_ = new QTimer(this);
    reload_timer_->setSingleShot(true);
    reload_timer_->setInterval(RELOAD_DELAY_MS);
    connect(reload_timer_, &QTimer::timeout, this, &LogPanel::reload_after_change);

    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(REFRESH_INTERVAL_MS);
    connect(refresh_timer_, &QTimer::timeout, this, &LogPanel::refresh_instances);
    refresh_timer_->start();

    refresh_instances();
}

LogPanel::~LogPanel() { shutdown(); }

void LogPanel::build_widgets() {
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout();
    instance_label_ = new QLabel(this);
    instance_label_->setObjectName(QStringLiteral("instance_label"));
    top->addWidget(instance_label_);
    instance_combo_ = new QComboBox(this);
    instance_combo_->setObjectName(QStringLiteral("instance_combo"));
    instance_combo_->setMinimumContentsLength(16);
    instance_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(instance_combo_, &QComboBox::currentIndexChanged, this, [this] { on_instance_changed(); });
    top->addWidget(instance_combo_, 1);
    top->addSpacing(12);
    filter_edit_ = new QLineEdit(this);
    filter_edit_->setObjectName(QStringLiteral("log_filter"));
    filter_edit_->setClearButtonEnabled(true);
    connect(filter_edit_, &QLineEdit::textChanged, this, [this] {
        if (!showing_message_) render(true);
    });
    top->addWidget(filter_edit_, 1);
    lines_combo_ = new QComboBox(this);
    lines_combo_->setObjectName(QStringLiteral("log_lines_combo"));
    connect(lines_combo_, &QComboBox::activated, this, &LogPanel::on_lines_choice);
    top->addWidget(lines_combo_);
    layout->addLayout(top);

    log_display_ = new QPlainTextEdit(this);
    log_display_->setObjectName(QStringLiteral("log_display"));
    log_display_->setReadOnly(true);
    log_display_->setUndoRedoEnabled(false);
    log_display_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QScrollBar* bar = log_display_->verticalScrollBar();
    // Whether the view follows the newest line: the user's scrolling decides, and a change
    // of the scroll range (new text laid out, a resize) keeps a following view at its end.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!updating_display_) following_ = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!updating_display_ && following_) bar->setValue(maximum);
    });
    layout->addWidget(log_display_, 1);

    find_bar_ = new QWidget(this);
    find_bar_->setObjectName(QStringLiteral("log_find_bar"));
    auto* find_layout = new QHBoxLayout(find_bar_);
    find_layout->setContentsMargins(0, 0, 0, 0);
    find_edit_ = new QLineEdit(find_bar_);
    find_edit_->setObjectName(QStringLiteral("log_find_edit"));
    connect(find_edit_, &QLineEdit::textChanged, this, [this] {
        update_find_matches();
        // Typing goes to the first match from the top of the view on.
        const qsizetype top = log_display_->cursorForPosition(QPoint(0, 0)).position();
        int index = 0;
        while (index < matches_.size() && matches_[index] < top) ++index;
        if (!matches_.isEmpty()) select_match(index < matches_.size() ? index : 0);
    });
    connect(find_edit_, &QLineEdit::returnPressed, this, &LogPanel::find_next);
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_Return), QKeySequence(Qt::SHIFT | Qt::Key_Enter)}) {
        auto* previous = new QShortcut(keys, find_edit_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(previous, &QShortcut::activated, this, &LogPanel::find_previous);
    }
    find_layout->addWidget(find_edit_, 1);
    find_status_ = new QLabel(find_bar_);
    find_status_->setObjectName(QStringLiteral("log_find_status"));
    find_layout->addWidget(find_status_);
    find_previous_button_ = make_find_button(find_bar_, QStringLiteral("btn_find_previous"), QStringLiteral("\u25B2"));
    find_next_button_ = make_find_button(find_bar_, QStringLiteral("btn_find_next"), QStringLiteral("\u25BC"));
    find_close_button_ = make_find_button(find_bar_, QStringLiteral("btn_find_close"), QStringLiteral("\u2715"));
    connect(find_previous_button_, &QPushButton::clicked, this, &LogPanel::find_previous);
    connect(find_next_button_, &QPushButton::clicked, this, &LogPanel::find_next);
    connect(find_close_button_, &QPushButton::clicked, this, &LogPanel::hide_find_bar);
    find_layout->addWidget(find_previous_button_);
    find_layout->addWidget(find_next_button_);
    find_layout->addWidget(find_close_button_);
    find_bar_->hide();
    layout->addWidget(find_bar_);

    auto* buttons = new QHBoxLayout();
    btn_open_ = new QPushButton(this);
    btn_open_->setObjectName(QStringLiteral("btn_open"));
    btn_clear_ = new QPushButton(this);
    btn_clear_->setObjectName(QStringLiteral("btn_clear"));
    btn_find_ = new QPushButton(this);
    btn_find_->setObjectName(QStringLiteral("btn_find"));
    btn_find_->setFlat(true);
    connect(btn_open_, &QPushButton::clicked, this, &LogPanel::open_log_file);
    connect(btn_clear_, &QPushButton::clicked, this, &LogPanel::clear_logs);
    connect(btn_find_, &QPushButton::clicked, this, &LogPanel::show_find_bar);
    buttons->addWidget(btn_open_);
    buttons->addWidget(btn_clear_);
    buttons->addStretch();
    buttons->addWidget(btn_find_);
    layout->addLayout(buttons);

    auto* find_shortcut = new QShortcut(QKeySequence::Find, this);
    connect(find_shortcut, &QShortcut::activated, this, &LogPanel::show_find_bar);
    escape_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    escape_shortcut_->setEnabled(false);
    connect(escape_shortcut_, &QShortcut::activated, this, &LogPanel::hide_find_bar);

    set_texts();
}

void LogPanel::set_texts() {
    instance_label_->setText(tr_("lbl_select_instance"));
    filter_edit_->setPlaceholderText(tr_("lbl_log_filter"));
    find_edit_->setPlaceholderText(tr_("lbl_log_find"));
    find_previous_button_->setToolTip(tr_("btn_find_previous"));
    find_next_button_->setToolTip(tr_("btn_find_next"));
    find_close_button_->setToolTip(tr_("btn_find_close"));
    btn_open_->setText(tr_("btn_open_logs"));
    btn_clear_->setText(tr_("btn_clear_logs"));
    btn_find_->setText(tr_("btn_log_find"));
    btn_find_->setToolTip(QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText));

    const QSignalBlocker blocker(lines_combo_);
    lines_combo_->clear();
    const QLocale grouping(QLocale::English);
    for (const int lines : LINE_WINDOWS)
        lines_combo_->addItem(tr_("opt_log_lines", {{QStringLiteral("count"), grouping.toString(lines)}}), lines);
    lines_combo_->setCurrentIndex(static_cast<int>(LINE_WINDOWS.indexOf(line_window())));
    update_find_status();
}

void LogPanel::update_ui_texts() {
    set_texts();
    // A message in place of the log is shown again in the new language.
    if (showing_message_ && !current_instance().isEmpty()) load_log();
}

void LogPanel::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    if (refresh_timer_->isActive()) refresh_timer_->stop();
    reload_timer_->stop();
    if (!watched_log_file_.isEmpty() && log_watcher_->files().contains(watched_log_file_))
        log_watcher_->removePath(watched_log_file_);
    watched_log_file_.clear();
}

int LogPanel::line_window() {
    const json stored = Config::get_setting(LINES_SETTING, LINE_WINDOWS.first());
    if (stored.is_number_integer()) {
        const auto lines = stored.get<std::int64_t>();
        for (const int window : LINE_WINDOWS)
            if (window == lines) return window;
    }
    return LINE_WINDOWS.first();
}

void LogPanel::on_lines_choice(int index) {
    if (index < 0 || index >= LINE_WINDOWS.size()) return;
    Config::set_setting(LINES_SETTING, LINE_WINDOWS[index]);
    load_log();
}

// ---------------------------------------------------------------- instances

QString LogPanel::current_instance() const { return instance_combo_->currentText(); }

QString LogPanel::current_log_file() const {
    const QString name = current_instance();
    return name.isEmpty() ? QString() : Config::get_log_file(name);
}

void LogPanel::refresh_instances() { rebuild_list(current_instance()); }

void LogPanel::select_instance(const QString& name) {
    if (shut_down_ || !is_valid_instance_name(name)) return;
    pinned_instance_ = name;
    rebuild_list(name);
}

void LogPanel::rebuild_list(const QString& wanted) {
    if (shut_down_) return;
    QStringList names = instance_directory_names();  // in the order of the directory listing
    if (!pinned_instance_.isEmpty() && !names.contains(pinned_instance_)) names << pinned_instance_;

    {
        const QSignalBlocker blocker(instance_combo_);
        QStringList shown;
        for (int i = 0; i < instance_combo_->count(); ++i) shown << instance_combo_->itemText(i);
        // An unchanged list stays as it is, so that an open drop-down is not disturbed.
        if (names != shown) {
            instance_combo_->clear();
            instance_combo_->addItems(names);
        }
        int index = wanted.isEmpty() ? -1 : static_cast<int>(names.indexOf(wanted));
        if (index < 0 && !names.isEmpty()) index = 0;
        instance_combo_->setCurrentIndex(index);
    }
    // Every rebuild shows the log afresh and sets the watch again.
    on_instance_changed();
}

void LogPanel::on_instance_changed() {
    if (shut_down_) return;
    if (current_instance() != pinned_instance_) pinned_instance_.clear();
    _update_log_watch_target();
    load_log();
}

// ---------------------------------------------------------------- watching

void LogPanel::_update_log_watch_target() {
    // The watcher holds at most the current log file, and only while that file exists.
    // A path it holds already stays, so that no change report is lost in between.
    const QString path = current_log_file();
    const QString wanted = !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
    const bool held = !watched_log_file_.isEmpty() && log_watcher_->files().contains(watched_log_file_);
    if (held && watched_log_file_ == wanted) return;
    if (held) log_watcher_->removePath(watched_log_file_);
    watched_log_file_.clear();
    if (!wanted.isEmpty() && log_watcher_->addPath(wanted)) watched_log_file_ = wanted;
}

void LogPanel::on_log_file_changed(const QString&) {
    if (shut_down_) return;
    if (!reload_timer_->isActive()) reload_timer_->start();
}

void LogPanel::reload_after_change() {
    if (shut_down_) return;
    // The watcher drops a file that was removed or replaced; it gets the path anew.
    _update_log_watch_target();
    load_log();
}

// ---------------------------------------------------------------- loading and showing

void LogPanel::load_log() {
    if (shut_down_) return;
    ++reload_count_;
    const QString name = current_instance();
    const bool other_log = name != loaded_instance_;
    loaded_instance_ = name;
    if (name.isEmpty()) {
        tail_text_.clear();
        showing_message_ = false;
        set_display_text(QString(), true);
        return;
    }
    const QString path = Config::get_log_file(name);
    if (!QFileInfo::exists(path)) {
        show_message(tr_("msg_no_logs_found"));
        _update_log_watch_target();
        return;
    }
    try {
        // The text before last lends its memory to this read (see set_display_text).
        log_tail::Tail tail = log_tail::read_tail(path, line_window(), std::exchange(spare_text_, QString()));
        spare_text_ = std::exchange(tail_text_, std::move(tail.text));
    } catch (const std::exception& e) {
        show_message(tr_("msg_log_read_error", {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
        return;
    }
    const bool to_end = other_log || showing_message_;
    showing_message_ = false;
    render(to_end);
}

void LogPanel::show_message(const QString& text) {
    tail_text_.clear();
    showing_message_ = true;
    set_display_text(text, true);
}

void LogPanel::render(bool to_end) {
    const QString needle = filter_edit_->text();
    set_display_text(needle.isEmpty() ? tail_text_ : filter_lines(tail_text_, needle), to_end);
}

void LogPanel::set_display_text(const QString& text, bool to_end) {
    QScrollBar* bar = log_display_->verticalScrollBar();
    const bool follow = to_end || following_;
    if (text != shown_text_) {
        QTextDocument* doc = log_display_->document();
        // The user's place: the block at the top of the view, and the line within it.
        const int old_value = bar->value();
        const QTextBlock top = doc->findBlockByLineNumber(old_value);
        const qsizetype anchor = top.isValid() ? top.position() : 0;
        const int line_in_block = top.isValid() ? old_value - top.firstLineNumber() : 0;
        // Where that block is in the new text: -1 when it is not known, -2 when it left the window.
        qsizetype new_anchor = -1;

        updating_display_ = true;
        const qsizetype dropped = continuation_offset(shown_text_, text);
        if (dropped >= 0) {
            // The log grew: drop the lines that left the window and append the new text,
            // which leaves the rest of the view (and a selection in it) untouched.
            QTextCursor cursor(doc);
            cursor.beginEditBlock();
            if (dropped > 0) {
                cursor.setPosition(static_cast<int>(dropped), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            }
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(text.sliced(shown_text_.size() - dropped));
            cursor.endEditBlock();
            new_anchor = anchor >= dropped ? anchor - dropped : -2;
        } else {
            log_display_->setPlainText(text);
            // A larger window shows more lines above the same ones.
            if (!shown_text_.isEmpty() && text.endsWith(shown_text_)) new_anchor = anchor + text.size() - shown_text_.size();
        }
        shown_text_ = text;
        if (!follow) {
            int value = old_value;  // unrelated text: the same distance from the top
            if (new_anchor == -2) value = 0;
            else if (new_anchor >= 0) value = doc->findBlock(static_cast<int>(new_anchor)).firstLineNumber() + line_in_block;
            bar->setValue(value);
        }
        updating_display_ = false;
        update_find_matches();
    } else {
        // The equal text read last is taken over too, so that the one before is left to
        // spare_text_ alone and its memory can serve the next read.
        shown_text_ = text;
    }
    if (follow) bar->setValue(bar->maximum());
    following_ = bar->value() >= bar->maximum();
}

// ---------------------------------------------------------------- clear and open

void LogPanel::clear_logs() {
    const QString path = current_log_file();
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path)) {
        // Truncation in place: a gateway writing in append mode goes on at the new end.
        QFile file(path);
        if (!file.resize(0)) {
            Dialogs::warning(this, tr_("title_warning"),
                             tr_("msg_log_clear_error", {{QStringLiteral("error"), file.errorString()}}));
        }
    }
    load_log();
}

void LogPanel::open_log_file() {
    const QString path = current_log_file();
    if (path.isEmpty()) return;
    if (!QFileInfo::exists(path)) {
        show_message(tr_("msg_no_logs_found"));
        return;
    }
    // The desktop's default application for the file; when nothing opens it, the path is
    // shown so that the user can open it by hand.
    DesktopServices::open_path_or_show(this, QFileInfo(path).absoluteFilePath());
}

// ---------------------------------------------------------------- find

void LogPanel::show_find_bar() {
    if (shut_down_) return;
    find_bar_->show();
    escape_shortcut_->setEnabled(true);
    find_edit_->setFocus(Qt::ShortcutFocusReason);
    find_edit_->selectAll();
    update_find_matches();
}

void LogPanel::hide_find_bar() {
    find_bar_->hide();
    escape_shortcut_->setEnabled(false);
    update_find_matches();
    log_display_->setFocus(Qt::OtherFocusReason);
}

void LogPanel::find_next() {
    if (matches_.isEmpty()) return;
    select_match(current_match_ < 0 ? 0 : (current_match_ + 1) % static_cast<int>(matches_.size()));
}

void LogPanel::find_previous() {
    if (matches_.isEmpty()) return;
    const int count = static_cast<int>(matches_.size());
    select_match(current_match_ <= 0 ? count - 1 : current_match_ - 1);
}

void LogPanel::select_match(int index) {
    if (index < 0 || index >= matches_.size()) return;
    current_match_ = index;
    QTextCursor cursor(log_display_->document());
    cursor.setPosition(static_cast<int>(matches_[index]));
    cursor.setPosition(static_cast<int>(matches_[index] + find_edit_->text().size()), QTextCursor::KeepAnchor);
    log_display_->setTextCursor(cursor);
    log_display_->centerCursor();
    apply_highlights();
}

void LogPanel::update_find_matches() {
    matches_.clear();
    current_match_ = -1;
    const QString needle = find_edit_->text();
    if (!find_bar_->isHidden() && !needle.isEmpty() && !showing_message_) {
        for (qsizetype at = shown_text_.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
             at = shown_text_.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
            matches_ << at;
        // The match selected last stays the current one while the text around it changes.
        const QTextCursor cursor = log_display_->textCursor();
        if (cursor.hasSelection()) current_match_ = static_cast<int>(matches_.indexOf(cursor.selectionStart()));
    }
    apply_highlights();
}

void LogPanel::apply_highlights() {
    QList<QTextEdit::ExtraSelection> selections;
    QTextDocument* doc = log_display_->document();
    const qsizetype length = find_edit_->text().size();
    const qsizetype shown = std::min<qsizetype>(matches_.size(), kMaxHighlights);
    selections.reserve(shown + 1);
    for (qsizetype i = 0; i < shown; ++i)
        if (i != current_match_) selections << highlight(doc, matches_[i], length, QColor(255, 213, 79));
    if (current_match_ >= 0) selections << highlight(doc, matches_[current_match_], length, QColor(255, 138, 0));
    log_display_->setExtraSelections(selections);
    update_find_status();
}

void LogPanel::update_find_status() {
    if (find_edit_->text().isEmpty()) find_status_->clear();
    else if (matches_.isEmpty()) find_status_->setText(tr_("msg_log_find_none"));
    else if (current_match_ < 0)
        find_status_->setText(tr_("msg_log_find_total", {{QStringLiteral("total"), matches_.size()}}));
    else
        find_status_->setText(tr_("msg_log_find_count", {{QStringLiteral("current"), current_match_ + 1},
                                                         {QStringLiteral("total"), matches_.size()}}));
}

}  // namespace vintrell
