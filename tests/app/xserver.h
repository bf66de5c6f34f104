#pragma once

// What the whole-program tests share: their own X server (Xvfb), an X client
// of it that finds windows, takes the screen's picture and closes windows as
// a window manager would, and the environment the program runs in.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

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

} // namespace xserver
