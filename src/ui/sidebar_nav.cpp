/*
 * Builds the sidebar. SidebarNav holds a scrolling list of CollapsibleSections, and each section
 * is a title row above a column of SidebarNavButtons. A button click travels as the section's
 * button_clicked to SidebarNav, which unmarks the previous button, marks the new one and emits
 * panel_selected. Buttons are found by panel name in all_buttons_; update_ui_texts rebuilds that
 * map and every section when the texts change, then marks the current panel again. A button's
 * marked look comes from swapping its object name and re-polishing it.
 */
#include "ui/sidebar_nav.h"

#include "ui/i18n.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vintrell {

namespace {
const QString kExpandedArrow = QStringLiteral("\u25BC");
const QString kFoldedArrow = QStringLiteral("\u25B6");
}  // namespace

SidebarNavButton::SidebarNavButton(const QString& text, const QString& panel_name, QWidget* parent)
    : QPushButton(text, parent), panel_name_(panel_name) {
    setObjectName(QStringLiteral("SidebarNavButton"));
    setCheckable(true);
    setMinimumHeight(40);
    setCursor(Qt::PointingHandCursor);
}

void SidebarNavButton::set_active(bool active) {
    setChecked(active);
    // Changing the object name does not restyle the widget by itself; unpolish followed by polish
    // makes the style apply the rules for the new name.
    setObjectName(active ? QStringLiteral("SidebarNavButtonActive") : QStringLiteral("SidebarNavButton"));
    style()->unpolish(this);
    style()->polish(this);
    update();
}

CollapsibleSection::CollapsibleSection(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(0);

    auto* title_row = new QWidget(this);
    title_row->setObjectName(QStringLiteral("SidebarSectionTitleRow"));
    title_row->setMinimumHeight(35);
    auto* row_layout = new QHBoxLayout(title_row);
    row_layout->setContentsMargins(8, 0, 8, 0);
    row_layout->setSpacing(4);

    fold_button_ = new QPushButton(kExpandedArrow, title_row);
    fold_button_->setObjectName(QStringLiteral("SidebarCollapseButton"));
    fold_button_->setFixedSize(20, 20);
    fold_button_->setCursor(Qt::PointingHandCursor);
    row_layout->addWidget(fold_button_, 0, Qt::AlignVCenter);

    title_button_ = new QPushButton(title, title_row);
    title_button_->setObjectName(QStringLiteral("SidebarSectionButton"));
    title_button_->setCursor(Qt::PointingHandCursor);
    row_layout->addWidget(title_button_, 1);
    layout->addWidget(title_row);

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("SidebarSectionContent"));
    // A starting limit high enough not to clip the buttons; once an animation has run,
    // maximumHeight stays at that animation's end value.
    content_->setMaximumHeight(10000);
    content_layout_ = new QVBoxLayout(content_);
    content_layout_->setContentsMargins(15, 0, 0, 0);
    content_layout_->setSpacing(0);
    layout->addWidget(content_);

    // Animates the content's maximumHeight: folding runs it down to 0, and unfolding runs it from
    // 0 to the summed height of the buttons.
    animation_ = new QPropertyAnimation(content_, "maximumHeight", this);
    animation_->setDuration(200);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);

    // The arrow and the title both toggle the section.
    connect(fold_button_, &QPushButton::clicked, this, &CollapsibleSection::toggle_expansion);
    connect(title_button_, &QPushButton::clicked, this, &CollapsibleSection::toggle_expansion);
    // A folded section hides its buttons once it has closed, so that Tab passes them by.
    connect(animation_, &QPropertyAnimation::finished, this, [this] {
        if (!expanded_) content_->hide();
    });
    // Sets the arrow and the accessible name for the initial expanded state.
    update_fold_button();
}

void CollapsibleSection::update_fold_button() {
    fold_button_->setText(expanded_ ? kExpandedArrow : kFoldedArrow);
    // The arrow alone says nothing to a screen reader.
    const Fields fields{{QStringLiteral("title"), title_}};
    // The name says what a click will do: an expanded section offers to fold, a folded one to
    // unfold.
    const QString name = expanded_ ? tr_("btn_fold_section", fields) : tr_("btn_unfold_section", fields);
    fold_button_->setAccessibleName(name);
    fold_button_->setToolTip(name);
}

SidebarNavButton* CollapsibleSection::add_button(const QString& text, const QString& panel_name) {
    // The buttons are children of content_, so they are hidden together with it.
    auto* button = new SidebarNavButton(text, panel_name, content_);
    // panel_name is captured by value, so the signal always carries the name given here.
    connect(button, &QPushButton::clicked, this, [this, panel_name] { Q_EMIT button_clicked(panel_name); });
    content_layout_->addWidget(button);
    buttons_.append(button);
    return button;
}

void CollapsibleSection::toggle_expansion() {
    expanded_ = !expanded_;
    update_visibility();
}

