// The panel's search for Wi-Fi boards, run on the loopback network 127.0.0
// only: listeners and a small HTTP responder in the test play the boards,
// every kind of information reply is judged, and a board found is connected.

#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/portscanner.h"

#include "guitestmain.h"
#include "scopedserialports.h"
#include "simulatedboard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>

using testsupport::ScopedSerialPorts;
using testsupport::SimulatedBoard;

namespace {

constexpr int slowMs = 20000;
// A whole search of 255 loopback hosts: about a second normally.
constexpr int searchMs = 60000;

const QByteArray validInfo =
    R"({"wifi_config_mcu":{"hostname":"kivrel-7","ssid":"lab"},"fw":"1.2"})";

/// How an HTTP responder answers a request.
struct Answer {
    int status = 200;
    QByteArray body = validInfo;
    bool silent = false;    // reads the request and never answers
    bool withLength = true; // sends Content-Length, else ends the body by closing
};

/// Plays the HTTP side of boards: listeners on one port at chosen hosts of
/// a loopback network, answering every request alike. Also serves as the
/// probe port's listener when the probe and HTTP ports are the same.
class InfoResponder : public QObject {
public:
    quint16 port = 0;
    Answer answer;
    QMap<QString, int> connections; // by the local address reached
    QMap<QString, int> requests;
    QStringList paths;

    bool listen(const QStringList& addresses, quint16 wantedPort = 0) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            servers.clear();
            port = wantedPort;
            bool ok = true;
            for (const QString& address : addresses) {
                auto server = std::make_unique<QTcpServer>();
                if (!server->listen(QHostAddress(address), port)) {
                    ok = false;
                    break;
                }
                port = server->serverPort();
                QTcpServer* raw = server.get();
                connect(raw, &QTcpServer::newConnection, this, [this, raw] { accept(raw); });
                servers.push_back(std::move(server));
            }
            if (ok)
                return true;
            if (wantedPort != 0)
                return false;
        }
        return false;
    }

private:
    void accept(QTcpServer* server) {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            socket->setParent(this);
            ++connections[socket->localAddress().toString()];
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket* socket) {
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        pending.remove(socket);
        ++requests[socket->localAddress().toString()];
        paths << QString::fromLatin1(requestLine.value(1));
        if (answer.silent)
            return;
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n" +
                           "Content-Type: application/json\r\nConnection: close\r\n";
        if (answer.withLength)
            reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        reply += "\r\n" + answer.body;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    std::vector<std::unique_ptr<QTcpServer>> servers;
    QMap<QTcpSocket*, QByteArray> pending;
};

QStringList loopbackHosts(const QString& prefix, int first, int last) {
    QStringList addresses;
    for (int host = first; host <= last; ++host)
        addresses << QStringLiteral("%1.%2").arg(prefix).arg(host);
    return addresses;
}

/// Only ever the loopback network: the default would search the machine's
/// real networks.
portscanner::Settings loopbackSettings(quint16 probePort, quint16 httpPort) {
    portscanner::Settings settings;
    settings.networkPrefixes = [] {
        return QStringList{QStringLiteral("127.0.0")};
    };
    settings.probePort = probePort;
    // Loopback hosts answer or refuse at once; long waits only keep a
    // starved machine from missing a host.
    settings.connectTimeoutMs = 10000;
    settings.scannerCount = 15;
    settings.httpPort = httpPort;
    settings.transferTimeoutMs = 15000;
    settings.maxInfoBytes = 64 * 1024;
    return settings;
}

/// A panel set to find boards over TCP/IP, with no serial ports listed.
struct FindingPanel {
    ScopedSerialPorts ports{QList<SerialPortEntry>{}};
    std::unique_ptr<KivRelEvkViewerWidget> panel = std::make_unique<KivRelEvkViewerWidget>();

