#pragma once

// What the whole-program tests share: a network of their own, their own X
// server (Xvfb), an X client of it that finds windows, takes the screen's
// picture and closes windows as a window manager would, the environment the
// program runs in, and the trace of the program's system calls that shows
// whom it talked to.
//
// A test that includes this header runs, from before its main() on, in a
// network namespace of its own that has nothing but loopback, wherever the
// machine lets it make one: its X server, the program, the tracer and the
// simulated boards in its threads are all inside, and nothing they do can
// leave the machine. Where no namespace can be made, they share the
// machine's network, as before; the trace is the verdict either way.

#include "untrace.h"

#include <QByteArray>
#include <QDebug>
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

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace xserver {

/// Where the test and all it starts meet the network.
enum class Network {
    OwnNamespace, ///< a network namespace of the test's own, with loopback alone
    Machine       ///< the machine's own: no namespace could be made
};

namespace detail {

inline bool writeFile(const char* path, const QByteArray& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

// A new namespace's loopback is down, and the simulated boards listen on it.
inline bool bringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

inline bool onlyLoopback() {
    struct if_nameindex* interfaces = ::if_nameindex();
    if (!interfaces)
        return false;
    int count = 0;
    bool loopback = false;
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i, ++count)
        loopback = loopback || std::strcmp(i->if_name, "lo") == 0;
    ::if_freenameindex(interfaces);
    return loopback && count == 1;
}

// Before main(), while the test has one thread: a user namespace can only be
// made then, and every thread and process started later is inside.
inline Network enterOwnNetwork() {
    const int machine = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    bool inside = ::unshare(CLONE_NEWNET) == 0;
    if (!inside) {
        // Without the right to make one (not root), a user namespace of the
        // test's own, in which it stays its own user and group, gives it.
        const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
        const QByteArray gid = QByteArray::number(qulonglong(::getegid()));
        inside = ::unshare(CLONE_NEWUSER) == 0 && writeFile("/proc/self/setgroups", "deny") &&
                 writeFile("/proc/self/uid_map", uid + ' ' + uid + " 1") &&
                 writeFile("/proc/self/gid_map", gid + ' ' + gid + " 1") &&
                 ::unshare(CLONE_NEWNET) == 0;
    }
    // One without a working loopback is left again, if the machine lets us.
    if (inside && !(bringLoopbackUp() && onlyLoopback()))
        inside = machine < 0 || ::setns(machine, CLONE_NEWNET) != 0;
    if (machine >= 0)
        ::close(machine);
    return inside ? Network::OwnNamespace : Network::Machine;
}

} // namespace detail

/// The network of this test process, chosen as it starts.
inline const Network network = detail::enterOwnNetwork();

/// One line for the test's output on which of the two guards its run had.
inline QString networkReport() {
    return network == Network::OwnNamespace
               ? QStringLiteral("network: a namespace of the test's own with loopback alone; "
                                "nothing can leave the machine, and the system-call trace "
                                "judges what the program tried")
               : QStringLiteral("network: the machine's own (no network namespace could be "
                                "made here); the system-call trace alone shows what the "
                                "program tried");
}

/// An Xvfb server of the test's own; it picks a free display itself.
///
/// It listens on its abstract local socket alone, which belongs to the
/// network namespace: a socket file in /tmp/.X11-unix would be the same file
/// for the servers of every namespace that picked the same display, and each
/// server removes it as it ends. Its clients (xcb) look for the abstract
/// socket first.
class Xvfb {
public:
    ~Xvfb() { stop(); }

    static bool isInstalled() {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    }

    /// Starts the server with a screen of `screen` ("width x height x depth");
    /// its display name (":N"), or empty with `error` set.
    QByteArray start(QString* error, const QString& screen = QStringLiteral("1280x1024x24")) {
        qInfo().noquote() << networkReport();
        process.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                      {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-nolisten",
                       "unix", "-noreset"});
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

/// The calls (strace's "trace=" list) by which a program reaches a peer or
/// lets one reach it: callsOutsideLoopback() judges their lines.
inline const QString peerCalls = QStringLiteral("connect,bind,listen,sendto,sendmsg,sendmmsg");

/// The tracer's arguments that run `program` with `calls` (strace's
/// "trace=" list) of it and of all its threads written to `log`, each file
/// descriptor with what it is (a socket with its own address). With `beside`
/// the tracer runs beside the program, which stays the caller's own child
/// (its exit status is the program's). Only the traced calls stop the
/// program, unless `releasable`: a tracer that can be made to let go of it
/// (testsupport::releaseTracer) stops it at every call, as the filter that
/// spares the others would stay behind it and fail the traced calls, and
/// with them the start of every process and thread.
inline QStringList tracedCommand(const QString& log, const QString& calls, const QString& program,
                                 const QStringList& arguments = {}, bool beside = false,
                                 bool releasable = false) {
    QStringList command{"-f", "-qq", "-yy", "-e", "trace=" + calls, "-o", log};
    if (beside)
        command << "-D"
                << "-I1";
    if (!releasable)
        command << "--seccomp-bpf";
    return command << program << arguments;
}

namespace detail {

inline bool isLoopback(const QString& address) {
    return address.startsWith(QLatin1String("127.")) || address == QLatin1String("::1") ||
           address.startsWith(QLatin1String("::ffff:127."));
}

// The addresses of a traced call's line, as strace writes IPv4 and IPv6 ones.
inline QStringList addressesOf(const QString& line) {
    static const QRegularExpression address(
        QStringLiteral("sin_addr=inet_addr\\(\"([0-9.]+)\"\\)|"
                       "inet_pton\\(AF_INET6, \"([0-9a-fA-F:.]+)\""));
    QStringList found;
    for (auto it = address.globalMatch(line); it.hasNext();) {
        const auto match = it.next();
        found << (match.capturedLength(1) ? match.captured(1) : match.captured(2));
    }
    return found;
}

// Whether the socket that a traced listen() names (strace's -yy text of it,
// "TCP:[127.0.0.1:4000]", or "TCP:[inode]" while it has no address) accepts
// peers from outside loopback. One without an address takes the wildcard.
inline bool listensOutsideLoopback(const QString& line) {
    static const QRegularExpression socket(
        QStringLiteral("listen\\(\\d+<([A-Za-z0-9-]+):\\[(.*?)\\]>"));
    const auto match = socket.match(line);
    if (!match.hasMatch())
        return false;
    const QString kind = match.captured(1);
    if (!kind.startsWith(QLatin1String("TCP")) && !kind.startsWith(QLatin1String("SCTP")) &&
        !kind.startsWith(QLatin1String("UDP")))
        return false;
    const QString local = match.captured(2);
    const int port = local.lastIndexOf(':');
    if (port < 0)
        return true;
    QString host = local.left(port);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    return !isLoopback(host);
}

} // namespace detail

/// Lines of a trace log of peerCalls that reach, or open the program to, a
/// peer outside loopback (127.0.0.0/8, ::1): a connect, sendto, sendmsg or
/// sendmmsg to such an address (the unspecified address names the machine
/// itself), a bind to any other than a loopback address (the program serves
/// no one), and a listen on a socket bound to none of them.
inline QStringList callsOutsideLoopback(const QString& log) {
    static const QRegularExpression call(
        QStringLiteral("\\b(connect|sendto|sendmsg|sendmmsg|bind|listen)(\\(| resumed>)"));
    QStringList bad;
    for (const QString& line : log.split('\n')) {
        const auto match = call.match(line);
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(1);
        bool outside = false;
        if (name == QLatin1String("listen")) {
            outside = detail::listensOutsideLoopback(line);
        } else {
            const bool binds = name == QLatin1String("bind");
            for (const QString& address : detail::addressesOf(line)) {
                const bool unspecified =
                    address == QLatin1String("0.0.0.0") || address == QLatin1String("::");
                if (!detail::isLoopback(address) && (binds || !unspecified))
                    outside = true;
            }
        }
        if (outside)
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
