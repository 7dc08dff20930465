#include "ui/panels/software_card.h"

#include "core/runtimes/runtime_manager.h"
#include "ui/i18n.h"
#include "ui/panels/dependency_panel.h"
#include "ui/progress_texts.h"
#include "ui/widget_style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vintrell {

namespace {

QLabel* bold_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Dates, column headings and the empty-list text: the theme's secondary text colour,
// readable in both looks where a fixed gray is not.
QLabel* secondary_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widget_style::set_tone(label, widget_style::Tone::Secondary);
    return label;
}

}  // namespace

SoftwareCard::SoftwareCard(const QString& title_key, const QString& software,
                           std::shared_ptr<RuntimeManager> runtime_manager, DependencyPanel* panel, bool collapsed,
                           QWidget* parent)
    : QFrame(parent),
      title_key_(title_key),
      software_(software),
      runtime_manager_(std::move(runtime_manager)),
      panel_(panel),
      collapsed_(collapsed) {
    setObjectName(QStringLiteral("SoftwareCard"));
    setProperty("focus_key", software);
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    frame_layout_ = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    // Our own image: a standard icon is looked up in the desktop's icon theme, which is slow.
    icon->setPixmap(QIcon(QStringLiteral(":/vintrell/icons/runtime.png")).pixmap(32, 32));
    header->addWidget(icon);
    title_label_ = new QLabel(this);
    title_label_->setObjectName(QStringLiteral("SoftwareCardTitle"));
    // A style sheet rule, so that the application's font-size rule does not win over it.
    title_label_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14pt;"));
    header->addWidget(title_label_);
    header->addStretch();
    fold_button_ = new QPushButton(this);
    fold_button_->setObjectName(QStringLiteral("CardFoldButton"));
    fold_button_->setFlat(true);
    fold_button_->setFixedSize(28, 24);
    fold_button_->setCursor(Qt::PointingHandCursor);
    connect(fold_button_, &QPushButton::clicked, this, &SoftwareCard::toggle_collapsed);
    header->addWidget(fold_button_);
    frame_layout_->addLayout(header);
    title_label_->setText(tr_(title_key_));
    apply_collapsed();
    // The panel fills the card (refresh_ui) when it is first shown.
}

void SoftwareCard::toggle_collapsed() {
    collapsed_ = !collapsed_;
    apply_collapsed();
}

void SoftwareCard::apply_collapsed() {
    // The sidebar's arrows: text in the theme's colour, with no icon theme to look up.
    fold_button_->setText(collapsed_ ? QStringLiteral("\u25B6") : QStringLiteral("\u25BC"));
    // The arrow alone says nothing to a screen reader.
    const Fields fields{{QStringLiteral("title"), tr_(title_key_)}};
    const QString name = collapsed_ ? tr_("btn_unfold_section", fields) : tr_("btn_fold_section", fields);
    fold_button_->setAccessibleName(name);
    fold_button_->setToolTip(name);
    if (content_ != nullptr) content_->setVisible(!collapsed_);
}

void SoftwareCard::refresh_ui() {
    title_label_->setText(tr_(title_key_));

    // The old contents may hold the button whose click led here: take them out of
    // the card now and let the event loop delete them.
    if (content_ != nullptr) {
        frame_layout_->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("SoftwareCardContent"));
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 4, 0, 0);
    build_installed(layout);
    layout->addSpacing(15);
    build_available(layout);
    frame_layout_->addWidget(content_);
    apply_collapsed();
}

