// The settings store announces its base directory at its first use in the process. This
// executable holds only that check, so nothing has used the store before it runs.
#include "core/settings/config.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace vintrell;

namespace {

// Sends the process's standard output into a file until finish().
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        file_.open();
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
    QByteArray finish() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        return test::read_file(file_.fileName());
    }

private:
    int saved_ = -1;
    QTemporaryFile file_;
};

}  // namespace

class BaseDirLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // As the entry point does: the directory is fixed first, then the store is used.
    void first_use_prints_the_base_directory() {
        QTemporaryDir dir;
        Config::set_base_dir(dir.path());
        StdoutCapture capture;
        Config::set_setting("language", "en");
        QCOMPARE(Config::get_language(), QStringLiteral("en"));
        Config::ensure_dirs();
        const QByteArray printed = capture.finish();
        QCOMPARE(printed, "Base Dir: " + QDir::toNativeSeparators(dir.path()).toLocal8Bit() + "\n");
    }
};

QTEST_GUILESS_MAIN(BaseDirLineTest)
#include "test_base_dir_line.moc"
