#pragma once

#include <QString>
#include <QStringList>

namespace vintrell::shell_quote {

// One word for a POSIX shell: safe texts stay as they are, anything else goes between
// single quotes ('' for the empty text, each ' written as '"'"').
QString posix_quote(const QString& text);

// Text shown by cmd's `echo` or `title` in a batch file: every character that cmd would
// interpret (^ & | < > ( ) " and %) is escaped so that the text comes out literally.
// Line breaks, which would end the command, become spaces.
QString cmd_escape(const QString& text);

// A text inside double quotes in a batch file: % doubled so that no variable is expanded.
QString cmd_escape_percent(const QString& text);

// One argument by the Microsoft C runtime rules (quoted when empty or holding a space or tab;
// backslashes before a double quote doubled, the double quote escaped).
QString windows_quote_arg(const QString& arg);

// The arguments joined into one Windows command line, each quoted by the C runtime rules.
QString windows_command_line(const QStringList& args);

// One argument of a desktop entry's Exec key: between double quotes when it holds a reserved
// character (with " ` $ \ escaped by a backslash), every % written as %%.
QString desktop_exec_quote(const QString& arg);

// A value of type string in a desktop entry file: backslash, line breaks and tabs escaped.
QString desktop_string_escape(const QString& value);

}  // namespace vintrell::shell_quote
