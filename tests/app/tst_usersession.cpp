// A user's session with the built program in a real X server (Xvfb): four
// simulated boards, three panels added, each board connected and streaming
// with the denoising network on, the merged window, a palette, a rotation and
// a flip, a recording that stops by itself, a register read, one link cut,
// screenshots, and the program closed from its main window. It talks to
// nothing but loopback.
//
// The program runs unchanged, started as scripts/run starts it, and driven
// through the test's session-driver plugin (drivensession.h).
#include "drivensession.h"
#include "testmain.h"

#include "simulatedboard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QThread>

#include <memory>

using testsupport::Geometry;
using testsupport::SimulatedBoard;

namespace {

// The four boards of the session, in their own thread so that the test may
// wait on the program without starving them.
struct Boards {
    QThread thread;
    std::vector<SimulatedBoard*> boards;

    Boards() {
        for (const Geometry geometry :
             {Geometry::G80x62, Geometry::G160x120, Geometry::G50x50, Geometry::G80x62}) {
            auto* board = new SimulatedBoard;
            board->setGeometry(geometry);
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

} // namespace

class TestUserSession : public QObject, protected DrivenSession {
    Q_OBJECT

    xserver::Xvfb server;
    QByteArray display;
    std::unique_ptr<Boards> boards;

    static QString panel(int index, const QString& child) {
        return QStringLiteral("MainWindow/KivRelEvkViewerWidget#%1/%2").arg(index).arg(child);
    }

    // The screen's picture once the program has painted what was asked of it.
    QImage screenshotOf(xserver::XDisplay& x, const QString& window, QRect* rect) {
        ask(QStringLiteral("raise ") + window);
        QThread::msleep(1500);
        *rect = geometryOf(window);
        return x.screenshot();
    }

    SimulatedBoard* board(int i) const { return boards->boards[size_t(i)]; }

private slots:
    void initTestCase() {
        if (!xserver::Xvfb::isInstalled())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        if (xserver::tracer().isEmpty())
            QSKIP("strace is not installed (scripts/setup installs it)");
        QVERIFY(home.isValid());
        QString error;
        // Wide enough for four panels side by side.
        display = server.start(&error, QStringLiteral("2600x1100x24"));
        QVERIFY2(!display.isEmpty(), qPrintable(error));

        boards = std::make_unique<Boards>();
        QVERIFY(board(0)->listenTcp());
        QVERIFY(board(1)->openPty());
        QVERIFY(board(2)->listenTcp());
        QVERIFY(board(3)->listenTcp());
    }

    void cleanupTestCase() {
        endProgram(nullptr);
        boards.reset();
        server.stop();
    }

    void session() {
        xserver::XDisplay x(display);
        QVERIFY(x.isOpen());

        // The ini file the user loads: the network on, recordings of 50 frames.
        const QString records = home.filePath(QStringLiteral("records"));
        QVERIFY(QDir().mkpath(records));
        const QString ini = home.filePath(QStringLiteral("session.ini"));
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
            file.write("default_settings=false\n"
                       "dnlce_enable=true\n"
                       "recording_autostop_by_frames=50\n"
                       "record_save_path=" +
                       records.toUtf8() + "\n");
        }

        // Traced from its start to its end, so that every peer it reaches is
        // in the trace. scripts/run starts the program from the project's
        // root, with no arguments.
        QString error;
        QVERIFY2(startProgram(display, QStringLiteral(KIV_SOURCE_DIR), &error), qPrintable(error));
        QVERIFY(traced());

        // Load the ini file through the file dialog.
        QVERIFY(ask(QStringLiteral("trigger action_LoadIniFile")));
        QVERIFY(waitFor(QStringLiteral("count QFileDialog"), QStringLiteral("1")));
        // A dialog still setting itself up may replace what was typed: the
        // user types it again.
        bool typed = false;
        for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
            QVERIFY2(ask(QStringLiteral("type QFileDialog/fileNameEdit ") + ini),
                     qPrintable(lastReply));
            typed = waitFor(QStringLiteral("get QFileDialog/fileNameEdit text"), ini, 5000);
        }
        QVERIFY2(typed, qPrintable(lastReply));
        // The first Return may only close the name completer's list.
        bool loaded = false;
        for (int attempt = 0; attempt < 3 && !loaded; ++attempt) {
            QVERIFY(ask(QStringLiteral("key QFileDialog/fileNameEdit Return")));
            loaded = waitFor(QStringLiteral("count QFileDialog"), QStringLiteral("0"), 10000);
        }
        QVERIFY(loaded);

        // Three more panels: "Add New Viewer" to the right.
        for (int i = 0; i < 3; ++i)
            QVERIFY(ask(QStringLiteral("trigger action_AddToRight")));
        QVERIFY(
            waitFor(QStringLiteral("count MainWindow/KivRelEvkViewerWidget"), QStringLiteral("4")));

        // Each board connected through its panel.
        for (int i = 0; i < 4; ++i) {
            const QString button = i == 1 ? QStringLiteral("toolButton_Connect")
                                          : QStringLiteral("pushButton_Connect");
            if (i == 1) {
                QVERIFY2(ask(QStringLiteral("choose ") + panel(i, "comboBox_Interface") + " USB"),
                         qPrintable(lastReply));
                // The system's port list never names a pseudo-terminal: the
                // driver offers the board's terminal as a refresh that found
                // it would, and the user picks it.
                QVERIFY(ask(QStringLiteral("offerport ") + panel(i, "comboBox_SerialPortList") +
                            ' ' + board(i)->ptyPath()));
                QVERIFY2(ask(QStringLiteral("choose ") + panel(i, "comboBox_SerialPortList") + ' ' +
                             board(i)->ptyPath()),
                         qPrintable(lastReply));
            } else {
                QVERIFY2(
                    ask(QStringLiteral("choose ") + panel(i, "comboBox_Interface") + " TCP/IP"),
                    qPrintable(lastReply));
                QVERIFY2(ask(QStringLiteral("type ") + panel(i, "lineEdit_ipaddr") + ' ' +
                             board(i)->tcpAddress()),
                         qPrintable(lastReply));
            }
            QVERIFY2(ask(QStringLiteral("click ") + panel(i, button)), qPrintable(lastReply));
            QVERIFY2(waitFor(QStringLiteral("get ") + panel(i, button) + " text",
                             QStringLiteral("Disconnect"), 60000),
                     qPrintable(QStringLiteral("panel %1: %2").arg(i).arg(errors())));
        }

        // Every board streams: a panel starts the stream on connecting; one
        // that has not is started with its Stream button.
        for (int i = 0; i < 4; ++i) {
            const QString stream = panel(i, "pushButton_GetContinuous");
            if (!waitFor("get " + stream + " text", QStringLiteral("Stop"), 10000)) {
                QVERIFY(waitFor("get " + stream + " enabled", QStringLiteral("true")));
                QVERIFY2(ask("click " + stream), qPrintable(lastReply));
                QVERIFY2(waitFor("get " + stream + " text", QStringLiteral("Stop")),
                         qPrintable(QStringLiteral("panel %1: %2\n%3")
                                        .arg(i)
                                        .arg(lastReply, errors().right(3000))));
            }
        }
        for (int i = 0; i < 4; ++i) {
            const int sent = board(i)->thermogramsSent();
            QTRY_VERIFY_WITH_TIMEOUT(board(i)->thermogramsSent() > sent + 10, patience);
            QTRY_VERIFY_WITH_TIMEOUT(value("get " + panel(i, "label_FpsDisplay") + " text") !=
                                         QLatin1String("N/A"),
                                     patience);
        }

        // The merged window shows four tiles.
        QVERIFY(ask(QStringLiteral("trigger action_ShowMerged")));
        QVERIFY(waitFor(QStringLiteral("count MergedImageWidget"), QStringLiteral("1")));
        QVERIFY(waitFor(QStringLiteral("count MergedImageWidget/PanoramicImageLabel"),
                        QStringLiteral("4")));
        // Too narrow for four tiles of any size, the user widens it; the
        // tiles follow five seconds later (checked before the screenshot).
        xcb_window_t mergedWindow = 0;
        QTRY_VERIFY_WITH_TIMEOUT((mergedWindow = x.findWindow("Merged Display")) != 0, patience);
        x.resize(mergedWindow, 660, 180);

        // A palette, the rotation and the flip of the first panel.
        const QStringList palettes =
            value(QStringLiteral("items ") + panel(0, "comboBox_ColorPalette")).split('|');
        QVERIFY(palettes.size() > 1);
        const QString before = value("get " + panel(0, "comboBox_ColorPalette") + " currentText");
        const QString other = palettes.first() == before ? palettes.last() : palettes.first();
        QVERIFY(ask("choose " + panel(0, "comboBox_ColorPalette") + ' ' + other));
        QVERIFY(waitFor("get " + panel(0, "comboBox_ColorPalette") + " currentText", other));

        // The picture's own size: the label's geometry is the layout's.
        const auto pictureSize = [&] {
            const QStringList wh =
                value(QStringLiteral("pixmapsize ") + panel(0, "ThermogramViewerLabel")).split(' ');
            return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
        };
        const QSize upright = pictureSize();
        QVERIFY2(upright.width() > upright.height(), qPrintable(lastReply));
        QCOMPARE(value(QStringLiteral("menutexts menuRotate_Display")).split('|').size(), 4);
        QVERIFY2(ask(QStringLiteral("menuentry menuRotate_Display 0")), qPrintable(lastReply));
        // A quarter turn stands the 80 x 62 picture on its side.
        QSize turned;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (turned = pictureSize()).height() > turned.width(),
            qPrintable(QStringLiteral("%1 x %2").arg(turned.width()).arg(turned.height())),
            patience);
        // The label stands with its picture, at a zoom chosen again for the
        // turn, so that the whole picture fits its box.
        QTRY_VERIFY2_WITH_TIMEOUT(
            geometryOf(panel(0, "groupBox_Image"))
                    .contains(geometryOf(panel(0, "ThermogramViewerLabel"))) &&
                geometryOf(panel(0, "ThermogramViewerLabel")).size() == pictureSize(),
            qPrintable(lastReply), patience);
        QVERIFY(pictureSize().height() > pictureSize().width());
        QVERIFY2(ask(QStringLiteral("menuentry menuFilp_Display 0")), qPrintable(lastReply));

