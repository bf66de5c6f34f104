#include "board/kivrelevk.h"
#include "board/kivrelevkport.h"
#include "board/kivrelevksocket.h"

#include "logcapture.h"
#include "simulatedboard.h"
#include "testmain.h"
#include "thermogramscene.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

using namespace libkivrelqt5;
using testsupport::SimulatedBoard;

namespace {

// Short pacing tick, so that the sixth-tick timeout stays quick.
constexpr int tickMs = 30;

enum class Link { Tcp, Pty };

/// One simulated board and the controller connected to it.
struct Rig {
    // Every frame the board received, with the time it arrived.
    QElapsedTimer clock;
    QList<QPair<qint64, QByteArray>> arrivals;
    QStringList events; // "frame <text>" and "disconnected", in order
    std::unique_ptr<SimulatedBoard> board;
    KivRelEvk evk;
    QPointer<KivRelDevice> transport;

    explicit Rig(int tick = tickMs)
        : evk(5, tick) {
        clock.start();
        useNewBoard();
    }

    void useNewBoard() {
        board = std::make_unique<SimulatedBoard>();
        arrivals.clear();
        events.clear();
        QObject::connect(board.get(), &SimulatedBoard::frameReceived, board.get(),
                         [this](QByteArray frame) {
                             arrivals << qMakePair(clock.elapsed(), frame);
                             events << QStringLiteral("frame ") + QString::fromLatin1(frame);
                         });
        QObject::connect(board.get(), &SimulatedBoard::clientDisconnected, board.get(),
                         [this] { events << QStringLiteral("disconnected"); });
    }

    bool connect(Link link) {
        if (link == Link::Tcp) {
            if (!board->listenTcp())
                return false;
            auto* socket = new KivRelEvkSocket;
            socket->setPortName(board->tcpAddress());
            socket->mIsUsbHeader = true;
            transport = socket;
        } else {
            if (!board->openPty())
                return false;
            auto* port = new KivRelEvkPort;
            port->setPortName(board->ptyPath());
            transport = port;
        }
        QSignalSpy accepted(board.get(), &SimulatedBoard::clientConnected);
        if (!evk.connectDevice(transport)) {
            delete transport.data();
            return false;
        }
        // The board sees a TCP host once its own event loop has run, and a
        // pseudo-terminal host with the first bytes it writes.
        return link == Link::Pty || accepted.count() > 0 || accepted.wait(5000);
    }

    QList<QByteArray> framesWith(const QByteArray& part) const {
        QList<QByteArray> out;
        for (const auto& a : arrivals) {
            if (a.second.contains(part))
                out << a.second;
        }
        return out;
    }
};

/// The sequence of the first thermogram a board sends once it has the
/// single capture's request; -1 until then, and again after `reset()`.
struct SingleAnswer {
    qint64 sequence = -1;
    bool asked = false;
    QList<QMetaObject::Connection> connections;

    // The board outlives the test's locals.
    ~SingleAnswer() {
        for (const auto& connection : connections)
            QObject::disconnect(connection);
    }
    void watch(SimulatedBoard* board) {
        connections << QObject::connect(board, &SimulatedBoard::frameReceived, board,
                                        [this](const QByteArray& frame) {
                                            if (frame == CommandFrames().captureSingle)
                                                asked = true;
                                        });
        connections << QObject::connect(board, &SimulatedBoard::thermogramSent, board,
                                        [this](qint64 sent) {
                                            if (asked && sequence < 0)
                                                sequence = sent;
                                        });
    }
    void reset() {
        sequence = -1;
        asked = false;
    }
};

/// Waits until `done()` holds, for at most `msecs` by the clock. QTRY_*
/// counts the turns of its loop instead of time, so an event loop kept busy
/// by a link that never stops delivering stretches its timeout many times.
template <typename Done> bool waitUntil(Done done, int msecs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= msecs)
            return done();
        QTest::qWait(10);
    }
    return true;
}

void addLinks() {
    QTest::addColumn<Link>("link");
    QTest::newRow("tcp") << Link::Tcp;
    QTest::newRow("pty") << Link::Pty;
}

} // namespace

Q_DECLARE_METATYPE(Link)

class TestKivRelEvkEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void identityAndStreaming_data() { addLinks(); }
    void identityAndStreaming();
    void presetFramesInOrder_data() { addLinks(); }
    void presetFramesInOrder();
    void silentBoardWaitsSixTicks_data() { addLinks(); }
    void silentBoardWaitsSixTicks();
    void immediateRegisterRead_data() { addLinks(); }
    void immediateRegisterRead();
    void remoteControl_data() { addLinks(); }
    void remoteControl();
    void stopAndDisconnect_data() { addLinks(); }
    void stopAndDisconnect();
    void reconnectToFreshBoard_data() { addLinks(); }
    void reconnectToFreshBoard();
    void boardCutMidFrame_data() { addLinks(); }
    void boardCutMidFrame();
    void firstSingleCaptureShowsTheScene_data();
    void firstSingleCaptureShowsTheScene();
    void singleCaptureOverSlowLink_data();
    void singleCaptureOverSlowLink();
    void singleCaptureAfterStopIsTheAnswer_data();
    void singleCaptureAfterStopIsTheAnswer();
    void singleCaptureEndsThoughBytesKeepComing_data() { addLinks(); }
    void singleCaptureEndsThoughBytesKeepComing();
    void singleCaptureIsTheAnswerWhateverBecameOfReplies_data();
    void singleCaptureIsTheAnswerWhateverBecameOfReplies();
    void streamWithoutFramesSaysSo_data();
    void streamWithoutFramesSaysSo();
    void lostLinkIsReported_data() { addLinks(); }
    void lostLinkIsReported();
};

void TestKivRelEvkEndToEnd::identityAndStreaming() {
    QFETCH(Link, link);
    Rig rig;
    QVERIFY(rig.connect(link));
    QCOMPARE(rig.evk.state(), CONNECTED_IDLE);

    // The rate measured below is the board's, not the network's: keep the
    // pipeline fast also under the sanitizers' slowdown.
    rig.evk.setDnnNetdEnabled(false);
    const qint64 asked = rig.clock.elapsed();
    rig.evk.getDefaultRRSE();
    rig.evk.toggleGettingContinuous();
    QTRY_VERIFY(!rig.framesWith("RRSE").isEmpty());
    // Sent on the next tick; a busy machine (or the thread sanitizer) can
    // delay ticks and the link by seconds.
    QVERIFY(rig.arrivals.first().first - asked <= 10000);
    QCOMPARE(rig.arrivals.first().second, CommandFrames().readIdentity);
    QTRY_COMPARE(rig.transport->info().serialNumber, QStringLiteral("SN0A1B2C3D4E5F"));
    QCOMPARE(rig.transport->info().firmwareVersion, QStringLiteral("1.2.3"));
    QCOMPARE(rig.transport->info().moduleTypeCode, 1);

    // The capture frame follows the identity reply, and frames stream.
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    // The rate shown is that of the results' arrivals (which a busy machine
    // bunches or spreads): this thread times the same arrivals, to the
    // millisecond.
    QList<qint64> arrivedAt;
    QObject::connect(&rig.evk, &KivRelEvk::newResultReady, &rig.evk,
                     [&arrivedAt, &rig] { arrivedAt << rig.clock.elapsed(); });
    QList<std::pair<double, double>> expectedRates;
    QSignalSpy fps(&rig.evk, &KivRelEvk::guiFpsReady);
    QObject::connect(&rig.evk, &KivRelEvk::guiFpsReady, &rig.evk, [&arrivedAt, &expectedRates] {
        const int n = std::min<int>(arrivedAt.size(), 8);
        const double span = double(arrivedAt.last() - arrivedAt.at(arrivedAt.size() - n));
        expectedRates.append(
            {(n - 1) * 1000.0 / (span + 2.0), span > 2.0 ? (n - 1) * 1000.0 / (span - 2.0) : 1e9});
    });
    QTRY_COMPARE(rig.board->registerValue(0xB1), 3);
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 14, 15000);
    // Results that a busy machine delivers within one millisecond give no rate.
    QVERIFY(fps.count() >= 1);
    const double rate = fps.last().at(0).toDouble();
    const auto [low, high] = expectedRates.last();
    QVERIFY2(rate >= low && rate <= high,
             qPrintable(QStringLiteral("%1 not in %2 .. %3").arg(rate).arg(low).arg(high)));
    const auto result = results.last().at(0).value<ThermogramProcessorResult>();
    QVERIFY(!result.image.isNull());
    QCOMPARE(result.thermogram.width, 80);
    QCOMPARE(result.thermogram.height, 62);
    QCOMPARE(result.windowMultiplier, 5);
}

