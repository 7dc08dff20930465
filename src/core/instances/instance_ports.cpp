/*
 * Reads each listed instance's port through InstanceEnv::get_instance_port, so an instance without
 * a valid VINTRELL_PORT line reports the default. instance_with_port rebuilds this list on every
 * call and returns the first match whose name is not the excluded one.
 */
#include "core/instances/instance_ports.h"

#include "core/instances/instance_env.h"
#include "core/instances/instance_name.h"
#include "core/settings/config.h"

namespace vintrell::instance_ports {

QList<InstancePort> all() {
    QList<InstancePort> out;
    for (const QString& name : instance_directory_names())
        out.append({name, InstanceEnv::get_instance_port(Config::get_instance_path(name))});
    return out;
}

QString instance_with_port(int port, const QString& except) {
    for (const InstancePort& entry : all())
        if (entry.port == port && entry.name != except) return entry.name;
    return {};
}

}  // namespace vintrell::instance_ports