        // A recording of 50 frames stops by itself; its file has 50 lines.
        QVERIFY(
            waitFor("get " + panel(0, "pushButton_record") + " enabled", QStringLiteral("true")));
        QVERIFY(ask(QStringLiteral("click ") + panel(0, "pushButton_record")));
        QVERIFY(
            waitFor("get " + panel(0, "pushButton_record") + " checked", QStringLiteral("true")));
        QVERIFY(waitFor("get " + panel(0, "pushButton_record") + " checked",
                        QStringLiteral("false"), 120000));
        // Wherever the record directory is, it lies in the temporary home.
        QStringList recordings;
        for (QDirIterator it(home.path(), {"*.txt"}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            recordings << it.next();
        QCOMPARE(recordings.size(), 1);
        {
            QFile file(recordings.first());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = file.readAll().split('\n');
            int nonEmpty = 0;
            for (const QByteArray& line : lines)
                nonEmpty += line.trimmed().isEmpty() ? 0 : 1;
            QCOMPARE(nonEmpty, 50);
        }

        // The register window of the second panel reads the gain register.
        QVERIFY2(ask(QStringLiteral("menuentry menuRegister_ReadWrite 1")), qPrintable(lastReply));
        QVERIFY(waitFor(QStringLiteral("count RegisterTestWidget"), QStringLiteral("1")));
        QVERIFY(ask(QStringLiteral("type RegisterTestWidget/lineEdit_ReadAddress B9")));
        QVERIFY(ask(QStringLiteral("click RegisterTestWidget/toolButton_Read")));
        const int gain = board(1)->registerValue(0xB9) >= 0 ? board(1)->registerValue(0xB9)
                                                            : board(1)->identity().gain;
        QString readValue;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (readValue = value(QStringLiteral("get RegisterTestWidget/lineEdit_ReadValue text")))
                        .toInt(nullptr, 16) == gain &&
                !readValue.isEmpty(),
            qPrintable(readValue), patience);

        // In the widened merged window: tiles of 160 x 124, the first one,
        // turned, standing 124 x 160; side by side with their tops in line.
        const auto tileGeometry = [&](int i) {
            return geometryOf(QStringLiteral("MergedImageWidget/PanoramicImageLabel#%1").arg(i));
        };
        QTRY_COMPARE_WITH_TIMEOUT(tileGeometry(1).size(), QSize(160, 124), patience);
        QTRY_COMPARE_WITH_TIMEOUT(tileGeometry(0).size(), QSize(124, 160), patience);
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(tileGeometry(i).size(), QSize(160, 124));
            QCOMPARE(tileGeometry(i).top(), tileGeometry(0).top());
            QCOMPARE(tileGeometry(i).left(), tileGeometry(i - 1).right() + 1);
        }