void TestKivRelEvkEndToEnd::presetFramesInOrder() {
    QFETCH(Link, link);
    Rig rig;
    QVERIFY(rig.connect(link));
    rig.evk.applyFilterPresetLow();
    rig.evk.applyFilterPresetHigh();
    QTRY_COMPARE(rig.arrivals.size(), 6);
    QList<QByteArray> frames;
    for (const auto& a : rig.arrivals)
        frames << a.second;
    QCOMPARE(frames,
             QList<QByteArray>({"#000CWREG2003XXXX", "#000CWREG2501XXXX", "#000CWREGD00302DF",
                                "#000CWREG2503XXXX", "#000CWREG2003XXXX", "#000CWREGD00002DC"}));
    QCOMPARE(rig.board->registerValue(0x25), 3);
    QCOMPARE(rig.board->registerValue(0xD0), 0);
}

void TestKivRelEvkEndToEnd::silentBoardWaitsSixTicks() {
    QFETCH(Link, link);
    Rig rig;
    rig.board->setSilent(true);
    QVERIFY(rig.connect(link));
    // The pacing is judged where the controller writes: on a busy machine
    // a write can reach the board tens of milliseconds late, and the next
    // one on time.
    QList<QPair<qint64, QByteArray>> sent;
    QObject::connect(
        &rig.evk, &KivRelEvk::_writeRequestReady, &rig.evk,
        [&](const QByteArray& frame) { sent << qMakePair(rig.clock.elapsed(), frame); });
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    rig.evk.getSingle();
    rig.evk.setGain(1);
    QTRY_COMPARE(rig.arrivals.size(), 1);
    // A thermogram during the wait does not release the queue.
    rig.board->sendThermogram();
    QTRY_COMPARE(results.count(), 1);
    QCOMPARE(rig.evk.state(), CONNECTED_IDLE);
    QTRY_COMPARE(rig.arrivals.size(), 2);
    QVERIFY(sent.size() >= 2);
    QCOMPARE(sent.at(1).second, rig.arrivals.at(1).second);
    const qint64 gap = sent.at(1).first - sent.at(0).first;
    // Six ticks, of which the first may have come late and the others up to
    // 5 % early: at least five intervals.
    QVERIFY2(gap >= 5 * tickMs * 95 / 100, qPrintable(QString::number(gap)));
    QCOMPARE(rig.arrivals.at(1).second, QByteArray("#000CWREGB903XXXX"));
    QCOMPARE(rig.transport->info().serialNumber, QStringLiteral("SN"));
}

void TestKivRelEvkEndToEnd::immediateRegisterRead() {
    QFETCH(Link, link);
    Rig rig;
    QVERIFY(rig.connect(link));
    QSignalSpy values(&rig.evk, &KivRelEvk::registerReadResultReady);
    rig.evk.receiveRegisterReadRequest(0xB2);
    QTRY_COMPARE(values.count(), 1);
    QCOMPARE(values.at(0).at(0).value<uint8_t>(), uint8_t(0x12)); // firmware 1.2
    QCOMPARE(rig.arrivals.first().second, QByteArray("#000ARREGB20275"));
}

void TestKivRelEvkEndToEnd::remoteControl() {
    QFETCH(Link, link);
    Rig rig;
    QVERIFY(rig.connect(link));
    rig.evk.getDefaultRRSE();
    QTRY_COMPARE(rig.transport->info().serialNumber, QStringLiteral("SN0A1B2C3D4E5F"));
    rig.board->sendOven(2, 10);
    QTRY_COMPARE(rig.evk.colorPalette(), RAINBOW);
    rig.board->sendHost(3, 5);
    QTRY_COMPARE(rig.evk.scaleRange().first, 5.0);
    // Remote-control frames are not register replies.
    QCOMPARE(rig.evk.state(), CONNECTED_IDLE);
}

void TestKivRelEvkEndToEnd::stopAndDisconnect() {
    QFETCH(Link, link);
    Rig rig;
    QVERIFY(rig.connect(link));
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    rig.evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 2, 10000);
    rig.evk.toggleGettingContinuous();
    QCOMPARE(rig.evk.state(), CONNECTED_IDLE);
    QTRY_COMPARE(rig.board->registerValue(0xB1), 0);
    QTRY_VERIFY(!rig.board->isStreaming());

    rig.evk.toggleGettingContinuous();
    QTRY_VERIFY(rig.board->isStreaming());
    rig.events.clear();
    rig.evk.disconnectDevice();
    // The transport's thread has ended and taken the transport with it.
    QVERIFY(rig.transport.isNull());
    QCOMPARE(rig.evk.state(), DISCONNECTED);
    QTRY_VERIFY(!rig.board->isStreaming());
    QCOMPARE(rig.board->registerValue(0xB1), 0);
    if (link == Link::Tcp) {
        QTRY_VERIFY(rig.events.contains("disconnected"));
        const int stop = rig.events.indexOf("frame #000CWREGB10002DB");
        QVERIFY2(stop >= 0 && stop < rig.events.indexOf("disconnected"),
                 qPrintable(rig.events.join(", ")));
    } else {
        QTRY_VERIFY(rig.events.contains("frame #000CWREGB10002DB"));
    }

    // Nothing is processed any more.
    const int before = results.count();
    QTest::qWait(300);
    QCOMPARE(results.count(), before);
}

