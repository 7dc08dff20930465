#pragma once

#include <QList>
#include <QString>

namespace vintrell::instance_ports {

// Which gateway port each instance on disk is set up for, so that two instances are not
// given the same one. Read from each instance's .env.local (the default port when it names
// none), the same way a start reads it.

struct InstancePort {
    QString name;
    int port = 0;
};

// Every instance directory under instance/ with its port, in directory order; the work
// directories of a restore are left out. Empty when there is no instances directory.
QList<InstancePort> all();

// The name of an instance other than `except` whose port is `port`; empty when none has it.
QString instance_with_port(int port, const QString& except = {});

}  // namespace vintrell::instance_ports
