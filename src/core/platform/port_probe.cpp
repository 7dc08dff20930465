/*
 * Answers questions about local TCP ports in three ways: by binding a listening socket for a
 * moment, by attempting a connection, and on Linux by reading the kernel's socket tables.
 * find_listener chains the Linux steps. listening_inodes parses /proc/net/tcp and /proc/net/tcp6
 * through parse_proc_net_tcp and keeps the listening sockets on the port, putting first those
 * whose address reaches_loopback accepts. Each process's /proc/<pid>/fd links are then matched
 * against those inodes. The only value shared between calls is a constant loopback address.
 */
#include "core/platform/port_probe.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <unistd.h>
#endif

namespace vintrell::port_probe {

bool is_port_free(quint16 port) {
    QTcpServer server;
    const bool bound = server.listen(QHostAddress(QHostAddress::LocalHost), port);
    // The server is closed at once, so the answer holds only for the moment of the call; the port
    // can be taken right afterwards.
    server.close();
    return bound;
}

bool is_listening(quint16 port, int timeout_ms) {
    QTcpSocket socket;
    // Without NoProxy, an application-wide proxy setting would send the connection to the proxy
    // instead of to the local port.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    const bool connected = socket.waitForConnected(timeout_ms);
    // abort drops the connection at once, without waiting for any pending data to be written.
    socket.abort();
    return connected;
}

namespace {

// The kernel prints each 32-bit word of an address as the hexadecimal number that its
// bytes, in network order, make in the machine's own order.
bool word_bytes(const QByteArray& hex, uchar* out) {
    bool ok = false;
    const quint32 word = hex.toUInt(&ok, 16);
    // The length check rejects short words such as "7F", which would otherwise parse as a number.
    if (!ok || hex.size() != 8) return false;
    std::memcpy(out, &word, 4);
    return true;
}

std::optional<QHostAddress> parse_address(const QByteArray& hex, bool ipv6) {
    if (!ipv6) {
        uchar bytes[4];
        if (!word_bytes(hex, bytes)) return std::nullopt;
        // The four bytes are in network order, so reading them as big-endian gives the host-order
        // number that the IPv4 constructor takes.
        return QHostAddress(qFromBigEndian<quint32>(bytes));
    }
    if (hex.size() != 32) return std::nullopt;
    Q_IPV6ADDR address;
    for (int word = 0; word < 4; ++word)
        if (!word_bytes(hex.mid(word * 8, 8), address.c + word * 4)) return std::nullopt;
    return QHostAddress(address);
}

}  // namespace

QList<ProcSocket> parse_proc_net_tcp(const QByteArray& text, bool ipv6) {
    QList<ProcSocket> sockets;
    for (const QByteArray& line : text.split('\n')) {
        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
        const QList<QByteArray> fields = line.simplified().split(' ');
        // simplified collapses the leading blanks and runs of blanks, so that a single-space split
        // gives the fields. The heading's first field "sl" has no trailing ':', so it is passed
        // over, and the inode needs at least 10 fields.
        if (fields.size() < 10 || !fields[0].endsWith(':')) continue;
        // Example: "0100007F:1F90" splits into the address word and the port 0x1F90 = 8080.
        const QList<QByteArray> local = fields[1].split(':');
        if (local.size() != 2) continue;
        const std::optional<QHostAddress> address = parse_address(local[0], ipv6);
        bool port_ok = false;
        bool state_ok = false;
        bool inode_ok = false;
        const uint port = local[1].toUInt(&port_ok, 16);
        const int state = fields[3].toInt(&state_ok, 16);
        const quint64 inode = fields[9].toULongLong(&inode_ok, 10);
        // The port is checked against 0xFFFF before it is narrowed to quint16.
        if (!address || !port_ok || port > 0xFFFF || !state_ok || !inode_ok) continue;
        sockets.append({*address, static_cast<quint16>(port), state, inode});
    }
    return sockets;
}

bool reaches_loopback(const QHostAddress& address) {
    static const QHostAddress kLoopback(QHostAddress::LocalHost);
    if (address == kLoopback || address == QHostAddress(QHostAddress::AnyIPv4) ||
        address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped && v4 == kLoopback.toIPv4Address();
}

#ifdef Q_OS_LINUX

namespace {

// The inodes of the sockets listening on the port, those reachable at 127.0.0.1 first.
QList<quint64> listening_inodes(quint16 port) {
    QList<quint64> reachable;
    QList<quint64> other;
    for (const bool ipv6 : {false, true}) {
        QFile table(ipv6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
        // A table that cannot be opened is passed over, so sockets in the other table are still
        // found.
        if (!table.open(QIODevice::ReadOnly)) continue;
        for (const ProcSocket& socket : parse_proc_net_tcp(table.readAll(), ipv6)) {
            if (socket.state != TCP_LISTEN || socket.local_port != port || socket.inode == 0) continue;
            (reaches_loopback(socket.local_address) ? reachable : other).append(socket.inode);
        }
    }
    // Order within each list follows the file order, tcp before tcp6; a socket's position here is
    // its rank in find_listener.
    return reachable + other;
}

QString command_name(const QString& pid) {
    QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    // Empty when the process has already gone or its comm file cannot be read.
    return QString::fromUtf8(comm.readAll()).trimmed();
}

}  // namespace

std::optional<PortHolder> find_listener(quint16 port) {
    const QList<quint64> inodes = listening_inodes(port);
    if (inodes.isEmpty()) return std::nullopt;
    QList<QByteArray> wanted;
    // A socket descriptor's link under /proc/<pid>/fd reads "socket:[<inode>]", so these strings
    // are compared with readlink results byte for byte.
    for (const quint64 inode : inodes) wanted.append("socket:[" + QByteArray::number(inode) + ']');

    // Several processes may share a socket (a parent and its children): the first found
    // for the most reachable socket wins.
    std::optional<PortHolder> best;
    // Starting at one past the last rank lets any match win the first time.
    qsizetype best_rank = wanted.size();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        const qint64 number = pid.toLongLong(&numeric);
        // Only numeric entries of /proc are processes.
        if (!numeric) continue;
        const QByteArray fd_dir = "/proc/" + pid.toLatin1() + "/fd";
        DIR* dir = ::opendir(fd_dir.constData());
        if (dir == nullptr) continue;  // gone, or another user's
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            char target[64];
            const QByteArray link = fd_dir + '/' + entry->d_name;
            // readlink writes no terminating NUL, hence the explicit length. A socket target is at
            // most 29 bytes ("socket:[" plus 20 digits plus "]"), so 64 bytes never cut one short.
            const ssize_t length = ::readlink(link.constData(), target, sizeof(target));
            if (length <= 0) continue;
            const qsizetype rank = wanted.indexOf(QByteArray(target, static_cast<qsizetype>(length)));
            // Only a strictly better rank replaces the holder, so among processes sharing one
            // socket the first one listed wins.
            if (rank < 0 || rank >= best_rank) continue;
            best = PortHolder{number, command_name(pid)};
            best_rank = rank;
            // Rank 0 cannot be beaten, so the scan stops here and in the outer loop below.
            if (rank == 0) break;
        }
        ::closedir(dir);
        if (best_rank == 0) break;
    }
    return best;
}

#else

std::optional<PortHolder> find_listener(quint16) { return std::nullopt; }

#endif

}  // namespace vintrell::port_probe
