#pragma once

// What the whole-program tests share: their own X server (Xvfb), an X client
// of it that finds windows, takes the screen's picture and closes windows as
// a window manager would, the environment the program runs in, and the trace
// of the program's system calls that shows whom it talked to.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/types.h>

namespace xserver {

/// An Xvfb server of the test's own; it picks a free display itself.
class Xvfb {
public:
    ~Xvfb() { stop(); }

    static bool isInstalled() {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    }

    /// Starts the server with a screen of `screen` ("width x height x depth");
    /// its display name (":N"), or empty with `error` set.
    QByteArray start(QString* error, const QString& screen = QStringLiteral("1280x1024x24")) {
        process.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                      {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
        if (!process.waitForStarted(20000)) {
            *error = process.errorString();
            return {};
        }
        QElapsedTimer wait;
        wait.start();
        while (!process.canReadLine() && wait.elapsed() < 30000)
            process.waitForReadyRead(1000);
        const QByteArray number = process.readLine().trimmed();
        if (number.isEmpty()) {
            *error = QString::fromLocal8Bit(process.readAllStandardError());
            return {};
        }
        return ":" + number;
    }

    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }

private:
    QProcess process;
};

// A client connection to the test's X server: finds windows by title, takes
// the screen's picture and asks a window to close as a window manager would.
class XDisplay {
public:
    explicit XDisplay(const QByteArray& name) {
        connection = xcb_connect(name.constData(), nullptr);
        if (xcb_connection_has_error(connection))
            return;
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
    ~XDisplay() { xcb_disconnect(connection); }
    bool isOpen() const { return screen != nullptr; }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    QByteArray title(xcb_window_t window) {
        auto* reply =
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, window, atom("_NET_WM_NAME"),
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                   nullptr);
        QByteArray text;
        if (reply)
            text = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                              xcb_get_property_value_length(reply));
        std::free(reply);
        return text;
    }

    // The mapped top-level window with this title, or 0.
    xcb_window_t findWindow(const QByteArray& wanted) {
        auto* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
        xcb_window_t found = 0;
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
                auto* attributes = xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, children[i]), nullptr);
                const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(attributes);
                if (viewable && title(children[i]) == wanted)
                    found = children[i];
            }
        }
        std::free(tree);
        return found;
    }

    QRect geometry(xcb_window_t window) {
        auto* reply =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        QRect rect;
        if (reply)
            rect = QRect(reply->x, reply->y, reply->width, reply->height);
        std::free(reply);
        return rect;
    }

    // The whole screen, for a 24-bit TrueColor server.
    QImage screenshot() {
        auto* reply = xcb_get_image_reply(connection,
                                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                        screen->root, 0, 0, screen->width_in_pixels,
                                                        screen->height_in_pixels, ~0u),
                                          nullptr);
        QImage image;
        if (reply && reply->depth == 24 &&
            xcb_get_image_data_length(reply) >=
                int(screen->width_in_pixels) * screen->height_in_pixels * 4)
            image = QImage(xcb_get_image_data(reply), screen->width_in_pixels,
                           screen->height_in_pixels, QImage::Format_RGB32)
                        .copy();
        std::free(reply);
        return image;
    }

    // Resizes a top-level window as a user dragging its corner would.
    void resize(xcb_window_t window, int width, int height) {
        const uint32_t values[] = {uint32_t(width), uint32_t(height)};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(connection);
    }

    void requestClose(xcb_window_t window) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }

private:
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

/// Distinct colours in `rect` of `image`.
inline int colourCount(const QImage& image, const QRect& rect) {
    QSet<QRgb> colours;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
    return colours.size();
}

/// The environment of the program on `display`: a home and XDG directories
/// under `home` (so its settings go to a temporary store), the X platform and
/// one message type per log line.
inline QProcessEnvironment programEnvironment(const QTemporaryDir& home,
                                              const QByteArray& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QLatin1String(name));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QLatin1String(name), dir);
    }
    environment.insert("DISPLAY", QString::fromLatin1(display));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("QT_QPA_PLATFORMTHEME");
    environment.remove("SESSION_MANAGER");
    environment.insert("QT_MESSAGE_PATTERN", "%{type}: %{message}");
    return environment;
}

/// The system-call tracer the whole-program tests run the program under.
inline QString tracer() {
    return QStandardPaths::findExecutable(QStringLiteral("strace"));
}

/// The tracer's arguments that run `program` with `calls` (strace's
/// "trace=" list) of it and of all its threads written to `log`. With
/// `detachable` the tracer runs beside the program, which stays the caller's
/// own child (its exit status is the program's), and can be made to let go
/// of it with detachTracer().
inline QStringList tracedCommand(const QString& log, const QString& calls, const QString& program,
                                 const QStringList& arguments = {}, bool detachable = false) {
    QStringList command{"-f", "-qq", "-e", "trace=" + calls, "-o", log};
    if (detachable)
        command << "-D"
                << "-I1";
    return command << program << arguments;
}

/// Makes the tracer of the running process `pid` let go of it and end, so
/// that LeakSanitizer, which cannot work in a traced process, can run when
/// the program ends. Whether every thread of it was untraced within `ms`.
inline bool detachTracer(qint64 pid, int ms = 30000) {
    const auto tracers = [pid] {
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
    };
    QElapsedTimer wait;
    wait.start();
    for (QSet<qint64> left = tracers(); !left.isEmpty(); left = tracers()) {
        if (wait.elapsed() > ms)
            return false;
        // Only the tracer that this test started traces its program.
        for (const qint64 tracerPid : left)
            ::kill(pid_t(tracerPid), SIGTERM);
        QThread::msleep(100);
    }
    return true;
}

/// Lines of a trace log with a connect, sendto or sendmsg to a peer outside
/// loopback (127.0.0.0/8, ::1); an unspecified address names no peer.
inline QStringList callsOutsideLoopback(const QString& log) {
    static const QRegularExpression inet(QStringLiteral("sin_addr=inet_addr\\(\"([0-9.]+)\"\\)"));
    static const QRegularExpression inet6(
        QStringLiteral("inet_pton\\(AF_INET6, \"([0-9a-f:.]+)\""));
    QStringList bad;
    for (const QString& line : log.split('\n')) {
        if (!line.contains(QLatin1String("connect(")) && !line.contains(QLatin1String("sendto(")) &&
            !line.contains(QLatin1String("sendmsg(")))
            continue;
        const auto v4 = inet.match(line);
        if (v4.hasMatch() && !v4.captured(1).startsWith(QLatin1String("127.")) &&
            v4.captured(1) != QLatin1String("0.0.0.0"))
            bad << line;
        const auto v6 = inet6.match(line);
        if (v6.hasMatch() && v6.captured(1) != QLatin1String("::1") &&
            !v6.captured(1).startsWith(QLatin1String("::ffff:127.")))
            bad << line;
    }
    return bad;
}

/// Lines of a trace log that open a serial port (one that is not there was
/// not opened).
inline QStringList serialPortOpens(const QString& log) {
    static const QRegularExpression serial(QStringLiteral(
        "open(at)?\\(.*\"/dev/(tty(S|USB|ACM|AMA)[0-9]+|serial/[^\"]*|pts/[0-9]+)\""));
    QStringList bad;
    for (const QString& line : log.split('\n'))
        if (line.contains(serial) && !line.contains(QLatin1String("ENOENT")))
            bad << line;
    return bad;
}

} // namespace xserver
