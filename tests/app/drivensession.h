#pragma once

#include "xserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#ifndef KIV_PROGRAM
#error "KIV_PROGRAM names the program under test"
#endif
#ifndef KIV_DRIVER_PLUGIN_DIR
#error "KIV_DRIVER_PLUGIN_DIR names the directory above generic/ of the session driver"
#endif

/// The built program in an X server, driven by its session-driver plugin over a local socket.
///
/// A test class derives from it beside QObject. The program runs unchanged:
/// Qt loads the plugin into it (QT_QPA_GENERIC_PLUGINS), which acts on
/// widgets found by their object names and answers each command on a line.
/// Where strace is installed, the program runs under it from its start to
/// its end (under LeakSanitizer, to the end of its application object), with
/// peerCalls traced: trace() and networkFaults() tell whom it reached.
class DrivenSession {
protected:
    static constexpr const char* programTitle = "KivRelView_2024.11.26";
    // Generous for what takes milliseconds: the machine may be loaded.
    static constexpr int patience = 30000;

    QTemporaryDir home;
    QProcess program;
    QString lastReply;

    /// Starts the program with `arguments` on `display` from
    /// `workingDirectory`, with its settings, its standard error (errors())
    /// and its trace in the temporary home; true once the driver has
    /// connected and the main window is there.
    bool startProgram(const QByteArray& display, const QString& workingDirectory, QString* error,
                      const QStringList& arguments = {}) {
        if (!driverServer.listen(home.filePath(QStringLiteral("driver")))) {
            *error = driverServer.errorString();
            return false;
        }
        QProcessEnvironment environment = xserver::programEnvironment(home, display);
        environment.insert("QT_PLUGIN_PATH", QStringLiteral(KIV_DRIVER_PLUGIN_DIR));
        environment.insert("QT_QPA_GENERIC_PLUGINS", "kivsessiondriver");
        environment.insert("KIV_SESSION_DRIVER", driverServer.fullServerName());
        // The program paints with the raster engine alone, yet Qt's X platform
        // loads its GLX integration and with it Mesa's software driver, which
        // leaves a buffer behind and is unloaded before LeakSanitizer reports:
        // the report names no library that a suppression could match.
        environment.insert("QT_XCB_GL_INTEGRATION", "none");
        // Under LeakSanitizer, the D-Bus library that Qt's X platform loads
        // keeps a buffer to the end: the program's own leaks still count.
        QByteArray suppressions = "leak:libdbus-1.so\n";
        const QString lsan = environment.value(QStringLiteral("LSAN_OPTIONS"));
        const int at = lsan.indexOf(QLatin1String("suppressions="));
        if (at >= 0) {
            QFile given(lsan.mid(at + 13).section(':', 0, 0));
            if (given.open(QIODevice::ReadOnly))
                suppressions += given.readAll();
        }
        const QString suppressionFile = home.filePath(QStringLiteral("lsan.supp"));
        {
            QFile file(suppressionFile);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(suppressions) != suppressions.size()) {
                *error = QStringLiteral("cannot write ") + suppressionFile;
                return false;
            }
        }
        environment.insert("LSAN_OPTIONS", "print_suppressions=0:suppressions=" + suppressionFile);
        QString command = QStringLiteral(KIV_PROGRAM);
        QStringList commandArguments = arguments;
        if (!xserver::tracer().isEmpty()) {
            // LeakSanitizer cannot work in a traced program: the driver has
            // the tracer let go as the program ends, after all but its last
            // tidying up.
            if (leakChecked)
                environment.insert("KIV_RELEASE_TRACER", "1");
            tracePath = home.filePath(QStringLiteral("trace.log"));
            commandArguments = xserver::tracedCommand(tracePath, xserver::peerCalls, command,
                                                      arguments, true, leakChecked);
            command = xserver::tracer();
        }
        program.setProcessEnvironment(environment);
        // A file, so that a full pipe never holds the program up while the
        // test waits.
        program.setStandardErrorFile(stderrPath());
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setWorkingDirectory(workingDirectory);
        program.start(command, commandArguments);
        if (!program.waitForStarted(patience)) {
            *error = program.errorString();
            return false;
        }
        if (!driverServer.waitForNewConnection(60000) ||
            !(driver = driverServer.nextPendingConnection())) {
            *error = QStringLiteral("the driver did not connect: ") + errors().right(2000);
            return false;
        }
        if (!waitFor(QStringLiteral("count MainWindow"), QStringLiteral("1"), 60000)) {
            *error = QStringLiteral("no main window: ") + lastReply;
            return false;
        }
        if (traced()) {
            const QSet<qint64> tracers = testsupport::tracersOf(program.processId());
            if (tracers.isEmpty()) {
                *error = QStringLiteral("the program is not traced");
                return false;
            }
            tracerPid = *tracers.begin();
        }
        return true;
    }

    /// Whether the program runs under the tracer.
    bool traced() const { return !tracePath.isEmpty(); }

    /// The program's trace, read once the program and its tracer have ended
    /// (a tracer ending writes what it has left).
    QString trace() const {
        if (!traced())
            return QString();
        QElapsedTimer wait;
        wait.start();
        while (tracerPid && !testsupport::hasEnded(tracerPid) && wait.elapsed() < patience)
            QThread::msleep(50);
        QFile file(tracePath);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    /// What the trace of the program, once it has ended, holds against it:
    /// its calls that reach outside loopback, or that it saw the program
    /// reach nothing, not even its X server. Empty when it is not traced.
    QStringList networkFaults() const {
        if (!traced())
            return {};
        const QString calls = trace();
        if (!calls.contains(QLatin1String(".X11-unix/X")))
            return {QStringLiteral("the trace never saw the program reach its X server")};
        return xserver::callsOutsideLoopback(calls);
    }

    /// Ends the program if it still runs: closed from its main window as a
    /// window manager asks, when `x` is given, and killed if it does not end.
    void endProgram(xserver::XDisplay* x) {
        if (program.state() == QProcess::NotRunning)
            return;
        if (x) {
            if (const xcb_window_t window = x->findWindow(programTitle))
                x->requestClose(window);
            if (program.waitForFinished(10000))
                return;
        }
        program.kill();
        program.waitForFinished(10000);
    }

    /// What the program wrote to its standard error until now.
    QString errors() const {
        QFile file(stderrPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    /// Sends one command to the program's driver; its reply without "ok ".
    bool ask(const QString& command, QString* reply = nullptr) {
        if (!driver) {
            lastReply = QStringLiteral("the driver is not connected");
            return false;
        }
        driver->write(command.toUtf8() + '\n');
        QElapsedTimer wait;
        wait.start();
        while (!driver->canReadLine() && wait.elapsed() < patience &&
               driver->state() == QLocalSocket::ConnectedState)
            driver->waitForReadyRead(200);
        lastReply = QString::fromUtf8(driver->readLine()).trimmed();
        if (reply)
            *reply = lastReply.mid(3);
        return lastReply.startsWith(QLatin1String("ok"));
    }

    QString value(const QString& command) {
        QString reply;
        return ask(command, &reply) ? reply : QString();
    }

    /// Polls `command` until its reply is `wanted`.
    bool waitFor(const QString& command, const QString& wanted, int ms = patience) {
        QElapsedTimer wait;
        wait.start();
        do {
            if (value(command) == wanted)
                return true;
            QThread::msleep(100);
        } while (wait.elapsed() < ms && program.state() == QProcess::Running);
        return false;
    }

    QRect geometryOf(const QString& target) {
        const QStringList parts = value(QStringLiteral("geometry ") + target).split(' ');
        if (parts.size() != 4)
            return QRect();
        return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    }

private:
    QString stderrPath() const { return home.filePath(QStringLiteral("stderr.log")); }

    QString tracePath;
    qint64 tracerPid = 0;
    // Whether LeakSanitizer checks the program as it ends: it is built as
    // this test is.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool leakChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    static constexpr bool leakChecked = true;
#else
    static constexpr bool leakChecked = false;
#endif
#else
    static constexpr bool leakChecked = false;
#endif

    QLocalServer driverServer;
    QLocalSocket* driver = nullptr;
};
