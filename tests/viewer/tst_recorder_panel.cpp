// Recording from a panel connected to a simulated board over loopback TCP:
// the record button, the automatic stops, the end of capture, the
// calibration trigger, the directory chooser and a recording that cannot
// write.

#include "filedialog.h"
#include "guitestmain.h"
#include "logcapture.h"
#include "scopedserialports.h"
#include "simulatedboard.h"
#include "smallfilesystem.h"
#include "viewerfixtures.h"

#include "board/iniparameters.h"
#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/thermogramviewerlabel.h"
#include "viewer/thermogramviewerwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>

#include <algorithm>
#include <memory>

using testsupport::Geometry;
using testsupport::readLines;
using testsupport::SimulatedBoard;

// Drives the recorder of a viewer panel end to end and checks both the widgets and the files it
// writes. Each test builds a Rig, which starts a simulated board and connects the panel to it over
// loopback TCP or a pseudo-terminal serial port. It then picks a records folder through the
// chooser and starts recordings by mouse clicks, ini parameters or the calibration trigger.
// Results are read from the record button's checked state and icon, the stopwatch text, the folder
// box and any message box, and from the comma-separated lines of the record files, counted and
// parsed field by field. Registering Geometry as a metatype lets data-driven rows carry it as a
// column.
Q_DECLARE_METATYPE(testsupport::Geometry)

