#pragma once

#include <QString>

class QComboBox;

namespace vintrell {

// The instance list of the configuration panels: a first item with empty data that asks
// for a choice, then one item per directory directly under the instance directory, sorted
// by name without regard to case, text and data the directory name.

// Rebuilds the list with its signals blocked, keeping the selected name when it is still there.
void fill_instance_selector(QComboBox* selector, const QString& placeholder);

// The selected instance name; empty when none is selected.
QString selected_instance(const QComboBox* selector);

}  // namespace vintrell