    FindingPanel() {
        panel->show();
        child<QComboBox>("comboBox_Interface")->setCurrentIndex(1);
        child<QCheckBox>("checkBox_resolve")->setChecked(true);
    }
    template <typename T> T* child(const char* name) const {
        T* widget = panel->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    QPushButton* button() const { return child<QPushButton>("pushButton_Connect"); }
    QStringList listed() const {
        QStringList items;
        auto* list = child<QComboBox>("comboBox_ipaddr_hostname");
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }
    void press() const { QTest::mouseClick(button(), Qt::LeftButton); }
    /// Presses the button and waits for the search to end.
    bool find() const {
        press();
        if (button()->text() != QLatin1String("Finding") || button()->isEnabled())
            return false;
        return QTest::qWaitFor([this] { return button()->isEnabled(); }, searchMs);
    }
};

/// Records what the list held whenever the button became enabled again.
class EnableWatcher : public QObject {
public:
    FindingPanel* rig;
    QList<QStringList> listedOnEnable;
    explicit EnableWatcher(FindingPanel* rig)
        : rig(rig) {
        rig->button()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && rig->button()->isEnabled())
            listedOnEnable << rig->listed();
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void infoReplyDecidesListing_data();
    void infoReplyDecidesListing();
    void everyHostProbedOnce();
    void everyNetworkSearchedBeforeCompletion();
    void noNetworkEndsTheSearchAtOnce();
    void foundBoardIsConnected();
    void failedConnectionKeepsTheSearch();
    void panelDeletedDuringProbe();
};

void TestDiscovery::initTestCase() {
    portscanner::settings() = loopbackSettings(3333, 80);
}

void TestDiscovery::cleanup() {
    portscanner::settings() = loopbackSettings(3333, 80);
}

void TestDiscovery::infoReplyDecidesListing_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("listed");
    const auto answer = [](int status, const QByteArray& body) {
        Answer a;
        a.status = status;
        a.body = body;
        return a;
    };
    QTest::newRow("board") << Answer() << true;
    Answer unsized;
    unsized.withLength = false;
    QTest::newRow("board, body ended by closing") << unsized << true;
    QTest::newRow("empty hostname")
        << answer(200, R"({"wifi_config_mcu":{"hostname":""}})") << false;
    QTest::newRow("hostname a number")
        << answer(200, R"({"wifi_config_mcu":{"hostname":7}})") << false;
    QTest::newRow("no hostname") << answer(200, R"({"wifi_config_mcu":{"ssid":"lab"}})") << false;
    QTest::newRow("config a string") << answer(200, R"({"wifi_config_mcu":"hostname"})") << false;
    QTest::newRow("no config") << answer(200, R"({"hostname":"kivrel-7"})") << false;
    QTest::newRow("top level an array")
        << answer(200, R"([{"wifi_config_mcu":{"hostname":"kivrel-7"}}])") << false;
    QTest::newRow("invalid JSON") << answer(200, R"({"wifi_config_mcu":{"hostname":"kiv)") << false;
    QTest::newRow("not found") << answer(404, validInfo) << false;
    QTest::newRow("empty body") << answer(200, QByteArray()) << false;
    Answer silent;
    silent.silent = true;
    QTest::newRow("no reply") << silent << false;
    const QByteArray padded = R"({"wifi_config_mcu":{"hostname":"kivrel-7"},"pad":")" +
                              QByteArray(200 * 1024, 'x') + "\"}";
    QTest::newRow("oversized body") << answer(200, padded) << false;
    Answer oversizedUnsized = answer(200, padded);
    oversizedUnsized.withLength = false;
    QTest::newRow("oversized body without length") << oversizedUnsized << false;
}

