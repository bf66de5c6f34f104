/*
 * Exercises the KivRelEvk controller through a fake transport that records every frame and flush
 * it is asked for. The pacing timer is set so long that it never fires, and each send tick is
 * triggered by hand through the private _sendCommand slot. Helpers drain the command queue by
 * answering each frame at once, feed processor results and remote commands through private slots
 * by name, and let the fake report received bytes or a lost link from its own thread. The
 * Connected fixture declares the shared log, the controller and a guarded transport pointer in
 * that order, so the log outlives both. The tests cover connection life, the state machine,
 * pacing, single-capture timing, device settings, palettes, remote control and ini handling.
 */
#include "board/frame.h"
#include "board/iniparameters.h"
#include "board/kivreldevice.h"
#include "board/kivrelevk.h"

#include "logcapture.h"
#include "simulatedboard.h"
#include "testmain.h"
#include "thermogramscene.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace libkivrelqt5;

namespace {

/// What a fake transport saw, kept beyond the transport's own life (its
/// thread deletes it on disconnect).
struct TransportLog {
    // Guards events and destroyed, since the transport writes them from its own thread while the
    // test reads them from the main one.
    QMutex mutex;
    QStringList events; // "write <frame>" and "flush"
    // Set by the transport's destructor, so a test can see the transport is gone when only the
    // shared log is left to look at.
    bool destroyed = false;

    void add(const QString& e) {
        QMutexLocker lock(&mutex);
        events << e;
    }
    // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
    QStringList all() {
        QMutexLocker lock(&mutex);
        return events;
    }
};

/// A transport that opens or fails on request and records what it is asked
/// to write.
class FakeTransport : public KivRelDevice {
    Q_OBJECT
public:
    // The log is shared so it survives the transport being deleted; opens fixes what every call to
    // open() returns.
    FakeTransport(std::shared_ptr<TransportLog> log, bool opens)
        : log(std::move(log))
        , opens(opens) {}
    // Marks the shared log under its mutex, because the deletion happens in the transport's
    // thread.
    ~FakeTransport() override {
        QMutexLocker lock(&log->mutex);
        log->destroyed = true;
    }

    bool isOpen() override { return isOpened; }
    // Stores the result as the open state, so a transport built with opens false stays closed
    // after a failed attempt.
    bool open() override { return isOpened = opens; }
    // Fixed names; the failed-connect test expects "USB" and "fake0" in its log line.
    QString portName() override { return QStringLiteral("fake0"); }
    QString interfaceName() const override { return QStringLiteral("USB"); }
    void setPortName(QString) override {}
    // Each flush is logged as its own event, which lets tests check that a write was followed by a
    // flush; the timeout is ignored and success is always reported.
    bool flush(int) override {
        log->add(QStringLiteral("flush"));
        return true;
    }

    /// Reports the link as gone from the transport's own thread.
    void loseLink() {
        // The functor runs in the thread this object belongs to, queued when the caller is in
        // another one, so the signal leaves from the transport's thread.
        QMetaObject::invokeMethod(this, [this] { emit linkLost(QStringLiteral("cable pulled")); });
    }

    /// Hands `bytes` on as one received chunk, from the transport's own thread.
    void receive(const QByteArray& bytes) {
        // bytes is captured by value, so the queued call keeps its own copy after the caller's
        // array goes.
        QMetaObject::invokeMethod(this, [this, bytes] { emit dataPacketReady(bytes); });
    }

public slots:
    // Only clears the flag; nothing is logged, so the events list holds writes and flushes alone.
    void close() override { isOpened = false; }
    void handleReadyRead() override {}
    // Records the frame as Latin-1 text prefixed with "write ", the form the tests compare
    // against.
    void handleWriteRequest(QByteArray dataOut) override {
        log->add(QStringLiteral("write ") + QString::fromLatin1(dataOut));
    }
    void handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState) override {}

private:
    std::shared_ptr<TransportLog> log;
    bool opens;
    // Starts false, so isOpen() reports closed until open() succeeds.
    bool isOpened = false;
};

// Long enough that the timer never fires during a test: ticks are driven by
// hand.
constexpr int manualTicks = 3600 * 1000;

// Calls the controller's private pacing slot by name, as one timer tick would; QVERIFY fails the
// test if the slot is not found. The direct connection runs it on the spot, so its effects are
// visible on return.
void tick(KivRelEvk& evk) {
    QVERIFY(QMetaObject::invokeMethod(&evk, "_sendCommand", Qt::DirectConnection));
}

/// Sends everything queued, answering each frame at once, and returns the
/// frames in the order they left.
QList<QByteArray> drain(KivRelEvk& evk) {
    // The spy records every frame the controller hands to the transport during the loop, in order.
    QSignalSpy sent(&evk, &KivRelEvk::_writeRequestReady);
    // Each round first reports a reply, which ends any wait for the last frame, then ticks once; a
    // round that sends nothing means the queue is empty. The guard stops the loop after 1000
    // rounds should the queue keep refilling.
    for (int guard = 0; guard < 1000; ++guard) {
        const int before = sent.count();
        evk.receiveDataPacketReady();
        tick(evk);
        if (sent.count() == before)
            break;
    }
    // Collects the first argument of each emission, which is the frame's bytes.
    QList<QByteArray> out;
    for (const auto& args : sent)
        out << args.at(0).toByteArray();
    return out;
}

// Builds a processor result with only the fields these tests read: the autoscale flag, the display
// range and the contour centroid, which defaults to the origin.
ThermogramProcessorResult resultWith(bool autoscale, double min, double max,
                                     QPointF centroid = QPointF()) {
    ThermogramProcessorResult r;
    r.isAutoscale = autoscale;
    r.displayMin = min;
    r.displayMax = max;
    r.contour.centroid = centroid;
    return r;
}

// Feeds a result straight into the private slot by name; the argument's type name must match a
// registered metatype, which the construction test checks.
void deliver(KivRelEvk& evk, const ThermogramProcessorResult& r) {
    QVERIFY(QMetaObject::invokeMethod(&evk, "_receiveProcessorResult", Qt::DirectConnection,
                                      Q_ARG(libkivrelqt5::ThermogramProcessorResult, r)));
}

// Sends a remote command through the private slot with a fixed four-character first argument; only
// cmd and value vary between tests.
void remote(KivRelEvk& evk, int cmd, int value) {
    QVERIFY(QMetaObject::invokeMethod(&evk, "_receiveSmartDeviceControl", Qt::DirectConnection,
                                      Q_ARG(QByteArray, QByteArray("0000")), Q_ARG(int, cmd),
                                      Q_ARG(int, value)));
}

using Action = std::function<void(libkivrelqt5::KivRelEvk&)>;

} // namespace

// Registers the function type with Qt's metatype system, so a data table can hold actions in a
// column.
Q_DECLARE_METATYPE(Action)

class TestKivRelEvk : public QObject {
    Q_OBJECT

private:
    /// A controller connected to a fake transport, ticks driven by hand.
    struct Connected {
        // Declared first, so it is built before the transport that takes it and destroyed last,
        // after the controller and the transport pointer.
        std::shared_ptr<TransportLog> log = std::make_shared<TransportLog>();
        // The second argument is the pacing timer interval, chosen so the timer never fires within
        // a test.
        KivRelEvk evk{5, manualTicks};
        // QPointer clears itself when the transport is deleted in its thread, so tests can check
        // the deletion without touching freed memory.
        QPointer<FakeTransport> transport = new FakeTransport(log, true);
        // The fake opens, so connecting succeeds; if it does not, QVERIFY records the failure and
        // leaves the constructor.
        Connected() { QVERIFY(evk.connectDevice(transport)); }
    };

private slots:
    void construction();
    void failedConnectChangesNothing();
    void disconnectWithoutBoard();
    void disconnectWritesStopFrameInTransportThread();
    void lostLinkDisconnects();
    void secondConnectIsRefused();
    void endedConnectionDeliversNothing_data();
    void endedConnectionDeliversNothing();
    void burstReachesProcessorAsNewestThermograms();
    void receivedBytesAreRelayed();
    void stateMachine();
    void getSingleWithoutBoardDoesNothing();
    void singleCaptureOfBoardThatNeverReplies();
    void singleCaptureWithoutFrameEnds();
    void framesPerSecond_data();
    void framesPerSecond();
    void streamRateStartsAfresh();
    void autoscaleRangeIsKept();
    void targetPixelThrottle();
    void pacing_data();
    void pacing();
    void pacingWithRealInterval();
    void immediateRegisterAccess_data();
    void immediateRegisterAccess();
    void framesWithoutBoardAreDropped();
    void deviceSettings_data();
    void deviceSettings();
    void lowPresetPausesBetweenWrites();
    void temperatureUnit_data();
    void temperatureUnit();
    void paletteByName_data();
    void paletteByName();
    void paletteByNumber();
    void remoteControl_data();
    void remoteControl();
    void iniDeviceSettings_data();
    void iniDeviceSettings();
    void iniToTransport();
    void iniEmissivityFractionInWholePercent_data();
    void iniEmissivityFractionInWholePercent();
    void relayAndWindowMultiplier();
};