void CollapsibleSection::update_visibility() {
    update_fold_button();
    // Stopping first lets a toggle made mid-animation start over from the new start value.
    animation_->stop();
    if (expanded_) {
        content_->show();
        int target = 0;
        for (const SidebarNavButton* button : buttons_) target += button->sizeHint().height();
        // For example, three buttons with size hints 40 high give 120, because the spacing is 0;
        // with a spacing of 5 they would give 130.
        if (buttons_.size() > 1) target += content_layout_->spacing() * static_cast<int>(buttons_.size() - 1);
        // Unfolding always starts from 0, even if a fold was still running.
        animation_->setStartValue(0);
        animation_->setEndValue(target);
    } else {
        // Folding starts from the current height, so a half-open section closes from where it is.
        animation_->setStartValue(content_->height());
        animation_->setEndValue(0);
    }
    animation_->start();
}

SidebarNavButton* CollapsibleSection::get_button_by_panel(const QString& panel_name) const {
    // A linear scan; the first button with that panel name is returned.
    for (SidebarNavButton* button : buttons_)
        if (button->panel_name() == panel_name) return button;
    return nullptr;
}

SidebarNav::SidebarNav(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SidebarNav"));
    // Without this attribute, a style sheet background is not painted for a plain QWidget
    // subclass.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("SidebarScroll"));
    // The section list is stretched to the width of the viewport.
    scroll_->setWidgetResizable(true);
    // The sidebar has a fixed width: its texts fit it, and it never scrolls sideways.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setFrameShape(QFrame::NoFrame);

    auto* list = new QWidget(scroll_);
    list->setObjectName(QStringLiteral("SidebarSectionList"));
    section_list_ = new QVBoxLayout(list);
    section_list_->setContentsMargins(0, 0, 0, 0);
    section_list_->setSpacing(5);
    // The trailing stretch keeps the sections packed at the top; add_section inserts each new
    // section in front of it.
    section_list_->addStretch();
    scroll_->setWidget(list);
    layout->addWidget(scroll_, 1);
}

QSize SidebarNav::sizeHint() const {
    // As wide as the main window allows (0 while collapsed), not as narrow as the texts.
    return {maximumWidth(), QWidget::sizeHint().height()};
}

void SidebarNav::set_collapsed(bool collapsed) {
    collapsed_ = collapsed;
    // Only the scroll area is hidden; the SidebarNav widget itself stays in the layout.
    scroll_->setVisible(!collapsed);
}

void SidebarNav::add_section(const QString& title, const QList<NavEntry>& configs) {
    auto* section = new CollapsibleSection(title, this);
    connect(section, &CollapsibleSection::button_clicked, this, &SidebarNav::on_button_clicked);
    for (const NavEntry& entry : configs) {
        SidebarNavButton* button = section->add_button(entry.first, entry.second);
        // If a panel name is used twice, the later button wins in the map.
        all_buttons_.insert(entry.second, button);
    }
    // A new section opens at once; only a fold or unfold by the user is animated.
    // A later section with the same title takes the earlier one's place in the map.
    auto existing = std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return s.first == title; });
    if (existing != sections_.end()) existing->second = section;
    else sections_.emplace_back(title, section);
    // count() - 1 is the position of the stretch, so the section goes just above it.
    section_list_->insertWidget(section_list_->count() - 1, section);
}

void SidebarNav::on_button_clicked(const QString& panel_name) {
    select_panel(panel_name);
    // The click toggled the checked state; the button of the current panel stays marked.
    if (SidebarNavButton* button = all_buttons_.value(panel_name)) {
        // Clicking the current panel's button unchecks it, and select_panel then returns early, so
        // the button is checked again here.
        if (!button->isChecked()) button->set_active(true);
    }
    Q_EMIT panel_selected(panel_name);
}

void SidebarNav::select_panel(const QString& panel_name) {
    // Selecting the current panel again changes nothing.
    if (panel_name == current_panel_) return;
    if (!current_panel_.isEmpty()) {
        if (SidebarNavButton* old = all_buttons_.value(current_panel_)) old->set_active(false);
    }
    current_panel_ = panel_name;
    // A name with no button still becomes the current panel, but no button is marked.
    if (SidebarNavButton* button = all_buttons_.value(panel_name)) button->set_active(true);
}

void SidebarNav::update_ui_texts(const NavSections& sections) {
    for (auto& [title, section] : sections_) {
        // The section is taken out of the layout and hidden at once; deleteLater leaves its
        // deletion to the event loop.
        section_list_->removeWidget(section);
        section->hide();
        section->deleteLater();
    }
    sections_.clear();
    all_buttons_.clear();
    // The new sections start expanded, because expanded_ defaults to true; fold states are not
    // carried over.
    for (const auto& [title, entries] : sections) add_section(title, entries);
    // Marks the current panel's new button, since the old buttons went with their sections.
    if (SidebarNavButton* button = all_buttons_.value(current_panel_)) button->set_active(true);
}

QList<CollapsibleSection*> SidebarNav::sections() const {
    QList<CollapsibleSection*> out;
    // Sections come out in the order their titles were first added.
    for (const auto& entry : sections_) out.append(entry.second);
    return out;
}

}  // namespace vintrell
