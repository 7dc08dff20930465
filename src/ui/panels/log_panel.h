#pragma once

#include "ui/panel.h"

#include <QList>
#include <QString>

class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QTimer;

namespace vintrell {

// Shows the end of one instance's log file and follows it while it grows: the instance
// list is rebuilt every 5 s, the selected log file is watched, and change reports that come
// in bursts are folded into one reload per RELOAD_DELAY_MS. Only the end of the file is read,
// however large it is. While the user reads further up, reloads keep the view where it is;
// at the end, the view follows new lines. A line filter and a find bar (Ctrl+F) work on the
// lines shown.
class LogPanel : public Panel {
    Q_OBJECT

public:
    explicit LogPanel(QWidget* parent = nullptr);
    ~LogPanel() override;

    void update_ui_texts() override;
    void shutdown() override;

    static constexpr int REFRESH_INTERVAL_MS = 5000;
    static constexpr int RELOAD_DELAY_MS = 100;
    // The line windows the user can choose from; the first is the default.
    static const QList<int> LINE_WINDOWS;
    // Settings key of the chosen window.
    static constexpr const char* LINES_SETTING = "log_view_lines";

    // The window in effect: the stored choice when it is one of LINE_WINDOWS, else the default.
    static int line_window();

    // Widgets and state, for the main window and tests.
    QComboBox* instance_combo() const { return instance_combo_; }
    QComboBox* lines_combo() const { return lines_combo_; }
    QLineEdit* filter_edit() const { return filter_edit_; }
    QPlainTextEdit* log_display() const { return log_display_; }
    QPushButton* open_button() const { return btn_open_; }
    QPushButton* clear_button() const { return btn_clear_; }
    QWidget* find_bar() const { return find_bar_; }
    QLineEdit* find_edit() const { return find_edit_; }
    QLabel* find_status() const { return find_status_; }
    QTimer* refresh_timer() const { return refresh_timer_; }
    QTimer* reload_timer() const { return reload_timer_; }
    QFileSystemWatcher* log_watcher() const { return log_watcher_; }
    QString watched_log_file() const { return watched_log_file_; }
    // Reloads done since construction (every reload reads the file once).
    int reload_count() const { return reload_count_; }
    // Number of matches of the find text, and the 0-based index of the current one (-1: none).
    int find_match_count() const { return static_cast<int>(matches_.size()); }
    int current_match() const { return current_match_; }

public Q_SLOTS:
    void refresh_instances();
    void on_instance_changed();
    void on_log_file_changed(const QString& path);
    void load_log();
    void clear_logs();
    void open_log_file();
    // Makes the named instance's log the one shown. An instance whose directory is gone
    // (a creation that failed and was removed) keeps an entry as long as it is selected.
    void select_instance(const QString& name);

    void show_find_bar();
    void hide_find_bar();
    void find_next();
    void find_previous();

private:
    void build_widgets();
    void set_texts();
    void rebuild_list(const QString& wanted);
    void _update_log_watch_target();
    void reload_after_change();
    QString current_instance() const;
    QString current_log_file() const;

    // Shows a message in place of the log.
    void show_message(const QString& text);
    // Shows the lines read last through the filter; `to_end` scrolls to the newest line.
    void render(bool to_end);
    // Replaces the shown text, editing only what changed when the new text continues the
    // old one, and keeps the user's place unless the view was at its end.
    void set_display_text(const QString& text, bool to_end);

    void update_find_matches();
    void select_match(int index);
    void apply_highlights();
    void update_find_status();
    void on_lines_choice(int index);

    QLabel* instance_label_ = nullptr;
    QComboBox* instance_combo_ = nullptr;
    QComboBox* lines_combo_ = nullptr;
    QLineEdit* filter_edit_ = nullptr;
    QPlainTextEdit* log_display_ = nullptr;
    QWidget* find_bar_ = nullptr;
    QLineEdit* find_edit_ = nullptr;
    QLabel* find_status_ = nullptr;
    QPushButton* find_previous_button_ = nullptr;
    QPushButton* find_next_button_ = nullptr;
    QPushButton* find_close_button_ = nullptr;
    QPushButton* btn_open_ = nullptr;
    QPushButton* btn_clear_ = nullptr;
    QPushButton* btn_find_ = nullptr;
    QShortcut* escape_shortcut_ = nullptr;
    QFileSystemWatcher* log_watcher_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
    QTimer* reload_timer_ = nullptr;

    QString watched_log_file_;
    QString pinned_instance_;  // selected through select_instance without an instance directory
    QString loaded_instance_;  // whose log the view shows
    QString tail_text_;        // the lines last read, before the filter
    QString spare_text_;       // the lines read before, whose memory the next read reuses
    QString shown_text_;       // what the view holds
    bool showing_message_ = false;
    bool following_ = true;           // the view stays at its newest line
    bool updating_display_ = false;   // the view's own scroll changes while its text is replaced
    bool shut_down_ = false;
    QList<qsizetype> matches_;
    int current_match_ = -1;
    int reload_count_ = 0;
};

}  // namespace vintrell