// Checks a default-built controller: disconnected, window multiplier 5, frames-per-second divider
// 3 within limits 1 to 100, and the metatypes needed for signals and by-name calls registered.
void TestKivRelEvk::construction() {
    KivRelEvk evk;
    QCOMPARE(evk.state(), DISCONNECTED);
    QVERIFY(!evk.isConnected());
    QCOMPARE(evk.processorConfig().windowMultiplier, 5);
    QCOMPARE(evk.fpsDivider(), 3);
    int lo = 0, hi = 0;
    evk.fpsDividerLimits(lo, hi);
    QCOMPARE(lo, 1);
    QCOMPARE(hi, 100);
    // The state type must be registered under its bare name, with the same id that qMetaTypeId
    // gives.
    QVERIFY(QMetaType::type("KivRelEvkState") != QMetaType::UnknownType);
    QCOMPARE(QMetaType::type("KivRelEvkState"), qMetaTypeId<KivRelEvkState>());
    QVERIFY(QMetaType::type("libkivrelqt5::ThermogramProcessorResult") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("libkivrelqt5::Thermogram<ushort>") != QMetaType::UnknownType);

    // Three product ids of one vendor pass; a neighbouring product id fails, and so does the same
    // product under another vendor, so both halves of the pair are checked.
    QVERIFY(KivRelEvk::isSupportedUsbId(0x0416, 0x5012));
    QVERIFY(KivRelEvk::isSupportedUsbId(0x0416, 0xB002));
    QVERIFY(KivRelEvk::isSupportedUsbId(0x0416, 0xB020));
    QVERIFY(!KivRelEvk::isSupportedUsbId(0x0416, 0x5011));
    QVERIFY(!KivRelEvk::isSupportedUsbId(0x0417, 0x5012));
}

// A transport that fails to open must leave the controller disconnected, emit no state, and log
// the interface and port name.
void TestKivRelEvk::failedConnectChangesNothing() {
    testsupport::LogCapture logs;
    auto log = std::make_shared<TransportLog>();
    KivRelEvk evk(5, manualTicks);
    auto* transport = new FakeTransport(log, false);
    QSignalSpy states(&evk, &KivRelEvk::_stateUpdated);
    QVERIFY(!evk.connectDevice(transport));
    QVERIFY(!evk.isConnected());
    QCOMPARE(states.count(), 0);
    QVERIFY(logs.contains("Could not open USB: \"fake0\" ("));
    // The caller keeps the transport; the controller must not touch it.
    QCOMPARE(transport->thread(), QThread::currentThread());
    // The flag write and the delete happen in this thread, which the transport still belongs to;
    // the calls that follow would reach the deleted object if the controller had kept it.
    transport->mIsBrantex = true;
    delete transport;
    evk.setGain(0);
    evk.forwardIniToDevice();
    evk.updateModuleType();
}

// Disconnecting with no board still reports DISCONNECTED once and sends no frame; the logged
// message shows the stop-continuous step is entered without writing anything.
void TestKivRelEvk::disconnectWithoutBoard() {
    testsupport::LogCapture logs;
    KivRelEvk evk(5, manualTicks);
    QSignalSpy states(&evk, &KivRelEvk::_stateUpdated);
    QSignalSpy sent(&evk, &KivRelEvk::_writeRequestReady);
    evk.disconnectDevice();
    QCOMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).value<KivRelEvkState>(), DISCONNECTED);
    QCOMPARE(sent.count(), 0);
    QVERIFY(logs.contains("[KivrelEvk::deivceWriteStopContinuous]"));
}

void TestKivRelEvk::disconnectWritesStopFrameInTransportThread() {
    Connected c;
    // The capture request queued here is never ticked out, so the only write the transport records
    // is the stop frame from the disconnect.
    c.evk.toggleGettingContinuous();
    QSignalSpy states(&c.evk, &KivRelEvk::_stateUpdated);
    c.evk.disconnectDevice();

    // The transport wrote the stop frame and flushed it, and only then was
    // deleted with its thread: no pacing slot was needed.
    QVERIFY(c.transport.isNull());
    const QStringList events = c.log->all();
    QCOMPARE(events, QStringList({"write #000CWREGB10002DB", "flush"}));
    QVERIFY(c.log->destroyed);
    // One state update, for DISCONNECTED; the earlier switch to continuous capture happened before
    // the spy existed.
    QCOMPARE(states.count(), 1);
    QCOMPARE(c.evk.state(), DISCONNECTED);

    // Queue emptied and released; the wait count is not reset.
    QSignalSpy sent(&c.evk, &KivRelEvk::_writeRequestReady);
    // A tick after the disconnect must find nothing to send, not even the capture request queued
    // before it.
    tick(c.evk);
    QCOMPARE(sent.count(), 0);

    // Nothing reads the deleted transport.
    c.evk.forwardIniToDevice();
    c.evk.updateModuleType();
    c.evk.setGain(1);
}

// The lost link comes from the transport's thread, so the controller disconnects asynchronously,
// hence the polling compare; the transport is then deleted as on a manual disconnect.
void TestKivRelEvk::lostLinkDisconnects() {
    Connected c;
    QSignalSpy states(&c.evk, &KivRelEvk::_stateUpdated);
    c.transport->loseLink();
    QTRY_COMPARE(c.evk.state(), DISCONNECTED);
    QCOMPARE(states.count(), 1);
    QVERIFY(c.log->destroyed);

    // A fresh transport connects as after a manual disconnect.
    auto log2 = std::make_shared<TransportLog>();
    // A new transport can be attached after the link loss, and disconnecting deletes it as well.
    QVERIFY(c.evk.connectDevice(new FakeTransport(log2, true)));
    QCOMPARE(c.evk.state(), CONNECTED_IDLE);
    c.evk.disconnectDevice();
    QVERIFY(log2->destroyed);
}

// A second connect while the first transport is attached is refused without touching the second
// transport, and the first link keeps working until its own disconnect.
void TestKivRelEvk::secondConnectIsRefused() {
    testsupport::LogCapture logs;
    Connected c;
    QSignalSpy states(&c.evk, &KivRelEvk::_stateUpdated);
    auto log2 = std::make_shared<TransportLog>();
    auto* second = new FakeTransport(log2, true);
    QVERIFY(!c.evk.connectDevice(second));
    QVERIFY(logs.contains(
        "[KivRelEvk::connectDevice] Already connected to a board; disconnect it first"));
    QCOMPARE(states.count(), 0);
    QCOMPARE(c.evk.state(), CONNECTED_IDLE);
    // The second transport stays with the caller, never opened.
    QVERIFY(!second->isOpen());
    QCOMPARE(second->thread(), QThread::currentThread());

    // The first link still carries the commands, and only it ends.
    c.evk.getDefaultRRSE();
    // drain shows the identity read leaving the controller; the polling check then waits, up to 20
    // s, for the transport's thread to record the write.
    QCOMPARE(drain(c.evk), QList<QByteArray>({CommandFrames().readIdentity}));
    QTRY_VERIFY_WITH_TIMEOUT(
        c.log->all().contains("write " + QString::fromLatin1(CommandFrames().readIdentity)), 20000);
    c.evk.disconnectDevice();
    QVERIFY(c.log->destroyed);
    QVERIFY(log2->all().isEmpty());
    QVERIFY(!log2->destroyed);

    // Once disconnected, the same transport connects.
    QVERIFY(c.evk.connectDevice(second));
    c.evk.disconnectDevice();
    QVERIFY(log2->destroyed);
}

// Each row puts a different kind of board reply ahead of the same thermogram, so the spies below
// cover a result, a register read, a series write, a remote command and relayed bytes left over
// from the first connection.
void TestKivRelEvk::endedConnectionDeliversNothing_data() {
    QTest::addColumn<QByteArray>("reply"); // sent ahead of a thermogram

    QTest::newRow("thermogram alone") << QByteArray();
    QTest::newRow("register read") << QByteArray("#000ARREGB20275");
    QTest::newRow("series write") << QByteArray("#0008WRSEXXXX");
    QTest::newRow("remote control") << QByteArray("#000COVEN0019XXXX");
}

