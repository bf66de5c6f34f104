// The relay server over loopback: clients are taken in and dropped, what a
// client sends comes out as a signal, and what is sent reaches every
// connected client without waiting for a slow one.

#include "viewer/kivrelevkviewerserver.h"

#include "testmain.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace {

constexpr int slowMs = 20000;

} // namespace

class TestRelayServer : public QObject {
    Q_OBJECT
private slots:
    void relaysBothWays();
    void clientThatLeftStopsNobody();
    void stalledClientDoesNotBlock();
};

void TestRelayServer::relaysBothWays() {
    KivRelEvkViewerServer relay;
    QVERIFY(relay.listen());
    QSignalSpy received(&relay, &KivRelEvkViewerServer::TCP_ReceiveMessage);

    QTcpSocket first;
    QTcpSocket second;
    first.connectToHost(QHostAddress::LocalHost, relay.serverPort());
    second.connectToHost(QHostAddress::LocalHost, relay.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(relay.clientCount(), 2, slowMs);

    relay.sendMessage("#2808GFRA frame");
    QTRY_COMPARE_WITH_TIMEOUT(first.bytesAvailable(), qint64(15), slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(second.bytesAvailable(), qint64(15), slowMs);
    QCOMPARE(first.readAll(), QByteArray("#2808GFRA frame"));

    second.write("hello");
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, slowMs);
    QCOMPARE(received.first().at(0).toByteArray(), QByteArray("hello"));
}

void TestRelayServer::clientThatLeftStopsNobody() {
    KivRelEvkViewerServer relay;
    QVERIFY(relay.listen());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, relay.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(relay.clientCount(), i + 1, slowMs);
    }
    // The first one, which never sent anything, leaves.
    clients[0]->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(relay.clientCount(), 2, slowMs);

    relay.sendMessage("data");
    QTRY_COMPARE_WITH_TIMEOUT(clients[1]->bytesAvailable(), qint64(4), slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(clients[2]->bytesAvailable(), qint64(4), slowMs);
}

void TestRelayServer::stalledClientDoesNotBlock() {
    KivRelEvkViewerServer relay;
    QVERIFY(relay.listen());
    QTcpSocket stalled; // never reads
    QTcpSocket reader;
    stalled.connectToHost(QHostAddress::LocalHost, relay.serverPort());
    reader.connectToHost(QHostAddress::LocalHost, relay.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(relay.clientCount(), 2, slowMs);
    stalled.setReadBufferSize(1);

    // More than the system's socket buffers hold, less than a client may
    // have waiting: a relay that waited for the stalled client would sit
    // here for its whole wait once the buffers are full.
    const QByteArray packet(1024 * 1024, 'p');
    const int packets = 15;
    QVERIFY(qint64(packets) * packet.size() < KivRelEvkViewerServer::maxBacklogBytes);
    QElapsedTimer sending;
    sending.start();
    qint64 readBytes = 0;
    for (int i = 0; i < packets; ++i) {
        relay.sendMessage(packet);
        QCoreApplication::processEvents();
        readBytes += reader.readAll().size();
    }
    QVERIFY2(sending.elapsed() < 15000, qPrintable(QString::number(sending.elapsed())));
    const qint64 total = qint64(packets) * packet.size();
    QTRY_VERIFY_WITH_TIMEOUT((readBytes += reader.readAll().size()) == total, slowMs);
}

KIV_TEST_MAIN(TestRelayServer)
#include "tst_relayserver.moc"