        // Screenshots of both windows with live pictures.
        QRect mergedRect;
        const QImage merged = screenshotOf(x, QStringLiteral("MergedImageWidget"), &mergedRect);
        QVERIFY(!merged.isNull());
        QList<QImage> tiles;
        for (int i = 0; i < 4; ++i) {
            const QRect tile =
                geometryOf(QStringLiteral("MergedImageWidget/PanoramicImageLabel#%1").arg(i))
                    .intersected(merged.rect());
            QVERIFY(tile.width() > 8 && tile.height() > 8);
            tiles << merged.copy(tile);
            QVERIFY2(xserver::colourCount(merged, tile) > 16,
                     qPrintable(QStringLiteral("tile %1").arg(i)));
        }
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                QVERIFY2(tiles[i] != tiles[j], qPrintable(QStringLiteral("%1 = %2").arg(i).arg(j)));
        merged.copy(mergedRect.intersected(merged.rect()))
            .save(QDir::current().filePath(QStringLiteral("usersession-merged.png")));

        // One board's link is cut: its panel looks disconnected, the others go on.
        board(3)->closeLink();
        QVERIFY(
            waitFor("get " + panel(3, "pushButton_Connect") + " text", QStringLiteral("Connect")));
        QVERIFY(waitFor("get " + panel(3, "pushButton_GetContinuous") + " enabled",
                        QStringLiteral("false")));
        for (int i = 0; i < 3; ++i) {
            const int sent = board(i)->thermogramsSent();
            QTRY_VERIFY_WITH_TIMEOUT(board(i)->thermogramsSent() > sent + 5, patience);
            QCOMPARE(value("get " + panel(i, "pushButton_GetContinuous") + " text"),
                     QStringLiteral("Stop"));
        }