// What the workers of a connection handed to the controller's thread just
// before it ended must not reach the next connection: a stale result would
// end its single capture.
void TestKivRelEvk::endedConnectionDeliversNothing() {
    QFETCH(QByteArray, reply);

    Connected c;
    c.evk.setDnnNetdEnabled(false);
    // Starts a single capture on the first connection, which a stale result could end.
    c.evk.getSingle();
    // A 160 x 120 thermogram makes the parser mark the transport as a
    // Brantex board, which this thread can see without delivering anything.
    testsupport::ThermogramScene scene(testsupport::Geometry::G160x120);
    // The reply and the frame arrive as one chunk from the transport's thread.
    c.transport->receive(reply + testsupport::boardFrame("GFRA", scene.render(0)));
    QElapsedTimer waited;
    waited.start();
    // Polls the flag for up to 20 s in 5 ms steps rather than waiting on a signal, since nothing
    // is delivered to this thread.
    while (!c.transport->mIsBrantex && waited.elapsed() < 20000)
        QThread::msleep(5);
    QVERIFY(c.transport->mIsBrantex);
    // Time for the processor to finish the frame; on a machine too busy for
    // that the result is merely never made.
    QThread::msleep(300);
    c.evk.disconnectDevice();

    // The spies are made only after the disconnect, so they count what reaches the controller from
    // the old connection's backlog or from the new one.
    QSignalSpy results(&c.evk, &KivRelEvk::newResultReady);
    QSignalSpy reads(&c.evk, &KivRelEvk::registerReadResultReady);
    QSignalSpy seriesWrites(&c.evk, &KivRelEvk::registerWRSEResultReady);
    QSignalSpy remote(&c.evk, &KivRelEvk::getTargetTempChanged);
    QSignalSpy relayed(&c.evk, &KivRelEvk::TCP_DataReady);
    QSignalSpy states(&c.evk, &KivRelEvk::_stateUpdated);
    auto log2 = std::make_shared<TransportLog>();
    QVERIFY(c.evk.connectDevice(new FakeTransport(log2, true)));
    c.evk.getSingle();
    // 200 ms lets queued deliveries arrive; the new capture must still be pending and every spy
    // except the state one empty.
    QTest::qWait(200);
    QCOMPARE(c.evk.state(), GETTING_SINGLE);
    QCOMPARE(states.count(), 2); // connected, then the capture
    QCOMPARE(results.count(), 0);
    QCOMPARE(reads.count(), 0);
    QCOMPARE(seriesWrites.count(), 0);
    QCOMPARE(remote.count(), 0);
    QCOMPARE(relayed.count(), 0);
}

// A backlog of many thermograms costs the workers no more than its newest
// three; the others count as dropped.
void TestKivRelEvk::burstReachesProcessorAsNewestThermograms() {
    // Twenty frames numbered 0 to 19 arrive in one chunk; the three newest, 17, 18 and 19, must
    // reach the results in order, and 20 minus 3 gives the 17 dropped.
    Connected c;
    c.evk.setDnnNetdEnabled(false);
    c.evk.toggleGettingContinuous();
    QList<qint64> sequences;
    connect(&c.evk, &KivRelEvk::newResultReady, this,
            [&sequences](const ThermogramProcessorResult& r) {
                sequences << qint64(r.thermogram.header.at(testsupport::headerword::SequenceLow));
            });
    testsupport::ThermogramScene scene;
    QByteArray burst;
    for (int i = 0; i < 20; ++i)
        burst += testsupport::boardFrame("GFRA", scene.render(i));
    testsupport::LogCapture logs;
    c.transport->receive(burst);
    // Waits up to 20 s for three results, then 100 ms more so that any extra result would show in
    // the comparison.
    QTRY_COMPARE_WITH_TIMEOUT(sequences.size(), 3, 20000);
    QTest::qWait(100);
    QCOMPARE(sequences, QList<qint64>({17, 18, 19}));
    QCOMPARE(c.evk.droppedFrames(), quint64(17));
    QVERIFY(
        logs.contains("Parsing falls behind the board: dropped 17 stale thermograms, 17 in all"));
    // Disconnecting does not clear the drop count.
    c.evk.disconnectDevice();
    QCOMPARE(c.evk.droppedFrames(), quint64(17));
}

// Received bytes reach TCP_DataReady in order while something takes them,
// also for a taker that connects after the last one has gone.
void TestKivRelEvk::receivedBytesAreRelayed() {
    Connected c;
    // The first spy lives in a unique_ptr so it can be destroyed mid-test, leaving the signal
    // without a taker before a new spy connects.
    auto spy = std::make_unique<QSignalSpy>(&c.evk, &KivRelEvk::TCP_DataReady);
    c.transport->receive("#000C");
    c.transport->receive("RREG");
    QByteArray relayed;
    // The two chunks may arrive as separate emissions, so the lambda joins every emission's bytes
    // and compares the whole.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            relayed.clear();
            for (const auto& args : *spy)
                relayed += args.at(0).toByteArray();
            return relayed == "#000CRREG";
        }(),
        20000);
    // Destroying the spy disconnects it; the new spy must still receive the next chunk, alone.
    spy.reset();
    QSignalSpy later(&c.evk, &KivRelEvk::TCP_DataReady);
    c.transport->receive("more");
    QTRY_COMPARE_WITH_TIMEOUT(later.count(), 1, 20000);
    QCOMPARE(later.at(0).at(0).toByteArray(), QByteArray("more"));
}

// Walks the states through continuous on and off, a refused toggle while a single capture is
// pending, and the rules for which result ends that capture.
void TestKivRelEvk::stateMachine() {
    testsupport::LogCapture logs;
    Connected c;
    KivRelEvk& evk = c.evk;
    QCOMPARE(evk.state(), CONNECTED_IDLE);
    QSignalSpy states(&evk, &KivRelEvk::_stateUpdated);
    QSignalSpy results(&evk, &KivRelEvk::newResultReady);

    evk.toggleGettingContinuous();
    QCOMPARE(evk.state(), GETTING_CONTINUOUS);
    evk.toggleGettingContinuous();
    QCOMPARE(evk.state(), CONNECTED_IDLE);
    // The two toggles queued a start frame and a stop frame, which leave in that order once
    // drained.
    QCOMPARE(drain(evk), QList<QByteArray>({"#000CWREGB10302DE", "#000CWREGB10002DB"}));

    evk.getSingle();
    QCOMPARE(evk.state(), GETTING_SINGLE);
    // Clearing the log first ensures the refusal message comes from this toggle.
    logs.clear();
    evk.toggleGettingContinuous();
    QCOMPARE(evk.state(), GETTING_SINGLE);
    QVERIFY(logs.contains("[KivRelEvk::toggleGettingContinuous] Not defined for this state!"));

    // A frame of the link from before the request has gone out is not the
    // single frame: it is not shown and the capture goes on.
    deliver(evk, resultWith(false, 0, 0));
    QCOMPARE(evk.state(), GETTING_SINGLE);
    QCOMPARE(results.count(), 0);
    // The single-capture request is the only queued frame; draining sends it.
    QCOMPARE(drain(evk), QList<QByteArray>({"#000CWREGB10102DC"}));
    // The board acknowledges the three writes, the request last, then sends
    // its frame: only a frame after all three replies ends the capture. The
    // mark is set in the transport's thread, the replies are counted in the
    // parser's.
    c.transport->receive("#0008WREGXXXX#0008WREGXXXX#0008WREGXXXX");
    // With only two of the three replies counted, this result must not end the capture.
    ThermogramProcessorResult early = resultWith(false, 0, 0);
    early.thermogram.linkReplies = 2;
    deliver(evk, early);
    QCOMPARE(evk.state(), GETTING_SINGLE);
    ThermogramProcessorResult answer = resultWith(false, 0, 0);
    // 39 is the length of the three 13-byte replies received above, so this frame begins right
    // after them. It is delivered in a loop, for up to 20 s, because the reply mark is set
    // asynchronously in the transport's thread, and the loop stops once the state leaves
    // GETTING_SINGLE.
    answer.thermogram.linkOffset = 39;
    answer.thermogram.linkReplies = 3;
    QElapsedTimer waited;
    waited.start();
    while (evk.state() == GETTING_SINGLE && waited.elapsed() < 20000) {
        QTest::qWait(5);
        deliver(evk, answer);
    }
    QCOMPARE(evk.state(), CONNECTED_IDLE);
    QCOMPARE(results.count(), 1);
    // Once idle, a plain result is shown again and no state change follows.
    deliver(evk, resultWith(false, 0, 0));
    QCOMPARE(evk.state(), CONNECTED_IDLE);
    QCOMPARE(results.count(), 2);

    // Collects the recorded states so the whole sequence of four transitions can be compared at
    // once.
    QList<KivRelEvkState> seen;
    for (const auto& args : states)
        seen << args.at(0).value<KivRelEvkState>();
    QCOMPARE(seen, QList<KivRelEvkState>(
                       {GETTING_CONTINUOUS, CONNECTED_IDLE, GETTING_SINGLE, CONNECTED_IDLE}));
}

