#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <vector>

class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace vintrell {

// Button text and panel name of one sidebar entry.
using NavEntry = QPair<QString, QString>;
// Section title and its entries, in order.
using NavSections = QList<QPair<QString, QList<NavEntry>>>;

// A checkable button that opens one panel; its object name tells whether it marks the current panel.
class SidebarNavButton : public QPushButton {
    Q_OBJECT
public:
    SidebarNavButton(const QString& text, const QString& panel_name, QWidget* parent = nullptr);
    QString panel_name() const { return panel_name_; }
    void set_active(bool active);

private:
    QString panel_name_;
};

// A titled group of buttons that folds open and shut with a short animation.
class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    explicit CollapsibleSection(const QString& title, QWidget* parent = nullptr);

    QString title() const { return title_; }
    bool is_expanded() const { return expanded_; }
    const QList<SidebarNavButton*>& buttons() const { return buttons_; }
    QPushButton* fold_button() const { return fold_button_; }
    QPushButton* title_button() const { return title_button_; }
    QWidget* content_area() const { return content_; }
    QPropertyAnimation* animation() const { return animation_; }

    SidebarNavButton* add_button(const QString& text, const QString& panel_name);
    void toggle_expansion();
    void update_visibility();
    SidebarNavButton* get_button_by_panel(const QString& panel_name) const;

Q_SIGNALS:
    void button_clicked(const QString& panel_name);

private:
    void update_fold_button();

    QString title_;
    bool expanded_ = true;
    QList<SidebarNavButton*> buttons_;
    QPushButton* fold_button_;
    QPushButton* title_button_;
    QWidget* content_;
    QVBoxLayout* content_layout_;
    QPropertyAnimation* animation_;
};

// The navigation strip at the left of the main window.
class SidebarNav : public QWidget {
    Q_OBJECT
public:
    explicit SidebarNav(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    void set_collapsed(bool collapsed);
    bool is_collapsed() const { return collapsed_; }
    void add_section(const QString& title, const QList<NavEntry>& configs);
    void select_panel(const QString& panel_name);
    void update_ui_texts(const NavSections& sections);

    QString current_panel() const { return current_panel_; }
    QList<CollapsibleSection*> sections() const;
    SidebarNavButton* button_for(const QString& panel_name) const { return all_buttons_.value(panel_name); }
    QScrollArea* scroll_area() const { return scroll_; }

Q_SIGNALS:
    void panel_selected(const QString& panel_name);

private:
    void on_button_clicked(const QString& panel_name);

    QString current_panel_;
    std::vector<std::pair<QString, CollapsibleSection*>> sections_;
    QMap<QString, SidebarNavButton*> all_buttons_;
    bool collapsed_ = false;
    QScrollArea* scroll_;
    QVBoxLayout* section_list_;
};

}  // namespace vintrell
