/*
 * Tests KivRelEvkSocket, the TCP transport to the board, against a plain QTcpServer or a
 * SimulatedBoard. Before each test function and data row, init starts a server on a free localhost
 * port, and cleanup drops it. connectTransport opens a transport to that server and keeps the
 * accepted socket in `board`. Through `board` a test plays the board's side: it writes bytes for
 * the transport to read and reads what the transport sent. LogCapture checks the transport's log
 * lines, and QSignalSpy counts its signals.
 */
#include "board/frame.h"
#include "board/kivrelevksocket.h"
#include "board/serialprocessor.h"

#include "logcapture.h"
#include "simulatedboard.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QThread>

#include <sys/socket.h>

#include <memory>

using namespace libkivrelqt5;

/// Carries frames into the transport's thread, as the controller does.
class FrameSender : public QObject {
    Q_OBJECT
signals:
    // Connected to the transport after it has moved to another thread, so each emit from the test
    // thread is queued into the transport's thread.
    void writeRequested(QByteArray frame);
    void closeRequested();
};

class TestKivRelEvkSocket : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void splitAddress_data();
    void splitAddress();
    void emptyAddressFailsAtOnce();
    void addressWithoutUsablePortFails_data();
    void addressWithoutUsablePortFails();
    void writtenFramesReachTheBoard_data();
    void writtenFramesReachTheBoard();
    void writesWithoutConnectionAreDropped();
    void rawStreamGetsFrameHeaders_data();
    void rawStreamGetsFrameHeaders();
    void talksToTheSimulatedBoard_data();
    void talksToTheSimulatedBoard();
    void lostConnectionIsNoticed_data();
    void lostConnectionIsNoticed();
    void flushWaitsForPendingBytes();
    void runsInItsOwnThread_data();
    void runsInItsOwnThread();

private:
    /// A transport connected to `server`, and the board's end of the link.
    std::unique_ptr<KivRelEvkSocket> connectTransport(bool usbHeader = true);

    // Recreated for every test function and data row, so no test sees connections left over from
    // another.
    std::unique_ptr<QTcpServer> server;
    // A QPointer, because the socket returned by nextPendingConnection is a child of the server
    // and is deleted with it in cleanup.
    QPointer<QTcpSocket> board;
};

void TestKivRelEvkSocket::init() {
    server = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick a free port; tests read it back through serverPort().
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
}

void TestKivRelEvkSocket::cleanup() {
    server.reset();
}

std::unique_ptr<KivRelEvkSocket> TestKivRelEvkSocket::connectTransport(bool usbHeader) {
    auto transport = std::make_unique<KivRelEvkSocket>();
    // Set before open. With false, the transport adds frame headers to a raw stream itself, as
    // rawStreamGetsFrameHeaders shows.
    transport->mIsUsbHeader = usbHeader;
    transport->setPortName(QStringLiteral("127.0.0.1:%1").arg(server->serverPort()));
    // Returns nullptr on a failed open or when no connection arrives within 1 s; every caller
    // checks the result with QVERIFY.
    if (!transport->open())
        return nullptr;
    if (!server->waitForNewConnection(1000))
        return nullptr;
    board = server->nextPendingConnection();
    return transport;
}

void TestKivRelEvkSocket::splitAddress_data() {
    // These rows pin the parsing. The host is the text before the first colon. The port is 0 with
    // two colons, with no colon, with an empty port, or with a port above 65535. An empty host is
    // kept, with its port.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("host and port") << "192.168.4.1:3333"
                                   << "192.168.4.1" << 3333;
    QTest::newRow("two colons") << "192.168.4.1:3333:1"
                                << "192.168.4.1" << 0;
    QTest::newRow("no colon") << "192.168.4.1"
                              << "192.168.4.1" << 0;
    QTest::newRow("port out of range") << "localhost:65536"
                                       << "localhost" << 0;
    QTest::newRow("empty port") << "localhost:"
                                << "localhost" << 0;
    QTest::newRow("empty host") << ":80"
                                << "" << 80;
}

void TestKivRelEvkSocket::splitAddress() {
    QFETCH(QString, address);
    const auto parts = KivRelEvkSocket::splitAddress(address);
    QTEST(parts.first, "host");
    // The port is converted to int to compare against the int column.
    QTEST(int(parts.second), "port");
}