namespace {

// Upper bound, in milliseconds, for every wait on the panel or the board; a wait that succeeds
// returns at once, so only a failing check pays the full 20 seconds.
constexpr int kTimeout = 20000;

// Only regular files, sorted by name; since record names share a prefix and then carry the start
// time, first() is the oldest recording and last() the newest.
QStringList recordFiles(const QString& dir) {
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// QIcon has no equality operator, so icons are compared by rendering both at 16x16 in one fixed
// pixel format and comparing the images.
QImage iconImage(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

/// One panel with its board, connected over TCP and streaming.
struct Rig {
    // Created only by connectUsb; TCP rigs leave it null. Members are destroyed in reverse order,
    // so the panel goes before the board and this port list goes last.
    std::unique_ptr<testsupport::ScopedSerialPorts> serialPorts;
    SimulatedBoard board;
    KivRelEvkViewerWidget panel;
    // Removes its folder and everything in it when the rig is destroyed, so each test starts with
    // an empty place to record.
    QTemporaryDir tmp;

    // Looked up by object name on each call; a renamed widget gives a null pointer and the test
    // crashes on first use.
    QPushButton* record() { return panel.findChild<QPushButton*>("pushButton_record"); }
    QPushButton* stream() { return panel.findChild<QPushButton*>("pushButton_GetContinuous"); }
    QLabel* stopwatch() { return panel.findChild<QLabel*>("label_recordstopwatch"); }
    QTextBrowser* savingPath() { return panel.findChild<QTextBrowser*>("textBrowser_savingPath"); }
    // Red means recording: the shown icon is compared with the red record image from the
    // resources.
    bool isRecordButtonRed() {
        return iconImage(record()->icon()) == iconImage(QIcon(":/images/rec_red.png"));
    }

    // Returns false if the board cannot listen, otherwise whether the record button became enabled
    // within the timeout, which is the sign that the stream is running.
    bool connectTcp(Geometry geometry) {
        board.setGeometry(geometry);
        board.setFrameRate(20);
        if (!board.listenTcp())
            return false;
        panel.show();
        // Switches the interface box to its second entry before the address field is filled and
        // Connect is clicked.
        panel.findChild<QComboBox*>("comboBox_Interface")->setCurrentIndex(1);
        auto* address = panel.findChild<QLineEdit*>("lineEdit_ipaddr");
        // keyClicks appends to the existing text, so the field is emptied first.
        address->clear();
        QTest::keyClicks(address, board.tcpAddress());
        QTest::mouseClick(panel.findChild<QPushButton*>("pushButton_Connect"), Qt::LeftButton);
        // Connecting starts the stream; the record button follows.
        return QTest::qWaitFor([&] { return record()->isEnabled(); }, kTimeout);
    }

    // The pty is listed as a supported board's port before the refresh click, so the refreshed
    // list already contains it when Connect is clicked.
    bool connectUsb() {
        if (!board.openPty())
            return false;
        serialPorts = std::make_unique<testsupport::ScopedSerialPorts>(QList<SerialPortEntry>{
            testsupport::ScopedSerialPorts::supportedBoard(board.ptyPath())});
        panel.show();
        QTest::mouseClick(panel.findChild<QToolButton*>("toolButton_RefreshSerialPorts"),
                          Qt::LeftButton);
        QTest::mouseClick(panel.findChild<QToolButton*>("toolButton_Connect"), Qt::LeftButton);
        return QTest::qWaitFor([&] { return record()->isEnabled(); }, kTimeout);
    }

    // Hands the panel a non-default parameter set; a limit of 0 leaves that stop off, as the tests
    // use it, e.g. (false, 2, 0) stops by seconds only.
    void applyIni(bool addHeader, int autostopSeconds, int autostopFrames) {
        IniParameters ini;
        ini.default_settings = false;
        ini.record_add_header = addHeader;
        ini.recording_autostop_by_sec = autostopSeconds;
        ini.recording_autostop_by_frames = autostopFrames;
        panel.receiveIniParameters(ini);
    }

    /// Chooses `dir` with the panel's "..." button, or cancels the chooser
    /// when `dir` is empty. Returns whether the chooser came up.
    bool chooseDirectory(const QString& dir) {
        // The click is passed as a callback rather than made first, so the helper can answer the
        // chooser the click opens; it returns whether a chooser appeared.
        return testsupport::answerFileDialog(dir, [this] {
            QTest::mouseClick(panel.findChild<QPushButton*>("pushButton_directoryBrowser"),
                              Qt::LeftButton);
        });
    }

    // Only a path: the rig never creates it, so tests that record there call mkpath first, and one
    // test replaces it with a plain file.
    QString recordsDir() { return tmp.filePath(QStringLiteral("records")); }
};

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows that QFETCH reads in the
// slot of the same name.
class TestRecorderPanel : public QObject {
    Q_OBJECT
private slots:
    void frameLimitGivesThatManyLines_data();
    void frameLimitGivesThatManyLines();
    void usbBoardRecordsUnderItsSerialNumber();
    void targetIsThePreviousFrames();
    void recordingKeepsItsUnitAndLayout_data();
    void recordingKeepsItsUnitAndLayout();
    void recordingsOfOneSecondGetFilesOfTheirOwn_data();
    void recordingsOfOneSecondGetFilesOfTheirOwn();
    void secondLimitStopsAtItsTick();
    void endOfCaptureEndsTheRecording_data();
    void endOfCaptureEndsTheRecording();
    void calibrationTrigger();
    void cancelledChooserKeepsTheDirectory();
    void directoryBoxKeepsItsRoom_data();
    void directoryBoxKeepsItsRoom();
    void recordingThatCannotWriteStops_data();
    void recordingThatCannotWriteStops();
};

void TestRecorderPanel::frameLimitGivesThatManyLines_data() {
    // The width and height are repeated as plain ints so the expected field count can be computed
    // without decoding the geometry.
    QTest::addColumn<Geometry>("geometry");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("addHeader");
    QTest::newRow("80x62") << Geometry::G80x62 << 80 << 62 << false;
    QTest::newRow("80x62 header") << Geometry::G80x62 << 80 << 62 << true;
    QTest::newRow("160x120 header") << Geometry::G160x120 << 160 << 120 << true;
    QTest::newRow("50x50") << Geometry::G50x50 << 50 << 50 << false;
    QTest::newRow("50x50 header") << Geometry::G50x50 << 50 << 50 << true;
}

void TestRecorderPanel::frameLimitGivesThatManyLines() {
    QFETCH(Geometry, geometry);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, addHeader);
    // Frame limit of the recording and so the exact number of lines expected in the file.
    const int limit = 7;
    Rig rig;
    QVERIFY(QDir().mkpath(rig.recordsDir()));
    QVERIFY(rig.connectTcp(geometry));
    // The folder must exist before it is chosen; the box is then checked to show exactly that
    // path.
    QVERIFY(rig.chooseDirectory(rig.recordsDir()));
    QCOMPARE(rig.savingPath()->toPlainText(), rig.recordsDir());
    rig.applyIni(addHeader, 0, limit);

    // Checked and red at once on the click; the seventh frame releases it on its own, after which
    // the stopwatch is back at 00:00.
    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QVERIFY(rig.record()->isChecked());
    QVERIFY(rig.isRecordButtonRed());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isChecked(), kTimeout);
    QCOMPARE(rig.stopwatch()->text(), QStringLiteral("00:00"));
    QVERIFY(!rig.isRecordButtonRed());

    // A frame-limited recording makes exactly one file, named "TCP" with the board's address and
    // port, then the start date and time with seconds.
    const QStringList files = recordFiles(rig.recordsDir());
    QCOMPARE(files.size(), 1);
    const QString port = QString::number(rig.board.tcpPort());
    const QRegularExpression name(QStringLiteral("^TCP127\\.0\\.0\\.1\\.%1 "
                                                 "\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.txt$")
                                      .arg(port));
    QVERIFY2(name.match(files.first()).hasMatch(), qPrintable(files.first()));

    // Frames keep coming after the stop; none is written.
    const int sent = rig.board.thermogramsSent();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.thermogramsSent() >= sent + 3, kTimeout);
    QTest::qWait(200);
    const QStringList lines = readLines(QDir(rig.recordsDir()).filePath(files.first()));
    QCOMPARE(lines.size(), limit);
    // Eight leading fields, one header row of width values when asked for, then every pixel: 80x62
    // with header gives 8 + 80 + 4960 = 5048 fields, without it 4968; 50x50 without header gives
    // 2508.
    const int fields = 8 + (addHeader ? width : 0) + width * height;
    // Fields are counted as commas plus one, so every line must have the same layout, the last one
    // included.
    for (const QString& line : lines)
        QCOMPARE(line.count(QLatin1Char(',')) + 1, fields);
}

void TestRecorderPanel::usbBoardRecordsUnderItsSerialNumber() {
    Rig rig;
    QVERIFY(rig.connectUsb());
    // The serial number arrives with the board's identity reply.
    auto* controls = rig.panel.findChild<QWidget*>("groupBox_KivRelControls");
    // The group box title carries the serial number once the board has answered; recording before
    // that would name the file differently.
    QTRY_VERIFY_WITH_TIMEOUT(controls->property("title").toString().contains("SN0A1B2C3D4E5F"),
                             kTimeout);
    QVERIFY(rig.chooseDirectory(rig.tmp.path()));
    rig.applyIni(true, 0, 3);
    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isChecked(), kTimeout);

    const QStringList files = recordFiles(rig.tmp.path());
    QCOMPARE(files.size(), 1);
    // Over USB the file is named after the serial number, followed by a space, instead of the TCP
    // address.
    QVERIFY2(files.first().startsWith(QLatin1String("SN0A1B2C3D4E5F ")), qPrintable(files.first()));
    const QStringList lines = readLines(QDir(rig.tmp.path()).filePath(files.first()));
    // The header was switched on, so each of the three lines has 8 + 80 + 80 * 62 = 5048 fields.
    QCOMPARE(lines.size(), 3);
    for (const QString& line : lines)
        QCOMPARE(line.count(QLatin1Char(',')) + 1, 8 + 80 + 80 * 62);
}

