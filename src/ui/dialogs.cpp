/*
 * Puts Qt's message boxes, input dialogs and file dialogs behind one static front with a test
 * seam. Each public call first asks intercepted(). In test mode that appends a Record under the
 * shared lock, and the call answers from the queue filled by push_answer, so nothing is shown.
 * Otherwise the call builds the dialog itself: run_message_box for standard boxes, DetailDialog
 * for a copyable value or details, and QInputDialog for prompts. Standard button texts come from
 * the launcher's catalogue whenever Qt's own translations are not active.
 */
#include "ui/dialogs.h"

#include "ui/i18n.h"
#include "ui/qt_translations.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QQueue>
#include <QStyle>
#include <QVBoxLayout>

#include <mutex>

namespace vintrell {

namespace {

// Shared by every call and guarded by lock. test_mode switches interception on, answers are taken
// from the front by prompts, and records gains one entry per intercepted call until clear or
// take_records.
struct SeamState {
    std::mutex lock;
    bool test_mode = false;
    QQueue<QVariant> answers;
    QList<Dialogs::Record> records;
};

// A function-local static is built on first use, so it exists whatever order other files' static
// objects are built in.
SeamState& state() {
    static SeamState s;
    return s;
}

// In test mode: records the call and returns true; the caller then answers from the queue.
bool intercepted(Dialogs::Kind kind, const QString& title, const QString& text, const QString& detail = {}) {
    SeamState& s = state();
    std::lock_guard locker(s.lock);
    if (!s.test_mode) return false;
    // The record is kept whether or not the call later takes an answer, so tests also see
    // information boxes.
    s.records.append({kind, title, text, detail});
    return true;
}

// The catalogue's text for a standard button, for a system without Qt's own catalogue of the
// interface language; empty for a button the catalogue has no text for.
QString standard_button_text(QDialogButtonBox::StandardButton button) {
    switch (button) {
    case QDialogButtonBox::Ok: return tr_("btn_ok");
    case QDialogButtonBox::Cancel: return tr_("btn_cancel");
    case QDialogButtonBox::Yes: return tr_("btn_yes");
    case QDialogButtonBox::No: return tr_("btn_no");
    case QDialogButtonBox::Close: return tr_("btn_close");
    // Other buttons, Apply for one, keep Qt's own text.
    default: return {};
    }
}

// Standard buttons read in the interface language: Qt's catalogue does it when one is in
// force, the launcher's otherwise.
void label_standard_buttons(QDialogButtonBox* box) {
    // With Qt's catalogue in force its texts stay; the launcher's catalogue only fills in when
    // there is none.
    if (qt_translations::active()) return;
    for (QAbstractButton* button : box->buttons()) {
        const QString text = standard_button_text(box->standardButton(button));
        if (!text.isEmpty()) button->setText(text);
    }
}

void label_standard_buttons(QMessageBox* box) {
    // QMessageBox keeps its buttons in an inner QDialogButtonBox, so relabelling goes through it.
    // If no box is found, Qt's texts stay.
    if (QDialogButtonBox* buttons = box->findChild<QDialogButtonBox*>()) label_standard_buttons(buttons);
}

// A message box with standard buttons; `default_button` is what Enter gives, the box's
// escape button (No, Close or the only one) what Escape gives.
QMessageBox::StandardButton run_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(default_button);
    // Escape answers No where there is one, and otherwise does what Enter does.
    box.setEscapeButton(buttons.testFlag(QMessageBox::No) ? QMessageBox::No : default_button);
    label_standard_buttons(&box);
    // For standard buttons, exec() returns the StandardButton that closed the box, so the cast
    // gives Yes, No or Ok.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// A message dialog with an icon and text on top, a widget of its own below, and a button row.
class DetailDialog : public QDialog {
public:
    // The Close button is made here, and its rejected signal closes the dialog. The button row
    // joins the layout only in finish(), so every add_body and add_button call must come before
    // finish() to place bodies above the buttons.
    DetailDialog(QWidget* parent, QStyle::StandardPixmap icon, const QString& title, const QString& text)
        : QDialog(parent) {
        setWindowTitle(title);
        layout_ = new QVBoxLayout(this);
        auto* top = new QHBoxLayout;
        auto* icon_label = new QLabel(this);
        // The icon size follows the style's message-box metric, so it matches the icons of
        // QMessageBox.
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon_label->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
        icon_label->setAlignment(Qt::AlignTop);
        top->addWidget(icon_label);
        auto* text_label = new QLabel(text, this);
        text_label->setObjectName(QStringLiteral("DialogText"));
        // Plain text format: text that looks like HTML is shown as it is.
        text_label->setTextFormat(Qt::PlainText);
        text_label->setWordWrap(true);
        text_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text_label->setMinimumWidth(360);
        top->addWidget(text_label, 1);
        layout_->addLayout(top);
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Close, this);
        label_standard_buttons(buttons_);
        connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }

    void add_body(QWidget* body) { layout_->addWidget(body, 1); }
    QPushButton* add_button(const QString& text, QDialogButtonBox::ButtonRole role) {
        return buttons_->addButton(text, role);
    }
    void finish() {
        layout_->addWidget(buttons_);
        // Close is both the default and the focused button, so Enter closes the dialog instead of
        // pressing an action button.
        buttons_->button(QDialogButtonBox::Close)->setDefault(true);
        buttons_->button(QDialogButtonBox::Close)->setFocus();
    }

private:
    QVBoxLayout* layout_;
    QDialogButtonBox* buttons_;
};

// Same rule as label_standard_buttons: OK and Cancel get the launcher's texts only when Qt's
// catalogue is not active.
void prepare_input_dialog(QInputDialog& dialog, const QString& title, const QString& label) {
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    if (!qt_translations::active()) {
        dialog.setOkButtonText(tr_("btn_ok"));
        dialog.setCancelButtonText(tr_("btn_cancel"));
    }
}

QVariant next_answer() {
    SeamState& s = state();
    std::lock_guard locker(s.lock);
    // An empty queue gives an invalid QVariant. toBool turns it into false and toString into an
    // empty string, and the text, integer and item prompts check isValid and return nullopt, so an
    // unanswered prompt counts as cancelled.
    return s.answers.isEmpty() ? QVariant() : s.answers.dequeue();
}

}  // namespace

void Dialogs::information(QWidget* parent, const QString& title, const QString& text) {
    if (intercepted(Kind::Information, title, text)) return;
    run_message_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Dialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    if (intercepted(Kind::Warning, title, text)) return;
    run_message_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Dialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    if (intercepted(Kind::Critical, title, text)) return;
    run_message_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool Dialogs::question(QWidget* parent, const QString& title, const QString& text) {
    if (intercepted(Kind::Question, title, text)) return next_answer().toBool();
    return run_message_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) == QMessageBox::Yes;
}

bool Dialogs::warning_question(QWidget* parent, const QString& title, const QString& text) {
    // Recorded as Kind::Warning, so a test cannot tell it from a plain warning by kind alone, only
    // by the answer it takes.
    if (intercepted(Kind::Warning, title, text)) return next_answer().toBool();
    return run_message_box(parent, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) == QMessageBox::Yes;
}

bool Dialogs::warning_with_action(QWidget* parent, const QString& title, const QString& text,
                                  const QString& action_text) {
    if (intercepted(Kind::Warning, title, text, action_text)) return next_answer().toBool();
    // The box starts with NoButton and gets its buttons one by one, the action before Close. Any
    // way of closing other than the action button gives false.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* action = box.addButton(action_text, QMessageBox::ActionRole);
    box.setDefaultButton(box.addButton(QMessageBox::Close));
    label_standard_buttons(&box);
    box.exec();
    return box.clickedButton() == action;
}

void Dialogs::warning_with_copyable(QWidget* parent, const QString& title, const QString& text, const QString& value,
                                    const QString& copy_text) {
    // The value is recorded as the detail, and no answer is taken from the queue.
    if (intercepted(Kind::Warning, title, text, value)) return;
    DetailDialog dialog(parent, QStyle::SP_MessageBoxWarning, title, text);
    auto* row = new QWidget(&dialog);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(value, row);
    field->setObjectName(QStringLiteral("CopyableValue"));
    field->setReadOnly(true);
    field->ensurePolished();  // the style sheet's font decides the width
    // A value 200 px wide asks for 224 and gets 360. One 1000 px wide gets 640, the field scrolls,
    // and the cursor at 0 keeps the start in view.
    field->setMinimumWidth(qBound(360, field->fontMetrics().horizontalAdvance(value) + 24, 640));
    field->setCursorPosition(0);
    row_layout->addWidget(field, 1);
    auto* copy = new QPushButton(copy_text, row);
    copy->setObjectName(QStringLiteral("CopyValueButton"));
    // The dialog is the context, and field and copy are its children, so both live as long as the
    // connection.
    QObject::connect(copy, &QPushButton::clicked, &dialog, [field, copy, copy_text] {
        QApplication::clipboard()->setText(field->text());
        field->selectAll();
        // The mark is prefixed to the captured text, not to the current one, so repeated clicks do
        // not stack marks.
        copy->setText(QStringLiteral("\u2713 ") + copy_text);
    });
    row_layout->addWidget(copy);
    dialog.add_body(row);
    dialog.finish();
    dialog.exec();
}

