// The display path: simulated boards at their own rate over loopback TCP into
// controllers, each result into the program's view (ThermogramViewerWidget
// with its ThermogramViewerLabel) and a merged-window tile
// (PanoramicImageLabel), wired as a panel wires them, all shown.
//
// Figures: the delay from the board writing a frame to the view's label
// having painted it (median, 99th percentile), frames painted per second per
// board against the board's rate, the GUI thread's busy share and the
// resident memory after warm-up and at the end. "result fps" is what the
// processor delivered to the GUI thread: with the network on it may be below
// the board's rate, and the picture can only keep that. KIV_DISPLAY_SECONDS sets the
// measured time (default 5 s; 600 for the memory run); KIV_DISPLAY_MEMORY_LOG
// names a CSV file that gets the memory samples (every 5 s) as they are taken;
// KIV_DISPLAY_STALL_MS holds the GUI thread up that long every 20 s.
//
// A paint shows the newest result the view received before it; a frame is
// counted once, at its first paint.

#include "benchrun.h"
#include "board/kivrelevk.h"
#include "board/kivrelevksocket.h"
#include "simulatedboard.h"
#include "viewer/panoramicimagelabel.h"
#include "viewer/thermogramviewerlabel.h"
#include "viewer/thermogramviewerwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace libkivrelqt5;
using testsupport::SimulatedBoard;
using namespace bench;

namespace {

constexpr double kWarmUpSeconds = 2.0;

double residentMiB() {
    return statusKiB("VmRSS") / 1024.0;
}

struct MemorySample {
    double minutes;
    double rssMiB;
    double heapUsedMiB; // handed out by malloc, all arenas
    double heapHeldMiB; // taken from the system by malloc, all arenas
};

MemorySample sampleMemory(double minutes) {
    const struct mallinfo2 m = mallinfo2();
    constexpr double mib = 1024.0 * 1024.0;
    return {minutes, residentMiB(), double(m.uordblks + m.hblkhd) / mib,
            double(m.arena + m.hblkhd) / mib};
}

/// Least-squares slope of one figure over the samples, per minute.
double slopePerMinute(const std::vector<MemorySample>& samples, double MemorySample::*figure) {
    const double n = double(samples.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const MemorySample& s : samples) {
        sx += s.minutes;
        sy += s.*figure;
        sxx += s.minutes * s.minutes;
        sxy += s.minutes * (s.*figure);
    }
    const double d = n * sxx - sx * sx;
    return d > 0 ? (n * sxy - sx * sy) / d : 0.0;
}

double measureSeconds() {
    const double s = qEnvironmentVariable("KIV_DISPLAY_SECONDS").toDouble();
    return s > 0 ? s : 5.0;
}

/// The CPU time of the calling thread (the GUI thread): what it spent
/// working, not waiting.
std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

/// One board, its controller and the widgets that show its pictures. The
/// board lives in the boards' thread; its send times are written there and
/// read here.
struct Screen : QObject {
    SimulatedBoard* board = nullptr;
    std::unique_ptr<KivRelEvk> evk;
    ThermogramViewerWidget* view = nullptr;
    PanoramicImageLabel* tile = nullptr;
    SendTimes sent;
    std::size_t newest = 0; // sequence of the newest result given to the view
    std::size_t lastPainted = 0;
    bool measuring = false;
    std::int64_t painted = 0;
    std::int64_t delivered = 0;
    std::vector<double> latenciesMs;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && measuring && newest != lastPainted) {
            // The paint's start stands for its end: painting one label takes
            // well under a millisecond.
            lastPainted = newest;
            ++painted;
            if (const std::int64_t sentAt = sent.at(newest))
                latenciesMs.push_back(double(nowNs() - sentAt) / 1e6);
        }
        return QObject::eventFilter(watched, event);
    }
};

