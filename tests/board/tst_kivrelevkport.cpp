/*
 * Tests the serial transport KivRelEvkPort against a SimulatedBoard behind a pseudo-terminal.
 * SerialLink opens a transport on the board and performs one register read, so that each test
 * starts with a board that has seen the host and holds no recorded frames. FailingLine swaps the
 * open port's file descriptor for a socket, which makes writes fail or stall without involving the
 * board. The cases cover the port settings, dropped writes on a closed port, failed opens, round
 * trips of whole and split frames, detection of a lost link, a close that the transport starts
 * itself, logging of failed and unflushed writes, and running the transport in its own thread.
 */
#include "board/frame.h"
#include "board/kivrelevkport.h"
#include "board/serialprocessor.h"

#include "logcapture.h"
#include "testmain.h"

#include "simulatedboard.h"

#include <QPointer>
#include <QSerialPort>
#include <QThread>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace libkivrelqt5;

namespace {

// Sent as-is by several tests. The simulated board answers it with buildFrame("RREG", "12"), which
// the parser reports as register value 0x12.
const QByteArray readFirmwareRegister = "#000ARREGB20275";
// The reply to this request travels from the parser's newRRSE into the transport's
// readingKivrelInfoRRSE, which fills info() and emits kivRelInfoReady. Its size also appears in
// the expected log lines.
const QByteArray identityRequest = "#0028RRSEBBE0E1E2E3E4E5B2B3B9CAC2CBBACDFFXXXX";

/// A simulated board behind a pseudo-terminal, and a transport opened on it.
struct SerialLink {
    // Any step that fails returns early with opened still false, so every test checks opened
    // before using the link.
    SerialLink() {
        if (!board.openPty())
            return;
        transport->setPortName(board.ptyPath());
        if (!transport->open())
            return;
        // The board notices the host on its line when the host first speaks:
        // one register read and its reply, then a clean slate.
        QByteArray reply;
        const auto collect = QObject::connect(transport.get(), &KivRelDevice::dataPacketReady,
                                              [&reply](const QByteArray& p) { reply += p; });
        transport->handleWriteRequest(readFirmwareRegister);
        const QByteArray expected = buildFrame("RREG", "12");
        // Waits up to 200 × 10 ms = 2 s, stopping once the reply is as long as the expected frame.
        // The exact comparison below still rejects a reply that is different or too long.
        for (int i = 0; i < 200 && reply.size() < expected.size(); ++i)
            QTest::qWait(10);
        QObject::disconnect(collect);
        // Clears the board's record so that receivedFrames() in each test counts only that test's
        // own requests, for example exactly two in framesTravelBothWays.
        board.clearReceivedFrames();
        opened = reply == expected;
    }
    testsupport::SimulatedBoard board;
    // Members are destroyed in reverse order, so the transport and its port close before the
    // board's pseudo-terminal goes away.
    std::unique_ptr<KivRelEvkPort> transport = std::make_unique<KivRelEvkPort>();
    bool opened = false;
};

/// Puts a socket in place of an open port's terminal, under the same file
/// descriptor, so that the port fails as a broken device does: "refusing"
/// makes every write fail (a socket shut for writing, a write error to
/// QSerialPort), "stuck" takes nothing more (a full socket whose peer never
/// reads). Nothing ever arrives to be read. SIGPIPE is ignored meanwhile.
class FailingLine {
public:
    enum Mode { Refusing, Stuck };

    FailingLine(QSerialPort& port, Mode mode) {
        // A write to a socket shut for writing would otherwise raise SIGPIPE and end the test
        // process. With the signal ignored, the write only fails.
        previousSigpipe = std::signal(SIGPIPE, SIG_IGN);
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            return;
        ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        if (mode == Refusing) {
            ::shutdown(pair[0], SHUT_WR);
        } else {
            const QByteArray filler(4096, 'x');
            while (::write(pair[0], filler.constData(), size_t(filler.size())) > 0) {
            }
        }
        // After dup2 the port keeps its descriptor number but reads and writes the socket. ok
        // stays false if either socketpair or dup2 failed.
        ok = ::dup2(pair[0], int(port.handle())) >= 0;
    }
    // Closes only the two socket ends and restores the previous SIGPIPE handler. The descriptor
    // the port holds stays the port's to close.
    ~FailingLine() {
        for (int fd : pair)
            if (fd >= 0)
                ::close(fd);
        std::signal(SIGPIPE, previousSigpipe);
    }
    bool ok = false;

private:
    int pair[2] = {-1, -1};
    void (*previousSigpipe)(int) = SIG_DFL;
};

} // namespace

