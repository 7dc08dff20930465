#pragma once

#include <QFrame>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vintrell {

class DependencyPanel;
class RuntimeManager;

// One software on the dependency page: its installed versions with the default
// marked, and the versions that can be downloaded. The card can be folded; the
// fold survives every rebuild of its contents.
class SoftwareCard : public QFrame {
    Q_OBJECT

public:
    SoftwareCard(const QString& title_key, const QString& software, std::shared_ptr<RuntimeManager> runtime_manager,
                 DependencyPanel* panel, bool collapsed = false, QWidget* parent = nullptr);

    void toggle_collapsed();
    // Rebuilds the contents from the disk and the runtime manager's lists.
    void refresh_ui();

    QString software() const { return software_; }
    bool is_collapsed() const { return collapsed_; }
    QPushButton* fold_button() const { return fold_button_; }
    QWidget* content() const { return content_; }

private:
    void apply_collapsed();
    void build_installed(QVBoxLayout* layout);
    void build_available(QVBoxLayout* layout);

    QString title_key_;
    QString software_;
    std::shared_ptr<RuntimeManager> runtime_manager_;
    DependencyPanel* panel_;
    bool collapsed_;

    QLabel* title_label_ = nullptr;
    QPushButton* fold_button_ = nullptr;
    QVBoxLayout* frame_layout_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace vintrell