void BM_Display(benchmark::State& state) {
    const int boardCount = int(state.range(0));
    const bool network = state.range(1) != 0;
    const bool big = state.range(2) != 0;
    const double boardFps = big ? 15.0 : 30.0;

    QThread boardThread;
    boardThread.start();
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    QWidget merged;
    auto* tiles = new QHBoxLayout(&merged);

    std::vector<std::unique_ptr<Screen>> screens;
    bool ok = true;
    for (int b = 0; b < boardCount && ok; ++b) {
        auto screen = std::make_unique<Screen>();
        Screen* raw = screen.get();
        // The benchmark's own records are sized for the whole run up front,
        // so that their growth never shows in the resident memory measured.
        const auto expectedFrames = std::size_t(1.5 * boardFps * (measureSeconds() + 60.0));
        // (Written once, so that the pages are resident before the
        // measurement rather than filled in through it.)
        screen->sent.reserve(expectedFrames);
        screen->latenciesMs.assign(expectedFrames, 0.0);
        screen->latenciesMs.clear();
        screen->board = startBoard(
            boardThread, big ? testsupport::Geometry::G160x120 : testsupport::Geometry::G80x62,
            boardFps, screen->sent, ok);

        screen->evk = std::make_unique<KivRelEvk>(5);
        screen->evk->setDnnNetdEnabled(network);
        screen->view = new ThermogramViewerWidget;
        row->addWidget(screen->view);
        screen->tile = new PanoramicImageLabel;
        tiles->addWidget(screen->tile);
        // Before the view's own connection, so a paint knows its frame.
        QObject::connect(screen->evk.get(), &KivRelEvk::newResultReady, raw,
                         [raw](const ThermogramProcessorResult& r) {
                             if (raw->measuring)
                                 ++raw->delivered;
                             const auto& h = r.thermogram.header;
                             if (h.size() >= 5)
                                 raw->newest = std::size_t(h[3]) + (std::size_t(h[4]) << 16);
                         });
        QObject::connect(screen->evk.get(), &KivRelEvk::_stateUpdated, screen->view,
                         &ThermogramViewerWidget::receiveNewKivRelEvkState);
        QObject::connect(screen->evk.get(), &KivRelEvk::newResultReady, screen->view,
                         &ThermogramViewerWidget::receiveNewResult);
        QObject::connect(screen->evk.get(), &KivRelEvk::_stateUpdated, screen->tile,
                         &PanoramicImageLabel::receiveNewKivRelEvkState);
        QObject::connect(screen->evk.get(), &KivRelEvk::newResultReady, screen->tile,
                         &PanoramicImageLabel::receiveNewResult);
        screen->view->getImageLabel()->installEventFilter(raw);

        ok = ok && connectToBoard(*screen->evk, *screen->board);
        screens.push_back(std::move(screen));
    }
    window.show();
    merged.show();
    if (ok)
        ok = startStreaming(screens, 10000);

    for (auto _ : state) {
        if (!ok)
            break;
        runEventLoopFor(kWarmUpSeconds);
        const double rssWarm = residentMiB();
        std::vector<int> sentBefore;
        for (auto& screen : screens) {
            screen->measuring = true;
            sentBefore.push_back(screen->board->thermogramsSent());
        }
        const std::int64_t cpuBefore = threadCpuNs();
        QElapsedTimer clock;
        clock.start();
        // Resident memory sampled through the run: its growth over the
        // second half shows a leak apart from warm-up. The heap in use
        // beside it tells a leak (both grow) from the allocator holding
        // freed memory (only resident memory grows).
        std::vector<MemorySample> rss;
        QFile log(qEnvironmentVariable("KIV_DISPLAY_MEMORY_LOG"));
        if (!log.fileName().isEmpty() && log.open(QIODevice::WriteOnly | QIODevice::Truncate))
            log.write("minutes,rss MiB,heap used MiB,heap held MiB\n");
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            rss.push_back(sampleMemory(double(clock.elapsed()) / 60000.0));
            if (log.isOpen()) {
                const MemorySample& m = rss.back();
                log.write(QByteArray::number(m.minutes, 'f', 3) + ',' +
                          QByteArray::number(m.rssMiB, 'f', 2) + ',' +
                          QByteArray::number(m.heapUsedMiB, 'f', 2) + ',' +
                          QByteArray::number(m.heapHeldMiB, 'f', 2) + '\n');
                log.flush();
            }
        });
        sampler.start(5000);
        // A held-up GUI thread, as while a modal dialog or another board's
        // disconnect waits: what the workers make meanwhile must not pile up.
        QTimer staller;
        const int stallMs = qEnvironmentVariableIntValue("KIV_DISPLAY_STALL_MS");
        QObject::connect(&staller, &QTimer::timeout, [stallMs] { QThread::msleep(stallMs); });
        if (stallMs > 0)
            staller.start(20000);
        runEventLoopFor(measureSeconds());
        staller.stop();
        sampler.stop();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double busyShare = double(threadCpuNs() - cpuBefore) / double(clock.nsecsElapsed());
        std::vector<double> all;
        double paintedMin = 1e12, paintedSum = 0.0, sentSum = 0.0, deliveredSum = 0.0;
        for (std::size_t i = 0; i < screens.size(); ++i) {
            Screen& s = *screens[i];
            s.measuring = false;
            const double fps = double(s.painted) / seconds;
            paintedMin = std::min(paintedMin, fps);
            paintedSum += fps;
            deliveredSum += double(s.delivered) / seconds;
            sentSum += double(s.board->thermogramsSent() - sentBefore[i]) / seconds;
            all.insert(all.end(), s.latenciesMs.begin(), s.latenciesMs.end());
        }
        state.counters["board fps"] = sentSum / boardCount;
        state.counters["result fps"] = deliveredSum / boardCount;
        state.counters["painted fps"] = paintedSum / boardCount;
        state.counters["painted min"] = paintedMin;
        state.counters["lag med ms"] = percentile(all, 0.5);
        state.counters["lag p99 ms"] = percentile(all, 0.99);
        state.counters["gui busy"] = busyShare;
        state.counters["rss warm MiB"] = rssWarm;
        state.counters["rss end MiB"] = residentMiB();
        if (rss.size() >= 4) {
            const auto& half = rss[rss.size() / 2];
            state.counters["rss MiB/min late"] =
                (rss.back().rssMiB - half.rssMiB) / (rss.back().minutes - half.minutes);
            const std::vector<MemorySample> late(rss.begin() + long(rss.size() / 2), rss.end());
            state.counters["rss slope late"] = slopePerMinute(late, &MemorySample::rssMiB);
            state.counters["heap slope late"] = slopePerMinute(late, &MemorySample::heapUsedMiB);
        }
        for (const double minute : {5.0, 10.0}) {
            const auto at = std::find_if(rss.begin(), rss.end(), [minute](const MemorySample& m) {
                return m.minutes >= minute - 0.01;
            });
            if (at != rss.end())
                state.counters["rss " + std::to_string(int(minute)) + " min MiB"] = at->rssMiB;
        }
        state.counters["heap used end MiB"] = sampleMemory(0).heapUsedMiB;
        state.counters["seconds"] = seconds;
    }

    endRuns(screens, boardThread);
    if (!ok)
        state.SkipWithError("could not connect the simulated boards");
    state.SetLabel(std::string(big ? "160x120 at 15 fps" : "80x62 at 30 fps") +
                   (network ? " network on" : " network off"));
}

// boards, network, 160 x 120
BENCHMARK(BM_Display)
    ->ArgNames({"boards", "network", "big"})
    ->ArgsProduct({{1, 4}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