void TestRecorderPanel::targetIsThePreviousFrames() {
    const int width = 80;
    const int height = 62;
    const int limit = 12;
    Rig rig;
    QVERIFY(rig.connectTcp(Geometry::G80x62));
    QVERIFY(rig.chooseDirectory(rig.tmp.path()));
    auto* image = rig.panel.findChild<ThermogramViewerLabel*>("label_Image");
    QVERIFY(image);
    // Applying the board's defaults (after its identity, after an ini) clears
    // the target: click after both, once the picture has its final size.
    auto* controls = rig.panel.findChild<QWidget*>("groupBox_KivRelControls");
    QTRY_VERIFY_WITH_TIMEOUT(controls->property("title").toString().contains("SN0A1B2C3D4E5F"),
                             kTimeout);
    rig.applyIni(false, 0, limit);
    const int shown = rig.board.thermogramsSent();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.thermogramsSent() >= shown + 5, kTimeout);
    auto* view = rig.panel.findChild<ThermogramViewerWidget*>();
    // The click must land on the picture at its final scale: the label is 80 pixels times the
    // view's multiplier wide once settled.
    QTRY_VERIFY_WITH_TIMEOUT(image->width() == 80 * int(view->getMultiplier()), kTimeout);
    // A third of the way across and halfway down, so with 80x62 the target falls around column 26,
    // row 31, well inside the frame.
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(image->width() / 3, image->height() / 2));
    QVERIFY(image->getTargetX() > 0);
    // Let the view read the target from a frame before the recording starts.
    const int sent = rig.board.thermogramsSent();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.thermogramsSent() >= sent + 2, kTimeout);
    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isChecked(), kTimeout);

    const QStringList files = recordFiles(rig.tmp.path());
    QCOMPARE(files.size(), 1);
    const QStringList lines = readLines(QDir(rig.tmp.path()).filePath(files.first()));
    QCOMPARE(lines.size(), limit);
    std::vector<std::vector<float>> pixels;
    std::vector<float> targets;
    // Overwritten by each line; after the loop they hold the last line's target pixel, which
    // meanAround then uses for every frame.
    uint col = 0;
    uint row = 0;
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(','));
        QCOMPARE(fields.size(), 8 + width * height);
        col = fields.at(5).toUInt();
        row = fields.at(6).toUInt();
        // The target must keep one pixel off every edge, so the 3x3 block read by meanAround stays
        // inside the frame and row - 1 or col - 1 cannot wrap around as unsigned.
        QVERIFY2(col > 0 && col < uint(width) - 1 && row > 0 && row < uint(height) - 1,
                 qPrintable(QStringLiteral("%1 %2 label %3x%4")
                                .arg(col)
                                .arg(row)
                                .arg(image->width())
                                .arg(image->height())));
        targets.push_back(fields.at(7).toFloat());
        std::vector<float> frame;
        for (int i = 8; i < fields.size(); ++i)
            frame.push_back(fields.at(i).toFloat());
        pixels.push_back(frame);
    }
    // Mean of the 3x3 block centred on the target, indexing the row-major pixels as y * width + x.
    auto meanAround = [&](const std::vector<float>& frame) {
        float sum = 0.0f;
        for (uint y = row - 1; y <= row + 1; ++y)
            for (uint x = col - 1; x <= col + 1; ++x)
                sum += frame[y * width + x];
        return sum / 9.0f;
    };
    // Each line's target temperature is what the view read from the frame
    // before (the written pixels carry six digits, hence the margin).
    for (int k = 1; k < limit; ++k) {
        const float previous = meanAround(pixels[k - 1]);
        QVERIFY2(
            qAbs(targets[k] - previous) <= 0.051f,
            qPrintable(
                QStringLiteral("line %1: %2 against %3").arg(k).arg(targets[k]).arg(previous)));
    }
}

void TestRecorderPanel::recordingKeepsItsUnitAndLayout_data() {
    // An empty name means no unit change; the only named button is the Kelvin one.
    QTest::addColumn<QString>("unitButton"); // clicked just before the record button
    QTest::addColumn<bool>("headerAtStart");
    QTest::addColumn<bool>("headerDuring");   // from an ini applied during the recording
    QTest::addColumn<bool>("clickUsbHeader"); // the "USB" header box, during the recording
    QTest::newRow("header words switched on") << "" << false << true << false;
    QTest::newRow("header words switched off") << "" << true << false << false;
    QTest::newRow("unit changed at the start") << "radioButton_Kelvin" << false << false << false;
    QTest::newRow("USB header box clicked") << "" << false << false << true;
}