void TestKivRelEvkEndToEnd::reconnectToFreshBoard() {
    QFETCH(Link, link);
    Rig rig;
    QVERIFY(rig.connect(link));
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    rig.evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 2, 10000);
    rig.evk.disconnectDevice();

    rig.useNewBoard();
    QVERIFY(rig.connect(link));
    rig.evk.toggleGettingContinuous();
    QTRY_COMPARE_WITH_TIMEOUT(rig.board->registerValue(0xB1), 3, 10000);
    // Results of the first connection may still have been on their way to
    // the controller: count only what the fresh board streamed.
    results.clear();
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 3, 10000);
}

void TestKivRelEvkEndToEnd::boardCutMidFrame() {
    QFETCH(Link, link);
    testsupport::LogCapture logs;
    Rig rig;
    QVERIFY(rig.connect(link));
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    QSignalSpy states(&rig.evk, &KivRelEvk::_stateUpdated);
    rig.evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 1, 10000);
    rig.board->cutConnectionMidFrame();
    QTRY_COMPARE_WITH_TIMEOUT(rig.evk.state(), DISCONNECTED, 10000);
    QVERIFY(rig.transport.isNull());
    QCOMPARE(states.last().at(0).value<KivRelEvkState>(), DISCONNECTED);

    // A new connection can follow.
    rig.useNewBoard();
    QVERIFY(rig.connect(link));
    results.clear();
    rig.evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 1, 10000);
}

void TestKivRelEvkEndToEnd::firstSingleCaptureShowsTheScene_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<int>("geometry");
    for (const auto& [link, linkName] : {std::pair(Link::Tcp, "tcp"), std::pair(Link::Pty, "pty")})
        for (const auto& [geometry, name] : {std::pair(testsupport::Geometry::G80x62, "80x62"),
                                             std::pair(testsupport::Geometry::G160x120, "160x120"),
                                             std::pair(testsupport::Geometry::G50x50, "50x50")})
            QTest::newRow(qPrintable(QString("%1 %2").arg(linkName, name)))
                << link << int(geometry);
}

// A single capture right after connecting, with the defaults (network on,
// automatic range), shows the board's room-temperature scene with its warm
// objects, in the scene's own display range: it read about -110 degrees C
// everywhere, over an almost entirely saturated image.
void TestKivRelEvkEndToEnd::firstSingleCaptureShowsTheScene() {
    QFETCH(Link, link);
    QFETCH(int, geometry);
    Rig rig;
    rig.board->setGeometry(testsupport::Geometry(geometry));
    QVERIFY(rig.connect(link));
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    rig.evk.getSingle();
    QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 30000);
    QTRY_COMPARE(rig.evk.state(), CONNECTED_IDLE);
    const auto result = results.at(0).at(0).value<ThermogramProcessorResult>();
    const QString figures = QString("scene %1 .. %2, display %3 .. %4")
                                .arg(result.sceneMin)
                                .arg(result.sceneMax)
                                .arg(result.displayMin)
                                .arg(result.displayMax);
    QVERIFY2(result.sceneMin > 15.0 && result.sceneMin < 25.0, qPrintable(figures));
    QVERIFY2(result.sceneMax > 35.0 && result.sceneMax < 60.0, qPrintable(figures));
    QCOMPARE(result.displayMin, result.sceneMin);
    QCOMPARE(result.displayMax, result.sceneMax);
}

void TestKivRelEvkEndToEnd::singleCaptureOverSlowLink_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<bool>("goesQuiet");
    QTest::newRow("tcp, frame dribbles in") << Link::Tcp << false;
    QTest::newRow("pty, frame dribbles in") << Link::Pty << false;
    QTest::newRow("tcp, board goes quiet mid-frame") << Link::Tcp << true;
    QTest::newRow("pty, board goes quiet mid-frame") << Link::Pty << true;
}

