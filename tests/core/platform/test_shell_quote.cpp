/*
 * Tests four quoting functions against fixed cases, each with its own rules: POSIX shell quoting,
 * escaping for cmd, Windows argument quoting and desktop entry Exec quoting. POSIX quoting is also
 * run through a real /bin/sh to check that printf gives back the exact input. Windows quoting is
 * checked alone and through windows_command_line, which joins quoted arguments with spaces.
 */
#include "core/platform/shell_quote.h"

#include <QProcess>
#include <QTest>

using namespace vintrell;

class ShellQuoteTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void posix_quote_data();
    void posix_quote();
    void posix_quote_survives_the_shell();
    void cmd_escape_data();
    void cmd_escape();
    void windows_quote_arg_data();
    void windows_quote_arg();
    void desktop_exec_quote_data();
    void desktop_exec_quote();
};

void ShellQuoteTest::posix_quote_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    // An empty argument becomes '' so that it stays one argument instead of vanishing.
    QTest::newRow("empty") << "" << "''";
    QTest::newRow("safe characters") << "aZ09@%+=:,./-_" << "aZ09@%+=:,./-_";
    QTest::newRow("space") << "my inst" << "'my inst'";
    // The text closes its quote, adds a double-quoted single quote and reopens: 'it' then "'" then
    // 's', which the shell joins into one word.
    QTest::newRow("single quote") << "it's" << "'it'\"'\"'s'";
    QTest::newRow("dollar and backquote") << "$HOME `id`" << "'$HOME `id`'";
    QTest::newRow("non-ASCII") << "é" << "'é'";
    // The tilde is quoted so the shell does not expand it to a home directory.
    QTest::newRow("tilde") << "~/x" << "'~/x'";
}

void ShellQuoteTest::posix_quote() {
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(shell_quote::posix_quote(text), quoted);
}

void ShellQuoteTest::posix_quote_survives_the_shell() {
    const QStringList texts{"", "plain", "a b\tc", "it's", "''", "\"dq\" \\ $HOME `touch x` $(id) ; | & * ? [a] ~ !",
                            "line\nbreak", "é 示例", "-n"};
    for (const QString& text : texts) {
        QProcess sh;
        // The quoted text is passed as data after the '%s' format, so even "-n" and backslashes
        // come out unchanged; output must equal the input exactly.
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + shell_quote::posix_quote(text)});
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), text);
    }
}

void ShellQuoteTest::cmd_escape_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "demo 1" << "demo 1";
    QTest::newRow("operators") << "a&b|c<d>e" << "a^&b^|c^<d^>e";
    // Traced: the caret becomes "^^", "(" becomes "^(", x stays, and ")" becomes "^)".
    QTest::newRow("caret and brackets") << "^(x)" << "^^^(x^)";
    QTest::newRow("percent") << "100%PATH%" << "100%%PATH%%";
    QTest::newRow("double quotes keep escapes active") << "\"a&b\"" << "^\"a^&b^\"";
    // CR and LF each become one space, so "a\r\nb" gives "a" plus two spaces plus "b".
    QTest::newRow("line break") << "a\r\nb" << "a  b";
}

void ShellQuoteTest::cmd_escape() {
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(shell_quote::cmd_escape(text), escaped);
}

void ShellQuoteTest::windows_quote_arg_data() {
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain path") << "C:\\Vintrell\\launcher.exe" << "C:\\Vintrell\\launcher.exe";
    QTest::newRow("space") << "C:\\Program Files\\Vintrell\\launcher.exe" << "\"C:\\Program Files\\Vintrell\\launcher.exe\"";
    QTest::newRow("tab") << "a\tb" << "\"a\tb\"";
    QTest::newRow("empty") << "" << "\"\"";
    // A quote alone needs no surrounding quotes, only a backslash before it.
    QTest::newRow("double quote") << "a\"b" << "a\\\"b";
    // The backslash before a quote is doubled, and one more is added for the quote: one backslash
    // plus a quote becomes three backslashes plus a quote.
    QTest::newRow("backslash before quote") << "a\\\"b" << "a\\\\\\\"b";
    // A trailing backslash is doubled only when the argument is wrapped in quotes, where it would
    // otherwise escape the closing quote.
    QTest::newRow("trailing backslash quoted") << "C:\\My Dir\\" << "\"C:\\My Dir\\\\\"";
    QTest::newRow("trailing backslash bare") << "C:\\dir\\" << "C:\\dir\\";
    QTest::newRow("inner backslashes") << "a\\\\b c" << "\"a\\\\b c\"";
}

void ShellQuoteTest::windows_quote_arg() {
    QFETCH(QString, arg);
    QFETCH(QString, quoted);
    QCOMPARE(shell_quote::windows_quote_arg(arg), quoted);
    // windows_command_line quotes each argument the same way and joins them with one space.
    QCOMPARE(shell_quote::windows_command_line({arg, QStringLiteral("x y")}), quoted + QStringLiteral(" \"x y\""));
}

void ShellQuoteTest::desktop_exec_quote_data() {
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "/opt/vintrell/launcher" << "/opt/vintrell/launcher";
    QTest::newRow("space") << "/opt/my apps/launcher" << "\"/opt/my apps/launcher\"";
    // Percent is doubled whether or not the argument is quoted.
    QTest::newRow("percent alone") << "/opt/100%/launcher" << "/opt/100%%/launcher";
    QTest::newRow("percent quoted") << "/opt/100% x/l" << "\"/opt/100%% x/l\"";
    // Inside quotes, double quote, dollar, backquote and backslash each get a backslash.
    QTest::newRow("escaped characters") << "/o/\"$`\\" << "\"/o/\\\"\\$\\`\\\\\"";
    // Characters such as ' and ; force quoting but need no backslash.
    QTest::newRow("reserved without escape") << "/o/a'b;c" << "\"/o/a'b;c\"";
    QTest::newRow("empty") << "" << "\"\"";
}

void ShellQuoteTest::desktop_exec_quote() {
    QFETCH(QString, arg);
    QFETCH(QString, quoted);
    QCOMPARE(shell_quote::desktop_exec_quote(arg), quoted);
}

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(ShellQuoteTest)
#include "test_shell_quote.moc"
