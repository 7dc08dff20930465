// Files that hold secrets are for their owner only from the moment they exist: created with
// the final mode (never created wider and narrowed afterwards), and an older file with a
// wider mode is replaced by one with the narrow mode when next written.
#include "core/instances/instance_config_document.h"
#include "core/instances/instance_env.h"
#include "core/processes/instance_terminal.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <functional>

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vintrell;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

int mode_of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Watches one directory for the names that are created in it and for changes of their
// attributes (a chmod after creation among them).
class DirectoryWatch {
public:
    explicit DirectoryWatch(const QString& dir) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, QFile::encodeName(dir).constData(), IN_CREATE | IN_ATTRIB);
    }
    ~DirectoryWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // The names whose attributes changed since the watch began.
    QStringList changed_attributes() {
        QStringList names;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t count = ::read(fd_, buffer, sizeof(buffer));
            if (count <= 0) break;
            for (char* at = buffer; at < buffer + count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_ATTRIB) && event->len > 0) names.append(QFile::decodeName(event->name));
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd_ = -1;
};

}  // namespace

class SecretFileModesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;
    QString instance_;

private Q_SLOTS:
    void init() {
        base_ = std::make_unique<TempBase>();
        Config::set_base_dir(base_->path());
        Config::ensure_dirs();
        instance_ = Config::get_instance_path(QStringLiteral("demo"));
        QDir().mkpath(instance_ + QStringLiteral("/.vintrell"));
        ::umask(022);
    }
    void cleanup() { base_.reset(); }

    void created_owner_only_data() {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("earlier_mode");  // 0: no earlier file
        QTest::addColumn<int>("mode");
        for (const int earlier : {0, 0644}) {
            const char* suffix = earlier ? " over a 0644 file" : "";
            QTest::addRow("config.json%s", suffix) << "config" << earlier << 0600;
            QTest::addRow(".env.local entry%s", suffix) << "env_entry" << earlier << 0600;
            QTest::addRow(".env.local managed block%s", suffix) << "env_setup" << earlier << 0600;
            QTest::addRow("configuration document%s", suffix) << "document" << earlier << 0600;
            QTest::addRow("terminal launcher script%s", suffix) << "launcher" << earlier << 0700;
        }
    }

    void created_owner_only() {
        QFETCH(QString, writer);
        QFETCH(int, earlier_mode);
        QFETCH(int, mode);

        QString path;
        std::function<void()> write;
        if (writer == QLatin1String("config")) {
            path = Config::CONFIG_FILE();
            write = [] { Config::set_setting("language", "en"); };
        } else if (writer == QLatin1String("env_entry")) {
            path = instance_ + QStringLiteral("/.env.local");
            write = [this] { InstanceEnv::set_instance_env_entry(instance_, QStringLiteral("A"), QStringLiteral("1")); };
        } else if (writer == QLatin1String("env_setup")) {
            path = instance_ + QStringLiteral("/.env.local");
            write = [this] { InstanceEnv::setup_instance_environment(instance_, QStringLiteral("demo")); };
        } else if (writer == QLatin1String("document")) {
            path = InstanceConfigDocument::document_path(instance_);
            write = [path] {
                InstanceConfigDocument::edit(path, [](json& document) { document["models"] = json{{"apiKey", "k"}}; });
            };
        } else {
            if (vintrell::test::NodeDist::install_runtime().isEmpty()) QSKIP("Node.js is not installed");
            QDir().mkpath(InstanceTerminal::scripts_dir());
            path = InstanceTerminal::scripts_dir() + QStringLiteral("/demo_launcher.sh");
            write = [this] { InstanceTerminal::prepare(QStringLiteral("demo"), instance_); };
        }
        if (earlier_mode != 0) {
            write_file(path, writer == QLatin1String("config") || writer == QLatin1String("document") ? "{}" : "");
            QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(earlier_mode)) == 0);
        }

        const QString name = QFileInfo(path).fileName();
        DirectoryWatch watch(QFileInfo(path).absolutePath());
        QVERIFY(watch.ok());
        write();
        QCOMPARE(QString::number(mode_of(path), 8), QString::number(mode, 8));
        // No chmod on the file or on the new file beside it that replaced it: the mode was the
        // one it was created with.
        for (const QString& changed : watch.changed_attributes())
            QVERIFY2(!changed.startsWith(name), qPrintable(QStringLiteral("mode changed after creation: ") + changed));
    }

    // Logs (the terminal scripts live there) and instance directories are owner-only; an
    // earlier, wider directory is narrowed.
    void directories_owner_only() {
        QCOMPARE(QString::number(mode_of(Config::LOGS_DIR()), 8), QStringLiteral("700"));
        QVERIFY(::chmod(QFile::encodeName(Config::LOGS_DIR()).constData(), 0755) == 0);
        Config::ensure_dirs();
        QCOMPARE(QString::number(mode_of(Config::LOGS_DIR()), 8), QStringLiteral("700"));

        QVERIFY(::chmod(QFile::encodeName(instance_).constData(), 0755) == 0);
        InstanceEnv::set_instance_env_entry(instance_, QStringLiteral("A"), QStringLiteral("1"));
        QCOMPARE(QString::number(mode_of(instance_), 8), QStringLiteral("700"));
    }
};

QTEST_GUILESS_MAIN(SecretFileModesTest)
#include "test_secret_file_modes.moc"