// A board that never replied over its connection may not acknowledge
// writes at all: a frame that begins once the request is out is its answer.
void TestKivRelEvk::singleCaptureOfBoardThatNeverReplies() {
    Connected c;
    KivRelEvk& evk = c.evk;
    // Draining first empties the queue, so the tick after getSingle sends the capture request;
    // results without reply counts set still end the capture.
    drain(evk);
    QSignalSpy results(&evk, &KivRelEvk::newResultReady);
    evk.getSingle();
    tick(evk);
    QElapsedTimer waited;
    waited.start();
    while (evk.state() == GETTING_SINGLE && waited.elapsed() < 20000) {
        deliver(evk, resultWith(false, 0, 0));
        QTest::qWait(5);
    }
    QCOMPARE(evk.state(), CONNECTED_IDLE);
    QCOMPARE(results.count(), 1);
}

// With no board, getSingle neither changes state nor emits.
void TestKivRelEvk::getSingleWithoutBoardDoesNothing() {
    KivRelEvk evk(5, manualTicks);
    QSignalSpy states(&evk, &KivRelEvk::_stateUpdated);
    evk.getSingle();
    QCOMPARE(evk.state(), DISCONNECTED);
    QCOMPARE(states.count(), 0);
}

// The wait for a single frame starts when its request leaves the queue, so
// frames queued before it take nothing from it; when it runs out the capture
// ends, and a frame that still comes changes no state.
void TestKivRelEvk::singleCaptureWithoutFrameEnds() {
    testsupport::LogCapture logs;
    Connected c;
    KivRelEvk& evk = c.evk;
    // Longer than a frame takes at a slow board's lowest rate.
    evk.setFpsDivider(100);
    QVERIFY(evk.singleCaptureWaitMsecs() > 100 * 250);
    evk.setFpsDivider(3);
    QVERIFY(evk.singleCaptureWaitMsecs() >= 5000);
    drain(evk);

    QSignalSpy states(&evk, &KivRelEvk::_stateUpdated);
    QSignalSpy failed(&evk, &KivRelEvk::singleCaptureFailed);
    evk.getSingle();
    // Waiting longer than the bound before the tick shows the timer has not started yet, while the
    // request is still queued.
    QTest::qWait(evk.singleCaptureWaitMsecs() + 500);
    QCOMPARE(evk.state(), GETTING_SINGLE);
    QElapsedTimer sent;
    tick(evk);
    // The clock starts right after the tick that sends the request, so reaching the bound on it
    // means at least that long has passed since the send.
    sent.start();
    // The 60 s timeout leaves room for a slow machine; the capture must end on its own.
    QTRY_COMPARE_WITH_TIMEOUT(evk.state(), CONNECTED_IDLE, 60000);
    QVERIFY(sent.elapsed() >= evk.singleCaptureWaitMsecs());
    QVERIFY(logs.contains("[KivRelEvk::singleCaptureTimedOut] No frame within 5000 ms"));
    QCOMPARE(states.count(), 2);
    // Told once, with the time waited from the request, and no bytes came.
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.at(0).at(0).toInt() >= evk.singleCaptureWaitMsecs());
    QCOMPARE(failed.at(0).at(1).toBool(), false);

    QSignalSpy results(&evk, &KivRelEvk::newResultReady);
    // A frame that arrives after the timeout is still shown, but the state count stays at two.
    deliver(evk, resultWith(false, 0, 0));
    QCOMPARE(results.count(), 1);
    QCOMPARE(evk.state(), CONNECTED_IDLE);
    QCOMPARE(states.count(), 2);
}

void TestKivRelEvk::framesPerSecond_data() {
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<double>("fps"); // negative: no rate

    // One time has no interval and two equal times have a zero span, so neither yields a rate.
    QTest::newRow("one time") << QList<qint64>{1000} << -1.0;
    QTest::newRow("two 100 ms apart") << QList<qint64>{0, 100} << 10.0;
    // The rate is the number of intervals over the span: 8 times over 700 ms give 7 intervals in
    // 0.7 s, so 10 per second; 5, 55 and 105 give 2 in 0.1 s, so 20 per second.
    QTest::newRow("eight over 700 ms")
        << QList<qint64>{0, 100, 200, 300, 400, 500, 600, 700} << 10.0;
    QTest::newRow("three over 100 ms") << QList<qint64>{5, 55, 105} << 20.0;
    QTest::newRow("zero span") << QList<qint64>{40, 40} << -1.0;
}

void TestKivRelEvk::framesPerSecond() {
    QFETCH(QList<qint64>, times);
    QFETCH(double, fps);
    // The function takes a deque, so the list is copied into one.
    const std::deque<qint64> held(times.begin(), times.end());
    const auto rate = KivRelEvk::framesPerSecond(held);
    if (fps < 0) {
        // An empty return means no rate.
        QVERIFY(!rate);
    } else {
        QVERIFY(rate);
        QCOMPARE(*rate, fps);
    }
}

namespace {

/// Delivers two results about 100 ms apart and returns the bounds of the rate
/// the controller can have measured between them, from this run's own clock
/// (a busy machine stretches the wait; the controller counts whole
/// milliseconds).
std::pair<double, double> deliverTwoResults(KivRelEvk& evk) {
    QElapsedTimer clock;
    clock.start();
    deliver(evk, resultWith(false, 0, 0));
    // The inner bounds start after the first delivery and end before the second, so they lie
    // within whatever span the controller sees.
    const double innerStart = clock.nsecsElapsed() / 1e6;
    QTest::qWait(100);
    const double innerEnd = clock.nsecsElapsed() / 1e6;
    deliver(evk, resultWith(false, 0, 0));
    const double outer = clock.nsecsElapsed() / 1e6;
    // The lowest rate uses the outer span plus a millisecond and the highest uses the inner span
    // minus one, allowing for whole-millisecond counting: with an outer span of 103 ms and an
    // inner one of 100 ms, the bounds are about 9.62 and 10.10.
    return {1000.0 / (outer + 1.0), 1000.0 / (innerEnd - innerStart - 1.0)};
}

} // namespace

// Two results in one stream give one rate; after a 400 ms pause and a restart, the next rate must
// again fit the bounds measured around its own two results.
void TestKivRelEvk::streamRateStartsAfresh() {
    Connected c;
    KivRelEvk& evk = c.evk;
    QSignalSpy fps(&evk, &KivRelEvk::guiFpsReady);
    QSignalSpy results(&evk, &KivRelEvk::newResultReady);

    evk.toggleGettingContinuous();
    const auto [firstLow, firstHigh] = deliverTwoResults(evk);
    QCOMPARE(results.count(), 2);
    QCOMPARE(fps.count(), 1);
    const double first = fps.at(0).at(0).toDouble();
    QVERIFY2(
        first >= firstLow && first <= firstHigh,
        qPrintable(QStringLiteral("%1 not in %2 .. %3").arg(first).arg(firstLow).arg(firstHigh)));

    // A pause between two streams must not pull the next rate down.
    evk.toggleGettingContinuous();
    // If the pause counted toward the next rate, that rate would fall well below bounds that lie
    // near 10 per second.
    QTest::qWait(400);
    evk.toggleGettingContinuous();
    const auto [secondLow, secondHigh] = deliverTwoResults(evk);
    QCOMPARE(fps.count(), 2);
    const double second = fps.at(1).at(0).toDouble();
    QVERIFY2(second >= secondLow && second <= secondHigh,
             qPrintable(
                 QStringLiteral("%1 not in %2 .. %3").arg(second).arg(secondLow).arg(secondHigh)));
}