void TestKivRelEvkSocket::emptyAddressFailsAtOnce() {
    KivRelEvkSocket transport;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!transport.open());
    // Below the 1000 ms connect wait, which an empty address never starts.
    QVERIFY(clock.elapsed() < 900);
    QVERIFY(!transport.isOpen());
}

void TestKivRelEvkSocket::addressWithoutUsablePortFails_data() {
    // %1 stands for the port of a listening server.
    QTest::addColumn<QString>("address");
    QTest::newRow("no colon") << "127.0.0.1";
    QTest::newRow("two colons") << "127.0.0.1:%1:1";
}

void TestKivRelEvkSocket::addressWithoutUsablePortFails() {
    QFETCH(QString, address);
    // Putting in the live server's port leaves the form of the address as the only fault.
    address.replace(QLatin1String("%1"), QString::number(server->serverPort()));
    KivRelEvkSocket transport;
    transport.setPortName(address);
    QCOMPARE(transport.portName(), address);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!transport.open());
    QVERIFY(clock.elapsed() < 1500);
    QVERIFY2(transport.errorString().startsWith(QStringLiteral("malformed address")),
             qPrintable(transport.errorString()));
    // No pending connection proves the transport never reached the listening server, although its
    // port is in the address.
    QVERIFY(!server->hasPendingConnections());
    QVERIFY(transport.socketState() != QAbstractSocket::ConnectedState);
}

void TestKivRelEvkSocket::writtenFramesReachTheBoard_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("onTheWire");
    QTest::newRow("register read")
        << QByteArray("#000ARREGB20275") << QByteArray("#000ARREGB20275");
    QTest::newRow("stops at the first NUL")
        << QByteArray("#000CWREG2003XXXX\0trailing", 26) << QByteArray("#000CWREG2003XXXX");
}

void TestKivRelEvkSocket::writtenFramesReachTheBoard() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, onTheWire);
    auto transport = connectTransport();
    QVERIFY(transport);
    QCOMPARE(transport->socketState(), QAbstractSocket::ConnectedState);
    QCOMPARE(board->localPort(), server->serverPort());

    testsupport::LogCapture log;
    transport->handleWriteRequest(request);
    // QTRY keeps the event loop turning until every byte has crossed the local link.
    QTRY_COMPARE(board->bytesAvailable(), qint64(onTheWire.size()));
    QCOMPARE(board->readAll(), onTheWire);
    // The log line names the bytes actually sent, not the whole request.
    QVERIFY(log.contains(QStringLiteral("handleWriteRequest ") + QString::fromLatin1(onTheWire)));
}

void TestKivRelEvkSocket::writesWithoutConnectionAreDropped() {
    KivRelEvkSocket transport;
    testsupport::LogCapture log;
    transport.handleWriteRequest("#000ARREGB20275");
    QVERIFY(log.contains("Host not open. Write request ignored."));

    // A refused connection leaves the device open but not connected.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    // Closing the listener frees its port, so a connect to it is refused rather than left waiting.
    closed.close();
    transport.setPortName(QStringLiteral("127.0.0.1:%1").arg(closedPort));
    QVERIFY(!transport.open());
    QCOMPARE(transport.errorString(), QStringLiteral("the connection was refused"));
    log.clear();
    transport.handleWriteRequest("#000ARREGB20275");
    // Differs from the earlier message: the device now counts as open, but it has no connection.
    QVERIFY(log.contains("Host not connected. Write request ignored."));
}

void TestKivRelEvkSocket::rawStreamGetsFrameHeaders_data() {
    QTest::addColumn<bool>("usbHeader");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<QList<int>>("emitted");
    QTest::addColumn<QList<int>>("counter");

    // Traced with the 169-byte header. 1000 becomes 1169, and the counter is 1169. Two pieces of
    // 4000 pass unchanged, bringing the counter to 5169 and then 9169. The piece of 1071 brings it
    // to 10240, which ends the frame: the counter resets to 0 and the piece passes. The next piece
    // of 500 gets a header again, giving 669.
    QTest::newRow("header, pass, pass at the frame's end, header again")
        << false << QList<int>{1000, 4000, 4000, 1071, 500}
        << QList<int>{1169, 4000, 4000, 1071, 669} << QList<int>{1169, 5169, 9169, 0, 669};
    // 1169 + 9500 = 10669 goes past 10240, so the piece passes unchanged and the count restarts at
    // 0. The following 10 bytes get a header, giving 179.
    QTest::newRow("overshoot restarts the count")
        << false << QList<int>{1000, 9500, 10} << QList<int>{1169, 9500, 179}
        << QList<int>{1169, 0, 179};
    // With the USB header flag set, every piece passes as it is and the counter stays 0.
    QTest::newRow("complete frames pass unchanged")
        << true << QList<int>{1000, 9240, 10} << QList<int>{1000, 9240, 10} << QList<int>{0, 0, 0};
}

