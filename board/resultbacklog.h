#pragma once

#include "processing/thermogramprocessorresult.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <vector>

namespace libkivrelqt5 {

/// The results one board's processor has made and the GUI thread has not
/// taken yet, and the count of those dropped unshown.
///
/// Why not one queued signal per result: while the GUI thread is held up (a
/// modal dialog, another board's disconnect waiting for its threads) every
/// result would wait in its event queue, each with its picture, and all of
/// them would be shown one after another once it is free, the newest last.
/// Here at most kMaxResultsWaiting results wait; an older one is dropped when
/// a newer one comes and the backlog is full. Only one wake-up is ever on its
/// way to the GUI thread: the processor's thread posts one when it adds to an
/// empty backlog, and the GUI thread takes everything at once.
///
/// Thread: shared by the processor's thread (add) and the GUI thread (take);
/// `mutex` guards `results`, `dropLogClock` and `dropsSinceLog`; the drop
/// count is atomic. Shared, so that the drop count outlives the connection.
class ResultBacklog {
public:
    /// As many as the parser and the processor keep of a burst: a board that
    /// sends a few frames at once after a late tick loses none of them while
    /// the GUI thread keeps up.
    static constexpr int kMaxResultsWaiting = 3;

    /// Adds a result, dropping the oldest waiting one when the backlog is
    /// full; true when the backlog was empty before, that is when the GUI
    /// thread must be woken to take it.
    bool add(ThermogramProcessorResult result);
    /// Everything waiting, oldest first; empties the backlog.
    std::vector<ThermogramProcessorResult> takeAll();
    /// Results dropped because newer ones were waiting.
    quint64 dropped() const { return drops.load(); }

private:
    QMutex mutex;
    std::deque<ThermogramProcessorResult> results; // guarded by mutex
    // Drops are logged at most once a second; guarded by mutex.
    QElapsedTimer dropLogClock;
    quint64 dropsSinceLog = 0;
    std::atomic<quint64> drops{0};
};

} // namespace libkivrelqt5