// A non-autoscale result leaves the default 21 to 36 range, while an autoscale one adopts its
// display range; neither sends a new processor configuration.
void TestKivRelEvk::autoscaleRangeIsKept() {
    Connected c;
    KivRelEvk& evk = c.evk;
    evk.toggleGettingContinuous();
    QSignalSpy configs(&evk, &KivRelEvk::_newThermogramProcessorConfigReady);
    deliver(evk, resultWith(false, 1.0, 2.0));
    QCOMPARE(evk.scaleRange(), std::make_pair(21.0, 36.0));
    deliver(evk, resultWith(true, 22.5, 33.5));
    QCOMPARE(evk.scaleRange(), std::make_pair(22.5, 33.5));
    QCOMPARE(configs.count(), 0);
}

void TestKivRelEvk::targetPixelThrottle() {
    Connected c;
    KivRelEvk& evk = c.evk;
    evk.setDnnNetdEnabled(false);
    evk.setReduceNETD(true);
    // Enabling reduce-NETD with the network off queues four register writes.
    QCOMPARE(drain(evk), QList<QByteArray>({"#000CWREGD520XXXX", "#000CWREGD628XXXX",
                                            "#000CWREGD71FXXXX", "#000CWREGD403XXXX"}));
    QTest::qWait(520); // the throttle counts from construction

    // A centroid at the origin sends nothing.
    deliver(evk, resultWith(false, 0, 0, QPointF(0, 0)));
    QCOMPARE(drain(evk), QList<QByteArray>());
    // Two centroids in quick succession produce only one set of three frames.
    deliver(evk, resultWith(false, 0, 0, QPointF(10.7, 20.2)));
    deliver(evk, resultWith(false, 0, 0, QPointF(11.0, 21.0)));
    QCOMPARE(drain(evk),
             QList<QByteArray>({"#000CWREGD60AXXXX", "#000CWREGD714XXXX", "#000CWREGD403XXXX"}));
    QTest::qWait(520);
    // After another 520 ms, a centroid at y 300 produces a different set of three.
    deliver(evk, resultWith(false, 0, 0, QPointF(0, 300.0)));
    QCOMPARE(drain(evk),
             QList<QByteArray>({"#000CWREGD600XXXX", "#000CWREGD7FFXXXX", "#000CWREGD403XXXX"}));

    // Frames with a centroid keep coming, each one's writes leaving at once:
    // over a span this run measures, the board gets one target pixel per
    // 500 ms at most, however often the frames come (a busy machine only
    // delivers fewer of them).
    QTest::qWait(520);
    QList<QByteArray> sent;
    QElapsedTimer span;
    span.start();
    // For 2 s a result is delivered and drained every few milliseconds; each target write is the
    // same three frames, so the total must be three times the number of target frames.
    while (span.elapsed() < 2000) {
        deliver(evk, resultWith(false, 0, 0, QPointF(12.0, 8.0)));
        sent += drain(evk);
        QTest::qWait(5);
    }
    const qint64 spanMs = span.elapsed();
    const QByteArray column = "#000CWREGD60CXXXX";
    const int targets = sent.count(column);
    QCOMPARE(sent.size(), 3 * targets);
    for (int i = 0; i < targets; ++i)
        QCOMPARE(sent.mid(3 * i, 3),
                 QList<QByteArray>({column, "#000CWREGD708XXXX", "#000CWREGD403XXXX"}));
    // At most one target per 500 ms means n targets need at least (n - 1) times 500 ms, so a 2000
    // ms span allows up to five.
    QVERIFY2(targets >= 1 && (targets - 1) * 500 <= spanMs,
             qPrintable(QStringLiteral("%1 target pixels in %2 ms").arg(targets).arg(spanMs)));
    // The transport writes in its own thread, so its log is polled until it holds every target
    // frame the controller sent.
    const auto received = [&] {
        return c.log->all().count(QStringLiteral("write ") + QString::fromLatin1(column));
    };
    QTRY_COMPARE_WITH_TIMEOUT(received(), targets, 20000);

    // With the network on (the default), nothing is sent even with reduce-NETD.
    evk.setDnnNetdEnabled(true);
    // With the network back on, even a direct target write queues nothing.
    evk.writeTargetPixel(5, 5);
    QCOMPARE(drain(evk), QList<QByteArray>());
}

void TestKivRelEvk::pacing_data() {
    // script: T = pacing tick, R = a register reply; sends: one character
    // per tick, S when that tick sent a frame.
    QTest::addColumn<int>("queued");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("sends");

    QTest::newRow("first leaves on the next tick") << 1 << "T"
                                                   << "S";
    // A reply between two ticks frees the second frame at once.
    QTest::newRow("reply releases the next") << 2 << "TRT"
                                             << "SS";
    QTest::newRow("reply during the wait") << 2 << "TTTRT"
                                           << "S--S";
    // After a send with no reply, the next five ticks send nothing and the sixth sends, so eight
    // ticks read S-----S-.
    QTest::newRow("no reply: sixth tick after the send") << 2 << "TTTTTTTT"
                                                         << "S-----S-";
    // A reply before anything is sent is ignored, so the pattern matches the no-reply row.
    QTest::newRow("reply while ready changes nothing") << 2 << "RTTTTTTTT"
                                                       << "S-----S-";
    QTest::newRow("one reply releases one frame") << 3 << "TRTT"
                                                  << "SS-";
    // Ticks 2 to 6 wait, tick 7 sends the second frame without a reply, and the reply then frees
    // the third frame for the next tick.
    QTest::newRow("reply during the second wait") << 3 << "TTTTTTTRT"
                                                  << "S-----SS";
}

void TestKivRelEvk::pacing() {
    QFETCH(int, queued);
    QFETCH(QString, script);
    QFETCH(QString, sends);

    Connected c;
    QList<QByteArray> frames;
    for (int i = 0; i < queued; ++i) {
        // Each frame writes its index to its own register, so the sent frames can be matched one
        // by one to the queue order.
        frames << registerWriteFrame(0x20 + i, i);
        c.evk.enqueueCommand(frames.last().constData(), frames.last().size());
    }
    QSignalSpy sent(&c.evk, &KivRelEvk::_writeRequestReady);
    QString seen;
    for (QChar step : script) {
        // R reports a reply and records nothing; every T records whether that tick sent a frame.
        if (step == 'R') {
            c.evk.receiveDataPacketReady();
            continue;
        }
        const int before = sent.count();
        tick(c.evk);
        seen += sent.count() > before ? 'S' : '-';
    }
    QCOMPARE(seen, sends);
    // Frames must leave in the order they were queued.
    for (int i = 0; i < sent.count(); ++i)
        QCOMPARE(sent.at(i).at(0).toByteArray(), frames.at(i));
}

void TestKivRelEvk::pacingWithRealInterval() {
    std::shared_ptr<TransportLog> log = std::make_shared<TransportLog>();
    KivRelEvk evk; // the real 500 ms tick
    QVERIFY(evk.connectDevice(new FakeTransport(log, true)));
    QElapsedTimer t;
    QList<qint64> sentAt;
    QList<QByteArray> sent;
    // The lambda stamps each frame with the time since the clock started, which is just before the
    // two requests are queued.
    connect(&evk, &KivRelEvk::_writeRequestReady, this, [&](QByteArray frame) {
        sentAt << t.elapsed();
        sent << frame;
    });
    t.start();
    evk.getDefaultRRSE();
    evk.toggleGettingContinuous();
    // The identity read leaves within one tick; without a reply the capture
    // frame follows on the sixth tick, 3.0 s later.
    // A busy machine delays ticks, and a late tick shortens the interval to
    // the next by up to one tick; the timer may also fire 5 % early. So six
    // ticks take at least five intervals, and a frame sent within one tick
    // leaves before that.
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 2, 20000);
    // 475 ms is 500 ms less 5 %, so five early intervals still last at least 2375 ms.
    constexpr qint64 fiveTicks = 5 * 475;
    const qint64 gap = sentAt.at(1) - sentAt.at(0);
    QVERIFY2(gap >= fiveTicks, qPrintable(QString::number(gap)));
    QVERIFY2(sentAt.at(0) < fiveTicks, qPrintable(QString::number(sentAt.at(0))));
    QCOMPARE(sent.at(0), CommandFrames().readIdentity);
    QCOMPARE(sent.at(1), CommandFrames().captureContinuous);
}

