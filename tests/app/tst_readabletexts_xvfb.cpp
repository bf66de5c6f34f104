// The built program in a real X server (Xvfb) shows every text and value
// whole: at its start size and at 1600 x 1000, before and while a simulated
// board streams into its panel, in every temperature unit, and in the tool
// windows. The session driver measures inside the unchanged program (see
// tests/app/sessiondriver) exactly as the in-process test does.
#include "testmain.h"
#include "xserver.h"

#include "simulatedboard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#ifndef KIV_PROGRAM
#error "KIV_PROGRAM names the program under test"
#endif
#ifndef KIV_DRIVER_PLUGIN_DIR
#error "KIV_DRIVER_PLUGIN_DIR names the directory above generic/ of the session driver"
#endif

using testsupport::SimulatedBoard;

namespace {

const char* const programTitle = "KivRelView_2024.11.26";
const QString panel = QStringLiteral("MainWindow/KivRelEvkViewerWidget/");

// Generous for what takes milliseconds: the machine may be loaded.
constexpr int patience = 30000;

} // namespace

class TestReadableTextsUnderXvfb : public QObject {
    Q_OBJECT

    xserver::Xvfb server;
    QByteArray display;
    QTemporaryDir home;
    QLocalServer driverServer;
    QLocalSocket* driver = nullptr;
    QProcess program;
    QThread boardThread;
    SimulatedBoard* board = nullptr;
    std::unique_ptr<xserver::XDisplay> x;
    QString lastReply;

    // Sends one command to the program's driver; its reply without "ok ".
    bool ask(const QString& command, QString* reply = nullptr) {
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

    QSize sizeOf(const QString& target) {
        const QStringList parts = value(QStringLiteral("geometry ") + target).split(' ');
        return parts.size() == 4 ? QSize(parts[2].toInt(), parts[3].toInt()) : QSize();
    }

    // The texts of `window` that are cut, once its layout has settled; and
    // the screen's picture of it, kept beside the test as `shot`.
    QStringList cutTexts(const QString& window, const QString& shot) {
        ask(QStringLiteral("raise ") + window);
        QThread::msleep(800);
        const QString reply = value(QStringLiteral("cuttexts ") + window);
        const QImage screen = x->screenshot();
        const QStringList g = value(QStringLiteral("geometry ") + window).split(' ');
        if (!screen.isNull() && g.size() == 4)
            screen.copy(QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()))
                .save(QDir::current().filePath(QStringLiteral("readabletexts-%1.png").arg(shot)));
        return reply.isEmpty() ? QStringList() : reply.split('\t');
    }

private slots:
    void initTestCase() {
        if (!xserver::Xvfb::isInstalled())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        QVERIFY(home.isValid());
        QString error;
        display = server.start(&error, QStringLiteral("1700x1100x24"));
        QVERIFY2(!display.isEmpty(), qPrintable(error));
        x = std::make_unique<xserver::XDisplay>(display);
        QVERIFY(x->isOpen());

        board = new SimulatedBoard;
        board->moveToThread(&boardThread);
        boardThread.start();
        QVERIFY(board->listenTcp());
        QVERIFY(driverServer.listen(home.filePath(QStringLiteral("driver"))));

        QProcessEnvironment environment = xserver::programEnvironment(home, display);
        environment.insert("QT_PLUGIN_PATH", QStringLiteral(KIV_DRIVER_PLUGIN_DIR));
        environment.insert("QT_QPA_GENERIC_PLUGINS", "kivsessiondriver");
        environment.insert("KIV_SESSION_DRIVER", driverServer.fullServerName());
        // As in the user-session test: no GLX integration, whose software
        // driver leaves a buffer LeakSanitizer cannot attribute; and the D-Bus
        // library's buffer kept to the end suppressed beside the project's own.
        environment.insert("QT_XCB_GL_INTEGRATION", "none");
        QByteArray suppressed = "leak:libdbus-1.so\n";
        const QString lsan = environment.value(QStringLiteral("LSAN_OPTIONS"));
        const int at = lsan.indexOf(QLatin1String("suppressions="));
        if (at >= 0) {
            QFile given(lsan.mid(at + 13).section(':', 0, 0));
            if (given.open(QIODevice::ReadOnly))
                suppressed += given.readAll();
        }
        const QString suppressions = home.filePath(QStringLiteral("lsan.supp"));
        {
            QFile file(suppressions);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(suppressed);
        }
        environment.insert("LSAN_OPTIONS", "print_suppressions=0:suppressions=" + suppressions);
        program.setProcessEnvironment(environment);
        program.setStandardErrorFile(home.filePath(QStringLiteral("stderr.log")));
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setWorkingDirectory(home.path());
        program.start(QStringLiteral(KIV_PROGRAM), QStringList());
        QVERIFY(program.waitForStarted(patience));
        QVERIFY2(driverServer.waitForNewConnection(60000), "the driver did not connect");
        driver = driverServer.nextPendingConnection();
        QVERIFY(driver);
        QVERIFY(waitFor(QStringLiteral("count MainWindow"), QStringLiteral("1"), 60000));
    }

