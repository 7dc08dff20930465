#include "ui/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QQueue>

namespace vintrell {

namespace {

struct SeamState {
    QMutex lock;
    bool test_mode = false;
    QQueue<QVariant> answers;
    QList<Dialogs::Record> records;
};

SeamState& state() {
    static SeamState s;
    return s;
}

// In test mode: records the call and returns true; the caller then answers from the queue.
bool intercepted(Dialogs::Kind kind, const QString& title, const QString& text) {
    SeamState& s = state();
    QMutexLocker locker(&s.lock);
    if (!s.test_mode) return false;
    s.records.append({kind, title, text});
    return true;
}

QVariant next_answer() {
    SeamState& s = state();
    QMutexLocker locker(&s.lock);
    return s.answers.isEmpty() ? QVariant() : s.answers.dequeue();
}

}  // namespace

void Dialogs::information(QWidget* parent, const QString& title, const QString& text) {
    if (intercepted(Kind::Information, title, text)) return;
    QMessageBox::information(parent, title, text);
}

void Dialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    if (intercepted(Kind::Warning, title, text)) return;
    QMessageBox::warning(parent, title, text);
}

void Dialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    if (intercepted(Kind::Critical, title, text)) return;
    QMessageBox::critical(parent, title, text);
}

bool Dialogs::question(QWidget* parent, const QString& title, const QString& text) {
    if (intercepted(Kind::Question, title, text)) return next_answer().toBool();
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

bool Dialogs::warning_question(QWidget* parent, const QString& title, const QString& text) {
    if (intercepted(Kind::Warning, title, text)) return next_answer().toBool();
    return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

bool Dialogs::warning_with_action(QWidget* parent, const QString& title, const QString& text,
                                  const QString& action_text) {
    if (intercepted(Kind::Warning, title, text)) return next_answer().toBool();
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* action = box.addButton(action_text, QMessageBox::ActionRole);
    box.addButton(QMessageBox::Close);
    box.exec();
    return box.clickedButton() == action;
}

std::optional<QString> Dialogs::get_text(QWidget* parent, const QString& title, const QString& label,
                                         const QString& text, QLineEdit::EchoMode echo) {
    if (intercepted(Kind::Text, title, label)) {
        const QVariant answer = next_answer();
        if (!answer.isValid()) return std::nullopt;
        return answer.toString();
    }
    bool ok = false;
    const QString value = QInputDialog::getText(parent, title, label, echo, text, &ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<int> Dialogs::get_int(QWidget* parent, const QString& title, const QString& label, int value, int min,
                                    int max, int step) {
    if (intercepted(Kind::Integer, title, label)) {
        const QVariant answer = next_answer();
        if (!answer.isValid()) return std::nullopt;
        return answer.toInt();
    }
    bool ok = false;
    const int result = QInputDialog::getInt(parent, title, label, value, min, max, step, &ok);
    if (!ok) return std::nullopt;
    return result;
}

std::optional<QString> Dialogs::get_item(QWidget* parent, const QString& title, const QString& label,
                                         const QStringList& items, int current, bool editable) {
    if (intercepted(Kind::Item, title, label)) {
        const QVariant answer = next_answer();
        if (!answer.isValid()) return std::nullopt;
        return answer.toString();
    }
    bool ok = false;
    const QString value = QInputDialog::getItem(parent, title, label, items, current, editable, &ok);
    if (!ok) return std::nullopt;
    return value;
}

QString Dialogs::get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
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
    QMutexLocker locker(&state().lock);
    state().test_mode = on;
}

bool Dialogs::test_mode() {
    QMutexLocker locker(&state().lock);
    return state().test_mode;
}

void Dialogs::push_answer(const QVariant& answer) {
    QMutexLocker locker(&state().lock);
    state().answers.enqueue(answer);
}

void Dialogs::clear() {
    QMutexLocker locker(&state().lock);
    state().answers.clear();
    state().records.clear();
}

QList<Dialogs::Record> Dialogs::records() {
    QMutexLocker locker(&state().lock);
    return state().records;
}

QList<Dialogs::Record> Dialogs::take_records() {
    QMutexLocker locker(&state().lock);
    QList<Record> out;
    out.swap(state().records);
    return out;
}

}  // namespace vintrell