void TestKivRelEvk::immediateRegisterAccess_data() {
    QTest::addColumn<bool>("isWrite");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("frame"); // empty: nothing is sent

    // This row builds its checksum with frameChecksum, so the expected frame follows the helper
    // rather than a literal.
    QTest::newRow("read 5") << false << 5 << 0
                            << QByteArray("#000ARREG05") + frameChecksum(QByteArray("000ARREG05"));
    QTest::newRow("read E5") << false << 0xE5 << 0 << QByteArray("#000ARREGE5027B");
    QTest::newRow("write B1 = 3") << true << 0xB1 << 3 << QByteArray("#000CWREGB10302DE");
    // An address or a value outside one byte, or a negative address, sends nothing.
    QTest::newRow("read 256 dropped") << false << 0x100 << 0 << QByteArray();
    QTest::newRow("write value 256 dropped") << true << 0xB1 << 0x100 << QByteArray();
    QTest::newRow("write address -1 dropped") << true << -1 << 3 << QByteArray();
}

void TestKivRelEvk::immediateRegisterAccess() {
    QFETCH(bool, isWrite);
    QFETCH(int, address);
    QFETCH(int, value);
    QFETCH(QByteArray, frame);

    Connected c;
    // Two reads are queued; the tick sends the first and starts its wait, and the second stays
    // queued.
    c.evk.getDefaultRRSE();
    c.evk.getDefaultRRSE();
    tick(c.evk); // one frame out, waiting for its reply
    QSignalSpy sent(&c.evk, &KivRelEvk::_writeRequestReady);
    if (isWrite)
        c.evk.receiveRegisterWriteRequest(address, value);
    else
        c.evk.receiveRegisterReadRequest(address);
    // Out at once, ahead of the queue, and the queue's wait is untouched.
    QCOMPARE(sent.count(), frame.isEmpty() ? 0 : 1);
    if (!frame.isEmpty())
        QCOMPARE(sent.at(0).at(0).toByteArray(), frame);
    sent.clear();
    // Five more ticks send nothing and the sixth sends the queued read, the same count as without
    // the immediate request, so its wait was not restarted.
    for (int i = 0; i < 5; ++i)
        tick(c.evk);
    QCOMPARE(sent.count(), 0);
    tick(c.evk);
    QCOMPARE(sent.count(), 1);
}

// Without a board each tick drops the frame it would send, so two ticks log two drops and nothing
// goes out; no log line names the pacing slot.
void TestKivRelEvk::framesWithoutBoardAreDropped() {
    testsupport::LogCapture logs;
    KivRelEvk evk(5, manualTicks);
    QSignalSpy sent(&evk, &KivRelEvk::_writeRequestReady);
    evk.setEmissivity(95);
    evk.getDefaultRRSE();
    tick(evk);
    tick(evk);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(logs.count("frame dropped"), 2);
    QCOMPARE(logs.count("_sendCommand"), 0);
}

void TestKivRelEvk::deviceSettings_data() {
    QTest::addColumn<bool>("brantex");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("configs"); // emissions of the configuration

    using F = QList<QByteArray>;
    // Adds one row: whether the transport is marked as Brantex, the action on the controller, the
    // frames it must queue in order, and how many configurations it emits.
    auto row = [](const char* name, bool brantex, Action a, F frames, int configs) {
        QTest::newRow(name) << brantex << a << frames << configs;
    };
    row(
        "gain choice 3", false, [](KivRelEvk& e) { e.setGain(3); }, F{"#000CWREGB900XXXX"}, 0);
    row(
        "gain choice 0", false, [](KivRelEvk& e) { e.setGain(0); }, F{"#000CWREGB902XXXX"}, 0);
    row(
        "gain choice 2", false, [](KivRelEvk& e) { e.setGain(2); }, F{"#000CWREGB904XXXX"}, 0);
    row(
        "auto gain", false, [](KivRelEvk& e) { e.setAutoGain(); }, F{"#000CWREGB901XXXX"}, 0);
    row(
        "emissivity 96.9", false, [](KivRelEvk& e) { e.setEmissivity(96.9); },
        F{"#000CWREGCA60XXXX"}, 0);
    row(
        "sensitivity 0.95", false, [](KivRelEvk& e) { e.setSensitivity(0.95); },
        F{"#000CWREGC25FXXXX"}, 0);
    row(
        "sensitivity 1.0", false, [](KivRelEvk& e) { e.setSensitivity(1.0); },
        F{"#000CWREGC264XXXX"}, 0);
    row(
        "offset -0.05", false, [](KivRelEvk& e) { e.setTempOffset(-0.05); }, F{"#000CWREGCBFFXXXX"},
        1);
    row(
        "offset 0.04", false, [](KivRelEvk& e) { e.setTempOffset(0.04); }, F{"#000CWREGCB00XXXX"},
        1);
    row(
        "otf 3", false, [](KivRelEvk& e) { e.setOtf(3); }, F{"#000CWREGCD03XXXX"}, 0);
    // Out-of-range values are clamped rather than refused, as this row and the divider 0 row show.
    row(
        "otf 300 clamped", false, [](KivRelEvk& e) { e.setOtf(300); }, F{"#000CWREGCDFFXXXX"}, 0);
    row(
        "divider 16", false, [](KivRelEvk& e) { e.setFpsDivider(16); }, F{"#000CWREGB41002DF"}, 0);
    row(
        "divider 15", false, [](KivRelEvk& e) { e.setFpsDivider(15); }, F{"#000CWREGB40F02F4"}, 0);
    row(
        "divider 0 clamped", false, [](KivRelEvk& e) { e.setFpsDivider(0); },
        F{"#000CWREGB40102DF"}, 0);
    row(
        "filter 20 on", false, [](KivRelEvk& e) { e.writeReg20OrTrelm(true); },
        F{"#000CWREG2003XXXX"}, 0);
    row(
        "filter 20 off", false, [](KivRelEvk& e) { e.writeReg20OrTrelm(false); },
        F{"#000CWREG2000XXXX"}, 1);
    row(
        "filter 25 low off", false, [](KivRelEvk& e) { e.writeReg25Low(false); },
        F{"#000CWREG2500XXXX"}, 1);
    row(
        "filter 25 high on", false, [](KivRelEvk& e) { e.writeReg25High(true); },
        F{"#000CWREG2503XXXX"}, 1);
    row(
        "filter D0 on", false, [](KivRelEvk& e) { e.writeRegD0Filter(true); },
        F{"#000CWREGD00302DF"}, 0);
    row(
        "reduce-NETD off still sends D5", false, [](KivRelEvk& e) { e.setReduceNETD(false); },
        F{"#000CWREGD520XXXX"}, 1);
    // Each preset queues three writes and emits the configuration several times: 11, 7 and 5 for
    // high, low and none.
    row(
        "preset high", false, [](KivRelEvk& e) { e.applyFilterPresetHigh(); },
        F{"#000CWREG2503XXXX", "#000CWREG2003XXXX", "#000CWREGD00002DC"}, 11);
    row(
        "preset low", false, [](KivRelEvk& e) { e.applyFilterPresetLow(); },
        F{"#000CWREG2003XXXX", "#000CWREG2501XXXX", "#000CWREGD00302DF"}, 7);
    row(
        "preset none", false, [](KivRelEvk& e) { e.applyFilterPresetNone(); },
        F{"#000CWREG2500XXXX", "#000CWREG2000XXXX", "#000CWREGD00002DC"}, 5);

    // With the Brantex mark set, gain, auto gain and the D0 filter send nothing, registers 25 and
    // 20 only update the configuration, and emissivity is still written.
    row(
        "brantex: no gain", true, [](KivRelEvk& e) { e.setGain(1); }, F{}, 0);
    row(
        "brantex: no auto gain", true, [](KivRelEvk& e) { e.setAutoGain(); }, F{}, 0);
    row(
        "brantex: no D0", true, [](KivRelEvk& e) { e.writeRegD0Filter(true); }, F{}, 0);
    row(
        "brantex: 25 low emits only", true, [](KivRelEvk& e) { e.writeReg25Low(false); }, F{}, 1);
    row(
        "brantex: 20 becomes TRELM", true, [](KivRelEvk& e) { e.writeReg20OrTrelm(true); }, F{}, 1);
    row(
        "brantex: emissivity still sent", true, [](KivRelEvk& e) { e.setEmissivity(97); },
        F{"#000CWREGCA61XXXX"}, 0);
    row(
        "brantex: preset high", true, [](KivRelEvk& e) { e.applyFilterPresetHigh(); }, F{}, 12);
}

