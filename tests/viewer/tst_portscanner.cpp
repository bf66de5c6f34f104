// The host scanner: which interface addresses give a network to search, and
// scans of loopback blocks (127.0.0.x only) against listeners placed at
// chosen host numbers.

#include "viewer/portscanner.h"

#include "testmain.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>

using Flags = QNetworkInterface::InterfaceFlags;

// Registers Flags as a metatype so that QTest::addColumn<Flags> can hold it in the networkPrefix
// data table.
Q_DECLARE_METATYPE(Flags)

namespace {

// Timeout for every QTRY wait on a scan or a connection; it is set well above the time one block
// should take so a slow machine does not fail the test.
constexpr int slowMs = 20000;

/// Listeners on one port at chosen hosts of 127.0.0, counting the connections
/// each one accepted and keeping them to see when the scanner drops them.
struct LoopbackHosts {
    // Stays 0 until listen() succeeds. The first server of an attempt listens on 0 so the system
    // picks a free port, and the rest of the hosts must then take that same number.
    quint16 port = 0;
    // Keyed by host number. Each unique_ptr owns its server, so clearing the map closes every
    // listener of a failed attempt.
    std::map<int, std::unique_ptr<QTcpServer>> servers;
    // QPointer becomes null if a socket is deleted, which lets openConnections() skip it rather
    // than touch a dead object.
    QList<QPointer<QTcpSocket>> accepted;
    // Per host, the number of connections accepted; value(host) gives 0 for a host that never saw
    // one.
    QMap<int, int> connections;

    /// Finds one port that is free at every host given.
    bool listen(const QList<int>& hosts) {
        // The port picked at the first host may already be taken at a later one. In that case the
        // attempt is thrown away and up to 20 fresh picks are tried.
        for (int attempt = 0; attempt < 20; ++attempt) {
            servers.clear();
            bool ok = true;
            for (int host : hosts) {
                auto server = std::make_unique<QTcpServer>();
                const QHostAddress address(QStringLiteral("127.0.0.%1").arg(host));
                // With port still 0 this picks any free port; on every later host of the attempt
                // it asks for exactly that port.
                if (!server->listen(address, port)) {
                    ok = false;
                    break;
                }
                // Keeps the chosen number; on the hosts after the first it is unchanged.
                port = server->serverPort();
                QTcpServer* raw = server.get();
                // Runs in the test's thread with the server as context. It drains every pending
                // connection so none goes uncounted. It captures this, which outlives the server
                // because the struct owns it.
                QObject::connect(raw, &QTcpServer::newConnection, raw, [this, raw, host] {
                    while (QTcpSocket* socket = raw->nextPendingConnection()) {
                        ++connections[host];
                        accepted << socket;
                    }
                });
                servers[host] = std::move(server);
            }
            if (ok)
                return true;
            // Back to 0 so the next attempt lets the system choose again.
            port = 0;
        }
        // Twenty attempts without a common free port; the tests QVERIFY the result.
        return false;
    }

    // Counts accepted sockets that are neither deleted nor out of ConnectedState. A QTRY wait is
    // needed so the event loop can notice the peer closing.
    int openConnections() const {
        int open = 0;
        for (const auto& socket : accepted)
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                ++open;
        return open;
    }
};

/// What a scanner reported, gathered in the test's thread (the scanner
/// emits in its own).
struct Reports : QObject {
    QStringList found;
    int completed = 0;

    // With this as context, each slot runs in the thread of the Reports object, so found and
    // completed are only touched by the test's thread.
    explicit Reports(portscanner* scanner) {
        connect(scanner, &portscanner::hostIsConnected, this, [this](QString ip) { found << ip; });
        connect(scanner, &portscanner::threadScanCompleted, this, [this] { ++completed; });
    }
    QStringList sortedFound() const {
        QStringList sorted = found;
        sorted.sort();
        return sorted;
    }
};

} // namespace

