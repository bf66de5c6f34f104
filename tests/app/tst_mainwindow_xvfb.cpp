// The whole program in a real X server (Xvfb): it starts, shows its main
// window with content, writes no warning, talks to nothing but loopback,
// opens no serial port, and ends with 0 when its window is closed.
#include "testmain.h"
#include "xserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#ifndef KIV_PROGRAM
#error "KIV_PROGRAM names the program under test"
#endif

namespace {

// findWindow looks the window up by this exact title, and the failure message repeats it.
const char* const programTitle = "KivRelView_2024.11.26";

// Lines of the trace that reach outside loopback or open a serial port.
QStringList forbiddenCalls(const QString& log) {
    // Both lists are joined, so traceCheck can expect exactly one entry for a forbidden line and
    // none otherwise.
    return xserver::serialPortOpens(log) + xserver::callsOutsideLoopback(log);
}

} // namespace

using xserver::colourCount;
using xserver::XDisplay;

// One Xvfb serves the whole class; each test uses its display and a temporary home directory.
class TestProgramUnderXvfb : public QObject {
    Q_OBJECT

    xserver::Xvfb server;
    // This holds the display name from start; an empty value means the server did not start.
    QByteArray display;
    // The temporary directory is the program's home and working directory and holds the trace
    // file; it is removed when the test object goes.
    QTemporaryDir home;

private slots:
    void initTestCase() {
        // Missing tools skip the tests rather than fail them.
        if (!xserver::Xvfb::isInstalled())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        if (xserver::tracer().isEmpty())
            QSKIP("strace is not installed (scripts/setup installs it)");
        QVERIFY(home.isValid());
        QString error;
        // start fills `error` when it fails.
        display = server.start(&error);
        QVERIFY2(!display.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { server.stop(); }

    void startShowAndClose() {
        XDisplay x(display);
        QVERIFY(x.isOpen());

        QProcessEnvironment environment = xserver::programEnvironment(home, display);
        // LeakSanitizer cannot run under a tracer.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(home.path());
        const QString trace = home.filePath(QStringLiteral("trace.log"));
        // The program runs under the tracer, which records peer-address calls plus open and openat
        // into the trace file; the opens are what let serial-port access show up.
        program.start(xserver::tracer(),
                      xserver::tracedCommand(trace,
                                             xserver::peerCalls + QStringLiteral(",open,openat"),
                                             QStringLiteral(KIV_PROGRAM)));
        QVERIFY(program.waitForStarted(20000));
        // readAllStandardError drains the buffer, so each call returns only what arrived since the
        // previous call.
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
        // This polls for up to 90 seconds while the program runs. Each pass waits 250 ms, or less
        // if the program exits, then finds the window, reads its geometry, takes a screenshot and
        // counts colours.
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
            // The window may reach past the screen, so its rectangle is clipped to the screenshot
            // before colours are counted inside it.
            rect = rect.intersected(shot.rect());
            colours = colourCount(shot, rect);
            // 32 or more distinct colours count as painted content; blank early frames have fewer.
            if (colours >= 32)
                break;
        }
        // On failure the message carries the program's standard error so far.
        QVERIFY2(program.state() == QProcess::Running, qPrintable(output()));
        QVERIFY2(window, "no window titled KivRelView_2024.11.26");
        QVERIFY(!shot.isNull());
        // The screenshot is saved in the current directory before the size and colour checks, so
        // it is kept even when they fail.
        shot.save(QDir::current().filePath(QStringLiteral("KivRelEvkViewer-xvfb.png")));
        // A window at least as large as its first panel, with text and frames
        // drawn in it, on an otherwise untouched screen.
        QVERIFY2(rect.width() >= 416 && rect.height() >= 661,
                 qPrintable(QStringLiteral("%1 x %2").arg(rect.width()).arg(rect.height())));
        QVERIFY2(colours >= 32, qPrintable(QString::number(colours)));
        // An 8x8 patch 40 pixels right of the window, with x capped at 1270, must show a single
        // colour, meaning the background there was left untouched.
        const QRect outside(QPoint(qMin(rect.right() + 40, 1270), 10), QSize(8, 8));
        QCOMPARE(colourCount(shot, outside), 1);

        // The window is asked to close, and the program must then end on its own.
        x.requestClose(window);
        QVERIFY2(program.waitForFinished(60000), "the program did not end after its window closed");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString errors = output();
        QCOMPARE(program.exitCode(), 0);

        QStringList warnings;
        // A line is flagged if it starts with a Qt message prefix, contains WARN in any case, or
        // contains ERROR in capitals only.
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
        // Every forbidden line must yield exactly one finding, and every allowed line none.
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
        // As the tracer writes them with each descriptor's socket.
        QTest::newRow("LAN v4, -yy")
            << "7 connect(3<TCP:[100129]>, {sa_family=AF_INET, sin_port=htons(9), "
               "sin_addr=inet_addr(\"10.0.0.1\")}, 16) = -1 ENETUNREACH (Network is unreachable)"
            << true;
        QTest::newRow("LAN v6")
            << "7 connect(8<TCPv6:[100147]>, {sa_family=AF_INET6, "
               "sin6_port=htons(9), sin6_flowinfo=htonl(0), inet_pton(AF_INET6, "
               "\"fd00::1\", &sin6_addr), sin6_scope_id=0}, 28) = -1 ENETUNREACH"
            << true;
        QTest::newRow("v4-mapped LAN")
            << "7 connect(8<TCPv6:[1]>, {sa_family=AF_INET6, sin6_port=htons(9), "
               "sin6_flowinfo=htonl(0), inet_pton(AF_INET6, \"::ffff:10.0.0.1\", &sin6_addr), "
               "sin6_scope_id=0}, 28) = -1 ENETUNREACH"
            << true;
        QTest::newRow("sendmsg to LAN")
            << "7 sendmsg(4<UDP:[0.0.0.0:43987]>, {msg_name={sa_family=AF_INET, "
               "sin_port=htons(53), sin_addr=inet_addr(\"10.0.0.3\")}, msg_namelen=16, "
               "msg_iov=[{iov_base=\"x\", iov_len=1}], msg_iovlen=1, msg_controllen=0, "
               "msg_flags=0}, 0) = -1 ENETUNREACH (Network is unreachable)"
            << true;
        // The second of two messages leaves loopback.
        QTest::newRow("sendmmsg, second to LAN")
            << "7 sendmmsg(3<UDP:[142254]>, [{msg_hdr={msg_name={sa_family=AF_INET, "
               "sin_port=htons(53), sin_addr=inet_addr(\"127.0.0.1\")}, msg_namelen=16}, "
               "msg_len=1}, {msg_hdr={msg_name={sa_family=AF_INET, sin_port=htons(53), "
               "sin_addr=inet_addr(\"10.0.0.4\")}, msg_namelen=16}}], 2, 0) = 1"
            << true;
        QTest::newRow("sendmmsg resumed, to LAN")
            << "7 <... sendmmsg resumed>[{msg_hdr={msg_name={sa_family=AF_INET, "
               "sin_port=htons(53), sin_addr=inet_addr(\"10.0.0.4\")}, msg_namelen=16}}], 1, 0) = 1"
            << true;
        QTest::newRow("netlink") << "7 sendto(3<NETLINK:[ROUTE:31635]>, [{nlmsg_len=36, "
                                    "nlmsg_type=RTM_GETROUTE}], 156, 0, NULL, 0) = 156"
                                 << false;
        QTest::newRow("bind wildcard")
            << "7 bind(5<TCP:[100136]>, {sa_family=AF_INET, sin_port=htons(0), "
               "sin_addr=inet_addr(\"0.0.0.0\")}, 16) = 0"
            << true;
        QTest::newRow("bind wildcard v6")
            << "7 bind(9<TCPv6:[100150]>, {sa_family=AF_INET6, sin6_port=htons(0), "
               "sin6_flowinfo=htonl(0), inet_pton(AF_INET6, \"::\", &sin6_addr), "
               "sin6_scope_id=0}, 28) = 0"
            << true;
        QTest::newRow("bind loopback") << "7 bind(7<TCP:[100143]>, {sa_family=AF_INET, "
                                          "sin_port=htons(0), sin_addr=inet_addr(\"127.0.0.1\")}, "
                                          "16) = 0"
                                       << false;
        QTest::newRow("bind netlink")
            << "7 bind(3<NETLINK:[100123]>, {sa_family=AF_NETLINK, nl_pid=0, "
               "nl_groups=00000000}, 12) = 0"
            << false;
        QTest::newRow("listen wildcard") << "7 listen(5<TCP:[0.0.0.0:43897]>, 5) = 0" << true;
        // A listen on a socket never bound is bound by Linux to the wildcard address, so it counts
        // as leaving loopback.
        QTest::newRow("listen unbound") << "7 listen(6<TCP:[100140]>, 5) = 0" << true;
        QTest::newRow("listen wildcard v6") << "7 listen(9<TCPv6:[[::]:49799]>, 1) = 0" << true;
        QTest::newRow("listen loopback") << "7 listen(7<TCP:[127.0.0.1:49063]>, 5) = 0" << false;
        QTest::newRow("listen loopback v6") << "7 listen(7<TCPv6:[[::1]:49063]>, 5) = 0" << false;
        QTest::newRow("listen local socket") << "7 listen(4<UNIX-STREAM:[9]>, 50) = 0" << false;
        QTest::newRow("serial port")
            << "7 openat(AT_FDCWD, \"/dev/ttyUSB0\", O_RDWR|O_NOCTTY|O_NONBLOCK) = 12" << true;
        // A failed open of a missing device opened nothing, so it is allowed.
        QTest::newRow("absent serial port")
            << "7 openat(AT_FDCWD, \"/dev/ttyACM0\", O_RDWR) = -1 ENOENT (No such file)" << false;
        // Reading a tty's sysfs entry does not open the port itself.
        QTest::newRow("sysfs listing")
            << "7 openat(AT_FDCWD, \"/sys/devices/virtual/tty/ttyS0/uevent\", O_RDONLY) = 6"
            << false;
    }

    void traceCheck() {
        QFETCH(QString, line);
        QFETCH(bool, forbidden);
        // This checks the count rather than just emptiness, so a line found by both checks or
        // twice by one would fail.
        QCOMPARE(forbiddenCalls(line).size(), forbidden ? 1 : 0);
    }
};

KIV_TEST_MAIN(TestProgramUnderXvfb)

#include "tst_mainwindow_xvfb.moc"
