/*
 * Builds the instance choice row and fills its combo box from the instance directories. The
 * constructor wires the button and the combo box straight through to the row's own signals. reload
 * clears and refills the list with the combo box's signals blocked, so rebuilding never sends
 * selection_changed. Each item carries its name as data, which is what lets reload find the
 * earlier choice again and what selected_instance reads back.
 */
#include "ui/panels/instance_selector.h"

#include "core/instances/instance_name.h"
#include "core/settings/config.h"
#include "ui/i18n.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace vintrell {

InstanceSelectorRow::InstanceSelectorRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    selector_ = new QComboBox(this);
    selector_->setObjectName(QStringLiteral("instance_selector"));
    selector_->setMinimumWidth(220);
    label_->setBuddy(selector_);
    refresh_button_ = new QPushButton(this);
    refresh_button_->setObjectName(QStringLiteral("btn_refresh"));
    layout->addWidget(label_);
    layout->addWidget(selector_, 1);
    layout->addWidget(refresh_button_);
    connect(refresh_button_, &QPushButton::clicked, this, &InstanceSelectorRow::refresh_requested);
    connect(selector_, &QComboBox::currentIndexChanged, this, &InstanceSelectorRow::selection_changed);
    update_texts();
}

void InstanceSelectorRow::reload() {
    const QString previous = selected_instance();
    const QSignalBlocker blocker(selector_);
    selector_->clear();
    selector_->addItem(tr_("opt_select_instance"), QString());
    QStringList names = instance_directory_names();
    // The comparison ignores case, so "Beta", "alpha" becomes "alpha", "Beta"; being stable, names
    // that differ only in case keep the order instance_directory_names gave them.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& name : std::as_const(names)) selector_->addItem(name, name);
    // findData gives -1 when the earlier name is gone; the prompt item at index 0 is then selected
    // quietly, with no signal, because of the blocker.
    const int index = previous.isEmpty() ? -1 : selector_->findData(previous);
    selector_->setCurrentIndex(index > 0 ? index : 0);
}

QString InstanceSelectorRow::selected_instance() const { return selector_->currentData().toString(); }

void InstanceSelectorRow::update_texts() {
    label_->setText(tr_("lbl_select_instance"));
    // The constructor calls this before any reload, when the list is still empty and there is no
    // item 0 to rename.
    if (selector_->count() > 0) selector_->setItemText(0, tr_("opt_select_instance"));
    refresh_button_->setText(tr_("btn_refresh"));
}

void InstanceSelectorRow::set_input_enabled(bool enabled) {
    selector_->setEnabled(enabled);
    refresh_button_->setEnabled(enabled);
}

}  // namespace vintrell
