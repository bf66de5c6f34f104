#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testsupport {

/// Collects every Qt log line emitted while it lives, from any thread, and
/// still hands each line on to the handler that was installed before it.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    /// True when some line contains `text`.
    bool contains(const QString& text) const;
    /// Number of lines that contain `text`.
    int count(const QString& text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    mutable QMutex mutex; // guards captured and previous
    QStringList captured;
    QtMessageHandler previous = nullptr;
};

} // namespace testsupport