/// Carries requests into the transport's thread, as the controller does.
class RequestSender : public QObject {
    Q_OBJECT
signals:
    // The test thread emits these signals. Through auto connections they reach the transport's
    // slots as queued calls in the transport's thread.
    void writeRequested(QByteArray frame);
    void closeRequested();
};

class TestKivRelEvkPort : public QObject {
    Q_OBJECT

private slots:
    void portIsConfiguredAsTheBoardsExpect();
    void writeOnClosedPortIsDropped();
    void openFails_data();
    void openFails();
    void framesTravelBothWays_data();
    void framesTravelBothWays();
    void unpluggedBoardIsNoticed_data();
    void unpluggedBoardIsNoticed();
    void ownCloseIsNoLoss();
    void failingWritesAreLogged();
    void unsentLastFrameIsLogged();
    void runsInItsOwnThread();
};

void TestKivRelEvkPort::portIsConfiguredAsTheBoardsExpect() {
    KivRelEvkPort transport;
    auto* port = transport.findChild<QSerialPort*>();
    QVERIFY(port);
    QCOMPARE(port->baudRate(QSerialPort::Input), 115200);
    QCOMPARE(port->baudRate(QSerialPort::Output), 115200);
    QCOMPARE(port->dataBits(), QSerialPort::Data8);
    QCOMPARE(port->parity(), QSerialPort::NoParity);
    QCOMPARE(port->stopBits(), QSerialPort::OneStop);
    QCOMPARE(port->flowControl(), QSerialPort::NoFlowControl);
    QCOMPARE(port->readBufferSize(), qint64(8192));
    QCOMPARE(transport.portName(), QString());
}

void TestKivRelEvkPort::writeOnClosedPortIsDropped() {
    KivRelEvkPort transport;
    testsupport::LogCapture log;
    // On a closed port the request is logged and dropped. flush still succeeds because nothing is
    // pending.
    transport.handleWriteRequest("#000ARREGB20275");
    QVERIFY(log.contains("KivRelEvkPort not open. Write request ignored."));
    QVERIFY(transport.findChild<QSerialPort*>()->bytesToWrite() == 0);
    QVERIFY(transport.flush(10));
}

void TestKivRelEvkPort::openFails_data() {
    QTest::addColumn<QString>("name");
    // The panel opens once before naming the port.
    QTest::newRow("no name yet") << QString();
    QTest::newRow("no such device") << "/dev/does-not-exist-kivrel";
}

void TestKivRelEvkPort::openFails() {
    QFETCH(QString, name);
    KivRelEvkPort transport;
    transport.setPortName(name);
    QVERIFY(!transport.open());
    QVERIFY(!transport.isOpen());
}

void TestKivRelEvkPort::framesTravelBothWays_data() {
    QTest::addColumn<int>("geometry");
    QTest::addColumn<int>("splitBytes"); // 0: the board writes whole frames
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("80x62 whole frames") << int(testsupport::Geometry::G80x62) << 0 << 80 << 62;
    // 333-byte pieces split each thermogram across many reads, so the parser must put the pieces
    // back together.
    QTest::newRow("80x62 in 333-byte pieces")
        << int(testsupport::Geometry::G80x62) << 333 << 80 << 62;
    QTest::newRow("160x120 in 4000-byte pieces")
        << int(testsupport::Geometry::G160x120) << 4000 << 160 << 120;
    QTest::newRow("50x50 whole frames") << int(testsupport::Geometry::G50x50) << 0 << 50 << 50;
}