void TestRecorderPanel::recordingKeepsItsUnitAndLayout() {
    QFETCH(QString, unitButton);
    QFETCH(bool, headerAtStart);
    QFETCH(bool, headerDuring);
    QFETCH(bool, clickUsbHeader);
    const int width = 80;
    const int height = 62;
    const int limit = 12;
    Rig rig;
    QVERIFY(rig.connectTcp(Geometry::G80x62));
    QVERIFY(rig.chooseDirectory(rig.tmp.path()));
    const QList<QRadioButton*> units =
        rig.panel.findChild<QWidget*>("groupBox_DisplayTemperatureUnit")
            ->findChildren<QRadioButton*>();
    // The four temperature unit buttons, all checked later to be disabled while recording and
    // enabled after it.
    QCOMPARE(units.size(), 4);
    // A target, so that every line carries a temperature the view read.
    auto* image = rig.panel.findChild<ThermogramViewerLabel*>("label_Image");
    auto* controls = rig.panel.findChild<QWidget*>("groupBox_KivRelControls");
    QTRY_VERIFY_WITH_TIMEOUT(controls->property("title").toString().contains("SN0A1B2C3D4E5F"),
                             kTimeout);
    // The header choice in force when the recording starts; the field count of every line below
    // depends on it.
    rig.applyIni(headerAtStart, 0, limit);
    auto* view = rig.panel.findChild<ThermogramViewerWidget*>();
    QTRY_VERIFY_WITH_TIMEOUT(image->width() == width * int(view->getMultiplier()), kTimeout);
    const int shown = rig.board.thermogramsSent();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.thermogramsSent() >= shown + 3, kTimeout);
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(image->width() / 3, image->height() / 2));
    QVERIFY(image->getTargetX() > 0);
    const int sent = rig.board.thermogramsSent();
    // Two more frames after the click so the view has read the target before recording starts.
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.thermogramsSent() >= sent + 2, kTimeout);

    // With no event in between: the view's last target is in the old unit,
    // and frames processed in it may still be on their way.
    if (!unitButton.isEmpty())
        rig.panel.findChild<QRadioButton*>(unitButton)->click();
    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QVERIFY(rig.record()->isChecked());
    // Empty path if no file appears in time; readLines then finds no lines and the next wait
    // fails.
    const QString file =
        QDir(rig.tmp.path())
            .filePath(
                QTest::qWaitFor([&] { return !recordFiles(rig.tmp.path()).isEmpty(); }, kTimeout)
                    ? recordFiles(rig.tmp.path()).first()
                    : QString());
    // Three lines written means the recording is underway before the controls are checked.
    QTRY_VERIFY_WITH_TIMEOUT(readLines(file).size() >= 3, kTimeout);
    for (QRadioButton* unit : units)
        QVERIFY2(!unit->isEnabled(), qPrintable(unit->objectName()));
    auto* directory = rig.panel.findChild<QPushButton*>("pushButton_directoryBrowser");
    // The folder chooser is locked too, so a running recording cannot change its folder.
    QVERIFY(!directory->isEnabled());
    // The frame format stays too: a click on the header box changes nothing.
    auto* usbHeader = rig.panel.findChild<QCheckBox*>("checkBox_USBHeader");
    QVERIFY(usbHeader->isChecked());
    QVERIFY(!usbHeader->isEnabled());
    if (clickUsbHeader) {
        QTest::mouseClick(usbHeader, Qt::LeftButton);
        QVERIFY(usbHeader->isChecked());
    }
    // An ini arriving mid-recording; its header choice must affect only the next recording, which
    // the end of this test checks.
    rig.applyIni(headerDuring, 0, limit);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isChecked(), kTimeout);
    for (QRadioButton* unit : units)
        QVERIFY2(unit->isEnabled(), qPrintable(unit->objectName()));
    QVERIFY(directory->isEnabled());
    QVERIFY(usbHeader->isEnabled());
    QVERIFY(usbHeader->isChecked());

    const QStringList lines = readLines(file);
    QCOMPARE(lines.size(), limit);
    // The only row with a unit button is the Kelvin one.
    const bool kelvin = !unitButton.isEmpty();
    for (int k = 0; k < lines.size(); ++k) {
        const QStringList fields = lines[k].split(QLatin1Char(','));
        // The layout chosen at the start holds for the whole file, whatever was applied during it.
        QCOMPARE(fields.size(), 8 + (headerAtStart ? width : 0) + width * height);
        // The board's supply and die temperature: a frame cut out of the
        // stream in the wrong place shows others.
        const float vdd = fields.at(2).toFloat();
        const float die = fields.at(3).toFloat();
        QVERIFY2(
            vdd > 3.2f && vdd < 3.4f && die > 30.0f && die < 40.0f,
            qPrintable(QStringLiteral("line %1: supply %2 V, die %3").arg(k).arg(vdd).arg(die)));
        std::vector<float> pixels;
        // Pixels are always the last width * height fields, with or without the header row before
        // them.
        for (int i = fields.size() - width * height; i < fields.size(); ++i)
            pixels.push_back(fields[i].toFloat());
        // A partial sort puts the median at index 2480 of the 4960 values without sorting the
        // rest.
        std::nth_element(pixels.begin(), pixels.begin() + pixels.size() / 2, pixels.end());
        const float median = pixels[pixels.size() / 2];
        const float target = fields.at(7).toFloat();
        // The scene lies between 15 and 60 degrees Celsius; a unit apart is
        // 273 away.
        const float low = kelvin ? 288.0f : 15.0f;
        QVERIFY2(median > low && median < low + 45.0f && target > low && target < low + 45.0f,
                 qPrintable(QStringLiteral("line %1: target %2, pixels around %3")
                                .arg(k)
                                .arg(target)
                                .arg(median)));
    }

    // The next recording takes the ini's value; a new second names its file.
    QTest::qWait(1100);
    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isChecked(), kTimeout);
    QStringList files = recordFiles(rig.tmp.path());
    // What is left after removing the first recording's file is the second one.
    files.removeOne(QFileInfo(file).fileName());
    QCOMPARE(files.size(), 1);
    const QStringList next = readLines(QDir(rig.tmp.path()).filePath(files.first()));
    QCOMPARE(next.size(), limit);
    for (const QString& line : next)
        QCOMPARE(line.count(QLatin1Char(',')) + 1, 8 + (headerDuring ? width : 0) + width * height);
}

