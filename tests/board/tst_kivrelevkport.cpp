#include "board/frame.h"
#include "board/kivrelevkport.h"
#include "board/serialprocessor.h"

#include "logcapture.h"
#include "testmain.h"

#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

using namespace libkivrelqt5;

namespace {

/// The board's end of a pseudo-terminal: the transport opens the slave side
/// as its serial port; closing the master looks like a pulled USB cable.
class PtyBoard {
public:
    PtyBoard() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slavePath = QString::fromLocal8Bit(::ptsname(master));
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        notifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    ~PtyBoard() { unplug(); }

    bool isValid() const { return master >= 0 && !slavePath.isEmpty(); }
    QString path() const { return slavePath; }

    void write(const QByteArray& data) {
        qint64 at = 0;
        while (at < data.size()) {
            const ssize_t n = ::write(master, data.constData() + at, size_t(data.size() - at));
            if (n > 0)
                at += n;
            else
                QTest::qWait(1); // the slave's input queue is full; let the reader run
        }
    }

    void unplug() {
        notifier.reset();
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    QByteArray received;

private:
    void drain() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            received.append(buffer, int(n));
        if (n == 0 || (n < 0 && errno != EAGAIN))
            notifier->setEnabled(false); // slave closed; nothing more to read
    }

    int master = -1;
    QString slavePath;
    std::unique_ptr<QSocketNotifier> notifier;
};

QByteArray thermogramPayload() {
    QByteArray payload(10240, '\0');
    for (int k = 0; k < 80 * 62; ++k) {
        const int value = 3000 + k % 50;
        payload[320 + 2 * k] = char(value & 0xFF);
        payload[320 + 2 * k + 1] = char(value >> 8);
    }
    return payload;
}

} // namespace

/// Carries requests into the transport's thread, as the controller does.
class RequestSender : public QObject {
    Q_OBJECT
signals:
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
    void unpluggedBoardIsNoticed();
    void ownCloseIsNoLoss();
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
    QTest::addColumn<int>("piece");
    QTest::newRow("whole frame at once") << 20000;
    QTest::newRow("1000-byte pieces") << 1000;
    QTest::newRow("odd 333-byte pieces") << 333;
}

void TestKivRelEvkPort::framesTravelBothWays() {
    QFETCH(int, piece);
    PtyBoard board;
    QVERIFY(board.isValid());
    KivRelEvkPort transport;
    transport.setPortName(board.path());
    QVERIFY(transport.open());
    QVERIFY(transport.isOpen());

    transport.handleWriteRequest("#000ARREGB20275");
    QVERIFY(transport.flush(1000));
    QTRY_COMPARE(board.received, QByteArray("#000ARREGB20275"));

    SerialProcessor parser;
    connect(&transport, &KivRelDevice::dataPacketReady, &parser,
            &SerialProcessor::processNewDataPacket);
    QSignalSpy packets(&transport, &KivRelDevice::dataPacketReady);
    QSignalSpy thermograms(&parser, &SerialProcessor::newThermogramReady);
    QSignalSpy registers(&parser, &SerialProcessor::newRREG);

    const QByteArray stream = buildFrame("RREG", "5A") + buildFrame("GFRA", thermogramPayload());
    for (int at = 0; at < stream.size(); at += piece)
        board.write(stream.mid(at, piece));
    QTRY_COMPARE(thermograms.count(), 1);
    QCOMPARE(registers.count(), 1);
    QCOMPARE(registers.at(0).at(0).toInt(), 0x5A);
    QVERIFY(packets.count() >= 1);
    const auto image = thermograms.at(0).at(1).value<Thermogram<ushort>>();
    QCOMPARE(image.width, 80);
    QCOMPARE(image.height, 62);
    QCOMPARE(int(image.pixels.at(0)), 3000);
    QCOMPARE(int(image.pixels.at(80 * 62 - 1)), 3000 + (80 * 62 - 1) % 50);
}

void TestKivRelEvkPort::unpluggedBoardIsNoticed() {
    PtyBoard board;
    QVERIFY(board.isValid());
    KivRelEvkPort transport;
    transport.setPortName(board.path());
    QVERIFY(transport.open());
    QSignalSpy lost(&transport, &KivRelDevice::linkLost);
    testsupport::LogCapture log;

    board.unplug();
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(log.contains("[KivRelEvkPort::handleError]"));
    QTest::qWait(100);
    QCOMPARE(lost.count(), 1);

    // The dead port is closed at once, so that its read notifier stops
    // firing; later writes are dropped with the usual line.
    QVERIFY(!transport.isOpen());
    log.clear();
    transport.handleWriteRequest("#000ARREGB20275");
    QVERIFY(log.contains("KivRelEvkPort not open. Write request ignored."));
}

void TestKivRelEvkPort::ownCloseIsNoLoss() {
    PtyBoard board;
    QVERIFY(board.isValid());
    KivRelEvkPort transport;
    transport.setPortName(board.path());
    QVERIFY(transport.open());
    QSignalSpy lost(&transport, &KivRelDevice::linkLost);
    testsupport::LogCapture log;
    transport.close();
    QVERIFY(log.contains("EvkPort::close()"));
    QVERIFY(!transport.isOpen());
    board.unplug();
    QTest::qWait(100);
    QCOMPARE(lost.count(), 0);
}

void TestKivRelEvkPort::runsInItsOwnThread() {
    PtyBoard board;
    QVERIFY(board.isValid());
    testsupport::LogCapture log;

    auto* transport = new KivRelEvkPort;
    transport->setPortName(board.path());
    QPointer<KivRelEvkPort> alive(transport);

    QThread thread;
    const std::unique_ptr<QThread, void (*)(QThread*)> stopper(&thread, [](QThread* t) {
        t->quit();
        t->wait();
    });
    transport->moveToThread(&thread);
    connect(&thread, &QThread::finished, transport, &QObject::deleteLater);
    QByteArray received;
    connect(transport, &KivRelDevice::dataPacketReady, this,
            [&received](const QByteArray& packet) { received += packet; });
    RequestSender sender;
    connect(&sender, &RequestSender::writeRequested, transport, &KivRelDevice::handleWriteRequest);
    connect(&sender, &RequestSender::closeRequested, transport, &KivRelDevice::close);

    thread.start();
    bool opened = false;
    QVERIFY(QMetaObject::invokeMethod(
        transport, [&] { opened = transport->open(); }, Qt::BlockingQueuedConnection));
    QVERIFY(opened);

    emit sender.writeRequested("#000ARREGB20275");
    QTRY_COMPARE(board.received, QByteArray("#000ARREGB20275"));
    board.write(buildFrame("RREG", "5A"));
    QTRY_COMPARE(received, buildFrame("RREG", "5A"));

    emit sender.closeRequested();
    QTRY_VERIFY(log.contains("EvkPort::close()"));
    thread.quit();
    QVERIFY(thread.wait(5000));
    QVERIFY(alive.isNull());
    for (const char* warning : {"Timers cannot", "another thread", "different thread"})
        QVERIFY2(!log.contains(warning), warning);
}

KIV_TEST_MAIN(TestKivRelEvkPort)
#include "tst_kivrelevkport.moc"
