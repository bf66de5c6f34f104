/*
 * Holds up to kMaxResultsWaiting processor results for the GUI thread: add queues one and evicts
 * the oldest when full, logging drops at most once a second, and takeAll hands over all of them
 * oldest first.
 */
#include "resultbacklog.h"

#include <QDebug>
#include <QMutexLocker>

#include <utility>

namespace libkivrelqt5 {

bool ResultBacklog::add(ThermogramProcessorResult result) {
    QMutexLocker lock(&mutex);
    const bool wasEmpty = results.empty();
    results.push_back(std::move(result));
    // With three waiting, a fourth push makes the size 4, so the front one is evicted.
    if (int(results.size()) <= kMaxResultsWaiting)
        return wasEmpty;
    // Released outside the lock: the picture's buffer need not be freed
    // while the GUI thread waits to take the others.
    ThermogramProcessorResult stale = std::move(results.front());
    results.pop_front();
    const quint64 total = ++drops;
    ++dropsSinceLog;
    // An unstarted clock means the first drop is logged at once.
    const bool logNow = !dropLogClock.isValid() || dropLogClock.elapsed() >= 1000;
    const quint64 sinceLog = dropsSinceLog;
    if (logNow) {
        dropsSinceLog = 0;
        dropLogClock.start();
    }
    lock.unlock();
    if (logNow)
        qDebug() << "[ResultBacklog::add] Display falls behind the board: dropped" << sinceLog
                 << "stale results," << total << "in all";
    // After an eviction the backlog held results before, so this is false and no second wake-up is
    // posted.
    return wasEmpty;
}

std::vector<ThermogramProcessorResult> ResultBacklog::takeAll() {
    std::vector<ThermogramProcessorResult> taken;
    QMutexLocker lock(&mutex);
    taken.reserve(results.size());
    for (ThermogramProcessorResult& r : results)
        taken.push_back(std::move(r));
    // Clearing the moved-from entries lets the next add see an empty backlog and ask for a
    // wake-up.
    results.clear();
    return taken;
}

} // namespace libkivrelqt5