void TestRecorderPanel::recordingsOfOneSecondGetFilesOfTheirOwn_data() {
    QTest::addColumn<QString>("unitButton"); // clicked between the two recordings
    // Zero limit means the recording is stopped by a second click instead.
    QTest::addColumn<int>("frameLimit");     // 0: each recording is stopped by a click
    QTest::newRow("unit changed between") << "radioButton_DegreeF" << 0;
    QTest::newRow("stopped by a frame limit") << "" << 3;
}

void TestRecorderPanel::recordingsOfOneSecondGetFilesOfTheirOwn() {
    QFETCH(QString, unitButton);
    QFETCH(int, frameLimit);
    const int width = 80;
    const int height = 62;
    Rig rig;
    QVERIFY(rig.connectTcp(Geometry::G80x62));
    QVERIFY(rig.chooseDirectory(rig.tmp.path()));
    // The board's identity applies the limit to this connection; then frames
    // are coming at their rate.
    auto* controls = rig.panel.findChild<QWidget*>("groupBox_KivRelControls");
    QTRY_VERIFY_WITH_TIMEOUT(controls->property("title").toString().contains("SN0A1B2C3D4E5F"),
                             kTimeout);
    rig.applyIni(false, 0, frameLimit);
    const int sent = rig.board.thermogramsSent();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.thermogramsSent() >= sent + 3, kTimeout);
    // Lines of the newest file by name, or none when the folder is still empty.
    const auto lastFileLines = [&] {
        const QStringList files = recordFiles(rig.tmp.path());
        return files.isEmpty() ? QStringList()
                               : readLines(QDir(rig.tmp.path()).filePath(files.last()));
    };
    // With a frame limit, waits for the automatic stop; otherwise waits for a new file with at
    // least two lines and stops it by clicking.
    const auto recordOnce = [&](int filesBefore) {
        QTest::mouseClick(rig.record(), Qt::LeftButton);
        QVERIFY(rig.record()->isChecked());
        if (frameLimit > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isChecked(), kTimeout);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(recordFiles(rig.tmp.path()).size() > filesBefore &&
                                     lastFileLines().size() >= 2,
                                 kTimeout);
        QTest::mouseClick(rig.record(), Qt::LeftButton);
        QVERIFY(!rig.record()->isChecked());
    };

    // Early in a second, so that both recordings most likely start in it:
    // their start stamps are then the same.
    QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime().msec() < 200, 2000);
    recordOnce(0);
    if (!unitButton.isEmpty())
        rig.panel.findChild<QRadioButton*>(unitButton)->click();
    recordOnce(1);

    // Sorted by name, the first recording comes first.
    const QStringList files = recordFiles(rig.tmp.path());
    // Logs each file's name and line count, so a failing count below can be read from the output.
    for (const QString& file : files)
        qInfo().noquote() << file << readLines(QDir(rig.tmp.path()).filePath(file)).size()
                          << "lines";
    QCOMPARE(files.size(), 2);
    // Ends as the time of the first file's last line; every line of the second file must be no
    // earlier.
    QDateTime lastOfFirst;
    for (int k = 0; k < 2; ++k) {
        const QStringList lines = readLines(QDir(rig.tmp.path()).filePath(files[k]));
        if (frameLimit > 0)
            QCOMPARE(lines.size(), frameLimit);
        QVERIFY(!lines.isEmpty());
        // Only the second file of the unit row is in Fahrenheit; the first was recorded before the
        // click.
        const bool fahrenheit = k == 1 && !unitButton.isEmpty();
        for (const QString& line : lines) {
            const QStringList fields = line.split(QLatin1Char(','));
            QCOMPARE(fields.size(), 8 + width * height);
            // The first field is the write time in ISO format with milliseconds.
            const QDateTime written = QDateTime::fromString(fields.at(0), Qt::ISODateWithMs);
            if (k == 0)
                lastOfFirst = written;
            else
                QVERIFY(written >= lastOfFirst);
            std::vector<float> pixels;
            for (int i = 8; i < fields.size(); ++i)
                pixels.push_back(fields[i].toFloat());
            std::nth_element(pixels.begin(), pixels.begin() + pixels.size() / 2, pixels.end());
            // The scene lies between 15 and 60 degrees Celsius, 59 and 140
            // Fahrenheit.
            const float median = pixels[pixels.size() / 2];
            // 15 and 60 degrees Celsius are 59 and 140 degrees Fahrenheit.
            const float low = fahrenheit ? 59.0f : 15.0f;
            const float high = fahrenheit ? 140.0f : 60.0f;
            QVERIFY2(median > low && median < high,
                     qPrintable(QStringLiteral("%1: pixels around %2").arg(files[k]).arg(median)));
        }
    }
}

