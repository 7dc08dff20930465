/*
 * Escapes texts for several interpreters and file formats: POSIX shell words, cmd batch text,
 * Windows command-line arguments under the C runtime rules, and desktop entry Exec and string
 * values. Each function is a pure transformation of its input. windows_command_line only joins the
 * results of windows_quote_arg, and the two private predicates decide when posix_quote and
 * desktop_exec_quote must quote at all.
 */
#include "core/platform/shell_quote.h"

namespace vintrell::shell_quote {

namespace {

bool is_posix_safe(QChar c) {
    const char16_t u = c.unicode();
    // Only ASCII letters, digits and the listed punctuation count; any other character, non-ASCII
    // included, forces quoting.
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    switch (u) {
    case '@': case '%': case '+': case '=': case ':': case ',': case '.': case '/': case '-': case '_':
        return true;
    default:
        return false;
    }
}

bool is_desktop_reserved(QChar c) {
    switch (c.unicode()) {
    case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<': case '~':
    case '|': case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')': case '`':
        return true;
    default:
        return false;
    }
}

}  // namespace

QString posix_quote(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("''");
    bool safe = true;
    for (const QChar c : text) {
        if (!is_posix_safe(c)) {
            safe = false;
            break;
        }
    }
    if (safe) return text;
    QString out = text;
    // Nothing can be escaped inside single quotes, so each ' closes the quote, is given in double
    // quotes, and reopens it: it's becomes 'it'"'"'s'.
    out.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString cmd_escape(const QString& text) {
    QString out;
    // Twice the length is the worst case, where every character gains a caret or a second %.
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '^': case '&': case '|': case '<': case '>': case '(': case ')': case '"':
            out += QLatin1Char('^');
            out += c;
            break;
        case '%':
            out += QStringLiteral("%%");
            break;
        case '\r': case '\n':
            out += QLatin1Char(' ');
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString cmd_escape_percent(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return out;
}

QString windows_quote_arg(const QString& arg) {
    // Only an empty text, a space or a tab forces quotes; a double quote alone is escaped with
    // backslashes instead.
    const bool needs_quotes = arg.isEmpty() || arg.contains(QLatin1Char(' ')) || arg.contains(QLatin1Char('\t'));
    QString out;
    if (needs_quotes) out += QLatin1Char('"');
    // Backslashes are counted rather than copied because their meaning depends on the character
    // that follows them.
    qsizetype backslashes = 0;
    for (const QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            out += c;
        } else {
            out += QString(backslashes, QLatin1Char('\\'));
            out += c;
        }
        backslashes = 0;
    }
    // Trailing backslashes are doubled only when a closing quote follows them.
    out += QString(needs_quotes ? backslashes * 2 : backslashes, QLatin1Char('\\'));
    if (needs_quotes) out += QLatin1Char('"');
    return out;
}

QString windows_command_line(const QStringList& args) {
    QStringList quoted;
    quoted.reserve(args.size());
    for (const QString& arg : args) quoted << windows_quote_arg(arg);
    return quoted.join(QLatin1Char(' '));
}

QString desktop_exec_quote(const QString& arg) {
    bool reserved = arg.isEmpty();
    for (const QChar c : arg) {
        if (is_desktop_reserved(c)) {
            reserved = true;
            break;
        }
    }
    QString out;
    if (reserved) out += QLatin1Char('"');
    for (const QChar c : arg) {
        const char16_t u = c.unicode();
        // Backslash escapes apply only inside the double quotes; an unquoted argument holds none
        // of these characters except possibly nothing reserved.
        if (reserved && (u == '"' || u == '`' || u == '$' || u == '\\')) out += QLatin1Char('\\');
        // % is doubled whether or not the argument is quoted.
        if (u == '%') out += QLatin1Char('%');
        out += c;
    }
    if (reserved) out += QLatin1Char('"');
    return out;
}

QString desktop_string_escape(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace vintrell::shell_quote