// A 160 x 120 frame in 1000-byte pieces 140 ms apart (about 7 KB/s, slower
// than a serial line at 115200 baud) takes longer to arrive than a single
// capture waits; the wait is measured from the last bytes received, so the
// frame still ends the capture. Few pieces with long pauses: a busy machine
// stretches each pause a little, not the whole transfer past the longest
// wait that bytes can stretch the capture to. A board
// that stops sending half-way through the frame ends it once that long has
// passed without any bytes.
void TestKivRelEvkEndToEnd::singleCaptureOverSlowLink() {
    QFETCH(Link, link);
    QFETCH(bool, goesQuiet);
    testsupport::LogCapture logs;
    Rig rig;
    rig.board->setGeometry(testsupport::Geometry::G160x120);
    QVERIFY(rig.connect(link));
    // The pipeline's own time is not what is measured here.
    rig.evk.setDnnNetdEnabled(false);
    const int wait = rig.evk.singleCaptureWaitMsecs();
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    QSignalSpy sent(rig.board.get(), &SimulatedBoard::thermogramSent);
    rig.board->setSplitWrites(1000, 140);
    QElapsedTimer asked;
    asked.start();
    rig.evk.getSingle();

    qint64 endedAt = -1;
    QObject::connect(&rig.evk, &KivRelEvk::_stateUpdated, &rig.evk,
                     [&endedAt, &asked](KivRelEvkState state) {
                         if (state == CONNECTED_IDLE && endedAt < 0)
                             endedAt = asked.elapsed();
                     });

    if (!goesQuiet) {
        QTRY_VERIFY2_WITH_TIMEOUT(results.count() == 1,
                                  qPrintable(QString("ended at %1 ms").arg(endedAt)), 60000);
        // Longer than the wait on any machine: 40 pieces at least 140 ms apart.
        QVERIFY2(endedAt > wait, qPrintable(QString::number(endedAt)));
        QCOMPARE(rig.evk.state(), CONNECTED_IDLE);
        QVERIFY(!logs.contains("[KivRelEvk::singleCaptureTimedOut]"));
        return;
    }

    // Part of the frame is on its way when the board stops: one more piece
    // leaves now and the next would only after an hour.
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 60000);
    QTest::qWait(1000);
    QElapsedTimer quiet;
    quiet.start();
    rig.board->setSplitWrites(1000, 3600 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.evk.state(), CONNECTED_IDLE, 60000);
    // Both clocks count whole milliseconds.
    QVERIFY2(quiet.elapsed() >= wait - 5, qPrintable(QString::number(quiet.elapsed())));
    QCOMPARE(results.count(), 0);
    QVERIFY(logs.contains(QString("[KivRelEvk::singleCaptureTimedOut] No frame within %1 ms of "
                                  "the last bytes received")
                              .arg(wait)));
}

void TestKivRelEvkEndToEnd::singleCaptureAfterStopIsTheAnswer_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<int>("pieceBytes"); // 0: the link takes everything at once
    QTest::addColumn<int>("geometry");
    const int G80x62 = int(testsupport::Geometry::G80x62);
    const int G160x120 = int(testsupport::Geometry::G160x120);
    QTest::newRow("tcp, loopback speed") << Link::Tcp << 0 << G80x62;
    QTest::newRow("pty, loopback speed") << Link::Pty << 0 << G80x62;
    // About 11.5 KB/s: frames of the stream are still on their way, and the
    // stop's reply waits behind them, when the single request leaves.
    QTest::newRow("tcp, serial-line speed") << Link::Tcp << 115 << G80x62;
    QTest::newRow("pty, serial-line speed") << Link::Pty << 115 << G80x62;
    // The slowest link served: the board's answer follows frames of 3.4 s
    // each that it still had on their way, for longer than bytes without a
    // whole frame may stretch the wait.
    QTest::newRow("tcp, 160x120 at serial-line speed") << Link::Tcp << 58 << G160x120;
    QTest::newRow("pty, 160x120 at serial-line speed") << Link::Pty << 58 << G160x120;
}