void SoftwareCard::build_installed(QVBoxLayout* layout) {
    layout->addWidget(bold_label(tr_("section_installed"), content_));

    VersionList installed = runtime_manager_->get_installed_versions(software_);
    // A version still downloading is not installed yet, although its directory exists.
    installed.removeIf([this](const VersionEntry& entry) { return panel_->is_downloading_version(software_, entry.version); });
    if (installed.isEmpty()) {
        layout->addWidget(secondary_label(tr_("status_no_installed"), content_));
        return;
    }
    const QString default_version = runtime_manager_->get_default_version(software_).value_or(QString());
    for (const VersionEntry& entry : installed) {
        const bool is_default = entry.version == default_version;
        auto* row = new QHBoxLayout;
        auto* version = new QLabel(entry.version, content_);
        version->setObjectName(QStringLiteral("InstalledVersion"));
        version->setStyleSheet(is_default ? QStringLiteral("font-weight: bold; text-decoration: underline;")
                                          : QStringLiteral("font-weight: bold;"));
        row->addWidget(version);
        if (is_default) {
            auto* tag = new QLabel(tr_("tag_default"), content_);
            tag->setObjectName(QStringLiteral("DefaultTag"));
            tag->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: bold;"));
            row->addWidget(tag);
        }
        row->addStretch();
        row->addWidget(secondary_label(progress_texts::version_date(entry.date), content_));

        if (is_default) {
            // A state, not an action: a badge where the other rows have their button.
            auto* in_use = new QLabel(tr_("btn_default_in_use"), content_);
            in_use->setObjectName(QStringLiteral("DefaultInUseBadge"));
            in_use->setProperty("version", entry.version);
            in_use->setMinimumWidth(100);
            widget_style::make_badge(in_use);
            row->addWidget(in_use);
        } else {
            auto* set_default = new QPushButton(tr_("btn_set_default"), content_);
            set_default->setObjectName(QStringLiteral("SetDefaultButton"));
            set_default->setProperty("version", entry.version);
            set_default->setProperty("focus_key", entry.version);
            set_default->setMinimumWidth(100);
            widget_style::make_secondary(set_default);
            const QString software = software_;
            const QString version_text = entry.version;
            DependencyPanel* panel = panel_;
            connect(set_default, &QPushButton::clicked, panel,
                    [panel, software, version_text] { panel->set_default_version(software, version_text); });
            row->addWidget(set_default);
        }

        auto* remove = new QPushButton(tr_("btn_delete"), content_);
        remove->setObjectName(QStringLiteral("DeleteVersionButton"));
        remove->setProperty("focus_key", entry.version);
        remove->setMinimumWidth(80);
        remove->setEnabled(false);
        row->addWidget(remove);
        layout->addLayout(row);
    }
}

void SoftwareCard::build_available(QVBoxLayout* layout) {
    layout->addWidget(bold_label(tr_("section_available"), content_));

    const VersionList available = runtime_manager_->get_available_versions(software_);
    if (available.isEmpty()) {
        auto* none = new QLabel(tr_("msg_no_versions"), content_);
        none->setObjectName(QStringLiteral("NoVersionsLabel"));
        layout->addWidget(none);
        return;
    }
    auto* grid = new QGridLayout;
    // Version columns line up from card to card, with room between version and date.
    grid->setHorizontalSpacing(24);
    grid->setColumnMinimumWidth(0, 120);
    grid->addWidget(secondary_label(tr_("col_version"), content_), 0, 0);
    grid->addWidget(secondary_label(tr_("col_date"), content_), 0, 1);
    grid->setColumnStretch(1, 1);
    int row = 1;
    for (const VersionEntry& entry : available) {
        grid->addWidget(new QLabel(entry.version, content_), row, 0);
        grid->addWidget(secondary_label(progress_texts::version_date(entry.date), content_), row, 1);
        auto* download = new QPushButton(content_);
        download->setObjectName(QStringLiteral("DownloadButton"));
        download->setProperty("version", entry.version);
        download->setProperty("focus_key", entry.version);
        download->setMinimumWidth(100);
        // The running download comes first: its directory exists long before it is installed.
        if (panel_->is_downloading_version(software_, entry.version)) {
            download->setText(tr_("btn_downloading"));
            download->setEnabled(false);
        } else if (runtime_manager_->is_installed(software_, entry.version)) {
            download->setText(tr_("btn_installed"));
            download->setEnabled(false);
        } else {
            download->setText(tr_("btn_download"));
            const QString software = software_;
            const QString version_text = entry.version;
            DependencyPanel* panel = panel_;
            connect(download, &QPushButton::clicked, panel,
                    [panel, software, version_text] { panel->start_download(software, version_text); });
        }
        grid->addWidget(download, row, 2);
        ++row;
    }
    layout->addLayout(grid);
}

}  // namespace vintrell
