#pragma once

#include "ui/panel.h"

#include <QPair>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace vintrell {

// Editor of one instance's environment file .env.local: every entry is listed (keys in
// character-code order) and can be added, changed, renamed and removed. The panel keeps
// no copy of the entries; the table is read from the file after every change.
class EnvVarPanel : public Panel {
    Q_OBJECT

public:
    explicit EnvVarPanel(QWidget* parent = nullptr);

    void update_ui_texts() override;

    // The selected instance's name; empty while the placeholder is current.
    QString selected_instance() const;

    // The writes of one entry, replaceable so that tests can make one of them fail.
    using SetEntry = std::function<void(const QString& instance_path, const QString& key, const QString& value)>;
    using DeleteEntry = std::function<void(const QString& instance_path, const QString& key)>;
    static SetEntry set_entry;
    static DeleteEntry delete_entry;

    // Widgets, for tests.
    QLabel* instance_label() const { return instance_label_; }
    QComboBox* instance_selector() const { return instance_selector_; }
    QPushButton* refresh_button() const { return btn_refresh_; }
    QTableWidget* table() const { return table_; }
    QPushButton* add_button() const { return btn_add_; }
    QPushButton* edit_button() const { return btn_edit_; }
    QPushButton* delete_button() const { return btn_delete_; }
    QLabel* status_label() const { return status_label_; }

public Q_SLOTS:
    void refresh();
    void add_env_var();
    void edit_env_var();
    void delete_env_var();

protected:
    // The list of instances is brought up to date whenever the page is shown.
    void showEvent(QShowEvent* event) override;

private:
    void build_widgets();
    void set_texts();
    void _load_instances(const QString& selected_name);
    void _update_controls_state();
    void _reload_table();
    std::optional<QPair<QString, QString>> _ask_for_key_value(const QString& title, const QString& initial_key,
                                                              const QString& initial_value);
    // Warns and gives true when no instance is selected.
    bool refused_without_instance();
    // The current row's key and value; warns when there is no current row.
    std::optional<QPair<QString, QString>> current_entry();
    void show_failure(const QString& message);

    QLabel* instance_label_ = nullptr;
    QComboBox* instance_selector_ = nullptr;
    QPushButton* btn_refresh_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* btn_add_ = nullptr;
    QPushButton* btn_edit_ = nullptr;
    QPushButton* btn_delete_ = nullptr;
    QLabel* status_label_ = nullptr;
};

}  // namespace vintrell
