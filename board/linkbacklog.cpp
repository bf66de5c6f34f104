#include "linkbacklog.h"

#include <QMutexLocker>

#include <chrono>

namespace libkivrelqt5 {

qint64 LinkBacklog::steadyMsecs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool LinkBacklog::append(const QByteArray& chunk) {
    if (chunk.isEmpty())
        return false;
    lastArrival.store(steadyMsecs());
    QMutexLocker lock(&mutex);
    // Counted under the lock, so the parser, which counts what it takes,
    // always agrees with it about where each byte lies.
    appended.fetch_add(quint64(chunk.size()));
    const bool wasEmpty = bytes.isEmpty();
    // The first chunk is shared, not copied: most backlogs hold one chunk.
    if (wasEmpty)
        bytes = chunk;
    else
        bytes.append(chunk);
    return wasEmpty;
}

QByteArray LinkBacklog::takeAll() {
    QMutexLocker lock(&mutex);
    QByteArray taken;
    taken.swap(bytes);
    return taken;
}

int LinkBacklog::size() const {
    QMutexLocker lock(&mutex);
    return bytes.size();
}

} // namespace libkivrelqt5
