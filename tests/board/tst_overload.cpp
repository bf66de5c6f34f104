#include "board/kivrelevk.h"
#include "board/kivrelevksocket.h"
#include "processing/networkdenoiser.h"
#include "processing/thermogramprocessor.h"

#include "logcapture.h"
#include "simulatedboard.h"
#include "testmain.h"
#include "thermogramscene.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

using namespace libkivrelqt5;
using testsupport::SimulatedBoard;

namespace {

const char* const kDropLog = "Processing falls behind the board";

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
};

} // namespace

class TestOverload : public QObject {
    Q_OBJECT

private slots:
    void queuedBacklog_data();
    void queuedBacklog();
    void overloadedBoardStaysBounded();
    void boardAtProcessorPaceLosesNothing();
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

    BoardInThread boardThread(testsupport::Geometry::G160x120, 200.0);
    SimulatedBoard* board = boardThread.board;
    QVERIFY(board->listenTcp());

    KivRelEvk evk(5, 30);
    Delivery delivery;
    delivery.clock.start();
    connect(&evk, &KivRelEvk::newResultReady, this,
            [&delivery, board](const ThermogramProcessorResult& r) {
                const qint64 sent = board->thermogramsSent();
                delivery.entries.push_back({delivery.clock.elapsed(), sent - 1 - sequenceOf(r)});
            });
    auto* socket = new KivRelEvkSocket;
    socket->setPortName(board->tcpAddress());
    socket->mIsUsbHeader = true;
    QVERIFY(evk.connectDevice(socket));
    QVERIFY(evk.processorConfig().isDnnNetdEnabled);

    testsupport::LogCapture log;
    evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(!delivery.entries.empty(), 10000);
    const qint64 start = delivery.clock.elapsed();
    const int sentAtStart = board->thermogramsSent();
    constexpr qint64 runMs = 4000;
    QTest::qWait(int(runMs));
    const int sent = board->thermogramsSent() - sentAtStart;
    const quint64 droppedWhileStreaming = evk.droppedFrames();
    evk.toggleGettingContinuous();
    evk.disconnectDevice();
    // The count outlives the connection; frames still waiting while the
    // stream stopped may have added to it.
    const quint64 dropped = evk.droppedFrames();
    QVERIFY(dropped >= droppedWhileStreaming);

    // Well ahead of its processor, though how far depends on the machine;
    // the drops below are what prove the overload.
    QVERIFY2(2 * sent > 3 * int(delivery.entries.size()),
             qPrintable(QStringLiteral("the board was not ahead: %1 sent, %2 processed")
                            .arg(sent)
                            .arg(delivery.entries.size())));
    QVERIFY(dropped > 0);
    QCOMPARE(evk.droppedFrames(), dropped);
    // Logged at most once a second.
    const int logLines = log.count(QString::fromLatin1(kDropLog));
    QVERIFY(logLines >= 1);
    QVERIFY2(logLines <= runMs / 1000 + 2, qPrintable(QString::number(logLines)));

    // After the first second, every second brings results, and the lag
    // behind the board does not grow. Without the drop rule the frames behind
    // grow by the difference of the two rates, over a hundred each second, so
    // by some hundreds over this run. How far behind a result settles depends
    // on how long one frame takes (a few frames' worth), which a loaded
    // machine or a sanitizer build stretches several times: the bounds leave
    // room for that and still tell the two cases apart.
    constexpr qint64 maxFramesBehind = 250;
    constexpr qint64 maxGrowth = 100;
    const qint64 settled = start + 1000;
    std::vector<int> perSecond(int((runMs - 1000) / 1000), 0);
    qint64 firstSecondMax = -1;
    qint64 lastSecondMax = -1;
    for (const Delivery::Entry& e : delivery.entries) {
        if (e.msecs < settled)
            continue;
        QVERIFY2(e.framesBehind <= maxFramesBehind,
                 qPrintable(QStringLiteral("a result %1 frames behind the board at %2 ms")
                                .arg(e.framesBehind)
                                .arg(e.msecs - start)));
        if (e.msecs < settled + 1000)
            firstSecondMax = std::max(firstSecondMax, e.framesBehind);
        if (e.msecs >= start + runMs - 1000)
            lastSecondMax = std::max(lastSecondMax, e.framesBehind);
        const int slot = int((e.msecs - settled) / 1000);
        if (slot < int(perSecond.size()))
            ++perSecond[slot];
    }
    for (std::size_t i = 0; i < perSecond.size(); ++i)
        QVERIFY2(perSecond[i] > 0, qPrintable(QStringLiteral("no result in second %1").arg(i)));
    QVERIFY2(lastSecondMax <= firstSecondMax + maxGrowth,
             qPrintable(QStringLiteral("the lag grew from %1 to %2 frames")
                            .arg(firstSecondMax)
                            .arg(lastSecondMax)));
}

// At a pace the processor keeps up with, every frame is processed.
void TestOverload::boardAtProcessorPaceLosesNothing() {
    BoardInThread boardThread(testsupport::Geometry::G80x62, 25.0);
    SimulatedBoard* board = boardThread.board;
    QVERIFY(board->listenTcp());

    KivRelEvk evk(5, 30);
    evk.setDnnNetdEnabled(false);
    std::vector<qint64> sequences;
    connect(
        &evk, &KivRelEvk::newResultReady, this,
        [&sequences](const ThermogramProcessorResult& r) { sequences.push_back(sequenceOf(r)); });
    auto* socket = new KivRelEvkSocket;
    socket->setPortName(board->tcpAddress());
    socket->mIsUsbHeader = true;
    QVERIFY(evk.connectDevice(socket));

    testsupport::LogCapture log;
    evk.toggleGettingContinuous();
    QTRY_VERIFY_WITH_TIMEOUT(sequences.size() >= 40, 10000);
    // Everything sent so far comes through while the stream goes on.
    const std::size_t sent = std::size_t(board->thermogramsSent());
    QTRY_VERIFY_WITH_TIMEOUT(sequences.size() >= sent, 5000);
    evk.toggleGettingContinuous();
    evk.disconnectDevice();

    QCOMPARE(evk.droppedFrames(), quint64(0));
    QCOMPARE(log.count(QString::fromLatin1(kDropLog)), 0);
    for (std::size_t i = 0; i < sequences.size(); ++i)
        QCOMPARE(sequences[i], qint64(i));
}

KIV_TEST_MAIN(TestOverload)
#include "tst_overload.moc"