        // The panels grew once shown (a 160 x 120 picture, record folders of
        // two lines): on a screen with room the window followed, so every
        // panel's lowest row, the record folder and button, is in view.
        const QString rowView =
            QStringLiteral("MainWindow/scrollArea_Panels/qt_scrollarea_viewport");
        for (int i = 0; i < 4; ++i) {
            for (const char* lowest : {"textBrowser_savingPath", "pushButton_record"}) {
                const QString control = panel(i, QLatin1String(lowest));
                QTRY_VERIFY2_WITH_TIMEOUT(
                    geometryOf(control).bottom() <= geometryOf(rowView).bottom(),
                    qPrintable(QStringLiteral("%1 ends at %2, the row's view at %3")
                                   .arg(control)
                                   .arg(geometryOf(control).bottom())
                                   .arg(geometryOf(rowView).bottom())),
                    patience);
            }
        }

        QRect mainRect;
        const QImage main = screenshotOf(x, QStringLiteral("MainWindow"), &mainRect);
        QVERIFY(!main.isNull());
        for (int i = 0; i < 3; ++i) {
            const QRect picture =
                geometryOf(panel(i, "ThermogramViewerLabel")).intersected(main.rect());
            QVERIFY2(xserver::colourCount(main, picture) > 16,
                     qPrintable(QStringLiteral("panel %1").arg(i)));
        }
        main.copy(mainRect.intersected(main.rect()))
            .save(QDir::current().filePath(QStringLiteral("usersession-main.png")));

        // Closed from the main window, as a window manager asks.
        const xcb_window_t window = x.findWindow(programTitle);
        QVERIFY(window);
        x.requestClose(window);
        // Closing disconnects every board and waits for its threads; under a
        // sanitizer on a busy machine, and with the tracer that lets go for
        // LeakSanitizer stopping each thread at every call, that takes a while.
        QTRY_VERIFY2_WITH_TIMEOUT(!x.findWindow(programTitle), "the window stayed", patience);
        QVERIFY2(program.waitForFinished(patience), "the program did not end");

        // Whom the program reached from its start to its end: its X server,
        // its boards, the driver, all on this machine.
        QVERIFY(trace().contains(
            QStringLiteral("htons(%1)").arg(board(0)->tcpAddress().section(':', -1))));
        const QStringList outside = networkFaults();
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join('\n')));

        // Only the program's own log lines.
        QStringList foreign;
        for (const QString& line : errors().split('\n')) {
            if (!line.isEmpty() && !line.startsWith(QLatin1String("debug: ")) &&
                !line.startsWith(QLatin1String("info: ")))
                foreign << line;
        }
        QVERIFY2(foreign.isEmpty(), qPrintable(foreign.mid(0, 60).join('\n')));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

KIV_TEST_MAIN(TestUserSession)

#include "tst_usersession.moc"