void TestKivRelEvkSocket::rawStreamGetsFrameHeaders() {
    QFETCH(bool, usbHeader);
    QFETCH(QList<int>, pieces);
    QFETCH(QList<int>, emitted);
    QFETCH(QList<int>, counter);

    auto transport = connectTransport(usbHeader);
    QVERIFY(transport);
    QSignalSpy packets(transport.get(), &KivRelDevice::dataPacketReady);
    // 9 + 160 = 169 bytes, the prefix expected on each piece that starts a frame.
    const QByteArray header = QByteArray("#2808GFRA") + QByteArray(160, '0');
    for (int i = 0; i < pieces.size(); ++i) {
        // Each piece has its own fill letter, so a packet shows which piece it came from.
        const QByteArray piece(pieces[i], char('a' + i));
        board->write(piece);
        board->flush();
        // Each piece is flushed, and its packet awaited, before the next is written, so two pieces
        // never merge in one read.
        QTRY_COMPARE(packets.count(), i + 1);
        const QByteArray packet = packets.at(i).at(0).toByteArray();
        QCOMPARE(packet.size(), emitted[i]);
        // A packet longer than its piece must be exactly header plus piece; otherwise the piece
        // must pass untouched.
        QCOMPARE(packet, packet.size() > piece.size() ? header + piece : piece);
        QCOMPARE(transport->byteCounter, counter[i]);
    }
}

void TestKivRelEvkSocket::talksToTheSimulatedBoard_data() {
    QTest::addColumn<int>("geometry");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("splitBytes"); // 0: the board writes whole frames
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    using testsupport::Geometry;
    QTest::newRow("80x62 whole frames") << int(Geometry::G80x62) << false << 0 << 80 << 62;
    QTest::newRow("80x62 in 7-byte pieces") << int(Geometry::G80x62) << false << 7 << 80 << 62;
    QTest::newRow("160x120 in 1500-byte pieces")
        << int(Geometry::G160x120) << false << 1500 << 160 << 120;
    QTest::newRow("50x50 whole frames") << int(Geometry::G50x50) << false << 0 << 50 << 50;
    QTest::newRow("raw 80x62 stream") << int(Geometry::G80x62) << true << 0 << 80 << 62;
    QTest::newRow("raw 80x62 stream in 1000-byte pieces")
        << int(Geometry::G80x62) << true << 1000 << 80 << 62;
}

