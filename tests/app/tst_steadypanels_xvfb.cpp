// The built program in a real X server (Xvfb) on 1366 x 768, 1600 x 1000 and
// 1920 x 1080 screens: three panels stream from simulated 160 x 120 boards,
// the row scrolled to its bottom, and the second board's link is cut while it
// records. No control of any panel moves or changes its size: the lost
// link's long readout, the FPS, the buttons' texts and the ended recording
// keep the room they had, and the row keeps its place.
#include "drivensession.h"
#include "testmain.h"

#include "simulatedboard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QThread>

#include <memory>
#include <vector>

using testsupport::Geometry;
using testsupport::SimulatedBoard;

namespace {

// The boards, in their own thread so that the test may wait on the program
// without starving them.
struct Boards {
    QThread thread;
    std::vector<SimulatedBoard*> boards;

    explicit Boards(int count) {
        for (int i = 0; i < count; ++i) {
            auto* board = new SimulatedBoard;
            board->setGeometry(Geometry::G160x120);
            board->moveToThread(&thread);
            boards.push_back(board);
        }
        thread.start();
    }
    ~Boards() {
        for (SimulatedBoard* board : boards)
            QMetaObject::invokeMethod(
                board, [board] { delete board; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

// One run of the program, with a home, a driver and a trace of its own.
struct Run : DrivenSession {
    using DrivenSession::ask;
    using DrivenSession::endProgram;
    using DrivenSession::errors;
    using DrivenSession::geometryOf;
    using DrivenSession::home;
    using DrivenSession::lastReply;
    using DrivenSession::networkFaults;
    using DrivenSession::patience;
    using DrivenSession::startProgram;
    using DrivenSession::value;
    using DrivenSession::waitFor;
};

QString panel(int index, const char* child) {
    return QStringLiteral("MainWindow/KivRelEvkViewerWidget#%1/%2").arg(index).arg(child);
}

const char* const controls[] = {
    "pushButton_Connect",       "ThermogramViewerWidget", "label_ImageInfo",
    "label_DieTempInfo",        "pushButton_GetSingle",   "pushButton_GetContinuous",
    "label_FpsDisplay",         "toolButton_FpsIncrease", "comboBox_ColorPalette",
    "doubleSpinBox_TempOffset", "textBrowser_savingPath", "pushButton_directoryBrowser",
    "pushButton_record"};

constexpr int panelCount = 3;

} // namespace

class TestSteadyPanelsUnderXvfb : public QObject {
    Q_OBJECT

    // Where every panel and its controls are on the screen, and the row's
    // scroll bars.
    static QMap<QString, QString> places(Run& run) {
        QMap<QString, QString> out;
        for (int i = 0; i < panelCount; ++i) {
            out[QStringLiteral("panel %1").arg(i)] =
                run.value(QStringLiteral("geometry MainWindow/KivRelEvkViewerWidget#%1").arg(i));
            for (const char* control : controls)
                out[QStringLiteral("panel %1 %2").arg(i).arg(QLatin1String(control))] =
                    run.value(QStringLiteral("geometry ") + panel(i, control));
        }
        for (int i = 0; i < 2; ++i) {
            const QString bar = QStringLiteral("MainWindow/scrollArea_Panels/QScrollBar#%1").arg(i);
            out[bar] = run.value("get " + bar + " value");
        }
        return out;
    }

private slots:
    void initTestCase() {
        if (!xserver::Xvfb::isInstalled())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
    }

    void lostLinkMovesNothing_data() {
        QTest::addColumn<QString>("screen");
        QTest::newRow("1366 x 768") << "1366x768";
        QTest::newRow("1600 x 1000") << "1600x1000";
        QTest::newRow("1920 x 1080") << "1920x1080";
    }
    void lostLinkMovesNothing() {
        QFETCH(QString, screen);
        xserver::Xvfb server;
        QString error;
        const QByteArray display = server.start(&error, screen + QStringLiteral("x24"));
        QVERIFY2(!display.isEmpty(), qPrintable(error));
        xserver::XDisplay x(display);
        QVERIFY(x.isOpen());
        Boards boards(panelCount);
        for (SimulatedBoard* board : boards.boards)
            QVERIFY(board->listenTcp());
        Run run;
        QVERIFY(run.home.isValid());
        QVERIFY2(run.startProgram(display, run.home.path(), &error), qPrintable(error));
        const int patience = Run::patience;

        for (int i = 1; i < panelCount; ++i)
            QVERIFY(run.ask(QStringLiteral("trigger action_AddToRight")));
        QVERIFY(run.waitFor(QStringLiteral("count MainWindow/KivRelEvkViewerWidget"),
                            QString::number(panelCount)));
        for (int i = 0; i < panelCount; ++i) {
            QVERIFY2(run.ask("choose " + panel(i, "comboBox_Interface") + " TCP/IP"),
                     qPrintable(run.lastReply));
            QVERIFY2(run.ask("type " + panel(i, "lineEdit_ipaddr") + ' ' +
                             boards.boards[size_t(i)]->tcpAddress()),
                     qPrintable(run.lastReply));
            QVERIFY2(run.ask("click " + panel(i, "pushButton_Connect")), qPrintable(run.lastReply));
            QVERIFY2(run.waitFor("get " + panel(i, "pushButton_Connect") + " text",
                                 QStringLiteral("Disconnect"), 60000),
                     qPrintable(run.errors().right(2000)));
            QVERIFY(run.waitFor("get " + panel(i, "pushButton_GetContinuous") + " text",
                                QStringLiteral("Stop")));
        }
        for (int i = 0; i < panelCount; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(run.value("get " + panel(i, "label_FpsDisplay") + " text") !=
                                         QLatin1String("N/A"),
                                     patience);
            QTRY_VERIFY_WITH_TIMEOUT(run.value("get " + panel(i, "label_ImageInfo") + " text")
                                         .endsWith(QStringLiteral("°C")),
                                     patience);
        }
        // The row scrolled to its bottom, where it scrolls at all.
        for (int i = 0; i < 2; ++i) {
            const QString bar = QStringLiteral("MainWindow/scrollArea_Panels/QScrollBar#%1").arg(i);
            if (run.value("get " + bar + " orientation") == QLatin1String("2"))
                QVERIFY2(run.ask("set " + bar + " value " + run.value("get " + bar + " maximum")),
                         qPrintable(run.lastReply));
        }
        // The second panel records, its record button pressed as a user does.
        QVERIFY(run.waitFor("get " + panel(1, "pushButton_record") + " enabled",
                            QStringLiteral("true")));
        QVERIFY(run.ask("click " + panel(1, "pushButton_record")));
        QVERIFY(run.waitFor("get " + panel(1, "pushButton_record") + " checked",
                            QStringLiteral("true")));
        QThread::msleep(1000);
        const QMap<QString, QString> streaming = places(run);

        boards.boards[1]->closeLink();
        QVERIFY(run.waitFor("get " + panel(1, "pushButton_Connect") + " text",
                            QStringLiteral("Connect")));
        // Once the layouts have settled, which a busy machine may delay; the
        // old program's row grew for good within a second.
        QStringList moved;
        QElapsedTimer settling;
        settling.start();
        do {
            QThread::msleep(500);
            const QMap<QString, QString> lost = places(run);
            moved.clear();
            for (auto it = streaming.cbegin(); it != streaming.cend(); ++it)
                if (lost.value(it.key()) != it.value())
                    moved << it.key() + ": " + it.value() + " -> " + lost.value(it.key());
        } while (!moved.isEmpty() && settling.elapsed() < 10000);
        const QImage shot = x.screenshot();
        if (!shot.isNull())
            shot.save(QDir::current().filePath(QStringLiteral("steadypanels-%1.png").arg(screen)));
        QVERIFY2(moved.isEmpty(), qPrintable(moved.join('\n')));

        // The readout says what happened; what its lines cannot show is in
        // its tooltip.
        const QString readout = run.value("get " + panel(1, "label_ImageInfo") + " text");
        QVERIFY2(readout.startsWith(QStringLiteral("Lost the connection to ")),
                 qPrintable(readout));
        const QString tip = run.value("get " + panel(1, "label_ImageInfo") + " toolTip");
        QVERIFY2(tip.isEmpty() || tip == readout, qPrintable(tip));
        for (int i : {0, 2})
            QCOMPARE(run.value("get " + panel(i, "pushButton_GetContinuous") + " text"),
                     QStringLiteral("Stop"));

        run.endProgram(&x);
        const QStringList outside = run.networkFaults();
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join('\n')));
    }
};

KIV_TEST_MAIN(TestSteadyPanelsUnderXvfb)

#include "tst_steadypanels_xvfb.moc"
