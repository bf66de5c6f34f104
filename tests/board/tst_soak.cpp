// A long run of four boards of mixed geometries and links streaming into four
// controllers while faults are injected at random: garbage between frames,
// writes split into pieces, wrong-size replies, silent periods and
// connections cut mid-frame, each followed by a reconnection. Every frame a
// board sends must be accounted for, every state change must be one the
// state machine allows, and memory must stay flat once warmed up.
//
// KIV_SOAK_SECONDS sets the length (60 s, 15 s in sanitizer builds) and
// KIV_SOAK_SEED replays a fault schedule (the seed is printed).

#include "board/kivrelevk.h"
#include "board/kivrelevkport.h"
#include "board/kivrelevksocket.h"

#include "simulatedboard.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace libkivrelqt5;
using testsupport::Geometry;
using testsupport::SimulatedBoard;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIV_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KIV_SOAK_SANITIZED 1
#endif
#endif

namespace {

#ifdef KIV_SOAK_SANITIZED
// Sanitizers slow everything several times and keep freed memory in
// quarantine, so the run is shorter and the memory bound is not checked.
constexpr int defaultSeconds = 15;
constexpr bool checkMemory = false;
#else
constexpr int defaultSeconds = 60;
constexpr bool checkMemory = true;
#endif

constexpr int commandTickMs = 100;
constexpr double boardFps = 10.0;
constexpr qint64 disconnectDeadlineMs = 15000;
constexpr qint64 streamDeadlineMs = 20000;
// Growth of the resident set allowed between the early and the late samples
// after the warm-up.
constexpr qint64 memoryBoundKiB = 24 * 1024;
// Each processor holds the network's working memory (about 30 MiB for the
// 160 x 120 sensor, 8 MiB for 80 x 62) from the first frame of its connection
// until the connection ends, and a busy machine keeps lanes between
// connections for seconds. Memory is therefore compared only at instants when
// every lane has streamed for this long, so that both sides hold the same set
// of working memories.
constexpr qint64 steadyStreamingMs = 500;
// Fewer steady samples than this on either side (a machine so busy that the
// lanes hardly stream at once) leave the memory unjudged.
constexpr std::size_t minSteadySamples = 10;
// Frames a board can have sent after the last one its controller processed
// before the link went: what the socket, the parser and the processor hold.
// On a busy machine they also hold what arrives during the longest wait for a
// result (up to the link's end), which the run measures and adds; that a
// streaming board's results keep coming is checked on its own.
constexpr int maxTailFrames = 40;

qint64 envNumber(const char* name, qint64 fallback) {
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool isAllowed(KivRelEvkState from, KivRelEvkState to) {
    if (to == DISCONNECTED || to == GETTING_SINGLE)
        return true;
    return (from == DISCONNECTED && to == CONNECTED_IDLE) ||
           (from == GETTING_SINGLE && to == CONNECTED_IDLE) ||
           (from == CONNECTED_IDLE && to == GETTING_CONTINUOUS) ||
           (from == GETTING_CONTINUOUS && to == CONNECTED_IDLE);
}

// Debug lines are counted rather than kept (a long soak writes many of them);
// warnings and worse go on to the handler before, where the test runner and
// ctest see them.
std::atomic<int> emptyThermogramLines{0};
std::atomic<int> processorDropLines{0};
QtMessageHandler previousHandler = nullptr;

void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) {
        if (message.contains(
                QLatin1String("[SerialProcessor::handleReceivedMessage] Got empty thermogram")))
            ++emptyThermogramLines;
        // Any other frame the processor drops is a loss; the overload rule's
        // drops are counted by the controller instead.
        if (message.contains(QLatin1String("[ThermogramProcessor::processNewThermogram]")) &&
            !message.contains(QLatin1String("falls behind")))
            ++processorDropLines;
        if (type == QtDebugMsg)
            return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

enum class Sent { Intact, Short, Cut };

struct SentFrame {
    Sent kind;
    int session; // the board's link number when it was sent
};

/// What one board sent. Written in the boards' thread (by the board's
/// signals and by the fault actions, which run there too, so the switch
/// mirrors are exact); read by the test thread under `mutex`.
struct Ledger {
    QMutex mutex;
    std::map<qint64, SentFrame> frames;
    int session = 0;
    bool wrongSizes = false;
    bool cutThermogram = false; // the next thermogramSent is the cut one
    int cutSession = 0;         // the link it was cut on
};

struct FaultCounts {
    int garbage = 0, split = 0, wrongSizes = 0, silent = 0, cuts = 0;
};

/// One board, its controller and the test's view of both.
struct Lane {
    int index = 0;
    Geometry geometry = Geometry::G80x62;
    bool tcp = true;
    SimulatedBoard* board = nullptr; // lives in the boards' thread
    Ledger ledger;
    std::unique_ptr<KivRelEvk> evk;

    std::set<qint64> processed;
    // Waits for a result, from the connection or the last result to the next
    // result or the end of the connection; milliseconds of resultClock.
    QElapsedTimer resultClock;
    qint64 lastResultAt = -1; // of the current connection
    qint64 longestResultWaitMs = 0;

    void noteWaitEnded() {
        const qint64 now = resultClock.elapsed();
        if (lastResultAt >= 0)
            longestResultWaitMs = std::max(longestResultWaitMs, now - lastResultAt);
        lastResultAt = now;
    }
    int duplicates = 0;
    int wrongGeometry = 0;
    KivRelEvkState lastState = DISCONNECTED;
    QStringList badTransitions;

    enum class Phase {
        Streaming,
        WaitingForDisconnect,
        WaitingForStream
    } phase = Phase::WaitingForStream;
    qint64 deadline = 0;
    qint64 streamingSince = 0;
    qint64 nextFaultAt = 0;
    qint64 silentUntil = -1, wrongUntil = -1, splitUntil = -1;
    bool garbageOn = false;
    std::size_t processedAtConnect = 0;
    quint64 overloadDrops = 0;  // of the connections that have ended
    int connectionsCounted = 0; // connections whose drops are in overloadDrops
    int connections = 0;
    FaultCounts faults;
    QString failure;

    int width() const { return testsupport::layoutOf(geometry).columns; }
    int height() const { return testsupport::layoutOf(geometry).rows; }

    /// Runs `f` in the boards' thread, where the board and the ledger's
    /// mirrors change together.
    template <typename F> void onBoard(F&& f) {
        QMetaObject::invokeMethod(board, std::forward<F>(f), Qt::QueuedConnection);
    }
};

qint64 sequenceOf(const ThermogramProcessorResult& result) {
    const std::vector<float>& header = result.thermogram.header;
    if (header.size() <= std::size_t(testsupport::headerword::SequenceHigh))
        return -1;
    return qint64(header[testsupport::headerword::SequenceLow]) +
           (qint64(header[testsupport::headerword::SequenceHigh]) << 16);
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void streamsThroughRandomFaults();

private:
    void watch(Lane& lane);
    bool connectLane(Lane& lane, qint64 now);
    void step(Lane& lane, qint64 now);
    void injectFault(Lane& lane, qint64 now);
    void endTimedFaults(Lane& lane, qint64 now);

    std::mt19937 random;
    QThread boardThread;
};

void TestSoak::initTestCase() {
    previousHandler = qInstallMessageHandler(countingHandler);
#ifdef __GLIBC__
    // glibc raises its mmap threshold after the first large block is freed;
    // from then on every new worker thread's arena keeps freed display
    // images (over a megabyte each) and the resident set climbs with each
    // reconnection although nothing leaks. A fixed threshold returns large
    // blocks to the system, so that the bound below measures what the
    // program holds rather than what the allocator caches.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void TestSoak::cleanupTestCase() {
    qInstallMessageHandler(previousHandler);
}

void TestSoak::watch(Lane& lane) {
    Ledger* ledger = &lane.ledger;
    // Direct connections: these run in the boards' thread as the board acts.
    connect(
        lane.board, &SimulatedBoard::frameCut, lane.board,
        [ledger](QByteArray command) {
            QMutexLocker lock(&ledger->mutex);
            ledger->cutThermogram = command == "GFRA";
            ledger->cutSession = ledger->session;
        },
        Qt::DirectConnection);
    connect(
        lane.board, &SimulatedBoard::thermogramSent, lane.board,
        [ledger](qint64 sequence) {
            QMutexLocker lock(&ledger->mutex);
            // The cut frame's own report may come after the link it went out
            // on has already been reported lost.
            if (ledger->cutThermogram)
                ledger->frames[sequence] = {Sent::Cut, ledger->cutSession};
            else
                ledger->frames[sequence] = {ledger->wrongSizes ? Sent::Short : Sent::Intact,
                                            ledger->session};
            ledger->cutThermogram = false;
        },
        Qt::DirectConnection);
    connect(
        lane.board, &SimulatedBoard::clientDisconnected, lane.board,
        [ledger] {
            QMutexLocker lock(&ledger->mutex);
            ++ledger->session;
        },
        Qt::DirectConnection);

    lane.resultClock.start();
    connect(lane.evk.get(), &KivRelEvk::_stateUpdated, this, [&lane](KivRelEvkState state) {
        if (!isAllowed(lane.lastState, state))
            lane.badTransitions << QStringLiteral("%1->%2").arg(lane.lastState).arg(state);
        lane.lastState = state;
    });
    connect(lane.evk.get(), &KivRelEvk::newResultReady, this,
            [&lane](ThermogramProcessorResult result) {
                lane.noteWaitEnded();
                if (result.thermogram.width != lane.width() ||
                    result.thermogram.height != lane.height())
                    ++lane.wrongGeometry;
                if (!lane.processed.insert(sequenceOf(result)).second)
                    ++lane.duplicates;
            });
}

bool TestSoak::connectLane(Lane& lane, qint64 now) {
    KivRelDevice* transport = nullptr;
    if (lane.tcp) {
        auto* socket = new KivRelEvkSocket;
        socket->setPortName(lane.board->tcpAddress());
        socket->mIsUsbHeader = true;
        transport = socket;
    } else {
        if (!lane.board->openPty())
            return false;
        auto* port = new KivRelEvkPort;
        port->setPortName(lane.board->ptyPath());
        transport = port;
    }
    if (!lane.evk->connectDevice(transport)) {
        delete transport;
        return false;
    }
    // What the panel does right after a connection.
    lane.evk->getDefaultRRSE();
    lane.evk->toggleGettingContinuous();
    ++lane.connections;
    lane.processedAtConnect = lane.processed.size();
    lane.lastResultAt = lane.resultClock.elapsed();
    lane.phase = Lane::Phase::WaitingForStream;
    lane.deadline = now + streamDeadlineMs;
    return true;
}

void TestSoak::endTimedFaults(Lane& lane, qint64 now) {
    if (lane.silentUntil >= 0 && now >= lane.silentUntil) {
        lane.silentUntil = -1;
        lane.onBoard([board = lane.board] { board->setSilent(false); });
    }
    if (lane.wrongUntil >= 0 && now >= lane.wrongUntil) {
        lane.wrongUntil = -1;
        lane.onBoard([board = lane.board, ledger = &lane.ledger] {
            QMutexLocker lock(&ledger->mutex);
            ledger->wrongSizes = false;
            board->setWrongSizeReplies(false);
        });
    }
    if (lane.splitUntil >= 0 && now >= lane.splitUntil) {
        lane.splitUntil = -1;
        lane.onBoard([board = lane.board] { board->setSplitWrites(0, 0); });
    }
}

void TestSoak::injectFault(Lane& lane, qint64 now) {
    auto within = [this](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    lane.nextFaultAt = now + within(300, 2500);
    switch (within(0, 9)) {
    case 0:
    case 1:
        lane.garbageOn = !lane.garbageOn;
        lane.faults.garbage += lane.garbageOn;
        lane.onBoard(
            [board = lane.board, on = lane.garbageOn] { board->setGarbageBetweenFrames(on); });
        break;
    case 2:
    case 3: {
        if (lane.splitUntil >= 0)
            break;
        // Pieces from a few bytes to a few kilobytes, up to 2 ms apart.
        const int chunk = 1 << within(3, 12);
        const int pause = within(0, 2);
        lane.splitUntil = now + within(500, 4000);
        ++lane.faults.split;
        lane.onBoard([board = lane.board, chunk, pause] { board->setSplitWrites(chunk, pause); });
        break;
    }
    case 4:
    case 5:
        if (lane.wrongUntil >= 0)
            break;
        lane.wrongUntil = now + within(200, 1500);
        ++lane.faults.wrongSizes;
        lane.onBoard([board = lane.board, ledger = &lane.ledger] {
            QMutexLocker lock(&ledger->mutex);
            ledger->wrongSizes = true;
            board->setWrongSizeReplies(true);
        });
        break;
    case 6:
    case 7:
        if (lane.silentUntil >= 0)
            break;
        lane.silentUntil = now + within(200, 2000);
        ++lane.faults.silent;
        lane.onBoard([board = lane.board] { board->setSilent(true); });
        break;
    default:
        // A silent board sends nothing to cut, and the new connection must
        // be able to stream: both timed faults end with the cut.
        ++lane.faults.cuts;
        lane.silentUntil = lane.wrongUntil = -1;
        lane.onBoard([board = lane.board, ledger = &lane.ledger] {
            {
                QMutexLocker lock(&ledger->mutex);
                ledger->wrongSizes = false;
            }
            board->setWrongSizeReplies(false);
            board->setSilent(false);
            board->cutConnectionMidFrame();
        });
        lane.phase = Lane::Phase::WaitingForDisconnect;
        lane.deadline = now + disconnectDeadlineMs;
        break;
    }
}

void TestSoak::step(Lane& lane, qint64 now) {
    if (!lane.failure.isEmpty())
        return;
    endTimedFaults(lane, now);
    switch (lane.phase) {
    case Lane::Phase::Streaming:
        // However busy the machine, a streaming board's results keep coming
        // (the faults silence a board for two seconds at most).
        if (lane.resultClock.elapsed() - lane.lastResultAt > streamDeadlineMs) {
            lane.failure = QStringLiteral("board %1 streams, but no result came for %2 ms")
                               .arg(lane.index)
                               .arg(streamDeadlineMs);
            break;
        }
        if (now >= lane.nextFaultAt)
            injectFault(lane, now);
        break;
    case Lane::Phase::WaitingForDisconnect:
        if (lane.evk->state() == DISCONNECTED) {
            if (lane.lastResultAt >= 0) {
                lane.noteWaitEnded();
                lane.lastResultAt = -1;
            }
            if (lane.connections > lane.connectionsCounted) {
                lane.overloadDrops += lane.evk->droppedFrames();
                lane.connectionsCounted = lane.connections;
            }
            if (!connectLane(lane, now) && now > lane.deadline)
                lane.failure = QStringLiteral("board %1 could not reconnect").arg(lane.index);
        } else if (now > lane.deadline) {
            lane.failure =
                QStringLiteral("board %1 still connected after its link was cut").arg(lane.index);
        }
        break;
    case Lane::Phase::WaitingForStream:
        if (lane.processed.size() > lane.processedAtConnect) {
            lane.phase = Lane::Phase::Streaming;
            lane.streamingSince = now;
            lane.nextFaultAt = now + std::uniform_int_distribution<int>(300, 2000)(random);
        } else if (now > lane.deadline) {
            lane.failure = QStringLiteral("board %1 does not stream after connection %2")
                               .arg(lane.index)
                               .arg(lane.connections);
        }
        break;
    }
}

void TestSoak::streamsThroughRandomFaults() {
    const qint64 seconds = envNumber("KIV_SOAK_SECONDS", defaultSeconds);
    const quint32 seed =
        quint32(envNumber("KIV_SOAK_SEED", QRandomGenerator::global()->bounded(1u << 30)));
    qInfo().noquote() << QStringLiteral("soak: %1 s, seed %2 (KIV_SOAK_SEED=%2 replays the fault "
                                        "schedule)")
                             .arg(seconds)
                             .arg(seed);
    random.seed(seed);
    emptyThermogramLines = 0;
    processorDropLines = 0;

    const struct {
        Geometry geometry;
        bool tcp;
    } setups[] = {{Geometry::G80x62, true},
                  {Geometry::G160x120, false},
                  {Geometry::G50x50, true},
                  {Geometry::G80x62, false}};

    std::vector<std::unique_ptr<Lane>> lanes;
    for (const auto& setup : setups) {
        auto lane = std::make_unique<Lane>();
        lane->index = int(lanes.size());
        lane->geometry = setup.geometry;
        lane->tcp = setup.tcp;
        lane->board = new SimulatedBoard;
        lane->board->setGeometry(setup.geometry);
        lane->board->setFrameRate(boardFps);
        lane->board->moveToThread(&boardThread);
        connect(&boardThread, &QThread::finished, lane->board, &QObject::deleteLater);
        lane->evk = std::make_unique<KivRelEvk>(5, commandTickMs);
        lanes.push_back(std::move(lane));
    }
    boardThread.start();
    for (auto& lane : lanes) {
        watch(*lane);
        if (lane->tcp)
            QVERIFY(lane->board->listenTcp());
    }

    QElapsedTimer clock;
    clock.start();
    for (auto& lane : lanes)
        QVERIFY2(connectLane(*lane, 0), qPrintable(QStringLiteral("board %1").arg(lane->index)));

    // Memory is sampled all along; the median of the steady samples of the
    // first third after the warm-up is compared with that of the last third,
    // so that frames in flight at one instant do not decide.
    const qint64 runMs = seconds * 1000;
    const qint64 warmUpMs = std::min<qint64>(10000, runMs / 4);
    const qint64 windowMs = (runMs - warmUpMs) / 3;
    std::vector<qint64> early, late;
    qint64 memoryPeak = 0;
    QString failure;
    while (clock.elapsed() < runMs && failure.isEmpty()) {
        QTest::qWait(20);
        const qint64 now = clock.elapsed();
        bool steady = true;
        for (auto& lane : lanes) {
            step(*lane, now);
            if (!lane->failure.isEmpty())
                failure = lane->failure;
            steady = steady && lane->phase == Lane::Phase::Streaming &&
                     now - lane->streamingSince >= steadyStreamingMs;
        }
        const qint64 resident = residentKiB();
        memoryPeak = std::max(memoryPeak, resident);
        if (steady && now >= warmUpMs && now < warmUpMs + windowMs)
            early.push_back(resident);
        if (steady && now >= runMs - windowMs)
            late.push_back(resident);
    }
    auto median = [](std::vector<qint64> samples) {
        if (samples.empty())
            return qint64(-1);
        std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
        return samples[samples.size() / 2];
    };
    const qint64 memoryEarly = median(early);
    const qint64 memoryLate = median(late);

    for (auto& lane : lanes) {
        lane->evk->disconnectDevice();
        if (lane->connections > lane->connectionsCounted)
            lane->overloadDrops += lane->evk->droppedFrames();
    }
    boardThread.quit();
    boardThread.wait();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The accounting, board by board. Every thermogram a board made is
    // processed, rejected by the parser (wrong size, logged), lost with a
    // connection (cut half-way, or still on its way when the link went), or
    // dropped by the processor's overload rule; nothing else.
    int shortSent = 0;
    int shortLost = 0;
    qint64 totalSent = 0, totalProcessed = 0;
    for (auto& lane : lanes) {
        QMutexLocker lock(&lane->ledger.mutex);
        const auto& frames = lane->ledger.frames;
        std::map<int, qint64> lastProcessed; // per board link
        int intact = 0, shortFrames = 0, cut = 0, foreign = 0;
        for (qint64 sequence : lane->processed) {
            const auto sent = frames.find(sequence);
            if (sent == frames.end() || sent->second.kind != Sent::Intact) {
                ++foreign;
                continue;
            }
            qint64& last = lastProcessed[sent->second.session];
            last = std::max(last, sequence);
        }
        int gaps = 0, tails = 0, worstTail = 0;
        std::map<int, int> tailOf;
        for (const auto& [sequence, sent] : frames) {
            const auto last = lastProcessed.find(sent.session);
            const bool afterLast = last == lastProcessed.end() || sequence > last->second;
            switch (sent.kind) {
            case Sent::Intact:
                ++intact;
                if (lane->processed.count(sequence))
                    break;
                if (afterLast)
                    worstTail = std::max(worstTail, ++tailOf[sent.session]), ++tails;
                else
                    ++gaps;
                break;
            case Sent::Short:
                ++shortFrames;
                shortLost += afterLast;
                break;
            case Sent::Cut:
                ++cut;
                break;
            }
        }
        shortSent += shortFrames;
        totalSent += qint64(frames.size());
        totalProcessed += qint64(lane->processed.size());

        const FaultCounts& f = lane->faults;
        qInfo().noquote() << QStringLiteral(
                                 "board %1 (%2x%3 over %4): %5 thermograms sent = %6 processed + "
                                 "%7 wrong size + %8 cut + %9 lost with a link (worst %10) + %11 "
                                 "missing in mid-stream (%18 dropped for overload); %12 "
                                 "connections; faults: garbage %13, split %14, wrong size %15, "
                                 "silent %16, cuts %17; longest wait for a result %19 ms")
                                 .arg(lane->index)
                                 .arg(lane->width())
                                 .arg(lane->height())
                                 .arg(lane->tcp ? "TCP" : "a serial port")
                                 .arg(frames.size())
                                 .arg(lane->processed.size())
                                 .arg(shortFrames)
                                 .arg(cut)
                                 .arg(tails)
                                 .arg(worstTail)
                                 .arg(gaps)
                                 .arg(lane->connections)
                                 .arg(f.garbage)
                                 .arg(f.split)
                                 .arg(f.wrongSizes)
                                 .arg(f.silent)
                                 .arg(f.cuts)
                                 .arg(lane->overloadDrops)
                                 .arg(lane->longestResultWaitMs);

        const QString who = QStringLiteral("board %1: ").arg(lane->index);
        QVERIFY2(lane->badTransitions.isEmpty(),
                 qPrintable(who + QStringLiteral("state changes not allowed: ") +
                            lane->badTransitions.join(QLatin1Char(' '))));
        QVERIFY2(
            foreign == 0,
            qPrintable(who +
                       QStringLiteral("%1 processed frames were never sent whole").arg(foreign)));
        QVERIFY2(
            lane->duplicates == 0,
            qPrintable(who + QStringLiteral("%1 frames processed twice").arg(lane->duplicates)));
        QVERIFY2(
            lane->wrongGeometry == 0,
            qPrintable(who +
                       QStringLiteral("%1 results of another geometry").arg(lane->wrongGeometry)));
        // A frame missing between two processed ones of the same link was
        // lost inside the program unless the overload rule dropped it; and
        // the rule cannot have dropped frames that are accounted otherwise.
        QVERIFY2(quint64(gaps) <= lane->overloadDrops,
                 qPrintable(who + QStringLiteral("%1 frames lost in mid-stream, %2 dropped")
                                      .arg(gaps)
                                      .arg(lane->overloadDrops)));
        QVERIFY2(lane->overloadDrops <= quint64(gaps + tails),
                 qPrintable(who + QStringLiteral("%1 drops counted for %2 frames not processed")
                                      .arg(lane->overloadDrops)
                                      .arg(gaps + tails)));
        const int tailBound =
            maxTailFrames + int(std::ceil(boardFps * lane->longestResultWaitMs / 1000.0));
        QVERIFY2(worstTail <= tailBound,
                 qPrintable(who + QStringLiteral("%1 frames lost with one link (%2 allowed, "
                                                 "longest wait for a result %3 ms)")
                                      .arg(worstTail)
                                      .arg(tailBound)
                                      .arg(lane->longestResultWaitMs)));
    }
    // The parser's log line is the only trace of a wrong-size thermogram;
    // the lines come from all four parsers, so they are checked in total.
    qInfo().noquote() << QStringLiteral("all boards: %1 thermograms sent, %2 processed; %3 of "
                                        "wrong size, %4 logged by the parser")
                             .arg(totalSent)
                             .arg(totalProcessed)
                             .arg(shortSent)
                             .arg(emptyThermogramLines.load());
    QVERIFY(emptyThermogramLines <= shortSent);
    QVERIFY(emptyThermogramLines >= shortSent - shortLost);
    QCOMPARE(processorDropLines.load(), 0);
    QVERIFY(totalProcessed > 0);

    qInfo().noquote() << QStringLiteral("memory (resident, median of the samples with every "
                                        "board streaming): %1 KiB early (%2 samples), %3 KiB "
                                        "late (%4 samples), peak %5 KiB")
                             .arg(memoryEarly)
                             .arg(early.size())
                             .arg(memoryLate)
                             .arg(late.size())
                             .arg(memoryPeak);
    if (checkMemory && early.size() >= minSteadySamples && late.size() >= minSteadySamples) {
        QVERIFY2(
            memoryLate - memoryEarly <= memoryBoundKiB,
            qPrintable(
                QStringLiteral("resident memory grew by %1 KiB").arg(memoryLate - memoryEarly)));
    } else if (checkMemory) {
        qInfo() << "memory not judged: too few samples with every board streaming";
    }
}

KIV_TEST_MAIN(TestSoak)
#include "tst_soak.moc"
