#include "board/kivrelevk.h"
#include "board/kivrelevksocket.h"
#include "board/resultbacklog.h"
#include "processing/networkdenoiser.h"
#include "processing/thermogramprocessor.h"

#include "logcapture.h"
#include "simulatedboard.h"
#include "testmain.h"
#include "thermogramscene.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace libkivrelqt5;
using testsupport::SimulatedBoard;

namespace {

const char* const kDropLog = "Processing falls behind the board";
const char* const kParserDropLog = "Parsing falls behind the board";
const char* const kDisplayDropLog = "Display falls behind the board";

/// The sequence number the simulated board writes into header words 3 and 4.
qint64 sequenceOf(const ThermogramProcessorResult& result) {
    const auto& h = result.thermogram.header;
    if (h.size() <= testsupport::headerword::SequenceHigh)
        return -1;
    return qint64(h[testsupport::headerword::SequenceLow]) +
           (qint64(h[testsupport::headerword::SequenceHigh]) << 16);
}

/// A simulated board in a thread of its own, so that the test's thread
/// carries only the controller, as the program's GUI thread would.
struct BoardInThread {
    QThread thread;
    SimulatedBoard* board = new SimulatedBoard;

    BoardInThread(testsupport::Geometry geometry, double fps) {
        board->setGeometry(geometry);
        board->setFrameRate(fps);
        board->moveToThread(&thread);
        thread.start();
    }
    ~BoardInThread() {
        SimulatedBoard* b = board;
        QMetaObject::invokeMethod(
            b, [b] { delete b; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

/// What a controller delivered: for each result the time it arrived and how
/// many frames the board had sent after it (frames still on their way).
struct Delivery {
    struct Entry {
        qint64 msecs;
        qint64 framesBehind;
    };
    QElapsedTimer clock;
    std::vector<Entry> entries;
    qint64 newest = -1; // the newest sequence number processed
};

} // namespace

class TestOverload : public QObject {
    Q_OBJECT

private slots:
    void queuedBacklog_data();
    void queuedBacklog();
    void overloadedBoardStaysBounded();
    void boardAtProcessorPaceLosesNothing();
    void heldUpGuiThreadGetsOnlyNewestResults();
};

void TestOverload::queuedBacklog_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("counted"); // announced through noteFrameQueued first
    QTest::addColumn<int>("kept");

    QTest::newRow("one waiting frame") << 1 << true << 1;
    QTest::newRow("two newer frames waiting: all kept") << 3 << true << 3;
    QTest::newRow("three newer frames: the oldest dropped") << 4 << true << 3;
    QTest::newRow("a backlog of ten") << 10 << true << 3;
    QTest::newRow("direct calls are never dropped") << 10 << false << 10;
}

// Frames reach the slot in the order they were queued; of a backlog only the
// newest ones are processed, and a processed frame is processed in full.
void TestOverload::queuedBacklog() {
    QFETCH(int, frames);
    QFETCH(bool, counted);
    QFETCH(int, kept);

    ThermogramProcessorConfig config(5);
    config.isDnnNetdEnabled = false;
    ThermogramProcessor processor(config);
    processor.handleKivRelEvkStateChanged(GETTING_CONTINUOUS);
    std::vector<qint64> processed;
    connect(&processor, &ThermogramProcessor::resultReady, this,
            [&processed](const ThermogramProcessorResult& r) {
                QCOMPARE(r.image.size(), QSize(400, 310));
                processed.push_back(sequenceOf(r));
            });

    testsupport::ThermogramScene scene;
    std::vector<QByteArray> payloads;
    for (int i = 0; i < frames; ++i) {
        payloads.push_back(scene.render(i));
        if (counted)
            processor.noteFrameQueued();
    }
    QCOMPARE(processor.queuedFrames(), counted ? frames : 0);

    testsupport::LogCapture log;
    for (const QByteArray& p : payloads)
        processor.processNewThermogram(p, Thermogram<ushort>(p));

    std::vector<qint64> expected;
    for (int i = frames - kept; i < frames; ++i)
        expected.push_back(i);
    QCOMPARE(processed, expected);
    QCOMPARE(processor.droppedFrames(), quint64(frames - kept));
    QCOMPARE(processor.queuedFrames(), 0);
    // A burst of drops is reported once, not once per frame.
    QCOMPARE(log.count(QString::fromLatin1(kDropLog)), frames > kept ? 1 : 0);
}

// A 160 x 120 board sending far faster than its processor with the network
// on: frames on their way stay few (so memory and delay stay bounded), new
// frames keep coming through, and the drops are counted and logged.
void TestOverload::overloadedBoardStaysBounded() {
    if (!NetworkDenoiser::hasAvx2())
        QSKIP("the network stage runs only with AVX2; without it the processor keeps up");

    constexpr double boardFps = 200.0;
    BoardInThread boardThread(testsupport::Geometry::G160x120, boardFps);
    SimulatedBoard* board = boardThread.board;
    QVERIFY(board->listenTcp());

    KivRelEvk evk(5, 30);
    Delivery delivery;
    delivery.clock.start();
    connect(&evk, &KivRelEvk::newResultReady, this,
            [&delivery, board](const ThermogramProcessorResult& r) {
                const qint64 sent = board->thermogramsSent();
                delivery.entries.push_back({delivery.clock.elapsed(), sent - 1 - sequenceOf(r)});
                delivery.newest = std::max(delivery.newest, sequenceOf(r));
            });
    auto* socket = new KivRelEvkSocket;
    socket->setPortName(board->tcpAddress());
    socket->mIsUsbHeader = true;
    QVERIFY(evk.connectDevice(socket));
    QVERIFY(evk.processorConfig().isDnnNetdEnabled);

    testsupport::LogCapture log;
    const qint64 logStart = delivery.clock.elapsed();
    evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(!delivery.entries.empty(), 20000);
    const qint64 start = delivery.clock.elapsed();
    const int sentAtStart = board->thermogramsSent();
    constexpr qint64 runMs = 4000;
    QTest::qWait(int(runMs));
    const int sentAtEnd = board->thermogramsSent();
    const int sent = sentAtEnd - sentAtStart;
    // New frames keep coming through: one sent after the run is processed,
    // however long a frame takes on this machine.
    QTRY_VERIFY_WITH_TIMEOUT(delivery.newest >= sentAtEnd, 20000);
    const quint64 droppedWhileStreaming = evk.droppedFrames();
    evk.toggleGettingContinuous();
    evk.disconnectDevice();
    // The count outlives the connection; frames still waiting while the
    // stream stopped may have added to it.
    const quint64 dropped = evk.droppedFrames();
    QVERIFY(dropped >= droppedWhileStreaming);
    const qint64 logSeconds = (delivery.clock.elapsed() - logStart) / 1000;

    // Well ahead of its processor, though how far depends on the machine;
    // the drops below are what prove the overload.
    QVERIFY2(2 * sent > 3 * int(delivery.entries.size()),
             qPrintable(QStringLiteral("the board was not ahead: %1 sent, %2 processed")
                            .arg(sent)
                            .arg(delivery.entries.size())));
    QVERIFY(dropped > 0);
    QCOMPARE(evk.droppedFrames(), dropped);
    // Logged at most once a second, by the processor and by the parser (which
    // drops when its own thread fell behind).
    const int logLines = log.count(QString::fromLatin1(kDropLog));
    const int parserLogLines = log.count(QString::fromLatin1(kParserDropLog));
    QVERIFY(logLines + parserLogLines >= 1);
    QVERIFY2(logLines <= logSeconds + 2, qPrintable(QString::number(logLines)));
    QVERIFY2(parserLogLines <= logSeconds + 2, qPrintable(QString::number(parserLogLines)));

    // After the first second no result lags further behind the board than
    // what it sends while the result makes its way through. On that way a
    // frame waits behind at most three others in front of the processor, is
    // processed itself, and then waits for the GUI thread: five spans, each
    // within the longest wait between two results that this run saw, however
    // much a loaded machine or a sanitizer build stretches them. The board
    // never sends faster than its set rate (a late tick catches up a few
    // frames, which the waiting frames allow for), so that rate and not this
    // run's average bounds the frames sent meanwhile. Without the drop rule
    // the lag grows by the difference of the two rates, some hundreds over
    // this run, and the frame sent after the run would not have come through
    // above.
    constexpr qint64 framesWaiting = 40;
    constexpr int spansOnTheWay = 5;
    const qint64 settled = start + 1000;
    const double boardRate = sent * 1000.0 / double(runMs);
    qint64 longestWaitMs = 0;
    for (std::size_t i = 1; i < delivery.entries.size(); ++i)
        longestWaitMs =
            std::max(longestWaitMs, delivery.entries[i].msecs - delivery.entries[i - 1].msecs);
    const qint64 maxFramesBehind =
        framesWaiting +
        qint64(std::ceil(spansOnTheWay * boardFps * double(longestWaitMs) / 1000.0));
    for (const Delivery::Entry& e : delivery.entries) {
        if (e.msecs < settled)
            continue;
        QVERIFY2(e.framesBehind <= maxFramesBehind,
                 qPrintable(QStringLiteral("a result %1 frames behind the board at %2 ms (%3 "
                                           "allowed: %4 frames/s, results up to %5 ms apart)")
                                .arg(e.framesBehind)
                                .arg(e.msecs - start)
                                .arg(maxFramesBehind)
                                .arg(boardRate)
                                .arg(longestWaitMs)));
    }
}

// At a pace the processor keeps up with, every frame is processed. A busy
// machine can stall the workers long enough for newer frames to pile up
// behind one: only then may frames be dropped, and every frame is still
// accounted for.
void TestOverload::boardAtProcessorPaceLosesNothing() {
    constexpr double fps = 25.0;
    BoardInThread boardThread(testsupport::Geometry::G80x62, fps);
    SimulatedBoard* board = boardThread.board;
    QVERIFY(board->listenTcp());

    KivRelEvk evk(5, 30);
    evk.setDnnNetdEnabled(false);
    std::vector<qint64> sequences;
    QElapsedTimer clock;
    clock.start();
    qint64 lastAt = -1;
    qint64 longestWaitMs = 0;
    connect(&evk, &KivRelEvk::newResultReady, this, [&](const ThermogramProcessorResult& r) {
        sequences.push_back(sequenceOf(r));
        const qint64 now = clock.elapsed();
        if (lastAt >= 0)
            longestWaitMs = std::max(longestWaitMs, now - lastAt);
        lastAt = now;
    });
    auto* socket = new KivRelEvkSocket;
    socket->setPortName(board->tcpAddress());
    socket->mIsUsbHeader = true;
    QVERIFY(evk.connectDevice(socket));

    testsupport::LogCapture log;
    evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(sequences.size() >= 40, 20000);
    // Everything sent so far comes through (or is counted as dropped) while
    // the stream goes on.
    const std::size_t sent = std::size_t(board->thermogramsSent());
    QTRY_VERIFY_WITH_TIMEOUT(sequences.size() + evk.droppedFrames() >= sent, 20000);
    evk.toggleGettingContinuous();
    evk.disconnectDevice();

    const quint64 dropped = evk.droppedFrames();
    qInfo().noquote() << QStringLiteral("%1 processed, %2 dropped, longest wait for a result %3 ms")
                             .arg(sequences.size())
                             .arg(dropped)
                             .arg(longestWaitMs);
    // Three frames wait behind a dropped one: the results stalled for at
    // least two frame intervals (the board sends two at once after a late
    // tick).
    if (dropped > 0)
        QVERIFY2(longestWaitMs >= 2 * 1000 / fps,
                 qPrintable(QStringLiteral("%1 dropped, results never waited longer than %2 ms")
                                .arg(dropped)
                                .arg(longestWaitMs)));
    QCOMPARE(log.count(QString::fromLatin1(kDropLog)) +
                     log.count(QString::fromLatin1(kParserDropLog)) +
                     log.count(QString::fromLatin1(kDisplayDropLog)) >
                 0,
             dropped > 0);
    // In order, with gaps only where frames were dropped.
    for (std::size_t i = 1; i < sequences.size(); ++i)
        QVERIFY(sequences[i] > sequences[i - 1]);
    QVERIFY(quint64(sequences.back() + 1) - sequences.size() <= dropped);
}

// Two boards stream fast while the GUI thread is held up (as it is while
// another board's disconnect waits for its threads): once it is free it gets
// only the newest few results of each board, not everything made meanwhile,
// the board's newest frame last; the rest are counted as dropped and logged
// once, not once per result.
void TestOverload::heldUpGuiThreadGetsOnlyNewestResults() {
    constexpr int boardCount = 2;
    struct Lane {
        std::unique_ptr<BoardInThread> board;
        std::unique_ptr<KivRelEvk> evk;
        std::vector<qint64> sequences;
    };
    // Before any worker runs: the capture is set up from this thread only.
    testsupport::LogCapture log;
    std::vector<Lane> lanes(boardCount);
    for (Lane& lane : lanes) {
        lane.board = std::make_unique<BoardInThread>(testsupport::Geometry::G80x62, 100.0);
        QVERIFY(lane.board->board->listenTcp());
        lane.evk = std::make_unique<KivRelEvk>(5, 30);
        lane.evk->setDnnNetdEnabled(false);
        std::vector<qint64>* sequences = &lane.sequences;
        connect(lane.evk.get(), &KivRelEvk::newResultReady, this,
                [sequences](const ThermogramProcessorResult& r) {
                    sequences->push_back(sequenceOf(r));
                });
        auto* socket = new KivRelEvkSocket;
        socket->setPortName(lane.board->board->tcpAddress());
        socket->mIsUsbHeader = true;
        QVERIFY(lane.evk->connectDevice(socket));
        lane.evk->toggleGettingContinuous();
    }
    for (const Lane& lane : lanes)
        QTRY_VERIFY_WITH_TIMEOUT(lane.sequences.size() >= 5, 20000);

    log.clear();
    std::vector<std::size_t> deliveredBefore;
    for (const Lane& lane : lanes)
        deliveredBefore.push_back(lane.sequences.size());
    // Held up without an event loop until results were dropped (however
    // slow the processors are on this machine), then the boards fall silent
    // and everything they sent is either dropped or waiting: at most the
    // backlog's few results of each board.
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 500 ||
           (!log.contains(QString::fromLatin1(kDisplayDropLog)) && held.elapsed() < 20000))
        QThread::msleep(10);
    QVERIFY(log.contains(QString::fromLatin1(kDisplayDropLog)));
    for (Lane& lane : lanes)
        lane.board->board->setSilent(true);
    QThread::msleep(100); // the frames on their way arrive
    const auto allWaiting = [&lanes] {
        for (const Lane& lane : lanes)
            if (lane.sequences.size() + lane.evk->droppedFrames() +
                    ResultBacklog::kMaxResultsWaiting <
                std::size_t(lane.board->board->thermogramsSent()))
                return false;
        return true;
    };
    while (!allWaiting() && held.elapsed() < 40000)
        QThread::msleep(10);
    QVERIFY(allWaiting());
    const qint64 heldSeconds = held.elapsed() / 1000;

    for (const Lane& lane : lanes) {
        const qint64 newest = lane.board->board->thermogramsSent() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(!lane.sequences.empty() && lane.sequences.back() == newest, 20000);
    }
    QTest::qWait(200); // nothing else comes
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const Lane& lane = lanes[i];
        const QString who = QStringLiteral("board %1: ").arg(i);
        const std::size_t afterwards = lane.sequences.size() - deliveredBefore[i];
        QVERIFY2(afterwards >= 1 && afterwards <= std::size_t(ResultBacklog::kMaxResultsWaiting),
                 qPrintable(who + QStringLiteral("%1 results after the hold-up").arg(afterwards)));
        QCOMPARE(lane.sequences.back(), qint64(lane.board->board->thermogramsSent() - 1));
        for (std::size_t k = 1; k < lane.sequences.size(); ++k)
            QVERIFY(lane.sequences[k] > lane.sequences[k - 1]);
        // Every frame sent was shown or counted as dropped.
        QVERIFY2(lane.sequences.size() + lane.evk->droppedFrames() >=
                     std::size_t(lane.board->board->thermogramsSent()),
                 qPrintable(who + QStringLiteral("%1 shown, %2 dropped, %3 sent")
                                      .arg(lane.sequences.size())
                                      .arg(lane.evk->droppedFrames())
                                      .arg(lane.board->board->thermogramsSent())));
    }
    const int logLines = log.count(QString::fromLatin1(kDisplayDropLog));
    QVERIFY2(logLines <= boardCount * (heldSeconds + 2), qPrintable(QString::number(logLines)));

    for (Lane& lane : lanes) {
        lane.evk->toggleGettingContinuous();
        lane.evk->disconnectDevice();
    }
}

KIV_TEST_MAIN(TestOverload)
#include "tst_overload.moc"