void TestDiscovery::infoReplyDecidesListing() {
    QFETCH(Answer, answer);
    QFETCH(bool, listed);
    QTcpServer board;
    QVERIFY(board.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    InfoResponder responder;
    responder.answer = answer;
    QVERIFY(responder.listen({QStringLiteral("127.0.0.1")}));
    portscanner::Settings settings = loopbackSettings(board.serverPort(), responder.port);
    if (answer.silent)
        settings.transferTimeoutMs = 1000;
    portscanner::settings() = settings;

    FindingPanel rig;
    QVERIFY(rig.find());
    QCOMPARE(responder.requests.value(QStringLiteral("127.0.0.1")), 1);
    QCOMPARE(responder.paths, QStringList{QStringLiteral("/info")});
    QCOMPARE(rig.listed(), listed ? QStringList{QStringLiteral("127.0.0.1")} : QStringList());
    QCOMPARE(rig.button()->text(), listed ? QStringLiteral("Connect") : QStringLiteral("Find"));
}

void TestDiscovery::everyHostProbedOnce() {
    // One port for both the probe and the information request: every host
    // of 127.0.0 is a board, host 0 included, which must never be reached.
    InfoResponder responder;
    QVERIFY(responder.listen(loopbackHosts(QStringLiteral("127.0.0"), 0, 255)));
    portscanner::settings() = loopbackSettings(responder.port, responder.port);

    FindingPanel rig;
    QVERIFY(rig.find());
    QStringList listed = rig.listed();
    QCOMPARE(listed.size(), 255);
    listed.sort();
    QStringList expected = loopbackHosts(QStringLiteral("127.0.0"), 1, 255);
    expected.sort();
    QCOMPARE(listed, expected);
    QCOMPARE(responder.connections.value(QStringLiteral("127.0.0.0")), 0);
    for (const QString& host : qAsConst(expected))
        QCOMPARE(responder.requests.value(host), 1);
    QCOMPARE(rig.button()->text(), QStringLiteral("Connect"));
    QCOMPARE(rig.child<QComboBox>("comboBox_ipaddr_hostname")->currentIndex(), 0);
}

void TestDiscovery::everyNetworkSearchedBeforeCompletion() {
    InfoResponder responder;
    QVERIFY(responder.listen({QStringLiteral("127.0.0.20"), QStringLiteral("127.0.1.250")}));
    portscanner::Settings settings = loopbackSettings(responder.port, responder.port);
    // The same network twice (two interfaces on one network) is searched once.
    settings.networkPrefixes = [] {
        return QStringList{QStringLiteral("127.0.0"), QStringLiteral("127.0.1"),
                           QStringLiteral("127.0.0")};
    };
    portscanner::settings() = settings;

    FindingPanel rig;
    EnableWatcher watcher(&rig);
    QVERIFY(rig.find());
    QCOMPARE(watcher.listedOnEnable.size(), 1);
    QStringList listed = watcher.listedOnEnable.first();
    listed.sort();
    QCOMPARE(listed, QStringList({QStringLiteral("127.0.0.20"), QStringLiteral("127.0.1.250")}));
    QCOMPARE(responder.requests.value(QStringLiteral("127.0.0.20")), 1);
    QCOMPARE(rig.button()->text(), QStringLiteral("Connect"));
}

void TestDiscovery::noNetworkEndsTheSearchAtOnce() {
    portscanner::Settings settings = loopbackSettings(3333, 80);
    settings.networkPrefixes = [] {
        return QStringList();
    };
    portscanner::settings() = settings;

    FindingPanel rig;
    rig.press();
    QCOMPARE(rig.button()->text(), QStringLiteral("Find"));
    QVERIFY(rig.button()->isEnabled());
    QVERIFY(rig.listed().isEmpty());
}

void TestDiscovery::foundBoardIsConnected() {
    SimulatedBoard board;
    QVERIFY(board.listenTcp());
    InfoResponder responder;
    QVERIFY(responder.listen({QStringLiteral("127.0.0.1")}));
    portscanner::settings() = loopbackSettings(board.tcpPort(), responder.port);

    FindingPanel rig;
    QVERIFY(rig.find());
    QCOMPARE(rig.listed(), QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(rig.button()->text(), QStringLiteral("Connect"));

    rig.press();
    QTRY_VERIFY_WITH_TIMEOUT(rig.panel->getIsConnected(), slowMs);
    QCOMPARE(rig.panel->getPortName(), board.tcpAddress());
    QTRY_VERIFY_WITH_TIMEOUT(board.isStreaming(), slowMs);
    QCOMPARE(rig.button()->text(), QStringLiteral("Disconnect"));

    // Disconnected with "Find" checked: the list is emptied and the next
    // press searches again instead of connecting.
    rig.press();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.panel->getIsConnected(), slowMs);
    QCOMPARE(rig.button()->text(), QStringLiteral("Find"));
    QVERIFY(rig.listed().isEmpty());
    QVERIFY(rig.find());
    QCOMPARE(rig.listed(), QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(responder.requests.value(QStringLiteral("127.0.0.1")), 2);
}

// A board found that cannot be reached when it is connected: the list of
// boards found and the button stay, so the next press connects again
// instead of searching.
void TestDiscovery::failedConnectionKeepsTheSearch() {
    auto probed = std::make_unique<QTcpServer>();
    QVERIFY(probed->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    const quint16 port = probed->serverPort();
    InfoResponder responder;
    QVERIFY(responder.listen({QStringLiteral("127.0.0.1")}));
    portscanner::settings() = loopbackSettings(port, responder.port);

    FindingPanel rig;
    QVERIFY(rig.find());
    QCOMPARE(rig.listed(), QStringList{QStringLiteral("127.0.0.1")});
    probed.reset();

    rig.press();
    QVERIFY(!rig.panel->getIsConnected());
    QCOMPARE(rig.listed(), QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(rig.button()->text(), QStringLiteral("Connect"));
    QVERIFY(rig.button()->isEnabled());
    QVERIFY(!rig.child<QWidget>("pushButton_record")->isEnabled());

    // The board is back on its port: the same list connects to it.
    SimulatedBoard board;
    QVERIFY(board.listenTcp(port));
    rig.press();
    QTRY_VERIFY_WITH_TIMEOUT(rig.panel->getIsConnected(), slowMs);
    QCOMPARE(rig.panel->getPortName(), board.tcpAddress());
    QCOMPARE(responder.requests.value(QStringLiteral("127.0.0.1")), 1);
}

void TestDiscovery::panelDeletedDuringProbe() {
    QTcpServer board;
    QVERIFY(board.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    InfoResponder responder;
    responder.answer.silent = true;
    QVERIFY(responder.listen({QStringLiteral("127.0.0.1")}));
    portscanner::Settings settings = loopbackSettings(board.serverPort(), responder.port);
    settings.transferTimeoutMs = 60000;
    portscanner::settings() = settings;

    auto rig = std::make_unique<FindingPanel>();
    rig->press();
    QTRY_COMPARE_WITH_TIMEOUT(responder.requests.value(QStringLiteral("127.0.0.1")), 1, slowMs);
    // The request is open, the scans may still run: both end with the panel.
    rig.reset();
    QTest::qWait(200);
}

KIV_TEST_GUI_MAIN(TestDiscovery)
#include "tst_discovery.moc"
