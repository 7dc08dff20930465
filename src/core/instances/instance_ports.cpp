#include "core/instances/instance_ports.h"

#include "core/instances/instance_env.h"
#include "core/instances/instance_name.h"
#include "core/settings/config.h"

#include <QDir>
#include <QFileInfo>

namespace vintrell::instance_ports {

QList<InstancePort> all() {
    QList<InstancePort> out;
    const QFileInfoList infos = QDir(Config::INSTANCES_DIR())
                                    .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo& info : infos) {
        if (!info.isDir() || is_work_dir_name(info.fileName())) continue;
        out.append({info.fileName(), InstanceEnv::get_instance_port(info.filePath())});
    }
    return out;
}

QString instance_with_port(int port, const QString& except) {
    for (const InstancePort& entry : all())
        if (entry.port == port && entry.name != except) return entry.name;
    return {};
}

}  // namespace vintrell::instance_ports