void TestRecorderPanel::secondLimitStopsAtItsTick() {
    Rig rig;
    QVERIFY(rig.connectTcp(Geometry::G80x62));
    QVERIFY(rig.chooseDirectory(rig.tmp.path()));
    // A two-second limit and no frame limit.
    rig.applyIni(false, 2, 0);

    // The button is released on the tick that reaches the limit, while the
    // stopwatch still shows that tick; it is reset to 00:00 afterwards. A
    // stop one tick late would be seen here as 00:03.
    QStringList shownAtRelease;
    // Records the stopwatch text at the moment the button becomes unchecked, before the panel
    // resets it.
    connect(rig.record(), &QPushButton::toggled, this, [&](bool checked) {
        if (!checked)
            shownAtRelease << rig.stopwatch()->text();
    });
    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QVERIFY(rig.record()->isChecked());
    QCOMPARE(rig.stopwatch()->text(), QStringLiteral("00:00"));
    // Still recording at the first tick, so the stop cannot have come early.
    QTRY_COMPARE_WITH_TIMEOUT(rig.stopwatch()->text(), QStringLiteral("00:01"), kTimeout);
    QVERIFY(rig.record()->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isChecked(), kTimeout);
    // Exactly one release, showing the limit's own tick.
    QCOMPARE(shownAtRelease, QStringList{QStringLiteral("00:02")});
    QCOMPARE(rig.stopwatch()->text(), QStringLiteral("00:00"));

    const QStringList files = recordFiles(rig.tmp.path());
    QCOMPARE(files.size(), 1);
    const QString path = QDir(rig.tmp.path()).filePath(files.first());
    const int lines = readLines(path).size();
    // Once stopped, the file must not grow: its line count is the same 300 ms later.
    QVERIFY(lines >= 1);
    QTest::qWait(300);
    QCOMPARE(readLines(path).size(), lines);
}

void TestRecorderPanel::endOfCaptureEndsTheRecording_data() {
    QTest::addColumn<QString>("button");
    // Each row ends capture by a different button: stopping the stream or disconnecting.
    QTest::newRow("stream stopped") << "pushButton_GetContinuous";
    QTest::newRow("disconnected") << "pushButton_Connect";
}

void TestRecorderPanel::endOfCaptureEndsTheRecording() {
    QFETCH(QString, button);
    Rig rig;
    QVERIFY(rig.connectTcp(Geometry::G80x62));
    QVERIFY(rig.chooseDirectory(rig.tmp.path()));
    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QVERIFY(rig.record()->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!recordFiles(rig.tmp.path()).isEmpty(), kTimeout);
    const QString path = QDir(rig.tmp.path()).filePath(recordFiles(rig.tmp.path()).first());
    QTRY_VERIFY_WITH_TIMEOUT(readLines(path).size() >= 2, kTimeout);

    QTest::mouseClick(rig.panel.findChild<QPushButton*>(button), Qt::LeftButton);
    // Ending capture disables the record button; it must also be released, grey and reset to
    // 00:00.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isEnabled(), kTimeout);
    QVERIFY(!rig.record()->isChecked());
    QVERIFY(!rig.isRecordButtonRed());
    QCOMPARE(rig.stopwatch()->text(), QStringLiteral("00:00"));
    const int lines = readLines(path).size();
    QTest::qWait(300);
    QCOMPARE(readLines(path).size(), lines);
    // No second file appears after the stop.
    QCOMPARE(recordFiles(rig.tmp.path()).size(), 1);
}

void TestRecorderPanel::calibrationTrigger() {
    Rig rig;
    QVERIFY(rig.connectTcp(Geometry::G80x62));
    QVERIFY(rig.chooseDirectory(rig.tmp.path()));

    // True starts a recording just as a click does.
    rig.panel.calibration_triggered(true);
    QVERIFY(rig.record()->isChecked());
    QVERIFY(rig.isRecordButtonRed());
    rig.panel.calibration_triggered(true); // already recording: no second start, no stop
    QVERIFY(rig.record()->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!recordFiles(rig.tmp.path()).isEmpty(), kTimeout);
    // False stops it; a second false leaves it stopped.
    rig.panel.calibration_triggered(false);
    QVERIFY(!rig.record()->isChecked());
    QVERIFY(!rig.isRecordButtonRed());
    rig.panel.calibration_triggered(false);
    QVERIFY(!rig.record()->isChecked());

    // Without continuous capture the button is disabled and ignores the click.
    QTest::mouseClick(rig.stream(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isEnabled(), kTimeout);
    // The one file so far, from the triggered recording; it must neither grow nor be joined by
    // another.
    const QString file = QDir(rig.tmp.path()).filePath(recordFiles(rig.tmp.path()).first());
    const int lines = readLines(file).size();
    // Without capture the trigger is ignored: the button stays unchecked.
    rig.panel.calibration_triggered(true);
    QVERIFY(!rig.record()->isChecked());
    QTest::qWait(300);
    QCOMPARE(recordFiles(rig.tmp.path()).size(), 1);
    QCOMPARE(readLines(file).size(), lines);
}

void TestRecorderPanel::cancelledChooserKeepsTheDirectory() {
    Rig rig;
    QVERIFY(rig.connectTcp(Geometry::G50x50));
    QVERIFY(rig.chooseDirectory(rig.tmp.path()));
    // An empty path cancels the chooser; the call still succeeds because the chooser came up.
    QVERIFY(rig.chooseDirectory(QString()));
    QCOMPARE(rig.savingPath()->toPlainText(), rig.tmp.path());
    rig.applyIni(false, 0, 2);
    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.record()->isChecked(), kTimeout);
    // The recording went to the directory chosen before the cancel.
    QCOMPARE(recordFiles(rig.tmp.path()).size(), 1);
}

