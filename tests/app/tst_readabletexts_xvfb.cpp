// The built program in a real X server (Xvfb) shows every text and value
// whole: at its start size and at 1600 x 1000, before and while a simulated
// board streams into its panel, in every temperature unit, and in the tool
// windows. The session driver measures inside the unchanged program (see
// tests/app/sessiondriver) exactly as the in-process test does.
#include "drivensession.h"
#include "testmain.h"

#include "simulatedboard.h"

#include <QDir>
#include <QThread>

#include <memory>

using testsupport::SimulatedBoard;

namespace {

const QString panel = QStringLiteral("MainWindow/KivRelEvkViewerWidget/");

} // namespace

class TestReadableTextsUnderXvfb : public QObject, protected DrivenSession {
    Q_OBJECT

    xserver::Xvfb server;
    QByteArray display;
    QThread boardThread;
    SimulatedBoard* board = nullptr;
    std::unique_ptr<xserver::XDisplay> x;

    // The texts of `window` that are cut, once its layout has settled; and
    // the screen's picture of it, kept beside the test as `shot`.
    QStringList cutTexts(const QString& window, const QString& shot) {
        ask(QStringLiteral("raise ") + window);
        QThread::msleep(800);
        const QString reply = value(QStringLiteral("cuttexts ") + window);
        const QImage screen = x->screenshot();
        const QRect g = geometryOf(window);
        if (!screen.isNull() && !g.isNull())
            screen.copy(g).save(
                QDir::current().filePath(QStringLiteral("readabletexts-%1.png").arg(shot)));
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
        // From the temporary home, with no arguments.
        QVERIFY2(startProgram(display, home.path(), &error), qPrintable(error));
    }

    void cleanupTestCase() {
        endProgram(x.get());
        if (board) {
            QMetaObject::invokeMethod(
                board, [this] { delete board; }, Qt::BlockingQueuedConnection);
            boardThread.quit();
            boardThread.wait();
        }
        x.reset();
        server.stop();
        // Whom it reached, from its start to its end.
        const QStringList outside = networkFaults();
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join('\n')));
    }

    // One pass through the program as a user meets it; each step measures
    // the window it shows.
    void everyTextWhole() {
        QTRY_VERIFY_WITH_TIMEOUT(x->findWindow(programTitle) != 0, patience);
        const QSize start = geometryOf(QStringLiteral("MainWindow")).size();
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