void TestKivRelEvk::deviceSettings() {
    QFETCH(bool, brantex);
    QFETCH(Action, action);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, configs);

    Connected c;
    // The mark is set before the action, so the frames queued depend on the row's board kind.
    c.transport->mIsBrantex = brantex;
    QSignalSpy emitted(&c.evk, &KivRelEvk::_newThermogramProcessorConfigReady);
    action(c.evk);
    QCOMPARE(emitted.count(), configs);
    // drain returns the frames in queue order; an empty list means the action queued nothing.
    QCOMPARE(drain(c.evk), frames);
}

void TestKivRelEvk::lowPresetPausesBetweenWrites() {
    Connected c;
    QSignalSpy emitted(&c.evk, &KivRelEvk::_newThermogramProcessorConfigReady);
    c.evk.setFpsDivider(2);
    c.evk.setTempOffset(-0.05);
    // The offset reaches the processor configuration as a float, so it is compared with -0.05f.
    QCOMPARE(emitted.last().at(0).value<ThermogramProcessorConfig>().sse.temp_offset, -0.05f);

    QElapsedTimer t;
    t.start();
    c.evk.applyFilterPresetLow();
    // With divider 2, the low preset must take at least 38 ms, because it pauses between its
    // writes.
    QVERIFY(t.elapsed() >= 38);
    const ThermogramProcessorConfig config = c.evk.processorConfig();
    // After the preset, the configuration has smoother noise 8 and both the network and the pixel
    // smoother off.
    QCOMPARE(config.pixelSmootherNoise, 8.0f);
    QVERIFY(!config.isDnnNetdEnabled);
    QVERIFY(!config.isPixelSmootherEnabled);

    // Without a board there is no thread to pause on: the preset returns
    // instead of waiting. Only a hang is checked, since a starved or
    // sanitized run may take longer than the two pauses for the rest.
    KivRelEvk idle(5, manualTicks);
    t.restart();
    idle.applyFilterPresetLow();
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
}

void TestKivRelEvk::temperatureUnit_data() {
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    // Rows convert the default 21 to 36 range: adding 273.15 gives 294.15 to 309.15 K, times 1.8
    // plus 32 gives 69.8 to 96.8 °F, and deci-kelvin is ten times kelvin. The unit number 7 is
    // stored but the numbers stay as they are.
    QTest::newRow("kelvin") << int(KELVIN) << 294.15 << 309.15;
    QTest::newRow("fahrenheit") << int(DEGREE_F) << 69.8 << 96.8;
    QTest::newRow("deci-kelvin") << int(DECI_KELVIN) << 2941.5 << 3091.5;
    QTest::newRow("unknown unit keeps the range") << 7 << 21.0 << 36.0;
}

void TestKivRelEvk::temperatureUnit() {
    QFETCH(int, unit);
    QFETCH(double, min);
    QFETCH(double, max);
    KivRelEvk evk(5, manualTicks);
    QSignalSpy emitted(&evk, &KivRelEvk::_newThermogramProcessorConfigReady);
    evk.setTemperatureUnit(unit);
    // Every record the processor receives has its range in its own unit.
    QCOMPARE(emitted.count(), 1);
    const auto config = emitted.at(0).at(0).value<ThermogramProcessorConfig>();
    QCOMPARE(int(config.temperatureUnit), unit);
    QCOMPARE(config.scaleMin, min);
    QCOMPARE(config.scaleMax, max);
    QCOMPARE(evk.scaleRange(), std::make_pair(min, max));
}

void TestKivRelEvk::paletteByName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("palette");
    // Names must match exactly; lower case, a trailing blank or an empty name fail and leave the
    // default palette, 1.
    QTest::newRow("HEATED_IRON") << "HEATED_IRON" << true << 1;
    QTest::newRow("SUMMER") << "SUMMER" << true << 11;
    QTest::newRow("INFERNO") << "INFERNO" << true << 0;
    QTest::newRow("lower case") << "heated_iron" << false << 1;
    QTest::newRow("trailing blank") << "RAINBOW " << false << 1;
    QTest::newRow("empty") << "" << false << 1;
}

void TestKivRelEvk::paletteByName() {
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(int, palette);
    KivRelEvk evk(5, manualTicks);
    QSignalSpy emitted(&evk, &KivRelEvk::_newThermogramProcessorConfigReady);
    // The return value reports whether the name was found, and only a found name emits a
    // configuration.
    QCOMPARE(evk.setColorPalette(name.toStdString()), found);
    QCOMPARE(int(evk.colorPalette()), palette);
    QCOMPARE(emitted.count(), found ? 1 : 0);
}

void TestKivRelEvk::paletteByNumber() {
    testsupport::LogCapture logs;
    KivRelEvk evk(5, manualTicks);
    QSignalSpy emitted(&evk, &KivRelEvk::_newThermogramProcessorConfigReady);
    // Number 12 is refused after 12 "Input = " lines and no configuration goes out; number 2 logs
    // three such lines and selects BLACK_BODY.
    QVERIFY(!evk.setColorPaletteType(12));
    QCOMPARE(logs.count("Input = "), 12);
    QVERIFY(logs.contains("Cannot setColorPaletteType( 12 )"));
    QCOMPARE(emitted.count(), 0);

    logs.clear();
    QVERIFY(evk.setColorPaletteType(2));
    QCOMPARE(logs.count("Input = "), 3);
    QVERIFY(logs.contains("Palette name =  BLACK_BODY"));
    QCOMPARE(evk.colorPalette(), BLACK_BODY);
    QCOMPARE(emitted.count(), 1);

    // The name list has 12 entries, and entry 1 is HEATED_IRON, the default the name tests expect.
    const auto names = KivRelEvk::colorPaletteNames();
    QCOMPARE(int(names.size()), 12);
    QCOMPARE(QString::fromStdString(names.at(1)), QStringLiteral("HEATED_IRON"));
}

void TestKivRelEvk::remoteControl_data() {
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("palette");
    QTest::addColumn<double>("scaleMin");
    QTest::addColumn<double>("scaleMax");
    QTest::addColumn<int>("configs");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("deviceCtl");  // -100: not emitted
    QTest::addColumn<int>("targetTemp"); // -100: not emitted

    // Command numbers: 0 target temperature, 1 on/off, 2 palette, 3 range minimum, 4 range
    // maximum; 9 is invalid. The value -100 marks a signal that must not be emitted.
    QTest::newRow("palette 10") << 2 << 10 << int(RAINBOW) << 21.0 << 36.0 << 1
                                << "Remote control color palette" << -100 << -100;
    QTest::newRow("palette 12 unknown") << 2 << 12 << int(HEATED_IRON) << 21.0 << 36.0 << 0
                                        << "Cannot setColorPaletteType( 12 )" << -100 << -100;
    QTest::newRow("range min") << 3 << 5 << int(HEATED_IRON) << 5.0 << 36.0 << 1 << "cmd =  3"
                               << -100 << -100;
    QTest::newRow("range max") << 4 << 40 << int(HEATED_IRON) << 21.0 << 40.0 << 1 << "cmd =  4"
                               << -100 << -100;
    // On/off value 3 is logged as an error and not passed on, while -1 and 2 reach getDeviceCtl
    // unchanged.
    QTest::newRow("on/off 3 is an error")
        << 1 << 3 << int(HEATED_IRON) << 21.0 << 36.0 << 0
        << "Remote control device On/Off error, value =  3" << -100 << -100;
    QTest::newRow("on/off -1 passes")
        << 1 << -1 << int(HEATED_IRON) << 21.0 << 36.0 << 0 << "cmd =  1" << -1 << -100;
    QTest::newRow("on/off 2 passes")
        << 1 << 2 << int(HEATED_IRON) << 21.0 << 36.0 << 0 << "cmd =  1" << 2 << -100;
    QTest::newRow("target temperature")
        << 0 << 30 << int(HEATED_IRON) << 21.0 << 36.0 << 0 << "cmd =  0" << -100 << 30;
    QTest::newRow("unknown command")
        << 9 << 1 << int(HEATED_IRON) << 21.0 << 36.0 << 0 << "Invalid command" << -100 << -100;
}