    void cleanupTestCase() {
        if (program.state() != QProcess::NotRunning) {
            if (const xcb_window_t window = x ? x->findWindow(programTitle) : 0)
                x->requestClose(window);
            if (!program.waitForFinished(10000)) {
                program.kill();
                program.waitForFinished(10000);
            }
        }
        if (board) {
            QMetaObject::invokeMethod(
                board, [this] { delete board; }, Qt::BlockingQueuedConnection);
            boardThread.quit();
            boardThread.wait();
        }
        x.reset();
        server.stop();
    }

    // One pass through the program as a user meets it; each step measures
    // the window it shows.
    void everyTextWhole() {
        QTRY_VERIFY_WITH_TIMEOUT(x->findWindow(programTitle) != 0, patience);
        const QSize start = sizeOf(QStringLiteral("MainWindow"));
        QVERIFY2(start.width() >= 420 && start.height() >= 784,
                 qPrintable(QStringLiteral("%1 x %2").arg(start.width()).arg(start.height())));

        // Every step's cut texts, reported together at the end.
        QStringList cut;
        const auto measure = [&](const QString& window, const QString& step) {
            for (const QString& line : cutTexts(window, step)) {
                cut << step + ": " + line;
                qInfo().noquote() << "cut:" << cut.last();
            }
        };
        measure(QStringLiteral("MainWindow"), QStringLiteral("start-usb"));

        QVERIFY2(ask("choose " + panel + "comboBox_Interface TCP/IP"), qPrintable(lastReply));
        QVERIFY2(ask("type " + panel + "lineEdit_ipaddr " + board->tcpAddress()),
                 qPrintable(lastReply));
        measure(QStringLiteral("MainWindow"), QStringLiteral("start-tcp"));

        QVERIFY2(ask("click " + panel + "pushButton_Connect"), qPrintable(lastReply));
        QVERIFY2(waitFor("get " + panel + "pushButton_Connect text", "Disconnect", 60000),
                 qPrintable(lastReply));
        if (!waitFor("get " + panel + "pushButton_GetContinuous text", "Stop", 10000)) {
            QVERIFY(waitFor("get " + panel + "pushButton_GetContinuous enabled", "true"));
            QVERIFY(ask("click " + panel + "pushButton_GetContinuous"));
            QVERIFY(waitFor("get " + panel + "pushButton_GetContinuous text", "Stop"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(value("get " + panel + "label_DieTempInfo text") != "N/A",
                                 patience);

        // At the start size, which the window keeps unless its content needs
        // more, and at 1600 x 1000; resized as a window manager would, never
        // below the window's minimum.
        for (const char* unit : {"DegreeC", "DeciKelvin"}) {
            QVERIFY(ask(QStringLiteral("click ") + panel + "radioButton_" + unit));
            QVERIFY(waitFor("get " + panel + "radioButton_" + unit + " checked", "true"));
            for (const QSize size : {QSize(420, 784), QSize(1600, 1000)}) {
                QString reached;
                QVERIFY2(ask(QStringLiteral("resize MainWindow %1 %2")
                                 .arg(size.width())
                                 .arg(size.height()),
                             &reached),
                         qPrintable(lastReply));
                QThread::msleep(500);
                measure(QStringLiteral("MainWindow"),
                        QStringLiteral("%1-%2").arg(reached.replace(' ', 'x'), unit));
            }
        }

        const QList<QPair<QString, QString>> tools{
            {QStringLiteral("menuentry menuRegister_ReadWrite 0"),
             QStringLiteral("RegisterTestWidget")},
            {QStringLiteral("menuentry menuLife_Detection 0"),
             QStringLiteral("LifeDetectionWidget")},
            {QStringLiteral("trigger action_ShowMerged"), QStringLiteral("MergedImageWidget")}};
        for (const auto& tool : tools) {
            QVERIFY2(ask(tool.first), qPrintable(lastReply));
            QVERIFY(waitFor(QStringLiteral("count ") + tool.second, QStringLiteral("1")));
            measure(tool.second, tool.second);
        }
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("%1 texts cut").arg(cut.size())));
    }
};

KIV_TEST_MAIN(TestReadableTextsUnderXvfb)

#include "tst_readabletexts_xvfb.moc"