void TestKivRelEvkSocket::talksToTheSimulatedBoard() {
    QFETCH(int, geometry);
    QFETCH(bool, raw);
    QFETCH(int, splitBytes);

    testsupport::SimulatedBoard simulated;
    simulated.setGeometry(testsupport::Geometry(geometry));
    simulated.setRawStream(raw);
    simulated.setSplitWrites(splitBytes, 0);
    QVERIFY(simulated.listenTcp());

    QSignalSpy connected(&simulated, &testsupport::SimulatedBoard::clientConnected);
    KivRelEvkSocket transport;
    // A raw-stream board sends no headers, so the transport must insert them itself.
    transport.mIsUsbHeader = !raw;
    transport.setPortName(simulated.tcpAddress());
    QVERIFY(transport.open());
    // The long timeouts leave room for slow or loaded machines.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 20000);
    SerialProcessor parser;
    connect(&transport, &KivRelDevice::dataPacketReady, &parser,
            &SerialProcessor::processNewDataPacket);
    connect(&parser, &SerialProcessor::newRRSE, &transport, &KivRelDevice::readingKivrelInfoRRSE);
    QSignalSpy identity(&transport, &KivRelDevice::kivRelInfoReady);
    QSignalSpy thermograms(&parser, &SerialProcessor::newThermogramReady);

    if (!raw) {
        // A board with a raw pixel stream sends nothing else, so only a
        // framed board is asked for its identity.
        const QByteArray request = "#0028RRSEBBE0E1E2E3E4E5B2B3B9CAC2CBBACDFFXXXX";
        transport.handleWriteRequest(request);
        QTRY_COMPARE_WITH_TIMEOUT(identity.count(), 1, 20000);
        QCOMPARE(simulated.receivedFrames().size(), 1);
        // The request must reach the board unchanged and as a single frame.
        QCOMPARE(simulated.receivedFrames().at(0).frame, request);
        // These values come from the simulated board's reply, read through the RRSE path.
        QCOMPARE(transport.info().serialNumber, QStringLiteral("SN0A1B2C3D4E5F"));
        QCOMPARE(transport.info().moduleTypeCode, 1);
    }

    // Written in small pieces, a frame takes seconds on a busy machine.
    simulated.sendThermogram();
    QTRY_COMPARE_WITH_TIMEOUT(thermograms.count(), 1, 20000);
    // Argument 1 of newThermogramReady carries the thermogram.
    const auto image = thermograms.at(0).at(1).value<Thermogram<ushort>>();
    QTEST(image.width, "width");
    QTEST(image.height, "height");
}

void TestKivRelEvkSocket::lostConnectionIsNoticed_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expectedSignals");
    QTest::newRow("peer closes") << "close" << 1;
    QTest::newRow("peer resets") << "reset" << 1;
    QTest::newRow("board unplugged") << "unplug" << 1;
    QTest::newRow("board cuts a thermogram") << "cut" << 1;
    QTest::newRow("our own close is no loss") << "own" << 0;
}

