#include "ui/panels/instance_selector.h"

#include "core/settings/config.h"

#include <QComboBox>
#include <QDir>
#include <QSignalBlocker>

#include <algorithm>

namespace vintrell {

void fill_instance_selector(QComboBox* selector, const QString& placeholder) {
    const QString previous = selected_instance(selector);
    const QSignalBlocker blocker(selector);
    selector->clear();
    selector->addItem(placeholder, QString());
    QStringList names = QDir(Config::INSTANCES_DIR())
                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& name : std::as_const(names)) selector->addItem(name, name);
    const int index = previous.isEmpty() ? -1 : selector->findData(previous);
    selector->setCurrentIndex(index > 0 ? index : 0);
}

QString selected_instance(const QComboBox* selector) { return selector->currentData().toString(); }

}  // namespace vintrell