class TestPortScanner : public QObject {
    Q_OBJECT
private slots:
    void networkPrefix_data();
    void networkPrefix();
    void networkPrefixesListEachNetworkOnce();
    void scanCoversItsBlockOnly_data();
    void scanCoversItsBlockOnly();
    void eachTriggerScansTheBlockItCarries();
    void acceptedConnectionsAreDroppedAtOnce();
    void destroyedWhileScanning();
};

// An IPv4 address on an interface that is up gives its first three octets, host 0 included. Every
// other row gives an empty prefix: interface down, loopback flag, 127.x address, IPv6, or null
// address.
void TestPortScanner::networkPrefix_data() {
    QTest::addColumn<Flags>("flags");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("prefix");
    const Flags up = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    const Flags loopback = up | QNetworkInterface::IsLoopBack;
    QTest::newRow("private network") << up << "10.0.0.7"
                                     << "10.0.0";
    QTest::newRow("home router network") << up << "192.168.178.20"
                                         << "192.168.178";
    QTest::newRow("host zero of its network") << up << "172.16.5.0"
                                              << "172.16.5";
    // CanBroadcast alone carries neither IsUp nor IsRunning, so the interface counts as down.
    QTest::newRow("interface down") << Flags(QNetworkInterface::CanBroadcast) << "10.0.0.7"
                                    << "";
    QTest::newRow("loopback interface") << loopback << "127.0.0.1"
                                        << "";
    // A 127.x address gives no prefix even without the loopback flag, so the address itself is
    // checked and not only the flags.
    QTest::newRow("loopback address on another interface") << up << "127.0.1.1"
                                                           << "";
    QTest::newRow("link-local IPv6") << up << "fe80::1"
                                     << "";
    QTest::newRow("global IPv6") << up << "2001:db8::7"
                                 << "";
    // An empty string builds a null QHostAddress.
    QTest::newRow("no address") << up << ""
                                << "";
}

void TestPortScanner::networkPrefix() {
    QFETCH(Flags, flags);
    QFETCH(QString, address);
    QFETCH(QString, prefix);
    QCOMPARE(portscanner::networkPrefix(flags, QHostAddress(address)), prefix);
}

void TestPortScanner::networkPrefixesListEachNetworkOnce() {
    const Flags up = QNetworkInterface::IsUp;
    const Flags loopback = up | QNetworkInterface::IsLoopBack;
    const QList<QPair<Flags, QHostAddress>> addresses = {
        {loopback, QHostAddress(QStringLiteral("127.0.0.1"))},
        {up, QHostAddress(QStringLiteral("10.0.0.7"))},
        {up, QHostAddress(QStringLiteral("fe80::1"))},
        {up, QHostAddress(QStringLiteral("192.168.1.5"))},
        {up, QHostAddress(QStringLiteral("10.0.0.9"))},
    };
    // The two 10.0.0 addresses give one entry; the loopback and the IPv6 address give none.
    QCOMPARE(portscanner::networkPrefixes(addresses),
             QStringList({QStringLiteral("10.0.0"), QStringLiteral("192.168.1")}));
    QVERIFY(portscanner::networkPrefixes({}).isEmpty());
}

// The expected lists match blocks of 17 hosts from startHost, clipped at 255, with host 0 never
// probed. For example, 18 covers 18..34, so 35 is missed, and 250 reaches only 255.
void TestPortScanner::scanCoversItsBlockOnly_data() {
    QTest::addColumn<int>("startHost");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("first block") << 1 << QStringList{"127.0.0.1", "127.0.0.17"};
    QTest::newRow("second block") << 18 << QStringList{"127.0.0.18", "127.0.0.20"};
    QTest::newRow("last block") << 239 << QStringList{"127.0.0.255"};
    QTest::newRow("block past the end") << 250 << QStringList{"127.0.0.255"};
    QTest::newRow("block from host zero") << 0 << QStringList{"127.0.0.1"};
}

