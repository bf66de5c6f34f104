#pragma once

// What the benchmarks that run simulated boards through the event loop share:
// a clock, the process's memory figures, running and waiting in the event
// loop, percentiles of the delays measured, and the end of a run.

#include "board/kivrelevk.h"
#include "board/kivrelevksocket.h"
#include "simulatedboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace bench {

inline std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// A kilobyte figure of /proc/self/status ("VmHWM", "VmRSS").
inline double statusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1.0;
    const QByteArray wanted = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toDouble();
    }
    return -1.0;
}

inline void runEventLoopFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0.0;
    const std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[k];
}

/// When each thermogram of one board was sent (nowNs), by its sequence
/// number: written in the boards' thread, read in the benchmark's; `mutex`
/// guards `ns`.
class SendTimes {
public:
    /// Room for this many thermograms up front, so that growing the record
    /// never shows in a memory figure.
    void reserve(std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex);
        if (ns.size() < count)
            ns.resize(count, 0);
    }
    void record(qint64 sequence) {
        const std::int64_t t = nowNs();
        std::lock_guard<std::mutex> lock(mutex);
        if (ns.size() <= std::size_t(sequence))
            ns.resize(std::size_t(sequence) + 1024, 0);
        ns[std::size_t(sequence)] = t;
    }
    /// The send time, or 0 when that thermogram was not sent (yet).
    std::int64_t at(std::size_t sequence) {
        std::lock_guard<std::mutex> lock(mutex);
        return sequence < ns.size() ? ns[sequence] : 0;
    }

private:
    std::mutex mutex;
    std::vector<std::int64_t> ns;
};

/// A simulated board of that geometry and rate in `thread`, noting its send
/// times in `sent`; `listening` tells whether it listens on loopback TCP.
inline testsupport::SimulatedBoard* startBoard(QThread& thread, testsupport::Geometry geometry,
                                               double fps, SendTimes& sent, bool& listening) {
    auto* board = new testsupport::SimulatedBoard;
    board->setGeometry(geometry);
    board->setFrameRate(fps);
    board->moveToThread(&thread);
    QObject::connect(
        board, &testsupport::SimulatedBoard::thermogramSent, board,
        [&sent](qint64 sequence) { sent.record(sequence); }, Qt::DirectConnection);
    listening = board->listenTcp();
    return board;
}

/// Connects the controller to the board's loopback TCP link.
inline bool connectToBoard(libkivrelqt5::KivRelEvk& evk, const testsupport::SimulatedBoard& board) {
    auto* socket = new libkivrelqt5::KivRelEvkSocket;
    socket->setPortName(board.tcpAddress());
    socket->mIsUsbHeader = true;
    if (evk.connectDevice(socket))
        return true;
    delete socket;
    return false;
}

/// Starts every run's continuous capture; true once all boards stream.
template <typename Runs> bool startStreaming(Runs& runs, int timeoutMs) {
    for (auto& run : runs)
        run->evk->toggleGettingContinuous();
    return waitUntil(
        [&runs] {
            return std::all_of(runs.begin(), runs.end(),
                               [](const auto& r) { return r->board->isStreaming(); });
        },
        timeoutMs);
}

/// Stops and disconnects every run's controller (`evk`, a unique pointer),
/// deletes its board (`board`, living in `boardThread`), ends that thread and
/// hands the freed frames back, so that the next case starts from a low mark.
template <typename Runs> void endRuns(Runs& runs, QThread& boardThread) {
    for (auto& run : runs) {
        if (run->evk->state() == libkivrelqt5::GETTING_CONTINUOUS)
            run->evk->toggleGettingContinuous();
        run->evk->disconnectDevice();
        run->evk.reset();
        testsupport::SimulatedBoard* board = run->board;
        QMetaObject::invokeMethod(
            board, [board] { delete board; }, Qt::BlockingQueuedConnection);
    }
    boardThread.quit();
    boardThread.wait();
    QCoreApplication::processEvents();
    malloc_trim(0);
}

} // namespace bench
