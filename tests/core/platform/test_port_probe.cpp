/*
 * Tests port_probe in three parts. It parses sample rows of the kernel's TCP socket table into
 * address, port, state and inode. It classifies addresses by whether a listener bound there
 * answers loopback connections. It probes a real port before, during and after a QTcpServer
 * listens on it. The live test takes a port from free_port and expects it to be free and
 * unanswered; it then binds the port and expects it busy and listening, and on Linux expects
 * find_listener to report this process; after the server closes, the port must be free again.
 */
#include "core/platform/port_probe.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTest>

using namespace vintrell;
using vintrell::test::free_port;

class PortProbeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parses_proc_net_tcp_data();
    void parses_proc_net_tcp();
    void loopback_reach_data();
    void loopback_reach();
    void free_and_busy_ports_data();
    void free_and_busy_ports();
};

void PortProbeTest::parses_proc_net_tcp_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("state");
    QTest::addColumn<qulonglong>("inode");
    // Words are printed in the machine's byte order; these lines come from a little-endian one.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) QSKIP("sample lines of a little-endian machine");
    // Ports are hexadecimal: 231D is 8989, and 1F90 and 0050 below are 8080 and 80. The state is
    // the hex field after the remote address, and the inode is the field after uid and timeout.
    QTest::newRow("loopback listener")
        << QByteArray("   0: 0100007F:231D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 40123 1 "
                      "0000000000000000 100 0 0 10 0")
        << false << "127.0.0.1" << 8989 << 0x0A << 40123ull;
    QTest::newRow("any-address established")
        << QByteArray("  12: 00000000:1F90 0A00020F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 777 1")
        << false << "0.0.0.0" << 8080 << 0x01 << 777ull;
    // Here 4965 is 18789. IPv6 addresses are printed as four 32-bit words, each in the machine's
    // byte order, so ::1 appears as ...01000000.
    QTest::newRow("ipv6 any")
        << QByteArray("   3: 00000000000000000000000000000000:4965 00000000000000000000000000000000:0000 0A "
                      "00000000:00000000 00:00000000 00000000     0        0 9001 1")
        << true << "::" << 18789 << 0x0A << 9001ull;
    QTest::newRow("ipv6 loopback")
        << QByteArray("   4: 00000000000000000000000001000000:0050 00000000000000000000000000000000:0000 0A "
                      "00000000:00000000 00:00000000 00000000     0        0 55 1")
        << true << "::1" << 80 << 0x0A << 55ull;
    QTest::newRow("ipv4-mapped loopback")
        << QByteArray("   5: 0000000000000000FFFF00000100007F:0050 00000000000000000000000000000000:0000 0A "
                      "00000000:00000000 00:00000000 00000000     0        0 56 1")
        << true << "::ffff:127.0.0.1" << 80 << 0x0A << 56ull;
}

void PortProbeTest::parses_proc_net_tcp() {
    QFETCH(QByteArray, line);
    QFETCH(bool, ipv6);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(int, state);
    QFETCH(qulonglong, inode);
    // Both the heading and the trailing garbage line must be dropped, which leaves exactly one
    // parsed socket.
    const QByteArray heading = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const QList<port_probe::ProcSocket> sockets =
        port_probe::parse_proc_net_tcp(heading + line + "\n   9: garbage line\n", ipv6);
    QCOMPARE(sockets.size(), 1);
    QCOMPARE(sockets[0].local_address, QHostAddress(address));
    QCOMPARE(int(sockets[0].local_port), port);
    QCOMPARE(sockets[0].state, state);
    QCOMPARE(sockets[0].inode, inode);
}

void PortProbeTest::loopback_reach_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("reaches");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("0.0.0.0") << "0.0.0.0" << true;
    QTest::newRow("::") << "::" << true;
    QTest::newRow("mapped") << "::ffff:127.0.0.1" << true;
    QTest::newRow("::1") << "::1" << false;
    QTest::newRow("127.0.0.2") << "127.0.0.2" << false;
    QTest::newRow("lan") << "192.168.1.5" << false;
}

void PortProbeTest::loopback_reach() {
    QFETCH(QString, address);
    QFETCH(bool, reaches);
    QCOMPARE(port_probe::reaches_loopback(QHostAddress(address)), reaches);
}

void PortProbeTest::free_and_busy_ports_data() {
    QTest::addColumn<QString>("bind_address");
    QTest::newRow("listener on 127.0.0.1") << "127.0.0.1";
    QTest::newRow("listener on 0.0.0.0") << "0.0.0.0";
}

void PortProbeTest::free_and_busy_ports() {
    QFETCH(QString, bind_address);
    const quint16 port = static_cast<quint16>(free_port());
    // Before any bind, the port must be free, get no answer within the given wait, and have no
    // listener found.
    QVERIFY(port_probe::is_port_free(port));
    QVERIFY(!port_probe::is_listening(port, 500));
    QCOMPARE(port_probe::find_listener(port).has_value(), false);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(bind_address), port));
    QVERIFY(!port_probe::is_port_free(port));
    QVERIFY(port_probe::is_listening(port, 2000));
#ifdef Q_OS_LINUX
    // Finding the owning process is checked only on Linux, where the listener is expected to be
    // this test process.
    const std::optional<port_probe::PortHolder> holder = port_probe::find_listener(port);
    QVERIFY(holder.has_value());
    QCOMPARE(holder->pid, QCoreApplication::applicationPid());
    QCOMPARE(holder->name, QStringLiteral("core_test_port_probe").left(15));  // the kernel keeps 15 characters
#endif

    server.close();
    // After close, the same port must be reported free again.
    QVERIFY(port_probe::is_port_free(port));
}

QTEST_GUILESS_MAIN(PortProbeTest)
#include "test_port_probe.moc"