// The box keeps the room of two lines whatever folder is chosen: a path
// wider than the box wraps, and one longer than two lines loses its middle,
// the start (where) and the end (which day) kept, whole in the tooltip.
void TestRecorderPanel::directoryBoxKeepsItsRoom_data() {
    // Depth is the number of nested folder_N levels appended to the temporary path.
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("panelWidth");
    QTest::addColumn<bool>("shortened");
    QTest::newRow("short path") << 0 << 622 << false;
    QTest::newRow("path wider than the box") << 6 << 622 << false;
    QTest::newRow("path of several lines") << 16 << 622 << true;
    QTest::newRow("panel narrowed under the path") << 12 << 400 << true;
}

void TestRecorderPanel::directoryBoxKeepsItsRoom() {
    QFETCH(int, depth);
    QFETCH(int, panelWidth);
    QFETCH(bool, shortened);
    Rig rig;
    QVERIFY(rig.connectTcp(Geometry::G50x50));
    QTextBrowser* box = rig.savingPath();
    rig.panel.resize(panelWidth, rig.panel.height());
    QCoreApplication::processEvents();
    // The box's height before any folder is chosen is the reference that every row must keep.
    const int twoLines = box->height();
    // The record button's place in panel coordinates, to prove the layout did not move.
    const QRect recordAt(rig.record()->mapTo(&rig.panel, QPoint(0, 0)), rig.record()->size());
    QString dir = rig.tmp.path();
    // Builds tmp/folder_0/…/folder_{depth-1}, e.g. depth 6 ends in folder_5.
    for (int i = 0; i < depth; ++i)
        dir += QStringLiteral("/folder_%1").arg(i);
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(rig.chooseDirectory(dir));
    QCoreApplication::processEvents();

    // Every line shown lies within the box: nothing to scroll to, and the
    // panel's controls stay where they were.
    QTRY_VERIFY_WITH_TIMEOUT(box->document()->size().height() <= box->viewport()->height(),
                             kTimeout);
    QCOMPARE(box->verticalScrollBar()->maximum(), 0);
    QCOMPARE(box->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(box->height(), twoLines);
    QCOMPARE(QRect(rig.record()->mapTo(&rig.panel, QPoint(0, 0)), rig.record()->size()), recordAt);
    const QString shown = box->toPlainText();
    if (!shortened) {
        QCOMPARE(shown, dir);
        QVERIFY(box->toolTip().isEmpty());
        return;
    }
    QCOMPARE(box->toolTip(), dir);
    // U+2026 is the horizontal ellipsis marking where the middle was cut.
    const int cut = int(shown.indexOf(QChar(0x2026)));
    QVERIFY2(cut > 0, qPrintable(shown));
    // Text before the ellipsis is the path's start and text after it is the path's end, with the
    // last folder name whole.
    QVERIFY(dir.startsWith(shown.left(cut)));
    QVERIFY(dir.endsWith(shown.mid(cut + 1)));
    QVERIFY2(shown.endsWith(QStringLiteral("folder_%1").arg(depth - 1)), qPrintable(shown));
}

void TestRecorderPanel::recordingThatCannotWriteStops_data() {
    QTest::addColumn<QString>("blocker");
    // Each row names a way to block writing and the failure text the message box must end with.
    QTest::addColumn<QString>("failure"); // empty: the recording writes
    // Each fails for root too: permission bits would not stop a test run as
    // root.
    QTest::newRow("writable") << "none"
                              << "";
    QTest::newRow("folder /proc") << "/proc"
                                  << "cannot be opened: No such file or directory";
    QTest::newRow("folder replaced by a file")
        << "folder is a file"
        << "cannot be created: its directory cannot be made: Not a directory";
    QTest::newRow("disk full during the recording") << "file becomes /dev/full"
                                                    << "cannot be written: No space left on device";
    QTest::newRow("disk fills up") << "small disk"
                                   << "cannot be written: No space left on device";
}

void TestRecorderPanel::recordingThatCannotWriteStops() {
    QFETCH(QString, blocker);
    QFETCH(QString, failure);
    Rig rig;
    testsupport::LogCapture log;
    // A blocker starting with a slash is itself the folder; the others record into the records
    // subfolder.
    const QString folder = blocker.startsWith('/') ? blocker : rig.recordsDir();
    QVERIFY(QDir().mkpath(rig.recordsDir()));
    std::unique_ptr<testsupport::SmallFileSystem> disk;
    if (blocker == QLatin1String("small disk")) {
        // A 200 * 1024 byte file system mounted over the folder, which fills up after some lines.
        disk = std::make_unique<testsupport::SmallFileSystem>(folder, 200 * 1024);
        // Mounting can fail where the test runs; the row is skipped, naming the reason.
        if (!disk->isMounted())
            QSKIP(qPrintable(
                QStringLiteral("cannot mount a small file system here (%1)").arg(disk->whyNot())));
    }
    QVERIFY(rig.connectTcp(Geometry::G80x62));
    QVERIFY(rig.chooseDirectory(folder));
    // The folder is chosen while it exists, then replaced by an empty plain file so creating the
    // record file fails.
    if (blocker == QLatin1String("folder is a file")) {
        QVERIFY(QDir(rig.recordsDir()).removeRecursively());
        QFile plain(rig.recordsDir());
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    // Only visible message boxes owned by the panel count; a hidden one is no failure shown.
    const auto visibleBoxes = [&] {
        QList<QMessageBox*> boxes;
        for (QMessageBox* box : rig.panel.findChildren<QMessageBox*>())
            if (box->isVisible())
                boxes << box;
        return boxes;
    };
    const auto failureBox = [&]() -> QMessageBox* {
        // Null when no box is visible, so it can be used as a condition.
        return visibleBoxes().value(0);
    };
    // Sum of the three failure messages, so each row can expect exactly one whatever kind of
    // failure it meets.
    const auto linesLogged = [&] {
        return log.count(QStringLiteral("Open record file failure")) +
               log.count(QStringLiteral("Cannot create directory path")) +
               log.count(QStringLiteral("Write record file failure"));
    };

    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QVERIFY(rig.record()->isChecked());
    QString file;
    QStringList linesBefore;
    // In these two rows the file is first created and written normally.
    if (blocker == QLatin1String("none") || blocker == QLatin1String("file becomes /dev/full")) {
        QTRY_VERIFY_WITH_TIMEOUT(!recordFiles(folder).isEmpty(), kTimeout);
        file = QDir(folder).filePath(recordFiles(folder).first());
        QTRY_VERIFY_WITH_TIMEOUT(readLines(file).size() >= 3, kTimeout);
    }
    // The control row: recording runs to 00:02, keeps adding lines, stays red, shows no box and
    // logs nothing; the last click stops it.
    if (blocker == QLatin1String("none")) {
        // Running on: the stopwatch counts and every frame adds its line.
        QTRY_COMPARE_WITH_TIMEOUT(rig.stopwatch()->text(), QStringLiteral("00:02"), kTimeout);
        const int lines = readLines(file).size();
        QTRY_VERIFY_WITH_TIMEOUT(readLines(file).size() >= lines + 5, kTimeout);
        QVERIFY(rig.record()->isChecked());
        QVERIFY(rig.isRecordButtonRed());
        QVERIFY(!failureBox());
        QCOMPARE(linesLogged(), 0);
        QTest::mouseClick(rig.record(), Qt::LeftButton);
        return;
    }
    if (blocker == QLatin1String("file becomes /dev/full")) {
        // The lines so far move aside; the next one meets a full device.
        linesBefore = readLines(file);
        // The lines so far are kept under another name, and the path becomes a link to /dev/full,
        // where every write fails with no space left.
        QVERIFY(QFile::rename(file, file + QStringLiteral(".kept")));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), file));
    }

    // One box appears, and the recording is already stopped and reset.
    QTRY_VERIFY_WITH_TIMEOUT(failureBox(), kTimeout);
    QMessageBox* box = failureBox();
    QVERIFY(!rig.record()->isChecked());
    QVERIFY(!rig.isRecordButtonRed());
    QCOMPARE(rig.stopwatch()->text(), QStringLiteral("00:00"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Critical Error"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    // The whole file name is in the message, the time of its start included.
    const QRegularExpression text(
        QStringLiteral("^CRITICAL ERROR!\\nThe recording has stopped\\.\\n"
                       "The record file\\n%1/TCP127\\.0\\.0\\.1\\.%2 "
                       "\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.txt\\n%3$")
            .arg(QRegularExpression::escape(folder), QString::number(rig.board.tcpPort()),
                 QRegularExpression::escape(failure)));
    QVERIFY2(text.match(box->text()).hasMatch(), qPrintable(box->text()));
    // The folder box still shows the chosen folder, as it was.
    QCOMPARE(rig.savingPath()->toPlainText(), folder);
    // The folder box is shown unchanged and gets no style of its own.
    QVERIFY(rig.savingPath()->styleSheet().isEmpty());

    // Frames go on arriving, for longer than a stopwatch tick; none is
    // written or tried again.
    const int sent = rig.board.thermogramsSent();
    // 25 frames at 20 per second take 1.25 s, longer than one stopwatch tick, so a retry or
    // restarted count would show up.
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.thermogramsSent() >= sent + 25, kTimeout);
    // One failure logged and one box, however many frames arrive after it.
    QCOMPARE(linesLogged(), 1);
    QCOMPARE(visibleBoxes().size(), 1); // one failure, one box
    QCOMPARE(rig.stopwatch()->text(), QStringLiteral("00:00"));
    QVERIFY(!rig.record()->isChecked());
    // No ini was applied in this test, so each line carries the header row: 8 + 80 + 4960 = 5048
    // fields.
    if (disk) {
        // What the disk took are whole lines.
        QFile written(QDir(folder).filePath(recordFiles(folder).value(0)));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        // The file must end with a newline; the text is split after dropping that last one, so no
        // empty line is counted.
        QVERIFY2(bytes.endsWith('\n'), "the file ends in a part of a line");
        for (const QByteArray& line : bytes.left(bytes.size() - 1).split('\n'))
            QCOMPARE(line.count(',') + 1, 8 + 80 + 80 * 62); // header words by default
        // Removing the file gives the small disk room again for the recording started below.
        QVERIFY(written.remove());
    }
    if (!linesBefore.isEmpty()) {
        // The lines moved aside before the link are all still there, unchanged.
        QCOMPARE(readLines(file + QStringLiteral(".kept")), linesBefore);
        QVERIFY(QFile::remove(file));
    }

    // Closing the box leaves nothing behind; the next click records again.
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.panel.findChildren<QMessageBox*>().isEmpty(), kTimeout);
    // A new click starts recording again; the second click stops it.
    QTest::mouseClick(rig.record(), Qt::LeftButton);
    QVERIFY(rig.record()->isChecked());
    QTest::mouseClick(rig.record(), Qt::LeftButton);
}

KIV_TEST_GUI_MAIN(TestRecorderPanel)
#include "tst_recorder_panel.moc"
