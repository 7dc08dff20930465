#include "support/test_support.h"

#include "core/instances/instance_name.h"
#include "core/settings/config.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <stdexcept>

namespace vintrell::test {

TempBase::TempBase() {
    if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary directory");
    Config::set_base_dir(dir_.path());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write test file");
    file.write(bytes);
}

QString error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

QStringList restore_work_dirs() {
    QStringList out;
    for (const QString& name : QDir(Config::INSTANCES_DIR()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (is_work_dir_name(name)) out << name;
    return out;
}

void make_executable(const QString& path, const QByteArray& content) {
    write_file(path, content);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

QMap<QString, QByteArray> tree_snapshot(const QString& root, bool with_modes) {
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray value;
        if (info.isSymLink()) value = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir()) value = "<dir>";
        else value = read_file(info.filePath());
        if (with_modes && !info.isSymLink())
            value += " mode 0" + QByteArray::number(int(QFile::permissions(info.filePath()) & 0x777), 16);
        out.insert(QDir(root).relativeFilePath(info.filePath()), value);
    }
    return out;
}

int free_port() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

}  // namespace vintrell::test