void TestKivRelEvkSocket::lostConnectionIsNoticed() {
    QFETCH(QString, how);
    QFETCH(int, expectedSignals);

    // Unplugging and cutting need the simulated board's own controls; the other cases act on the
    // plain server's `board` socket.
    const bool useSimulatedBoard = how == QLatin1String("unplug") || how == QLatin1String("cut");
    testsupport::SimulatedBoard simulated;
    std::unique_ptr<KivRelEvkSocket> transport;
    if (useSimulatedBoard) {
        QVERIFY(simulated.listenTcp());
        QSignalSpy connected(&simulated, &testsupport::SimulatedBoard::clientConnected);
        transport = std::make_unique<KivRelEvkSocket>();
        transport->setPortName(simulated.tcpAddress());
        QVERIFY(transport->open());
        QTRY_COMPARE(connected.count(), 1);
    } else {
        transport = connectTransport();
    }
    QVERIFY(transport);
    QSignalSpy lost(transport.get(), &KivRelDevice::linkLost);
    testsupport::LogCapture log;
    if (how == QLatin1String("close")) {
        board->disconnectFromHost();
    } else if (how == QLatin1String("reset")) {
        // A zero linger time makes the close send a reset instead of a FIN.
        const linger hard{1, 0};
        QCOMPARE(
            ::setsockopt(int(board->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard),
            0);
        // With the zero linger set, abort makes the peer see a reset.
        board->abort();
    } else if (how == QLatin1String("unplug")) {
        simulated.closeLink();
    } else if (how == QLatin1String("cut")) {
        simulated.cutConnectionMidFrame();
        // Sending after the cut makes the connection end partway through a thermogram.
        simulated.sendThermogram();
    } else {
        transport->close();
    }
    if (expectedSignals > 0)
        QTRY_COMPARE(lost.count(), expectedSignals);
    // Give stray second reports a chance to show up.
    QTest::qWait(100);
    QCOMPARE(lost.count(), expectedSignals);
    // The log entry must appear exactly when linkLost was emitted, and never after the transport's
    // own close.
    QCOMPARE(log.contains("[KivRelEvkSocket::reportLinkLost]"), expectedSignals > 0);
    // QTRY, because the socket state may settle only after further event processing.
    QTRY_VERIFY(transport->socketState() != QAbstractSocket::ConnectedState);
}

void TestKivRelEvkSocket::flushWaitsForPendingBytes() {
    KivRelEvkSocket idle;
    // A transport with no connection has nothing pending, so flush returns true at once.
    QVERIFY(idle.flush(10));

    auto transport = connectTransport();
    QVERIFY(transport);
    // Without an event loop turn the bytes would still sit in the socket's
    // buffer; flush must push them out.
    const QByteArray block(64 * 1024, 'x');
    transport->handleWriteRequest(block);
    QVERIFY(transport->flush(2000));
    qint64 got = 0;
    // Reads until all 64 KiB have arrived, or until a 2 s wait brings nothing.
    while (got < block.size() && board->waitForReadyRead(2000))
        got += board->readAll().size();
    QCOMPARE(got, qint64(block.size()));
}

void TestKivRelEvkSocket::runsInItsOwnThread_data() {
    QTest::addColumn<bool>("openBeforeMove");
    QTest::newRow("moved, then opened in its thread") << false;
    // Opening before the move checks that the socket and timer made in open follow the object into
    // the new thread.
    QTest::newRow("opened, then moved") << true;
}

void TestKivRelEvkSocket::runsInItsOwnThread() {
    QFETCH(bool, openBeforeMove);

    testsupport::LogCapture log;
    // Parentless, so that it can move; its timer and socket move with it.
    auto* transport = new KivRelEvkSocket;
    transport->mIsUsbHeader = true;
    transport->setPortName(QStringLiteral("127.0.0.1:%1").arg(server->serverPort()));
    // Becomes null once deleteLater has run in the thread; checked at the end.
    QPointer<KivRelEvkSocket> alive(transport);

    bool opened = false;
    if (openBeforeMove)
        opened = transport->open();

    QThread thread;
    // Ends the thread also when a check fails half-way.
    const std::unique_ptr<QThread, void (*)(QThread*)> stopper(&thread, [](QThread* t) {
        t->quit();
        t->wait();
    });
    transport->moveToThread(&thread);
    // Deletes the transport in its own thread as that thread finishes, before wait returns.
    connect(&thread, &QThread::finished, transport, &QObject::deleteLater);

    int ticks = 0;
    // The timer must keep firing after the move; at least three ticks are expected while
    // connected.
    connect(transport->connectTimer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    QByteArray received;
    connect(transport, &KivRelDevice::dataPacketReady, this,
            [&received](const QByteArray& packet) { received += packet; });
    FrameSender sender;
    connect(&sender, &FrameSender::writeRequested, transport, &KivRelDevice::handleWriteRequest);
    connect(&sender, &FrameSender::closeRequested, transport, &KivRelDevice::close);

    thread.start();
    if (!openBeforeMove) {
        // Runs open in the transport's thread and blocks until it returns, so `opened` is set
        // before the check below. The thread was started first, since a blocking call into a
        // thread with no running event loop would never return.
        QVERIFY(QMetaObject::invokeMethod(
            transport, [&] { opened = transport->open(); }, Qt::BlockingQueuedConnection));
    }
    QVERIFY(opened);
    QVERIFY(server->waitForNewConnection(1000));
    board = server->nextPendingConnection();

    // Emitted from the test thread; the queued connection carries the frame into the transport's
    // thread.
    emit sender.writeRequested("#000ARREGB20275");
    QTRY_COMPARE(board->bytesAvailable(), qint64(15));
    QCOMPARE(board->readAll(), QByteArray("#000ARREGB20275"));
    board->write(buildFrame("RREG", "5A"));
    QTRY_COMPARE(received, buildFrame("RREG", "5A"));
    QTRY_VERIFY(ticks >= 3);
    QTRY_COMPARE(transport->socketState(), QAbstractSocket::ConnectedState);

    // The close also runs in the transport's thread. The board's socket seeing the disconnect
    // shows that it took effect.
    emit sender.closeRequested();
    QTRY_COMPARE(board->state(), QAbstractSocket::UnconnectedState);
    thread.quit();
    QVERIFY(thread.wait(5000));
    QVERIFY(alive.isNull());

    // These fragments of Qt warnings about timers, or objects used from another thread, would show
    // that something stayed behind in the wrong thread.
    for (const char* warning : {"Timers cannot", "another thread", "different thread"})
        QVERIFY2(!log.contains(warning), warning);
}

KIV_TEST_MAIN(TestKivRelEvkSocket)
#include "tst_kivrelevksocket.moc"
