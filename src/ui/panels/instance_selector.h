#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace vintrell {

// The instance choice at the top of the configuration panels: a label, the instance list
// and a Refresh button. The list holds a first item with empty data that asks for a
// choice, then one item per directory directly under the instance directory, sorted by
// name without regard to case, text and data the directory name.
class InstanceSelectorRow : public QWidget {
    Q_OBJECT

public:
    explicit InstanceSelectorRow(QWidget* parent = nullptr);

    QComboBox* selector() const { return selector_; }
    QPushButton* refresh_button() const { return refresh_button_; }

    // Rebuilds the list with its signals blocked, keeping the selected name when it is still there.
    void reload();
    // The selected instance name; empty when none is selected.
    QString selected_instance() const;
    // The label, the first item and the button in the current language.
    void update_texts();
    // The list and the button take input only while `enabled`.
    void set_input_enabled(bool enabled);

Q_SIGNALS:
    void refresh_requested();
    // The user chose another item (not sent while the list is rebuilt).
    void selection_changed();

private:
    QLabel* label_ = nullptr;
    QComboBox* selector_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace vintrell
