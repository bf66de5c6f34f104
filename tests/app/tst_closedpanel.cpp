// A closed panel lets go of its view and its recording: closed by its "X",
// through the window system or with the main window, while its board streams
// and a recording runs, the recording ends at the close with whole lines only,
// and no later frame, menu action or calibration trigger reaches the deleted
// view or the recorder. Meant for the sanitizer build too, where a use of the
// deleted view is a runtime error.

#include "guitestmain.h"
#include "simulatedboard.h"

#include "app/mainwindow.h"
#include "app/startup.h"
#include "board/iniparameters.h"
#include "board/kivrelevk.h"
#include "filedialog.h"
#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/panoramicimagelabel.h"
#include "viewer/thermogramviewerwidget.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <memory>

using testsupport::SimulatedBoard;

namespace {

using Panel = KivRelEvkViewerWidget;

constexpr int kTimeout = 20000;
// Fields of a record line of an 80 x 62 frame without the header words.
constexpr int kFields = 8 + 80 * 62;

QPushButton* recordButton(Panel* panel) {
    return panel->findChild<QPushButton*>(QStringLiteral("pushButton_record"));
}

QStringList recordFiles(const QString& dir) {
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

/// The record file's lines, or a fault: a line that is not whole (a missing
/// line end or another number of fields).
struct RecordFile {
    int lines = 0;
    QString fault;
};

RecordFile readRecordFile(const QString& path) {
    RecordFile out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.fault = QStringLiteral("cannot read ") + path;
        return out;
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        out.fault = QStringLiteral("the last line has no line end");
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const int fields = lines[i].count(',') + 1;
        if (fields != kFields && out.fault.isEmpty())
            out.fault = QStringLiteral("line %1 has %2 fields").arg(i + 1).arg(fields);
    }
    out.lines = bytes.count('\n');
    return out;
}

/// Connects `panel` to `board` over TCP (which starts the stream), records
/// into `dir` without the header words and waits for two lines. Returns the
/// record file's path, or an empty string.
QString streamAndRecord(Panel* panel, SimulatedBoard& board, const QString& dir) {
    board.setFrameRate(20);
    // A panel just added to a shown row is shown by the row's layout later.
    if (!board.listenTcp() || !QTest::qWaitFor([panel] { return panel->isVisible(); }, kTimeout))
        return QString();
    panel->findChild<QComboBox*>(QStringLiteral("comboBox_Interface"))->setCurrentIndex(1);
    auto* address = panel->findChild<QLineEdit*>(QStringLiteral("lineEdit_ipaddr"));
    address->clear();
    QTest::keyClicks(address, board.tcpAddress());
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pushButton_Connect")),
                      Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return recordButton(panel)->isEnabled(); }, kTimeout))
        return QString();

    IniParameters ini;
    ini.default_settings = false;
    ini.record_add_header = false;
    panel->receiveIniParameters(ini);
    const bool chosen = testsupport::answerFileDialog(dir, [panel] {
        QTest::mouseClick(
            panel->findChild<QPushButton*>(QStringLiteral("pushButton_directoryBrowser")),
            Qt::LeftButton);
    });
    if (!chosen)
        return QString();

    QTest::mouseClick(recordButton(panel), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return recordFiles(dir).size() == 1; }, kTimeout))
        return QString();
    const QString path = QDir(dir).filePath(recordFiles(dir).first());
    if (!QTest::qWaitFor([&] { return readRecordFile(path).lines >= 2; }, kTimeout))
        return QString();
    return path;
}

/// Waits until `tile` has shown `count` more frames; false if they do not
/// come.
bool framesArrive(const PanoramicImageLabel& tile, int count) {
    QByteArray last = tile.getRawData();
    int seen = 0;
    return QTest::qWaitFor(
        [&] {
            if (tile.getRawData() != last) {
                last = tile.getRawData();
                ++seen;
            }
            return seen >= count;
        },
        kTimeout);
}

} // namespace

class TestClosedPanel : public QObject {
    Q_OBJECT

private slots:
    void closeEndsTheRecording_data();
    void closeEndsTheRecording();
    void closedPanelIgnoresMenusAndTriggers();
    // Last: it runs the application's own event loop, as main() does.
    void mainWindowCloseEndsEveryRecording();
};

void TestClosedPanel::closeEndsTheRecording_data() {
    QTest::addColumn<bool>("inRow");
    QTest::addColumn<bool>("byButton");
    // A panel of its own stays after its close; one in the main window's row
    // is deleted later, after its view.
    QTest::newRow("alone, X") << false << true;
    QTest::newRow("alone, window system") << false << false;
    QTest::newRow("in the row, X") << true << true;
    QTest::newRow("in the row, window system") << true << false;
}