// Stop and then Single Frame at once, with a board streaming 10 frames a
// second: the capture ends with the frame the board sent in answer to the
// request, never with one of the stream that arrived meanwhile, and shows
// no other frame.
void TestKivRelEvkEndToEnd::singleCaptureAfterStopIsTheAnswer() {
    QFETCH(Link, link);
    QFETCH(int, pieceBytes);
    QFETCH(int, geometry);
    testsupport::LogCapture logs;
    // The program's pacing: at serial-line speed the board's replies wait
    // behind the frames it has sent, for longer than a short test tick
    // waits for them before it stops counting on them.
    Rig rig(pieceBytes > 0 ? 500 : tickMs);
    rig.board->setGeometry(testsupport::Geometry(geometry));
    QVERIFY(rig.connect(link));
    rig.evk.setDnnNetdEnabled(false);
    rig.board->setFrameRate(10);
    if (pieceBytes > 0)
        rig.board->setSplitWrites(pieceBytes,
                                  geometry == int(testsupport::Geometry::G160x120) ? 5 : 10);
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    rig.evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 2, 30000);

    SingleAnswer answer;
    answer.watch(rig.board.get());
    // Settings queued just before make the stop and the request wait their
    // turn, as they do in the program, while the stream goes on.
    for (int i = 0; i < (pieceBytes > 0 ? 2 : 10); ++i)
        rig.evk.setOtf(i);
    QSignalSpy failed(&rig.evk, &KivRelEvk::singleCaptureFailed);
    rig.evk.toggleGettingContinuous();
    rig.evk.getSingle();
    results.clear();
    // Within the capture's own limit, counted from the request, which
    // leaves at most 3 s after the stop; the stop and the settings go first.
    QVERIFY(waitUntil([&rig] { return rig.evk.state() == CONNECTED_IDLE; },
                      rig.evk.singleCaptureLimitMsecs() + 3000 * 4));
    QCOMPARE(failed.count(), 0);
    QVERIFY(answer.sequence >= 0);
    QCOMPARE(results.count(), 1);
    // Taken for the answer by the board's reply to the request, not by a
    // quiet link.
    QVERIFY(!logs.contains("the last frame after the request is its answer"));
    const auto shown = results.at(0).at(0).value<ThermogramProcessorResult>().thermogram;
    const qint64 sequence = qint64(shown.header.at(testsupport::headerword::SequenceLow)) +
                            (qint64(shown.header.at(testsupport::headerword::SequenceHigh)) << 16);
    QCOMPARE(sequence, answer.sequence);
}

// A board that sends bytes without pause but never a whole frame ends a
// single capture at the longest wait, counted from the request; the report
// says that bytes came.
void TestKivRelEvkEndToEnd::singleCaptureEndsThoughBytesKeepComing() {
    QFETCH(Link, link);
    testsupport::LogCapture logs;
    Rig rig;
    QVERIFY(rig.connect(link));
    QSignalSpy failed(&rig.evk, &KivRelEvk::singleCaptureFailed);
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    rig.board->setBabbling(true);
    QElapsedTimer asked;
    asked.start();
    rig.evk.getSingle();
    const int longest = rig.evk.singleCaptureLongestWaitMsecs();
    QVERIFY2(waitUntil([&rig] { return rig.evk.state() == CONNECTED_IDLE; }, longest + 10000),
             qPrintable(QString("still waiting after %1 ms").arg(asked.elapsed())));
    QVERIFY(longest > rig.evk.singleCaptureWaitMsecs());
    QVERIFY2(asked.elapsed() >= longest - 5, qPrintable(QString::number(asked.elapsed())));
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.at(0).at(0).toInt() >= longest - 5);
    QCOMPARE(failed.at(0).at(1).toBool(), true);
    QCOMPARE(results.count(), 0);
    QVERIFY(logs.contains("although bytes kept coming, single capture ended"));

    // A board that answers again gets its frame taken.
    rig.board->setBabbling(false);
    rig.evk.getSingle();
    QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 30000);
    QCOMPARE(rig.evk.state(), CONNECTED_IDLE);
    QCOMPARE(failed.count(), 1);
}

namespace {

enum class Before { Nothing, RegisterRead, RegisterWrite, Stream };

} // namespace

Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(SimulatedBoard::ReplyFault)

