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

const char* const programTitle = "KivRelView_2024.11.26";

// Lines of the trace that reach outside loopback or open a serial port.
QStringList forbiddenCalls(const QString& log) {
    return xserver::serialPortOpens(log) + xserver::callsOutsideLoopback(log);
}

} // namespace

using xserver::colourCount;
using xserver::XDisplay;

class TestProgramUnderXvfb : public QObject {
    Q_OBJECT

    xserver::Xvfb server;
    QByteArray display;
    QTemporaryDir home;

private slots:
    void initTestCase() {
        if (!xserver::Xvfb::isInstalled())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        if (xserver::tracer().isEmpty())
            QSKIP("strace is not installed (scripts/setup installs it)");
        QVERIFY(home.isValid());
        QString error;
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
        program.start(xserver::tracer(),
                      xserver::tracedCommand(trace,
                                             QStringLiteral("connect,sendto,sendmsg,open,openat"),
                                             QStringLiteral(KIV_PROGRAM)));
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
