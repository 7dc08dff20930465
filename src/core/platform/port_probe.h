#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

namespace vintrell::port_probe {

// Questions about local TCP ports, asked before the launcher starts a server on one and
// when it checks that a server answers. Everything here is safe on any thread.

// Whether a server could listen on 127.0.0.1:port now: a listening socket is bound there
// for a moment. False when another socket listens on the port at 127.0.0.1 or at an
// address that covers it (0.0.0.0, and on most systems ::).
bool is_port_free(quint16 port);

// Whether something accepts TCP connections on 127.0.0.1:port: a connection attempt of at
// most timeout_ms, closed again at once.
bool is_listening(quint16 port, int timeout_ms = 1000);

// The process that holds a listening socket on the port.
struct PortHolder {
    qint64 pid = 0;
    QString name;  // the process's command name; may be empty
};

// Who listens on the port, preferring a socket reachable at 127.0.0.1. Read from
// /proc/net/tcp, /proc/net/tcp6 and /proc/<pid>/fd on Linux; nullopt elsewhere, when
// nothing listens, or when the holder cannot be seen (a process of another user).
std::optional<PortHolder> find_listener(quint16 port);

// One socket of /proc/net/tcp or /proc/net/tcp6.
struct ProcSocket {
    QHostAddress local_address;
    quint16 local_port = 0;
    int state = 0;  // the kernel's TCP state number
    quint64 inode = 0;
};

constexpr int TCP_LISTEN = 0x0A;

// The sockets listed in the text of /proc/net/tcp (ipv6 false) or /proc/net/tcp6 (true).
// The heading line and lines that do not parse are passed over.
QList<ProcSocket> parse_proc_net_tcp(const QByteArray& text, bool ipv6);

// Whether a connection to 127.0.0.1 can reach a socket bound to the address: 127.0.0.1,
// 0.0.0.0, :: and ::ffff:127.0.0.1.
bool reaches_loopback(const QHostAddress& address);

}  // namespace vintrell::port_probe