void TestKivRelEvkPort::framesTravelBothWays() {
    QFETCH(int, geometry);
    QFETCH(int, splitBytes);

    SerialLink link;
    QVERIFY(link.opened);
    KivRelEvkPort& transport = *link.transport;
    link.board.setGeometry(testsupport::Geometry(geometry));
    link.board.setSplitWrites(splitBytes, 0);

    SerialProcessor parser;
    connect(&transport, &KivRelDevice::dataPacketReady, &parser,
            &SerialProcessor::processNewDataPacket);
    // Wires the parser back into the transport as the controller does. Without this line, info()
    // and kivRelInfoReady are never filled.
    connect(&parser, &SerialProcessor::newRRSE, &transport, &KivRelDevice::readingKivrelInfoRRSE);
    QSignalSpy registers(&parser, &SerialProcessor::newRREG);
    QSignalSpy identity(&transport, &KivRelDevice::kivRelInfoReady);
    QSignalSpy thermograms(&parser, &SerialProcessor::newThermogramReady);

    transport.handleWriteRequest(readFirmwareRegister);
    transport.handleWriteRequest(identityRequest);
    // Only the identity reply is awaited. The register check that follows relies on the board
    // answering in request order.
    QTRY_COMPARE(identity.count(), 1);
    const QList<testsupport::ReceivedFrame> frames = link.board.receivedFrames();
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).frame, readFirmwareRegister);
    QCOMPARE(frames.at(1).frame, identityRequest);
    QCOMPARE(registers.count(), 1);
    QCOMPARE(registers.at(0).at(0).toInt(), 0x12);
    QCOMPARE(transport.info().serialNumber, QStringLiteral("SN0A1B2C3D4E5F"));
    QCOMPARE(transport.info().firmwareVersion, QStringLiteral("1.2.3"));

    link.board.sendThermogram();
    QTRY_COMPARE(thermograms.count(), 1);
    // The thermogram is the second argument of newThermogramReady.
    const auto image = thermograms.at(0).at(1).value<Thermogram<ushort>>();
    QTEST(image.width, "width");
    QTEST(image.height, "height");
}

void TestKivRelEvkPort::unpluggedBoardIsNoticed_data() {
    QTest::addColumn<bool>("midFrame");
    QTest::newRow("cable pulled") << false;
    QTest::newRow("cable pulled during a thermogram") << true;
}

void TestKivRelEvkPort::unpluggedBoardIsNoticed() {
    QFETCH(bool, midFrame);
    SerialLink link;
    QVERIFY(link.opened);
    KivRelEvkPort& transport = *link.transport;
    QSignalSpy lost(&transport, &KivRelDevice::linkLost);
    testsupport::LogCapture log;

    if (midFrame) {
        link.board.cutConnectionMidFrame();
        link.board.sendThermogram();
    } else {
        link.board.closeLink();
    }
    // After the first linkLost the test waits another 100 ms and expects the count to stay at one:
    // a dead link is reported once, however many errors follow.
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    QVERIFY(log.contains("[KivRelEvkPort::handleError]"));
    QTest::qWait(100);
    QCOMPARE(lost.count(), 1);

    // The dead port is closed at once, so that its read notifier stops
    // firing; later writes are dropped with the usual line.
    QVERIFY(!transport.isOpen());
    log.clear();
    transport.handleWriteRequest(readFirmwareRegister);
    QVERIFY(log.contains("KivRelEvkPort not open. Write request ignored."));
}

void TestKivRelEvkPort::ownCloseIsNoLoss() {
    SerialLink link;
    QVERIFY(link.opened);
    KivRelEvkPort& transport = *link.transport;
    QSignalSpy lost(&transport, &KivRelDevice::linkLost);
    testsupport::LogCapture log;
    // A close the transport starts itself is logged and never counts as a lost link, not even when
    // the board hangs up afterwards.
    transport.close();
    QVERIFY(log.contains("EvkPort::close()"));
    QVERIFY(!transport.isOpen());
    link.board.closeLink();
    QTest::qWait(100);
    QCOMPARE(lost.count(), 0);
}

