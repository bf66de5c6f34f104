// Simulated boards over loopback TCP into real controllers: frames per second
// per board, the delay from the board writing a frame to the controller's
// newResultReady, and the peak memory of the process; and the delay of the
// first single capture after connecting.
//
// The boards run in a thread of their own, so the benchmark's thread (the
// GUI thread of the program) carries only the controllers. Frames are
// matched by the sequence number that the simulated board writes into header
// words 3 and 4 of every thermogram, which the result carries in its header.

#include "benchrun.h"
#include "board/kivrelevk.h"
#include "board/kivrelevksocket.h"
#include "simulatedboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace libkivrelqt5;
using testsupport::SimulatedBoard;
using namespace bench;

namespace {

constexpr double kWarmUpSeconds = 1.0;
constexpr double kMeasureSeconds = 2.5;
// Fast enough that the link and the host, not the board's clock, set the pace.
constexpr double kAsFastAsPossible = 100000.0;

/// Starts the peak-memory measure afresh (Linux: "5" resets VmHWM).
void resetPeakMemory() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

testsupport::Geometry boardGeometry(std::int64_t index) {
    switch (index) {
    case 1:
        return testsupport::Geometry::G160x120;
    case 2:
        return testsupport::Geometry::G50x50;
    default:
        return testsupport::Geometry::G80x62;
    }
}

const char* geometryName(std::int64_t index) {
    static const char* const names[] = {"80x62", "160x120", "50x50"};
    return names[std::clamp<std::int64_t>(index, 0, 2)];
}

/// One board and its controller. The board lives in the boards' thread; the
/// send times are written there and read here.
struct Link {
    SimulatedBoard* board = nullptr;
    std::unique_ptr<KivRelEvk> evk;
    SendTimes sent;
    bool measuring = false;
    std::int64_t results = 0;
    std::vector<double> latenciesMs;
};

// A backlog without bound would take the whole machine's memory within
// seconds. A watchdog thread of its own (the GUI thread may be buried under
// queued results) cuts the boards' links once the process passes the limit.
constexpr double kMemoryGrowthLimitKiB = 3.0 * 1024 * 1024;

class MemoryWatchdog {
public:
    explicit MemoryWatchdog(std::vector<SimulatedBoard*> boards)
        : mBoards(std::move(boards))
        , mLimitKiB(statusKiB("VmRSS") + kMemoryGrowthLimitKiB)
        , mThread([this] { watch(); }) {}
    ~MemoryWatchdog() {
        mStop = true;
        mThread.join();
    }
    bool limitHit() const { return mHit; }

private:
    void watch() {
        while (!mStop) {
            if (!mHit && statusKiB("VmRSS") > mLimitKiB) {
                mHit = true;
                for (SimulatedBoard* b : mBoards)
                    b->closeLink(); // posted to the boards' thread
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<SimulatedBoard*> mBoards;
    const double mLimitKiB;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mHit{false};
    std::thread mThread;
};

void BM_EndToEnd(benchmark::State& state) {
    const std::int64_t geometry = state.range(0);
    const int boardCount = int(state.range(1));
    const bool network = state.range(2) != 0;
    const double fps = state.range(3) > 0 ? double(state.range(3)) : kAsFastAsPossible;

    resetPeakMemory();
    QThread boardThread;
    boardThread.setObjectName(QStringLiteral("boards"));
    boardThread.start();

    std::vector<std::unique_ptr<Link>> links;
    bool ok = true;
    for (int b = 0; b < boardCount && ok; ++b) {
        auto link = std::make_unique<Link>();
        Link* raw = link.get();
        link->board = startBoard(boardThread, boardGeometry(geometry), fps, link->sent, ok);

        link->evk = std::make_unique<KivRelEvk>(5, 50);
        link->evk->setDnnNetdEnabled(network);
        QObject::connect(link->evk.get(), &KivRelEvk::newResultReady, link->evk.get(),
                         [raw](const ThermogramProcessorResult& r) {
                             if (!raw->measuring)
                                 return;
                             const std::int64_t t = nowNs();
                             ++raw->results;
                             const auto& h = r.thermogram.header;
                             if (h.size() < 5)
                                 return;
                             const auto sequence = std::size_t(h[3]) + (std::size_t(h[4]) << 16);
                             if (const std::int64_t sentAt = raw->sent.at(sequence))
                                 raw->latenciesMs.push_back(double(t - sentAt) / 1e6);
                         });
        ok = ok && connectToBoard(*link->evk, *link->board);
        links.push_back(std::move(link));
    }
    if (ok)
        ok = startStreaming(links, 5000);

    for (auto _ : state) {
        if (!ok)
            break;
        std::vector<SimulatedBoard*> boards;
        for (auto& link : links)
            boards.push_back(link->board);
        MemoryWatchdog watchdog(boards);
        runEventLoopFor(kWarmUpSeconds);
        for (auto& link : links)
            link->measuring = true;
        QElapsedTimer window;
        window.start();
        runEventLoopFor(kMeasureSeconds);
        const double seconds = double(window.nsecsElapsed()) / 1e9;
        for (auto& link : links)
            link->measuring = false;
        // The figures of a run cut short still show the growth.
        state.counters["mem limit hit"] = watchdog.limitHit() ? 1 : 0;

        std::vector<double> all;
        double dropped = 0.0;
        for (auto& link : links)
            dropped += double(link->evk->droppedFrames());
        double fpsSum = 0.0;
        double fpsMin = 1e12;
        for (auto& link : links) {
            const double f = double(link->results) / seconds;
            fpsSum += f;
            fpsMin = std::min(fpsMin, f);
            all.insert(all.end(), link->latenciesMs.begin(), link->latenciesMs.end());
        }
        state.counters["fps/board"] = fpsSum / boardCount;
        state.counters["fps min"] = fpsMin;
        state.counters["lat med ms"] = percentile(all, 0.5);
        state.counters["lat p99 ms"] = percentile(all, 0.99);
        state.counters["peak MiB"] = statusKiB("VmHWM") / 1024.0;
        state.counters["seconds"] = seconds;
        // Since connecting, warm-up included.
        state.counters["dropped"] = dropped;
    }

    endRuns(links, boardThread);
    if (!ok)
        state.SkipWithError("could not connect the simulated boards");
    state.SetLabel(std::string(geometryName(geometry)) +
                   (network ? " network on" : " network off") +
                   (state.range(3) > 0 ? " paced" : " flat out"));
}

// geometry, boards, network, board frame rate (0 = as fast as the link allows)
void endToEndArgs(benchmark::internal::Benchmark* b) {
    for (int g : {0, 1, 2})
        for (int boards : {1, 2, 4})
            for (int net : {0, 1})
                b->Args({g, boards, net, 0});
    // A board's own pace, for the delay without a backlog.
    for (int g : {0, 1})
        b->Args({g, 4, 0, 30});
    // Network on, boards a little faster than the rates a viewer must keep
    // up with (30 and 10 frames per second); flat-out boards would take the
    // cores from the processors they feed.
    for (int boards : {1, 2, 4}) {
        b->Args({0, boards, 1, 40});
        b->Args({1, boards, 1, 15});
    }
}

BENCHMARK(BM_EndToEnd)
    ->ArgNames({"geometry", "boards", "network", "fps"})
    ->Apply(endToEndArgs)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A fresh controller connects at the program's own command pacing and asks
// for a single capture at once, as a user does right after connecting, then
// for a second one. Reported: the delay from the request to the result and
// from the board sending the frame to the result, for the first capture and
// the second, over several connections, and the first result's display range
// beside the scene's. The first connection of a case may find the frame
// geometry of the case before (the network is set up for the size last
// decoded), so the worst first figure is shown too.
constexpr int kFirstCaptureConnections = 5;

void BM_FirstCapture(benchmark::State& state) {
    const std::int64_t geometry = state.range(0);
    const bool network = state.range(1) != 0;

    QThread boardThread;
    boardThread.setObjectName(QStringLiteral("boards"));
    boardThread.start();
    auto* board = new SimulatedBoard;
    board->setGeometry(boardGeometry(geometry));
    board->moveToThread(&boardThread);
    std::atomic<std::int64_t> sentNs{0};
    QObject::connect(
        board, &SimulatedBoard::thermogramSent, board, [&sentNs](qint64) { sentNs = nowNs(); },
        Qt::DirectConnection);
    bool ok = board->listenTcp();

    std::vector<double> firstMs, secondMs, firstFrameMs, secondFrameMs;
    double firstDisplayMin = 0.0, firstDisplayMax = 0.0, firstSceneMin = 0.0, firstSceneMax = 0.0;
    for (auto _ : state) {
        for (int k = 0; k < kFirstCaptureConnections && ok; ++k) {
            KivRelEvk evk;
            evk.setDnnNetdEnabled(network);
            std::int64_t resultNs = 0;
            ThermogramProcessorResult last;
            int results = 0;
            QObject::connect(&evk, &KivRelEvk::newResultReady, &evk,
                             [&](const ThermogramProcessorResult& r) {
                                 resultNs = nowNs();
                                 last = r;
                                 ++results;
                             });
            auto* socket = new KivRelEvkSocket;
            socket->setPortName(board->tcpAddress());
            socket->mIsUsbHeader = true;
            if (!evk.connectDevice(socket)) {
                delete socket;
                ok = false;
                break;
            }
            for (int capture = 0; capture < 2 && ok; ++capture) {
                const int before = results;
                const std::int64_t askedNs = nowNs();
                evk.getSingle();
                ok = waitUntil([&] { return results > before && evk.state() == CONNECTED_IDLE; },
                               60000);
                const double total = double(resultNs - askedNs) / 1e6;
                const double fromFrame = double(resultNs - sentNs.load()) / 1e6;
                (capture == 0 ? firstMs : secondMs).push_back(total);
                (capture == 0 ? firstFrameMs : secondFrameMs).push_back(fromFrame);
                if (capture == 0 && k == 0) {
                    firstDisplayMin = last.displayMin;
                    firstDisplayMax = last.displayMax;
                    firstSceneMin = last.sceneMin;
                    firstSceneMax = last.sceneMax;
                }
            }
            evk.disconnectDevice();
        }
    }
    QMetaObject::invokeMethod(
        board, [board] { delete board; }, Qt::BlockingQueuedConnection);
    boardThread.quit();
    boardThread.wait();
    QCoreApplication::processEvents();
    if (!ok) {
        state.SkipWithError("could not connect the simulated board or take a capture");
        return;
    }
    state.counters["first ms"] = percentile(firstMs, 0.5);
    state.counters["first max ms"] = *std::max_element(firstMs.begin(), firstMs.end());
    state.counters["second ms"] = percentile(secondMs, 0.5);
    state.counters["first frame ms"] = percentile(firstFrameMs, 0.5);
    state.counters["first frame max"] = *std::max_element(firstFrameMs.begin(), firstFrameMs.end());
    state.counters["second frame ms"] = percentile(secondFrameMs, 0.5);
    state.counters["scene min"] = firstSceneMin;
    state.counters["scene max"] = firstSceneMax;
    state.counters["display min"] = firstDisplayMin;
    state.counters["display max"] = firstDisplayMax;
    state.SetLabel(std::string(geometryName(geometry)) +
                   (network ? " network on" : " network off"));
}

BENCHMARK(BM_FirstCapture)
    ->ArgNames({"geometry", "network"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
