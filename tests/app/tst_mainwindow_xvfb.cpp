// The whole program in a real X server (Xvfb): it starts, shows its main
// window with content, writes no warning, talks to nothing but loopback,
// opens no serial port, and ends with 0 when its window is closed.
#include "testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef KIV_PROGRAM
#error "KIV_PROGRAM names the program under test"
#endif

namespace {

const char* const programTitle = "KivRelView_2024.11.26";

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

// Distinct colours in `rect` of `image`.
int colourCount(const QImage& image, const QRect& rect) {
    QSet<QRgb> colours;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
    return colours.size();
}

// Lines of the strace log that reach outside loopback or open a serial port.
QStringList forbiddenCalls(const QString& log) {
    static const QRegularExpression inet(QStringLiteral("sin_addr=inet_addr\\(\"([0-9.]+)\"\\)"));
    static const QRegularExpression inet6(
        QStringLiteral("inet_pton\\(AF_INET6, \"([0-9a-f:.]+)\""));
    static const QRegularExpression serial(QStringLiteral(
        "open(at)?\\(.*\"/dev/(tty(S|USB|ACM|AMA)[0-9]+|serial/[^\"]*|pts/[0-9]+)\""));
    QStringList bad;
    for (const QString& line : log.split('\n')) {
        if (line.contains(serial) && !line.contains(QLatin1String("ENOENT"))) {
            bad << line;
            continue;
        }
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

} // namespace

class TestProgramUnderXvfb : public QObject {
    Q_OBJECT

    QProcess server;
    QByteArray display;
    QTemporaryDir home;

private slots:
    void initTestCase() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed (scripts/setup installs it)");
        QVERIFY(home.isValid());
        // Xvfb picks a free display itself and writes its number to stdout.
        server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                            "-noreset"});
        QVERIFY(server.waitForStarted(20000));
        QElapsedTimer wait;
        wait.start();
        while (!server.canReadLine() && wait.elapsed() < 30000)
            server.waitForReadyRead(1000);
        const QByteArray number = server.readLine().trimmed();
        QVERIFY2(!number.isEmpty(), server.readAllStandardError().constData());
        display = ":" + number;
    }

    void cleanupTestCase() {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(10000))
                server.kill();
            server.waitForFinished(5000);
        }
    }

    void startShowAndClose() {
        XDisplay x(display);
        QVERIFY(x.isOpen());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home.filePath(QLatin1String(name));
            QVERIFY(QDir().mkpath(dir));
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            environment.insert(QLatin1String(name), dir);
        }
        environment.insert("DISPLAY", QString::fromLatin1(display));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("QT_QPA_PLATFORMTHEME");
        environment.remove("SESSION_MANAGER");
        environment.insert("QT_MESSAGE_PATTERN", "%{type}: %{message}");
        // LeakSanitizer cannot run under a tracer.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(home.path());
        const QString trace = home.filePath(QStringLiteral("trace.log"));
        program.start(QStringLiteral("strace"),
                      {"-f", "-qq", "-e", "trace=connect,sendto,sendmsg,open,openat", "-o", trace,
                       QStringLiteral(KIV_PROGRAM)});
        QVERIFY(program.waitForStarted(20000));
        const auto output = [&] {
            return QString::fromLocal8Bit(program.readAllStandardError());
        };

        // The window appears, and then its content: the first frames may
        // still be blank while the program paints.
        xcb_window_t window = 0;
        QImage shot;
        QRect rect;
        int colours = 0;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 90000 && program.state() == QProcess::Running) {
            program.waitForFinished(250);
            if (!window)
                window = x.findWindow(programTitle);
            if (!window)
                continue;
            rect = x.geometry(window);
            shot = x.screenshot();
            if (shot.isNull())
                continue;
            rect = rect.intersected(shot.rect());
            colours = colourCount(shot, rect);
            if (colours >= 32)
                break;
        }
        QVERIFY2(program.state() == QProcess::Running, qPrintable(output()));
        QVERIFY2(window, "no window titled KivRelView_2024.11.26");
        QVERIFY(!shot.isNull());
        shot.save(QDir::current().filePath(QStringLiteral("KivRelEvkViewer-xvfb.png")));
        // A window at least as large as its first panel, with text and frames
        // drawn in it, on an otherwise untouched screen.
        QVERIFY2(rect.width() >= 416 && rect.height() >= 661,
                 qPrintable(QStringLiteral("%1 x %2").arg(rect.width()).arg(rect.height())));
        QVERIFY2(colours >= 32, qPrintable(QString::number(colours)));
        const QRect outside(QPoint(qMin(rect.right() + 40, 1270), 10), QSize(8, 8));
        QCOMPARE(colourCount(shot, outside), 1);

        x.requestClose(window);
        QVERIFY2(program.waitForFinished(60000), "the program did not end after its window closed");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString errors = output();
        QCOMPARE(program.exitCode(), 0);

        QStringList warnings;
        for (const QString& line : errors.split('\n')) {
            if (line.startsWith(QLatin1String("warning:")) ||
                line.startsWith(QLatin1String("critical:")) ||
                line.startsWith(QLatin1String("fatal:")) ||
                line.contains(QLatin1String("WARN"), Qt::CaseInsensitive) ||
                line.contains(QLatin1String("ERROR")))
                warnings << line;
        }
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));

        QFile log(trace);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString calls = QString::fromLocal8Bit(log.readAll());
        // The trace saw the program reach its X server, so it saw its calls.
        QVERIFY(calls.contains(QLatin1String(".X11-unix/X")));
        const QStringList bad = forbiddenCalls(calls);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
    }

    // The trace reader itself, on lines as strace writes them.
    void traceCheck_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("forbidden");
        QTest::newRow("X server socket")
            << "7 connect(3, {sa_family=AF_UNIX, sun_path=@\"/tmp/.X11-unix/X5\"}, 20) = 0"
            << false;
        QTest::newRow("loopback v4") << "7 connect(9, {sa_family=AF_INET, sin_port=htons(3333), "
                                        "sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 0"
                                     << false;
        QTest::newRow("LAN v4") << "7 connect(9, {sa_family=AF_INET, sin_port=htons(3333), "
                                   "sin_addr=inet_addr(\"192.168.1.20\")}, 16) = -1 EINPROGRESS"
                                << true;
        QTest::newRow("loopback v6")
            << "7 connect(9, {sa_family=AF_INET6, sin6_port=htons(80), sin6_flowinfo=htonl(0), "
               "inet_pton(AF_INET6, \"::1\", &sin6_addr), sin6_scope_id=0}, 28) = 0"
            << false;
        QTest::newRow("DNS server") << "7 sendto(4, \"x\", 1, 0, {sa_family=AF_INET, "
                                       "sin_port=htons(53), sin_addr=inet_addr(\"8.8.8.8\")}, 16)"
                                    << true;
        QTest::newRow("serial port")
            << "7 openat(AT_FDCWD, \"/dev/ttyUSB0\", O_RDWR|O_NOCTTY|O_NONBLOCK) = 12" << true;
        QTest::newRow("absent serial port")
            << "7 openat(AT_FDCWD, \"/dev/ttyACM0\", O_RDWR) = -1 ENOENT (No such file)" << false;
        QTest::newRow("sysfs listing")
            << "7 openat(AT_FDCWD, \"/sys/devices/virtual/tty/ttyS0/uevent\", O_RDONLY) = 6"
            << false;
    }

    void traceCheck() {
        QFETCH(QString, line);
        QFETCH(bool, forbidden);
        QCOMPARE(forbiddenCalls(line).size(), forbidden ? 1 : 0);
    }
};

KIV_TEST_MAIN(TestProgramUnderXvfb)

#include "tst_mainwindow_xvfb.moc"