void TestClosedPanel::closeEndsTheRecording() {
    QFETCH(bool, inRow);
    QFETCH(bool, byButton);
    QTemporaryDir dir;
    SimulatedBoard board;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Panel> alone;
    QPointer<Panel> panel;
    if (inRow) {
        window = std::make_unique<MainWindow>();
        window->show();
        window->addEvkWidget(1);
        auto* row = window->findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
        panel = qobject_cast<Panel*>(row->itemAt(1)->widget());
    } else {
        alone = std::make_unique<Panel>();
        alone->show();
        panel = alone.get();
    }
    QVERIFY(panel);
    PanoramicImageLabel tile;
    panel->connectPanoramicImageLabel(&tile);
    const QString path = streamAndRecord(panel, board, dir.path());
    QVERIFY(!path.isEmpty());

    if (byButton) {
        panel->setCloseButtonEnabled(true);
        QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("toolButton_CloseWidget")),
                          Qt::LeftButton);
    } else {
        QVERIFY(panel->close());
    }
    // The recording ended with the close, before any later frame.
    if (panel)
        QVERIFY(!recordButton(panel)->isChecked());
    const RecordFile atClose = readRecordFile(path);
    QVERIFY2(atClose.fault.isEmpty(), qPrintable(atClose.fault));

    if (!inRow && !byButton) {
        // Capture goes on for a panel closed through the window system: the
        // board's frames still reach its tiles, but neither its deleted view
        // nor its recorder.
        QTRY_VERIFY_WITH_TIMEOUT(!panel->findChild<ThermogramViewerWidget*>(), kTimeout);
        QVERIFY(framesArrive(tile, 5));
        QVERIFY(board.isStreaming());
    } else {
        // Stopped by the button, or ended with the panel.
        QTRY_VERIFY_WITH_TIMEOUT(!board.isStreaming(), kTimeout);
        if (inRow)
            QTRY_VERIFY_WITH_TIMEOUT(!panel, kTimeout);
        QTest::qWait(200);
    }
    const RecordFile after = readRecordFile(path);
    QVERIFY2(after.fault.isEmpty(), qPrintable(after.fault));
    QCOMPARE(after.lines, atClose.lines);
    QCOMPARE(recordFiles(dir.path()).size(), 1);
}

// The per-board menus and the calibration window reach a panel through
// slots; after its close none of them touches the deleted view or starts a
// recording.
void TestClosedPanel::closedPanelIgnoresMenusAndTriggers() {
    QTemporaryDir dir;
    SimulatedBoard board;
    Panel panel;
    panel.show();
    PanoramicImageLabel tile;
    panel.connectPanoramicImageLabel(&tile);
    const QString path = streamAndRecord(&panel, board, dir.path());
    QVERIFY(!path.isEmpty());
    panel.testMode();
    QVERIFY(panel.getIsTestMode());

    QVERIFY(panel.close());
    QTRY_VERIFY_WITH_TIMEOUT(!panel.findChild<ThermogramViewerWidget*>(), kTimeout);
    const int lines = readRecordFile(path).lines;

    // Dead-pixel mode switches the test mode off and would let the view take
    // mouse events again.
    panel.deadPixelMode();
    QVERIFY(panel.getIsDeadPixelMode());
    QVERIFY(!panel.getIsTestMode());
    panel.testMode();
    panel.rotateImage();
    panel.flipImage();
    QCOMPARE(tile.getRotation(), libkivrelqt5::ROTATION_90);
    QVERIFY(tile.getIsFlipped());
    panel.calibration_triggered(true);
    QVERIFY(!recordButton(&panel)->isChecked());

    // The board's capture stops and starts again (driven on the controller
    // itself: the closed panel shows no control for it). Continuous capture
    // enables the record button of a panel that still follows its
    // controller, and the trigger would then start a recording nobody sees.
    auto* evk = const_cast<libkivrelqt5::KivRelEvk*>(panel.controller());
    evk->toggleGettingContinuous();
    evk->toggleGettingContinuous();
    QCOMPARE(evk->state(), libkivrelqt5::GETTING_CONTINUOUS);
    QVERIFY(!recordButton(&panel)->isEnabled());
    panel.calibration_triggered(true);
    QVERIFY(!recordButton(&panel)->isChecked());

    QVERIFY(framesArrive(tile, 5));
    QCOMPARE(readRecordFile(path).lines, lines);
    QCOMPARE(recordFiles(dir.path()).size(), 1);
}

// The program's own end: the main window is closed in the application's event
// loop while two boards stream and both panels record, and is destroyed after
// the loop has returned.
void TestClosedPanel::mainWindowCloseEndsEveryRecording() {
    QTemporaryDir dirs[2];
    SimulatedBoard boards[2];
    auto window = std::make_unique<MainWindow>();
    kivrelapp::setUpApplication(*qApp, *window);
    window->show();
    window->addEvkWidget(1);
    auto* row = window->findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
    QString paths[2];
    Panel* panels[2];
    for (int i = 0; i < 2; ++i) {
        panels[i] = qobject_cast<Panel*>(row->itemAt(i)->widget());
        QVERIFY(panels[i]);
        paths[i] = streamAndRecord(panels[i], boards[i], dirs[i].path());
        QVERIFY(!paths[i].isEmpty());
    }

    bool recordingAfterClose = true;
    RecordFile atClose[2];
    QTimer::singleShot(0, window.get(), [&] {
        window->close();
        recordingAfterClose = false;
        for (int i = 0; i < 2; ++i) {
            recordingAfterClose = recordingAfterClose || recordButton(panels[i])->isChecked();
            atClose[i] = readRecordFile(paths[i]);
        }
    });
    QTimer::singleShot(kTimeout, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!recordingAfterClose);
    window.reset();

    for (int i = 0; i < 2; ++i) {
        QVERIFY2(atClose[i].fault.isEmpty(), qPrintable(atClose[i].fault));
        const RecordFile after = readRecordFile(paths[i]);
        QVERIFY2(after.fault.isEmpty(), qPrintable(after.fault));
        QCOMPARE(after.lines, atClose[i].lines);
    }
}

// The program's own order: the attributes before the application object.
int main(int argc, char* argv[]) {
    kivrelapp::prepareApplication();
    QApplication app(argc, argv);
    testsupport::useTemporarySettings();
    testsupport::searchLoopbackOnly();
    TestClosedPanel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_closedpanel.moc"
