#pragma once

#include <QLineEdit>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QWidget;

namespace vintrell {

// Every message box, input dialog and file dialog of the launcher goes through here,
// so that tests can answer them without a person.
//
// In test mode nothing is shown: each call is recorded, and prompts take their answer
// from the queue filled with push_answer (a prompt with no queued answer is cancelled).
// Answers: question -> bool; text and item -> QString (an invalid QVariant cancels);
// integer -> int; file and directory choices -> QString (empty cancels);
// warning_question and warning_with_action -> bool (recorded as warnings; the action
// button's text as details);
// critical_with_details -> bool, only when it has an action button (recorded as a critical
// box with its details);
// warning_with_copyable answers nothing (recorded as a warning with its value as details).
class Dialogs {
public:
    enum class Kind { Information, Warning, Critical, Question, Text, Integer, Item, OpenFile, SaveFile, Directory };

    struct Record {
        Kind kind;
        QString title;
        QString text;
        QString detail = {};  // the value or details shown apart from the text, if any
    };

    Dialogs() = delete;

    static void information(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void critical(QWidget* parent, const QString& title, const QString& text);
    // A Yes/No question; only Yes gives true. No is the default button.
    static bool question(QWidget* parent, const QString& title, const QString& text);
    // A Yes/No box with the warning icon; only Yes gives true. No is the default button.
    static bool warning_question(QWidget* parent, const QString& title, const QString& text);
    // A warning box with one button of the action role and the standard Close button;
    // true when the action button was pressed.
    static bool warning_with_action(QWidget* parent, const QString& title, const QString& text,
                                    const QString& action_text);

    // A warning with a value the user may have to use by hand (an address, a path): the
    // text, the value in a read-only field where it can be selected, a button with
    // `copy_text` that puts it on the clipboard, and Close.
    static void warning_with_copyable(QWidget* parent, const QString& title, const QString& text,
                                      const QString& value, const QString& copy_text);
    // An error box with details (log lines, a technical error text) in a scrollable
    // read-only area of fixed-width text below the text, a button of the action role when
    // `action_text` is not empty, and Close; true when the action button was pressed.
    static bool critical_with_details(QWidget* parent, const QString& title, const QString& text,
                                      const QString& details, const QString& action_text = {});

    static std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                           const QString& text = {}, QLineEdit::EchoMode echo = QLineEdit::Normal);
    static std::optional<int> get_int(QWidget* parent, const QString& title, const QString& label, int value,
                                      int min, int max, int step = 1);
    static std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                           const QStringList& items, int current = 0, bool editable = false);

    static QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir = {},
                                      const QString& filter = {});
    static QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir = {},
                                      const QString& filter = {});
    static QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir = {});

    // Test side.
    static void set_test_mode(bool on);
    static bool test_mode();
    static void push_answer(const QVariant& answer);
    static void clear();
    static QList<Record> records();
    static QList<Record> take_records();
};

}  // namespace vintrell