bool Dialogs::critical_with_details(QWidget* parent, const QString& title, const QString& text, const QString& details,
                                    const QString& action_text) {
    // The && short-circuits: a box without an action button takes nothing from the queue and gives
    // false. With one, the queued bool decides.
    if (intercepted(Kind::Critical, title, text, details)) return !action_text.isEmpty() && next_answer().toBool();
    DetailDialog dialog(parent, QStyle::SP_MessageBoxCritical, title, text);
    auto* area = new QPlainTextEdit(details, &dialog);
    area->setObjectName(QStringLiteral("DialogDetails"));
    area->setReadOnly(true);
    area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    area->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    area->ensurePolished();  // the style sheet's font decides the height
    const int line = area->fontMetrics().lineSpacing();
    // As high as the details need (a wrapped line or two included), at most 22 lines.
    const int rows = qBound(3, int(details.count(QLatin1Char('\n'))) + 2, 22);
    area->setMinimumWidth(600);
    // For example, 6 rows at 16 px line spacing with a 1 px frame give 96 + 2 + 8 = 106 px.
    area->setFixedHeight(line * rows + 2 * area->frameWidth() + 8);
    // The end matters most (the last lines of a log); it stays in view.
    area->moveCursor(QTextCursor::End);
    dialog.add_body(area);
    bool acted = false;
    if (!action_text.isEmpty()) {
        QPushButton* action = dialog.add_button(action_text, QDialogButtonBox::ActionRole);
        // acted lives on this stack frame, which exec() keeps alive until the dialog closes. The
        // action accepts the dialog; Close rejects it and leaves acted false.
        QObject::connect(action, &QPushButton::clicked, &dialog, [&dialog, &acted] {
            acted = true;
            dialog.accept();
        });
    }
    dialog.finish();
    dialog.exec();
    return acted;
}

std::optional<QString> Dialogs::get_text(QWidget* parent, const QString& title, const QString& label,
                                         const QString& text, QLineEdit::EchoMode echo) {
    if (intercepted(Kind::Text, title, label)) {
        const QVariant answer = next_answer();
        if (!answer.isValid()) return std::nullopt;
        return answer.toString();
    }
    QInputDialog dialog(parent);
    prepare_input_dialog(dialog, title, label);
    dialog.setTextEchoMode(echo);
    dialog.setTextValue(text);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<int> Dialogs::get_int(QWidget* parent, const QString& title, const QString& label, int value, int min,
                                    int max, int step) {
    if (intercepted(Kind::Integer, title, label)) {
        const QVariant answer = next_answer();
        if (!answer.isValid()) return std::nullopt;
        return answer.toInt();
    }
    QInputDialog dialog(parent);
    prepare_input_dialog(dialog, title, label);
    dialog.setIntRange(min, max);
    dialog.setIntStep(step);
    dialog.setIntValue(value);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.intValue();
}

std::optional<QString> Dialogs::get_item(QWidget* parent, const QString& title, const QString& label,
                                         const QStringList& items, int current, bool editable) {
    if (intercepted(Kind::Item, title, label)) {
        const QVariant answer = next_answer();
        if (!answer.isValid()) return std::nullopt;
        return answer.toString();
    }
    QInputDialog dialog(parent);
    prepare_input_dialog(dialog, title, label);
    dialog.setComboBoxItems(items);
    // An index out of range, a negative one included, sets no text and leaves the selection to
    // QInputDialog.
    if (current >= 0 && current < items.size()) dialog.setTextValue(items.at(current));
    dialog.setComboBoxEditable(editable);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

QString Dialogs::get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
    // With no queued answer this gives an empty string, the same as a cancelled file dialog.
    if (intercepted(Kind::OpenFile, caption, dir)) return next_answer().toString();
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString Dialogs::get_save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
    if (intercepted(Kind::SaveFile, caption, dir)) return next_answer().toString();
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString Dialogs::get_existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    if (intercepted(Kind::Directory, caption, dir)) return next_answer().toString();
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

void Dialogs::set_test_mode(bool on) {
    std::lock_guard locker(state().lock);
    state().test_mode = on;
}

bool Dialogs::test_mode() {
    std::lock_guard locker(state().lock);
    return state().test_mode;
}

void Dialogs::push_answer(const QVariant& answer) {
    std::lock_guard locker(state().lock);
    state().answers.enqueue(answer);
}

// Drops the queued answers and records but leaves test mode as it is.
void Dialogs::clear() {
    std::lock_guard locker(state().lock);
    state().answers.clear();
    state().records.clear();
}

QList<Dialogs::Record> Dialogs::records() {
    std::lock_guard locker(state().lock);
    return state().records;
}

QList<Dialogs::Record> Dialogs::take_records() {
    std::lock_guard locker(state().lock);
    QList<Record> out;
    // The swap hands the records back and empties the list in one locked step, so no record made
    // in between is lost or returned twice.
    out.swap(state().records);
    return out;
}

}  // namespace vintrell
