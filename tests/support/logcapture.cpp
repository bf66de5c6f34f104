#include "logcapture.h"

#include <atomic>

namespace testsupport {

namespace {
std::atomic<LogCapture*> active{nullptr};
}

LogCapture::LogCapture() {
    // A worker may log the moment the handler is in place: it waits on the
    // mutex until `previous` is stored.
    QMutexLocker lock(&mutex);
    active.store(this);
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous);
    active.store(nullptr);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    LogCapture* self = active.load();
    if (!self)
        return;
    QtMessageHandler next = nullptr;
    {
        QMutexLocker lock(&self->mutex);
        self->captured.append(message);
        next = self->previous;
    }
    // Debug lines are only collected; warnings and worse still reach the test
    // log, where the runner looks for the ones that mean a fault.
    if (next && type != QtDebugMsg && type != QtInfoMsg)
        next(type, context, message);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&mutex);
    return captured;
}

bool LogCapture::contains(const QString& text) const {
    return count(text) > 0;
}

int LogCapture::count(const QString& text) const {
    QMutexLocker lock(&mutex);
    int n = 0;
    for (const QString& line : captured)
        n += line.contains(text) ? 1 : 0;
    return n;
}

void LogCapture::clear() {
    QMutexLocker lock(&mutex);
    captured.clear();
}

} // namespace testsupport
