#include "board/kivreldevice.h"
#include "board/kivrelevk.h"

#include "simulatedboard.h"
#include "testmain.h"

#include <QThread>

#include <atomic>

using namespace libkivrelqt5;

namespace {

/// A transport whose last flush before the link closes hands the parser one
/// long burst of thermograms, so that the parser is still busy with it while
/// the controller stops its worker threads.
class BurstTransport : public KivRelDevice {
    Q_OBJECT
public:
    BurstTransport(QByteArray burst, std::atomic<int>* flushes)
        : burst(std::move(burst))
        , flushes(flushes) {}

    bool isOpen() override { return isOpened; }
    bool open() override { return isOpened = true; }
    QString portName() override { return QStringLiteral("burst0"); }
    QString interfaceName() const override { return QStringLiteral("USB"); }
    void setPortName(QString) override {}
    bool flush(int) override {
        emit dataPacketReady(burst);
        ++*flushes;
        // Long enough for the parser's thread to pick the burst up before
        // the threads are told to stop, far shorter than the burst takes.
        QThread::msleep(20);
        return true;
    }

public slots:
    void close() override { isOpened = false; }
    void handleReadyRead() override {}
    void handleWriteRequest(QByteArray) override {}
    void handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState) override {}

private:
    const QByteArray burst;
    std::atomic<int>* flushes;
    bool isOpened = false;
};

// The size of a 160 x 120 thermogram payload.
constexpr int kLargePayloadBytes = 39680;

} // namespace

/// The end of a connection while thermograms are still being cut from the
/// stream: every worker must outlive the workers upstream of it.
class TestKivRelEvkShutdown : public QObject {
    Q_OBJECT
private slots:
    void disconnectWhileParserBusy();
};

void TestKivRelEvkShutdown::disconnectWhileParserBusy() {
    const QByteArray frame =
        testsupport::boardFrame("GFRA", QByteArray(kLargePayloadBytes, char(0x0B)));
    QByteArray burst;
    for (int i = 0; i < 300; ++i)
        burst += frame;

    std::atomic<int> flushes{0};
    KivRelEvk evk(5, 3600 * 1000);
    // Several connections of the same controller: the threads restart each time.
    for (int connection = 1; connection <= 5; ++connection) {
        auto* transport = new BurstTransport(burst, &flushes);
        QVERIFY(evk.connectDevice(transport));
        evk.toggleGettingContinuous();
        QCOMPARE(evk.state(), GETTING_CONTINUOUS);
        // Under the sanitizers a processor deleted before the parser stops
        // shows up here as a use after free.
        evk.disconnectDevice();
        QCOMPARE(evk.state(), DISCONNECTED);
        QCOMPARE(flushes.load(), connection);
    }
}

KIV_TEST_MAIN(TestKivRelEvkShutdown)
#include "tst_kivrelevk_shutdown.moc"