void TestKivRelEvkEndToEnd::singleCaptureIsTheAnswerWhateverBecameOfReplies_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<Before>("before");
    QTest::addColumn<QByteArray>("command"); // of the reply that comes to harm
    QTest::addColumn<SimulatedBoard::ReplyFault>("fault");
    // The capture is asked for at once, before the harmed reply would have
    // come or been taken for lost.
    QTest::addColumn<bool>("atOnce");
    // Without the board's reply to its request the capture is ended by a
    // quiet link (a lost write reply is told from the request's only so).
    QTest::addColumn<bool>("byQuiet");
    using F = SimulatedBoard::ReplyFault;
    const QList<QPair<const char*, Link>> links = {{"tcp", Link::Tcp}, {"pty", Link::Pty}};
    for (const auto& link : links) {
        auto row = [&link](const char* name) {
            return &(QTest::newRow(qPrintable(QString("%1, %2").arg(link.first, name)))
                     << link.second);
        };
        *row("register read, reply lost")
            << Before::RegisterRead << QByteArray("RREG") << F::Drop << false << false;
        *row("register read, reply of the wrong size")
            << Before::RegisterRead << QByteArray("RREG") << F::WrongSize << false << false;
        *row("register read, reply lost, capture at once")
            << Before::RegisterRead << QByteArray("RREG") << F::Drop << true << false;
        *row("register read, reply late")
            << Before::RegisterRead << QByteArray("RREG") << F::Delay << true << false;
        *row("register write, reply lost")
            << Before::RegisterWrite << QByteArray("WREG") << F::Drop << false << true;
        *row("register write, reply garbled")
            << Before::RegisterWrite << QByteArray("WREG") << F::Garble << false << true;
        *row("register write, reply lost, capture at once")
            << Before::RegisterWrite << QByteArray("WREG") << F::Drop << true << true;
        *row("the request's reply lost")
            << Before::Nothing << QByteArray("WREG") << F::Drop << true << true;
        *row("the request's reply garbled")
            << Before::Nothing << QByteArray("WREG") << F::Garble << true << true;
        // Overtaken by the frame, which a board never does.
        *row("the request's reply late")
            << Before::Nothing << QByteArray("WREG") << F::Delay << true << true;
        *row("stream, the stop's reply lost")
            << Before::Stream << QByteArray("WREG") << F::Drop << true << true;
    }
}

// Whatever became of a reply before the capture or during it (lost, late,
// of the wrong size, garbled), the capture ends with the frame the board
// sent in answer to its request, and so does the next one.
void TestKivRelEvkEndToEnd::singleCaptureIsTheAnswerWhateverBecameOfReplies() {
    QFETCH(Link, link);
    QFETCH(Before, before);
    QFETCH(QByteArray, command);
    QFETCH(SimulatedBoard::ReplyFault, fault);
    QFETCH(bool, atOnce);
    QFETCH(bool, byQuiet);
    testsupport::LogCapture logs;
    Rig rig;
    QVERIFY(rig.connect(link));
    rig.evk.setDnnNetdEnabled(false);
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    QSignalSpy failed(&rig.evk, &KivRelEvk::singleCaptureFailed);
    QSignalSpy values(&rig.evk, &KivRelEvk::registerReadResultReady);
    // The identity read is answered before anything comes to harm.
    rig.evk.getDefaultRRSE();
    QTRY_VERIFY(!rig.framesWith("RRSE").isEmpty());
    QTest::qWait(200);

    SingleAnswer answer;
    answer.watch(rig.board.get());
    auto sequenceShown = [&results](int i) {
        const auto shown = results.at(i).at(0).value<ThermogramProcessorResult>().thermogram;
        return qint64(shown.header.at(testsupport::headerword::SequenceLow)) +
               (qint64(shown.header.at(testsupport::headerword::SequenceHigh)) << 16);
    };
    const int delayMs = 1500;
    if (before != Before::Stream)
        rig.board->faultNextReply(command, fault, delayMs);
    switch (before) {
    case Before::Nothing:
        break;
    case Before::RegisterRead:
        rig.evk.receiveRegisterReadRequest(0xB9);
        break;
    case Before::RegisterWrite:
        rig.evk.receiveRegisterWriteRequest(0xCA, 0x61);
        break;
    case Before::Stream:
        rig.evk.toggleGettingContinuous();
        QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 2, 30000);
        // Meant for the stop's reply.
        rig.board->faultNextReply(command, fault, delayMs);
        rig.evk.toggleGettingContinuous();
        results.clear();
        break;
    }
    if (!atOnce)
        QTest::qWait(rig.evk.singleCaptureQuietMsecs() + 500);

    const int bound = rig.evk.singleCaptureLimitMsecs() + 5000;
    QElapsedTimer took;
    took.start();
    rig.evk.getSingle();
    QVERIFY(waitUntil([&rig] { return rig.evk.state() == CONNECTED_IDLE; }, bound));
    QCOMPARE(failed.count(), 0);
    QVERIFY(answer.sequence >= 0);
    QCOMPARE(results.count(), 1);
    QCOMPARE(sequenceShown(0), answer.sequence);
    QCOMPARE(logs.contains("the last frame after the request is its answer"), byQuiet);
    // Ended at once by the reply, or once the link was quiet: well within
    // the wait for a board that sends nothing.
    if (!byQuiet)
        QVERIFY2(took.elapsed() < rig.evk.singleCaptureWaitMsecs(),
                 qPrintable(QString::number(took.elapsed())));

    // The next capture is answered by the reply to its request as ever.
    logs.clear();
    QTest::qWait(delayMs + 200);
    answer.reset();
    results.clear();
    rig.evk.getSingle();
    QVERIFY(waitUntil([&rig] { return rig.evk.state() == CONNECTED_IDLE; }, bound));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(results.count(), 1);
    QCOMPARE(sequenceShown(0), answer.sequence);
    QVERIFY(!logs.contains("the last frame after the request is its answer"));
    if (before == Before::RegisterRead && fault == SimulatedBoard::ReplyFault::Delay)
        QCOMPARE(values.count(), 1);
}

