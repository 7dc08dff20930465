#pragma once

#include <QString>
#include <QThread>

namespace vintrell {

// Writes a backup archive of an instance directory on its own thread: the archive is
// `output_file` + ".zip" (see core/backup_archive.h for its content). Reports 10 when it
// starts, 10 + k * 85 / n after the k-th of n files and 100 at the end, then `finished`;
// any failure arrives through `error` with its message text, and no partial archive stays.
// An interruption request stops it after the file being written ("Cancelled").
class BackupCreateWorker : public QThread {
    Q_OBJECT

public:
    BackupCreateWorker(const QString& instance_name, const QString& source_dir, const QString& output_file,
                       QObject* parent = nullptr);

    QString instance_name() const { return instance_name_; }
    QString archive_path() const { return output_file_ + QStringLiteral(".zip"); }

Q_SIGNALS:
    void finished(const QString& instance_name);
    void error(const QString& message);
    void progress_percentage(int percent);

protected:
    void run() override;

private:
    const QString instance_name_;
    const QString source_dir_;
    const QString output_file_;
};

}  // namespace vintrell