void TestPortScanner::scanCoversItsBlockOnly() {
    QFETCH(int, startHost);
    QFETCH(QStringList, found);
    LoopbackHosts hosts;
    // The listeners sit at block edges: 0 and 1, then 17 and 18, 20 inside, 35 just past the
    // second block, and 238 and 255 around the last block.
    QVERIFY(hosts.listen({0, 1, 17, 18, 20, 35, 238, 255}));

    portscanner scanner(nullptr, hosts.port, 500);
    Reports reports(&scanner);
    scanner.setPrefix(QStringLiteral("127.0.0"));
    scanner.setStartHost(startHost);
    scanner.scheduleScan(0);

    // Waits for the single completion. The 50 ms wait that follows checks that one scheduled scan
    // reports completion once and not again.
    QTRY_COMPARE_WITH_TIMEOUT(reports.completed, 1, slowMs);
    QCOMPARE(reports.sortedFound(), found);
    // Even when the block starts at 0, host 0 never receives a connection.
    QCOMPARE(hosts.connections.value(0), 0);
    QTest::qWait(50);
    QCOMPARE(reports.completed, 1);
}

// Each scheduleScan is expected to take the prefix and start host set at the time it is called.
// Setters called after the last schedule start nothing.
void TestPortScanner::eachTriggerScansTheBlockItCarries() {
    LoopbackHosts hosts;
    QVERIFY(hosts.listen({1, 20, 40}));

    portscanner scanner(nullptr, hosts.port, 500);
    Reports reports(&scanner);
    scanner.setPrefix(QStringLiteral("127.0.0"));
    scanner.setStartHost(1);
    scanner.scheduleScan(5);
    // Given before the first scan can have started: it must not change it.
    scanner.setStartHost(18);
    scanner.scheduleScan(0);
    scanner.setPrefix(QStringLiteral("127.0.9"));
    scanner.setStartHost(35);

    QTRY_COMPARE_WITH_TIMEOUT(reports.completed, 2, slowMs);
    QCOMPARE(reports.sortedFound(), QStringList({"127.0.0.1", "127.0.0.20"}));
    // Host 40 could only be reached by a scan of 127.0.0 from 35, which would mix the old prefix
    // with the last start host; zero connections there shows no scan did that.
    QCOMPARE(hosts.connections.value(40), 0);
}

// Each listener sees exactly one connection per scan, and every accepted socket must then leave
// ConnectedState.
void TestPortScanner::acceptedConnectionsAreDroppedAtOnce() {
    LoopbackHosts hosts;
    QVERIFY(hosts.listen({5, 17}));

    portscanner scanner(nullptr, hosts.port, 500);
    Reports reports(&scanner);
    scanner.setPrefix(QStringLiteral("127.0.0"));
    scanner.setStartHost(1);
    scanner.scheduleScan(0);
    QTRY_COMPARE_WITH_TIMEOUT(reports.completed, 1, slowMs);
    QCOMPARE(hosts.connections.value(5), 1);
    QCOMPARE(hosts.connections.value(17), 1);
    // Host 17 is the block's last: nothing but the scanner's own drop can
    // close that connection, the scanner stays idle afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(hosts.openConnections(), 0, slowMs);
}

// Fifteen schedules are queued and the scanner is destroyed once the first host has been reported.
// The test passes if the reset returns while scans are still pending.
void TestPortScanner::destroyedWhileScanning() {
    LoopbackHosts hosts;
    QVERIFY(hosts.listen({3}));
    auto scanner = std::make_unique<portscanner>(nullptr, hosts.port, 500);
    Reports reports(scanner.get());
    scanner->setPrefix(QStringLiteral("127.0.0"));
    // Start hosts 1, 18, 35 and so on up to 239, each block 17 hosts after the last.
    for (int block = 0; block < 15; ++block) {
        scanner->setStartHost(block * 17 + 1);
        scanner->scheduleScan(block);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!reports.found.isEmpty(), slowMs);
    // Scans are still queued; the thread and the socket end with the scanner.
    scanner.reset();
}

KIV_TEST_MAIN(TestPortScanner)
#include "tst_portscanner.moc"