void TestKivRelEvkEndToEnd::streamWithoutFramesSaysSo_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<QString>("board"); // babble, silent or raw
    QTest::addColumn<bool>("bytesCame");
    QTest::addColumn<bool>("looksRaw");
    QTest::newRow("tcp, bytes without frames") << Link::Tcp << "babble" << true << false;
    QTest::newRow("pty, bytes without frames") << Link::Pty << "babble" << true << false;
    QTest::newRow("tcp, nothing") << Link::Tcp << "silent" << false << false;
    QTest::newRow("pty, nothing") << Link::Pty << "silent" << false << false;
    QTest::newRow("tcp, thermograms without frame fields, header expected")
        << Link::Tcp << "raw" << true << true;
}

// A stream that brings no whole frame says so once its wait is over, what
// came instead, and says when frames come again.
void TestKivRelEvkEndToEnd::streamWithoutFramesSaysSo() {
    QFETCH(Link, link);
    QFETCH(QString, board);
    QFETCH(bool, bytesCame);
    QFETCH(bool, looksRaw);
    Rig rig;
    if (board == "raw")
        rig.board->setRawStream(true);
    QVERIFY(rig.connect(link));
    rig.evk.setDnnNetdEnabled(false);
    if (board == "babble")
        rig.board->setBabbling(true);
    if (board == "silent")
        rig.board->setSilent(true);
    QSignalSpy stalled(&rig.evk, &KivRelEvk::streamStalled);
    QSignalSpy resumed(&rig.evk, &KivRelEvk::streamResumed);
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    QElapsedTimer asked;
    asked.start();
    rig.evk.toggleGettingContinuous();
    const int bound =
        bytesCame ? rig.evk.singleCaptureLongestWaitMsecs() : rig.evk.singleCaptureWaitMsecs();
    QVERIFY(waitUntil([&stalled] { return stalled.count() >= 1; }, bound + 10000));
    QVERIFY2(asked.elapsed() >= bound - 5, qPrintable(QString::number(asked.elapsed())));
    QCOMPARE(results.count(), 0);
    const QList<QVariant> said = stalled.takeLast();
    QVERIFY(said.at(0).toInt() >= bound - 5);
    QCOMPARE(said.at(1).toBool(), bytesCame);
    QCOMPARE(said.at(2).toBool(), looksRaw);
    QCOMPARE(said.at(3).toBool(), false);
    QCOMPARE(resumed.count(), 0);

    // Frames again.
    if (board == "babble")
        rig.board->setBabbling(false);
    if (board == "silent") {
        // It never took the capture frame.
        rig.board->setSilent(false);
        rig.board->sendThermogram();
    }
    if (board == "raw")
        static_cast<KivRelEvkSocket*>(rig.transport.data())->mIsUsbHeader = false;
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(resumed.count(), 1, 5000);
    QCOMPARE(rig.evk.state(), GETTING_CONTINUOUS);
}

// A board that closes its link while streaming: the controller disconnects
// and names the link and the transport's reason.
void TestKivRelEvkEndToEnd::lostLinkIsReported() {
    QFETCH(Link, link);
    Rig rig;
    QVERIFY(rig.connect(link));
    const QString address = rig.transport->portName();
    QSignalSpy lost(&rig.evk, &KivRelEvk::linkLost);
    QSignalSpy results(&rig.evk, &KivRelEvk::newResultReady);
    rig.evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 1, 30000);
    rig.board->closeLink();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 30000);
    QCOMPARE(rig.evk.state(), DISCONNECTED);
    QCOMPARE(lost.at(0).at(0).toString(), address);
    QVERIFY(!lost.at(0).at(1).toString().isEmpty());

    // A disconnect asked for is no lost link.
    Rig asked;
    QVERIFY(asked.connect(link));
    QSignalSpy askedLost(&asked.evk, &KivRelEvk::linkLost);
    asked.evk.disconnectDevice();
    QTest::qWait(200);
    QCOMPARE(askedLost.count(), 0);
}

KIV_TEST_MAIN(TestKivRelEvkEndToEnd)
#include "tst_kivrelevk_e2e.moc"