// QSerialPort reports a failed write through its error signal and then
// retries the same bytes on every turn of the event loop; each failure is
// logged once, the bytes are dropped, and the port stays usable.
void TestKivRelEvkPort::failingWritesAreLogged() {
    SerialLink link;
    QVERIFY(link.opened);
    KivRelEvkPort& transport = *link.transport;
    auto* port = transport.findChild<QSerialPort*>();
    FailingLine line(*port, FailingLine::Refusing);
    QVERIFY(line.ok);
    QSignalSpy lost(&transport, &KivRelDevice::linkLost);
    testsupport::LogCapture log;
    const QString failed =
        "[KivRelEvkPort::handleError] Write to port " + link.board.ptyPath() + " failed";

    transport.handleWriteRequest(identityRequest);
    // The failure message carries the number of dropped bytes, here the size of identityRequest.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(failed), 1, 10000);
    QVERIFY(
        log.contains(failed + ", " + QString::number(identityRequest.size()) + " bytes dropped: "));
    // If the bytes were still queued, QSerialPort's retries would log again. An unchanged count
    // and an empty write buffer show that they were dropped.
    QTest::qWait(200);
    QCOMPARE(log.count(failed), 1);
    QCOMPARE(port->bytesToWrite(), qint64(0));
    QVERIFY(transport.isOpen());
    QCOMPARE(lost.count(), 0);

    // A second request fails and is logged on its own, which shows that the port still accepts
    // writes. flush then succeeds because nothing is left pending.
    transport.handleWriteRequest(readFirmwareRegister);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(failed), 2, 10000);
    QVERIFY(transport.flush(100));
}

// The stop frame is flushed before the link closes; when it cannot leave,
// that is logged.
void TestKivRelEvkPort::unsentLastFrameIsLogged() {
    SerialLink link;
    QVERIFY(link.opened);
    KivRelEvkPort& transport = *link.transport;
    // In Stuck mode the socket buffer is already full, so the stop frame stays pending in the
    // port.
    FailingLine line(*transport.findChild<QSerialPort*>(), FailingLine::Stuck);
    QVERIFY(line.ok);
    testsupport::LogCapture log;
    const QByteArray stop = "#000CWREGB10002DB";
    transport.handleWriteRequest(stop);
    // flush gives up after 100 ms with bytes still pending. That case is logged under flush and
    // not as a port error.
    QVERIFY(!transport.flush(100));
    QVERIFY(log.contains("[KivRelEvkPort::flush] " + QString::number(stop.size()) +
                         " bytes not written to port " + link.board.ptyPath() + " within 100 ms"));
    QVERIFY(!log.contains("[KivRelEvkPort::handleError]"));
}

void TestKivRelEvkPort::runsInItsOwnThread() {
    testsupport::SimulatedBoard board;
    QVERIFY(board.openPty());
    testsupport::LogCapture log;

    // Parentless, so that it can move; its serial port moves with it.
    auto* transport = new KivRelEvkPort;
    transport->setPortName(board.ptyPath());
    QPointer<KivRelEvkPort> alive(transport);

    QThread thread;
    // Ends the thread also when a check fails half-way.
    const std::unique_ptr<QThread, void (*)(QThread*)> stopper(&thread, [](QThread* t) {
        t->quit();
        t->wait();
    });
    transport->moveToThread(&thread);
    // The transport is deleted in its own thread when that thread's event loop ends, which the
    // alive check confirms after wait.
    connect(&thread, &QThread::finished, transport, &QObject::deleteLater);
    QByteArray received;
    connect(transport, &KivRelDevice::dataPacketReady, this,
            [&received](const QByteArray& packet) { received += packet; });
    RequestSender sender;
    connect(&sender, &RequestSender::writeRequested, transport, &KivRelDevice::handleWriteRequest);
    connect(&sender, &RequestSender::closeRequested, transport, &KivRelDevice::close);

    thread.start();
    bool opened = false;
    // Runs open in the transport's thread through a blocking queued call, so the port opens where
    // it lives while the test thread waits for the result.
    QVERIFY(QMetaObject::invokeMethod(
        transport, [&] { opened = transport->open(); }, Qt::BlockingQueuedConnection));
    QVERIFY(opened);

    emit sender.writeRequested(readFirmwareRegister);
    QTRY_COMPARE(received, buildFrame("RREG", "12"));
    QCOMPARE(board.receivedFrames().size(), 1);

    emit sender.closeRequested();
    QTRY_VERIFY(log.contains("EvkPort::close()"));
    thread.quit();
    QVERIFY(thread.wait(5000));
    QVERIFY(alive.isNull());
    // These fragments match the warnings Qt prints when timers or objects are used from a thread
    // other than their own.
    for (const char* warning : {"Timers cannot", "another thread", "different thread"})
        QVERIFY2(!log.contains(warning), warning);
}

KIV_TEST_MAIN(TestKivRelEvkPort)
#include "tst_kivrelevkport.moc"
