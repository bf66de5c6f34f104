#pragma once

// The tracer that a whole-program test puts on the program: who it is, and
// making it let go. Shared by the test and the session driver inside the
// program, which has it let go just before the program ends.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QString>
#include <QThread>

#include <csignal>

#include <sys/types.h>

namespace testsupport {

/// The processes that trace a thread of process `pid`.
inline QSet<qint64> tracersOf(qint64 pid) {
    QSet<qint64> found;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("TracerPid:") && line.mid(10).trimmed().toLongLong() != 0)
                found.insert(line.mid(10).trimmed().toLongLong());
    }
    return found;
}

/// Whether process `pid` has ended (a zombie that nobody reaps has too).
inline bool hasEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state follows the command name, which is in parentheses and may
    // hold any character.
    const int end = text.lastIndexOf(')');
    return end < 0 || text.mid(end + 2, 1) == "Z";
}

/// Makes the tracer of the running process `pid` let go of it and end, so
/// that LeakSanitizer, which cannot work in a traced process, can run when
/// the program ends. Whether every thread of it was untraced within `ms`.
inline bool releaseTracer(qint64 pid, int ms = 30000) {
    QElapsedTimer wait;
    wait.start();
    for (QSet<qint64> left = tracersOf(pid); !left.isEmpty(); left = tracersOf(pid)) {
        if (wait.elapsed() > ms)
            return false;
        // Only the tracer that the test started traces its program.
        for (const qint64 tracerPid : left)
            ::kill(pid_t(tracerPid), SIGTERM);
        QThread::msleep(20);
    }
    return true;
}

} // namespace testsupport