void TestKivRelEvk::remoteControl() {
    QFETCH(int, cmd);
    QFETCH(int, value);
    QFETCH(int, palette);
    QFETCH(double, scaleMin);
    QFETCH(double, scaleMax);
    QFETCH(int, configs);
    QFETCH(QString, log);
    QFETCH(int, deviceCtl);
    QFETCH(int, targetTemp);

    testsupport::LogCapture logs;
    KivRelEvk evk(5, manualTicks);
    QSignalSpy emitted(&evk, &KivRelEvk::_newThermogramProcessorConfigReady);
    QSignalSpy ctl(&evk, &KivRelEvk::getDeviceCtl);
    QSignalSpy temp(&evk, &KivRelEvk::getTargetTempChanged);
    remote(evk, cmd, value);
    QCOMPARE(int(evk.colorPalette()), palette);
    QCOMPARE(evk.scaleRange(), std::make_pair(scaleMin, scaleMax));
    QCOMPARE(emitted.count(), configs);
    // On failure the captured lines are printed to help find the mismatch.
    QVERIFY2(logs.contains(log), qPrintable(logs.lines().join('\n')));
    QVERIFY(logs.contains("_receiveSmartDeviceControl: "));
    // Each signal fires once with the value, or not at all.
    QCOMPARE(ctl.count(), deviceCtl == -100 ? 0 : 1);
    if (deviceCtl != -100)
        QCOMPARE(ctl.at(0).at(0).toInt(), deviceCtl);
    QCOMPARE(temp.count(), targetTemp == -100 ? 0 : 1);
    if (targetTemp != -100)
        QCOMPARE(temp.at(0).at(0).toInt(), targetTemp);
}

void TestKivRelEvk::iniDeviceSettings_data() {
    QTest::addColumn<bool>("defaults");
    QTest::addColumn<bool>("hasInitFile");
    QTest::addColumn<float>("gain");
    QTest::addColumn<float>("emissivity");
    QTest::addColumn<float>("sensitivity");
    QTest::addColumn<float>("tempOffset");
    QTest::addColumn<float>("otf");
    QTest::addColumn<QString>("filterLevel");
    QTest::addColumn<QString>("colormap");
    QTest::addColumn<bool>("addHeader");
    QTest::addColumn<int>("autostopSec");

    // The first row asks for built-in values, which ignore the file's; the second takes the
    // file's, with emissivity turned from 0.95 into 95 percent.
    QTest::newRow("built-in values")
        << true << false << 1.0f << 97.0f << 1.0f << 3.3f << 0.0f << "low"
        << "rainbow" << false << 0;
    QTest::newRow("file values") << false << true << 0.5f << 95.0f << 1.2f << -0.5f << 0.03f
                                 << "High"
                                 << "Cool_Warm" << true << 60;
}

void TestKivRelEvk::iniDeviceSettings() {
    QFETCH(bool, defaults);
    QFETCH(bool, hasInitFile);
    QFETCH(float, gain);
    QFETCH(float, emissivity);
    QFETCH(float, sensitivity);
    QFETCH(float, tempOffset);
    QFETCH(float, otf);
    QFETCH(QString, filterLevel);
    QFETCH(QString, colormap);
    QFETCH(bool, addHeader);
    QFETCH(int, autostopSec);

    // The file's own values, which the built-in row must ignore.
    IniParameters ini;
    ini.default_settings = defaults;
    ini.gain = 0.5f;
    ini.emissivity = 0.95f;
    ini.sensitivity = 1.2f;
    ini.temp_offset = -0.5f;
    ini.otf = 0.03f;
    ini.filter_level = QStringLiteral("High");
    ini.colormap = QStringLiteral("Cool_Warm");
    ini.record_add_header = true;
    ini.recording_autostop_by_sec = 60;

    KivRelEvk evk(5, manualTicks);
    QSignalSpy emitted(&evk, &KivRelEvk::_newThermogramProcessorConfigReady);
    // One application emits one configuration holding the resulting settings; in both rows
    // hasInitFile is the inverse of default_settings.
    evk.applyIniDeviceSettings(ini);
    QCOMPARE(emitted.count(), 1);
    const IniDeviceSettings d = evk.processorConfig().iniDeviceSettings;
    QCOMPARE(d.default_settings, defaults);
    QCOMPARE(d.hasInitFile, hasInitFile);
    QCOMPARE(d.gain, gain);
    QCOMPARE(d.emissivity, emissivity);
    QCOMPARE(d.sensitivity, sensitivity);
    QCOMPARE(d.temp_offset, tempOffset);
    QCOMPARE(d.otf, otf);
    QCOMPARE(d.filter_level, filterLevel);
    QCOMPARE(d.colormap, colormap);
    QCOMPARE(d.record_add_header, addHeader);
    QCOMPARE(d.recording_autostop_by_sec, autostopSec);
}

// Heat-up compensation and SSE values from the ini reach the processor configuration, the SSE flag
// goes out through getSseIni, and forwarding hands the settings to the transport.
void TestKivRelEvk::iniToTransport() {
    IniParameters ini;
    ini.default_settings = false;
    ini.pw_heatup_compensation = true;
    ini.pw_heatup_compensation_a0 = 2.5f;
    ini.sse_enable = true;
    ini.b3r_with_window_p5 = -1.25f;
    ini.test_mode_contour_threshold = 77;

    Connected c;
    QSignalSpy sse(&c.evk, &KivRelEvk::getSseIni);
    c.evk.applyHeatupCompensation(ini);
    c.evk.applySseIni(ini);
    c.evk.applyIniDeviceSettings(ini);
    QCOMPARE(sse.count(), 1);
    QCOMPARE(sse.at(0).at(0).toBool(), true);
    const ThermogramProcessorConfig config = c.evk.processorConfig();
    QVERIFY(config.heatup.pw_heatup_compensation);
    QCOMPARE(config.heatup.pw_heatup_compensation_a0, 2.5f);
    QCOMPARE(config.sse.b3r_with_window_p5, -1.25f);
    QCOMPARE(config.sse.a1k_no_window_ifov, 0.5625f);
    QCOMPARE(config.sse.test_mode_contour_threshold, 77);

    // Spies on the transport's own signal; forwarding emits it once, with true.
    QSignalSpy iniReady(c.transport.data(), &KivRelDevice::kivRelIniReady);
    c.evk.forwardIniToDevice();
    QCOMPARE(iniReady.count(), 1);
    QCOMPARE(iniReady.at(0).at(0).toBool(), true);
    QCOMPARE(c.transport->info().defaultEmissivity, 97);

    {
        // The transport's mutex is held around the write, since the transport lives in its own
        // thread.
        QMutexLocker lock(&c.transport->mutex);
        c.transport->mModuleTypeCode = 3;
    }
    // updateModuleType copies the code into the processor configuration.
    c.evk.updateModuleType();
    QCOMPARE(c.evk.processorConfig().moduleType, 3);
}

void TestKivRelEvk::iniEmissivityFractionInWholePercent_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("percent");
    // Fractions whose single-precision product with 100 falls just below
    // the whole percent, and some that do not.
    QTest::newRow("0.53") << QByteArray("0.53") << 53;
    QTest::newRow("0.59") << QByteArray("0.59") << 59;
    QTest::newRow("0.97") << QByteArray("0.97") << 97;
    QTest::newRow("0.95") << QByteArray("0.95") << 95;
    // The whole fraction 1 must give 100.
    QTest::newRow("1") << QByteArray("1") << 100;
}

// From the file's text to the board default, as loading an ini file does.
void TestKivRelEvk::iniEmissivityFractionInWholePercent() {
    QFETCH(QByteArray, text);
    QFETCH(int, percent);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("device.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // default_settings=false makes the file's emissivity take effect.
    file.write("default_settings=false\nemissivity=" + text + "\n");
    file.close();

    Connected c;
    c.evk.applyIniDeviceSettings(IniParameters::fromFile(file.fileName()));
    c.evk.forwardIniToDevice();
    QCOMPARE(c.transport->info().defaultEmissivity, percent);
}

void TestKivRelEvk::relayAndWindowMultiplier() {
    KivRelEvk evk(5, manualTicks);
    QSignalSpy relay(&evk, &KivRelEvk::TCP_MessageReady);
    // The message is relayed once as UTF-8; the trailing degree sign is not ASCII, so the check
    // tells UTF-8 from Latin-1.
    evk.getMsgFromTCPClient(QStringLiteral("#000CWREGB10302DE°"));
    QCOMPARE(relay.count(), 1);
    QCOMPARE(relay.at(0).at(0).toByteArray(), QStringLiteral("#000CWREGB10302DE°").toUtf8());

    QSignalSpy emitted(&evk, &KivRelEvk::_newThermogramProcessorConfigReady);
    // The configuration takes the second number as its window multiplier and is emitted once.
    evk.receiveWindowMulti(5, 3);
    QCOMPARE(emitted.count(), 1);
    QCOMPARE(evk.processorConfig().windowMultiplier, 3);
}

KIV_TEST_MAIN(TestKivRelEvk)
#include "tst_kivrelevk.moc"
