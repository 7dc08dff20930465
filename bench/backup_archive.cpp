// Backup archive throughput: a tree shaped like an instance (many small sources, a few
// large build outputs, a node_modules tree that is left out) packed into a ZIP.
#include "core/archive/backup_archive.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

QByteArray text_like(qsizetype size, quint32 seed) {
    QByteArray out;
    out.reserve(size);
    QRandomGenerator rng(seed);
    static const char* words[] = {"export ", "const ", "function ", "return ", "await ", "import ", "{ ", "}\n", "value", ";\n"};
    while (out.size() < size) out += words[rng.bounded(10)];
    out.truncate(size);
    return out;
}

QByteArray random_bytes(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator rng(7);
    rng.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

}  // namespace

int main() {
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    qint64 stored_bytes = 0;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray data = text_like(1000 + (i % 50) * 100, i);
        write(QString("%1/src/m%2/file%3.ts").arg(root).arg(i % 40).arg(i), data);
        stored_bytes += data.size();
    }
    for (int i = 0; i < 3; ++i) {
        const QByteArray data = text_like(20 << 20, 100 + i);
        write(QString("%1/dist/bundle%2.js").arg(root).arg(i), data);
        stored_bytes += data.size();
    }
    const QByteArray noise = random_bytes(30 << 20);
    write(root + "/.vintrell/model.bin", noise);
    stored_bytes += noise.size();
    for (int i = 0; i < 2000; ++i) write(QString("%1/node_modules/p%2/index.js").arg(root).arg(i), text_like(2000, i));

    QElapsedTimer clock;
    clock.start();
    const auto files = vintrell::backup_archive::collect_files(root);
    const qint64 walk_ms = clock.elapsed();
    clock.restart();
    const QString zip = dir.path() + "/out.zip";
    vintrell::backup_archive::write_archive(zip, files);
    const qint64 write_ms = std::max<qint64>(clock.elapsed(), 1);
    const double mb = stored_bytes / 1048576.0;
    std::printf("files stored: %lld (node_modules left out)\n", static_cast<long long>(files.size()));
    std::printf("walk: %lld ms\n", static_cast<long long>(walk_ms));
    std::printf("write: %.1f MB in %lld ms = %.1f MB/s, %.0f files/s\n", mb, static_cast<long long>(write_ms),
                mb * 1000.0 / write_ms, files.size() * 1000.0 / write_ms);
    std::printf("archive size: %.1f MB (%.0f%% of input)\n", QFileInfo(zip).size() / 1048576.0,
                100.0 * QFileInfo(zip).size() / stored_bytes);
    return 0;
}
