/*
 * Tests the life-detection settings window on its own and inside a viewer panel connected to a
 * simulated board. A Fixture owns one window and records every newLifeDetectionConfig emission in
 * order. Most checks compare those records with expected LifeDetectionConfig values through
 * sameConfig, and print the record received through describe when they differ. Tests of the window
 * alone drive receiveNewLifeDetectionConfig, setPortName and receiveNewDisplayImage directly. The
 * panel tests start a board listening on TCP and open the window with connectAndOpenWindow, then
 * watch the image title, the band image and the settings kept across unit changes.
 */
#include "viewer/lifedetectionwidget.h"

#include "board/kivrelevk.h"
#include "viewer/kivrelevkviewerwidget.h"

#include "buttonclick.h"
#include "guitestmain.h"
#include "simulatedboard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using libkivrelqt5::KivRelEvk;
using libkivrelqt5::LifeDetectionConfig;
using testsupport::Geometry;
using testsupport::SimulatedBoard;

// Registering the list type lets QTest::addColumn and QFETCH carry a whole sequence of board
// geometries as one data column.
Q_DECLARE_METATYPE(QList<testsupport::Geometry>)

namespace {

// Compares the enabled flags and the temperature, area and circularity bounds with exact ==. The
// doubles match because the tests compare against the same literals they put in.
bool sameConfig(const LifeDetectionConfig& a, const LifeDetectionConfig& b) {
    return a.enabled == b.enabled && a.minTemp == b.minTemp && a.maxTemp == b.maxTemp &&
           a.isCheckArea == b.isCheckArea && a.minArea == b.minArea && a.maxArea == b.maxArea &&
           a.isCheckCircularity == b.isCheckCircularity && a.minCircularity == b.minCircularity &&
           a.maxCircularity == b.maxCircularity;
}

// Lists the fields in the same order sameConfig checks them, so a failing QVERIFY2 shows the
// record received. The flags print as 1 or 0 through the int overload of arg.
QString describe(const LifeDetectionConfig& c) {
    return QStringLiteral("enabled %1 temp %2..%3 area %4 %5..%6 circ %7 %8..%9")
        .arg(c.enabled)
        .arg(c.minTemp)
        .arg(c.maxTemp)
        .arg(c.isCheckArea)
        .arg(c.minArea)
        .arg(c.maxArea)
        .arg(c.isCheckCircularity)
        .arg(c.minCircularity)
        .arg(c.maxCircularity);
}

/// A record unlike both the window's initial settings and the form's values.
LifeDetectionConfig syncedConfig() {
    // Starts from a default record and sets each compared field with every check flag on, so
    // showing it moves every control of the form. The circularity values have no control and can
    // only travel inside the record.
    LifeDetectionConfig c;
    c.enabled = true;
    c.minTemp = 30.5;
    c.maxTemp = 37.5;
    c.isCheckArea = true;
    c.minArea = 20;
    c.maxArea = 500;
    c.isCheckCircularity = true;
    c.minCircularity = 0.6;
    c.maxCircularity = 0.9;
    return c;
}

/// One window with a spy on its emitted settings.
struct Fixture {
    LifeDetectionWidget window;
    // Records every emission in the order the window sent it; tests clear it to ignore earlier
    // emissions.
    QList<LifeDetectionConfig> emitted;

    Fixture() {
        // The window is the context object, so the lambda is dropped when the window is destroyed.
        // Because the window is a member, the captured this outlives every call.
        QObject::connect(&window, &LifeDetectionWidget::newLifeDetectionConfig, &window,
                         [this](LifeDetectionConfig c) { emitted << c; });
    }
    // Aborts the whole run with qFatal rather than returning null, so callers dereference the
    // result without checking. A renamed form object stops the run and prints the name looked for.
    template <typename T> T* find(const char* name) {
        auto* w = window.findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no %s", name);
        return w;
    }
};

/// Connects `panel` to `board` over TCP and opens the panel's life-detection
/// window; null when the window did not come up.
LifeDetectionWidget* connectAndOpenWindow(KivRelEvkViewerWidget& panel, SimulatedBoard& board) {
    // Without a listening board there is nothing to connect to, so the caller gets null and its
    // QVERIFY fails.
    if (!board.listenTcp())
        return nullptr;
    panel.show();
    // Index 1 of the interface combo is taken as the TCP interface, since the address field filled
    // next is what the connection then uses.
    panel.findChild<QComboBox*>("comboBox_Interface")->setCurrentIndex(1);
    panel.findChild<QLineEdit*>("lineEdit_ipaddr")->setText(board.tcpAddress());
    QTest::mouseClick(panel.findChild<QPushButton*>("pushButton_Connect"), Qt::LeftButton);
    // Waits up to 20 s for the panel to report the link; a timeout returns null instead of opening
    // the window.
    if (!QTest::qWaitFor([&] { return panel.getIsConnected(); }, 20000))
        return nullptr;
    panel.showLifeDetectionWindow();
    LifeDetectionWidget* window = nullptr;
    // Scans every top-level widget and keeps the last visible LifeDetectionWidget, so a hidden
    // instance elsewhere in the application is skipped.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<LifeDetectionWidget*>(w); candidate && w->isVisible())
            window = candidate;
    return window;
}

} // namespace

/// The life-detection window: its form, how it shows a configuration, how
/// each edit becomes a whole settings record, and the band image.
class TestLifeDetectionWidget : public QObject {
    Q_OBJECT
private slots:
    void initialForm();
    void title_data();
    void title();
    void showConfigurationFillsControlsAndKeepsCircularity();
    void showConfigurationEmitsPartialRecordsInOrder();
    void edits_data();
    void edits();
    void boundsFollowEachOther();
    void editsReachController();
    void displayImage();
    void imageTitleStatesTheFrameArea_data();
    void imageTitleStatesTheFrameArea();
    void bandKeptThroughUnitChange_data();
    void bandKeptThroughUnitChange();
    void closingOnlyHides();
};

// Checks the form's state as built, before any configuration is shown, and that construction alone
// emits no settings.
void TestLifeDetectionWidget::initialForm() {
    Fixture f;
    QCOMPARE(f.window.windowTitle(), QStringLiteral("KivRel Life Detection"));
    QCOMPARE(f.window.size(), QSize(414, 424));
    auto* config = f.find<QGroupBox>("groupBox_Config");
    QVERIFY(config->isCheckable());
    QVERIFY(!config->isChecked());
    QCOMPARE(config->title(), QStringLiteral("Enable Life Detection?"));
    QVERIFY(!f.find<QCheckBox>("checkBox_IsCheckArea")->isChecked());
    QCOMPARE(f.find<QCheckBox>("checkBox_IsCheckArea")->text(), QStringLiteral("Check Area?"));
    auto* minTemp = f.find<QDoubleSpinBox>("doubleSpinBox_MinTemp");
    QCOMPARE(minTemp->decimals(), 1);
    QCOMPARE(minTemp->value(), -1000.0);
    QCOMPARE(minTemp->singleStep(), 0.1);
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MaxTemp")->value(), 1000.0);
    auto* maxArea = f.find<QDoubleSpinBox>("doubleSpinBox_MaxArea");
    QCOMPARE(maxArea->decimals(), 0);
    QCOMPARE(maxArea->maximum(), 30000.0);
    QCOMPARE(maxArea->value(), 30000.0);
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MinArea")->value(), 0.0);
    QCOMPARE(f.find<QLabel>("label_UnitMinTemp")->text(), QStringLiteral("°C"));
    QCOMPARE(f.find<QLabel>("label_UnitMaxArea")->text(), QStringLiteral("px"));
    // 4960 px is 80 × 62, the frame area the window assumes before any board reports its geometry.
    QCOMPARE(f.find<QGroupBox>("groupBox_BinaryImage")->title(),
             QStringLiteral("Binary Image (Total Area: 4960 px)"));
    auto* image = f.find<QLabel>("label_Image");
    QCOMPARE(image->text(), QStringLiteral("Segmentation and Blob Detection"));
    QCOMPARE(image->minimumSize(), QSize(400, 310));
    QVERIFY(f.emitted.isEmpty());
}

void TestLifeDetectionWidget::title_data() {
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("title");
    // The port is put in parentheses before the title. An empty port drops the prefix, and a later
    // call replaces the earlier port instead of adding to it.
    QTest::newRow("serial port") << QStringList{"COM5"} << "(COM5)KivRel Life Detection";
    QTest::newRow("tcp address") << QStringList{"127.0.0.1:3333"}
                                 << "(127.0.0.1:3333)KivRel Life Detection";
    QTest::newRow("empty port") << QStringList{""} << "KivRel Life Detection";
    QTest::newRow("second port replaces the first")
        << QStringList{"COM5", "COM7"} << "(COM7)KivRel Life Detection";
    QTest::newRow("empty port after a port") << QStringList{"COM5", ""} << "KivRel Life Detection";
}

void TestLifeDetectionWidget::title() {
    QFETCH(QStringList, ports);
    QFETCH(QString, title);
    Fixture f;
    // Calls are made in list order, so only the last port decides the title.
    for (const QString& port : ports)
        f.window.setPortName(port);
    QCOMPARE(f.window.windowTitle(), title);
}

void TestLifeDetectionWidget::showConfigurationFillsControlsAndKeepsCircularity() {
    Fixture f;
    const LifeDetectionConfig c = syncedConfig();
    // Showing a record also sets each spin box's partner bound: the minimum box's maximum becomes
    // the maximum value, and the reverse. With syncedConfig, MinTemp can go up to 37.5 and MaxTemp
    // down to 30.5.
    f.window.receiveNewLifeDetectionConfig(c);
    QVERIFY(f.find<QGroupBox>("groupBox_Config")->isChecked());
    QVERIFY(f.find<QCheckBox>("checkBox_IsCheckArea")->isChecked());
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MinTemp")->value(), 30.5);
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MinTemp")->maximum(), 37.5);
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MaxTemp")->value(), 37.5);
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MaxTemp")->minimum(), 30.5);
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MinArea")->value(), 20.0);
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MinArea")->maximum(), 500.0);
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MaxArea")->value(), 500.0);
    QCOMPARE(f.find<QDoubleSpinBox>("doubleSpinBox_MaxArea")->minimum(), 20.0);

    // The next edit sends the circularity bounds that were received, though
    // no control shows them.
    f.emitted.clear();
    // Toggles the area check from true to false. The single emission keeps circularity at 0.6..0.9
    // from the shown record, even though no control holds those values.
    f.find<QCheckBox>("checkBox_IsCheckArea")->click();
    QCOMPARE(f.emitted.size(), 1);
    LifeDetectionConfig expected = c;
    expected.isCheckArea = false;
    QVERIFY2(sameConfig(f.emitted.last(), expected), qPrintable(describe(f.emitted.last())));
}

void TestLifeDetectionWidget::showConfigurationEmitsPartialRecordsInOrder() {
    // Showing a record runs the edit slot of every control it changes, in
    // the order enabled, area check, temperatures, areas; each emission
    // carries what has been set so far over the previous settings. The panel
    // ignores them while it syncs; the whole record is taken at the end.
    Fixture f;
    const LifeDetectionConfig c = syncedConfig();
    f.window.receiveNewLifeDetectionConfig(c);

    // A default record is taken to equal the window's start settings, so each step below adds only
    // the fields the sync has written so far.
    LifeDetectionConfig step; // the window's own start settings
    QList<LifeDetectionConfig> expected;
    step.enabled = true; // the group box was unchecked
    expected << step;
    step.isCheckArea = true; // the form's box was unchecked
    expected << step;
    step.minTemp = c.minTemp;
    expected << step;
    step.maxTemp = c.maxTemp;
    expected << step;
    step.minArea = c.minArea;
    expected << step;
    step.maxArea = c.maxArea;
    expected << step;
    // Six emissions come from the enabled flag, the area check and the four bounds. The
    // circularity fields stay at their defaults in every partial record.
    QCOMPARE(f.emitted.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(sameConfig(f.emitted.at(i), expected.at(i)),
                 qPrintable(QString::number(i) + ": " + describe(f.emitted.at(i))));

    // A second show of the same record changes no control and emits nothing.
    f.emitted.clear();
    // The same values leave every control unchanged, and Qt widgets emit no change signal for an
    // unchanged value, so nothing is sent.
    f.window.receiveNewLifeDetectionConfig(c);
    QVERIFY(f.emitted.isEmpty());

    // 38.0 lies above the minimum of 30.5, so it is accepted. The one record sent is the full
    // shown record with only maxTemp changed, circularity included.
    f.find<QDoubleSpinBox>("doubleSpinBox_MaxTemp")->setValue(38.0);
    QCOMPARE(f.emitted.size(), 1);
    LifeDetectionConfig edited = c;
    edited.maxTemp = 38.0;
    QVERIFY2(sameConfig(f.emitted.last(), edited), qPrintable(describe(f.emitted.last())));
}

void TestLifeDetectionWidget::edits_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<double>("value");
    // Offset of the field the edit must change, and its value afterwards.
    QTest::addColumn<int>("field");
    QTest::addColumn<double>("expected");
    // The enumerators run from 0 to 5 and match the case labels of the switch in edits().
    enum { Enabled, IsCheckArea, MinTemp, MaxTemp, MinArea, MaxArea };
    QTest::newRow("enable") << "groupBox_Config" << 1.0 << int(Enabled) << 1.0;
    QTest::newRow("check area off") << "checkBox_IsCheckArea" << 0.0 << int(IsCheckArea) << 0.0;
    QTest::newRow("min temp") << "doubleSpinBox_MinTemp" << 31.2 << int(MinTemp) << 31.2;
    QTest::newRow("max temp") << "doubleSpinBox_MaxTemp" << 39.9 << int(MaxTemp) << 39.9;
    QTest::newRow("min area") << "doubleSpinBox_MinArea" << 40.0 << int(MinArea) << 40.0;
    QTest::newRow("max area") << "doubleSpinBox_MaxArea" << 250.0 << int(MaxArea) << 250.0;
}

void TestLifeDetectionWidget::edits() {
    QFETCH(QString, control);
    QFETCH(double, value);
    QFETCH(int, field);
    QFETCH(double, expected);
    Fixture f;
    // Circularity is set away from the defaults so the test can see it carried unchanged into the
    // one record an edit emits.
    LifeDetectionConfig c; // the controller's defaults
    c.isCheckCircularity = true;
    c.minCircularity = 0.5;
    f.window.receiveNewLifeDetectionConfig(c);
    // Drops the partial records sent by the sync, so the count below covers only the edit.
    f.emitted.clear();

    QWidget* w = f.find<QWidget>(control.toLatin1().constData());
    // Picks the setter by widget type. Group boxes and check boxes take a value of 0 as unchecked;
    // any other control is set as a spin box.
    if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setChecked(value != 0);
    else if (auto* box = qobject_cast<QCheckBox*>(w))
        box->setChecked(value != 0);
    else
        qobject_cast<QDoubleSpinBox*>(w)->setValue(value);

    QCOMPARE(f.emitted.size(), 1);
    LifeDetectionConfig want = c;
    // The integer cases follow the enum in edits_data; default stands for MaxArea, the last entry.
    switch (field) {
    case 0:
        want.enabled = expected != 0;
        break;
    case 1:
        want.isCheckArea = expected != 0;
        break;
    case 2:
        want.minTemp = expected;
        break;
    case 3:
        want.maxTemp = expected;
        break;
    case 4:
        want.minArea = expected;
        break;
    default:
        want.maxArea = expected;
        break;
    }
    QVERIFY2(sameConfig(f.emitted.first(), want), qPrintable(describe(f.emitted.first())));
}

void TestLifeDetectionWidget::boundsFollowEachOther() {
    Fixture f;
    // After the default record is shown, the clamps below show MinTemp starting at 28 and MinArea
    // at 15.
    f.window.receiveNewLifeDetectionConfig(LifeDetectionConfig());
    auto* minTemp = f.find<QDoubleSpinBox>("doubleSpinBox_MinTemp");
    auto* maxTemp = f.find<QDoubleSpinBox>("doubleSpinBox_MaxTemp");
    auto* minArea = f.find<QDoubleSpinBox>("doubleSpinBox_MinArea");
    auto* maxArea = f.find<QDoubleSpinBox>("doubleSpinBox_MaxArea");

    // The maximum cannot go below the minimum, nor the minimum above the
    // maximum; typing past the bound stops at it.
    maxTemp->setValue(20.0);
    // 20 is below the current minimum of 28, so the maximum stops at 28. Raising the minimum to 50
    // then stops at that new maximum, 28.
    QCOMPARE(maxTemp->value(), 28.0);
    minTemp->setValue(50.0);
    QCOMPARE(minTemp->value(), 28.0);
    // Opens the band to 33..36 first, so each later edit moves the partner's bound without
    // clamping.
    maxTemp->setValue(36.0);
    minTemp->setValue(33.0);
    QCOMPARE(maxTemp->minimum(), 33.0);
    maxTemp->setValue(35.0);
    QCOMPARE(minTemp->maximum(), 35.0);

    maxArea->setValue(1.0);
    // The area pair behaves the same way: 1 clamps to the minimum of 15, and 100 for the minimum
    // clamps to the maximum of 15.
    QCOMPARE(maxArea->value(), 15.0);
    minArea->setValue(100.0);
    QCOMPARE(minArea->value(), 15.0);
    maxArea->setValue(120.0);
    QCOMPARE(minArea->maximum(), 120.0);
    minArea->setValue(100.0);
    QCOMPARE(maxArea->minimum(), 100.0);
    // With the maximum at 120, a minimum of 1000 stops at 120.
    minArea->setValue(1000.0);
    QCOMPARE(minArea->value(), 120.0);
}

void TestLifeDetectionWidget::editsReachController() {
    // The panel hands every record to its controller, which keeps it as the
    // configuration's life-detection settings and sends it to the processor.
    Fixture f;
    KivRelEvk evk;
    // The window first shows the controller's own settings, so the edits below start from the
    // controller's values.
    f.window.receiveNewLifeDetectionConfig(evk.lifeDetectionConfig());
    // Connected only after the sync, so the partial records of the sync never reach the
    // controller.
    QObject::connect(&f.window, &LifeDetectionWidget::newLifeDetectionConfig, &evk,
                     &KivRelEvk::setLifeDetectionConfig);
    QSignalSpy sent(&evk, &KivRelEvk::_newThermogramProcessorConfigReady);

    f.find<QGroupBox>("groupBox_Config")->setChecked(true);
    f.find<QDoubleSpinBox>("doubleSpinBox_MinTemp")->setValue(30.0);
    f.find<QDoubleSpinBox>("doubleSpinBox_MaxArea")->setValue(800.0);

    const LifeDetectionConfig c = evk.lifeDetectionConfig();
    QVERIFY(c.enabled);
    QCOMPARE(c.minTemp, 30.0);
    QCOMPARE(c.maxTemp, 40.0);
    QCOMPARE(c.maxArea, 800.0);
    QCOMPARE(c.minCircularity, 0.8);
    // Each of the three edits reaches the controller separately and sends one processor
    // configuration. MaxTemp 40 and minCircularity 0.8 are controller values carried through
    // untouched.
    QCOMPARE(sent.count(), 3);
    const auto last = sent.last().at(0).value<libkivrelqt5::ThermogramProcessorConfig>();
    QCOMPARE(last.lifeDetection.maxArea, 800.0);
    QVERIFY(last.lifeDetection.enabled);
}

void TestLifeDetectionWidget::displayImage() {
    Fixture f;
    auto* label = f.find<QLabel>("label_Image");
    // A 124 × 40 grayscale band filled white, smaller than the label's 400 × 310 minimum.
    QImage band(124, 40, QImage::Format_Grayscale8);
    band.fill(255);
    f.window.receiveNewDisplayImage(band);
    QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(124, 40)); // unscaled
    QVERIFY(label->text().isEmpty());

    // A null image means detection is off: the label shows the notice text and its pixmap is
    // cleared.
    f.window.receiveNewDisplayImage(QImage());
    QCOMPARE(label->text(), QStringLiteral("Life Detection NOT ENABLED."));
    QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());

    // An image larger than the label's minimum is still shown at its size.
    QImage large(620, 480, QImage::Format_RGB32);
    large.fill(Qt::white);
    f.window.receiveNewDisplayImage(large);
    QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(620, 480));
}

void TestLifeDetectionWidget::imageTitleStatesTheFrameArea_data() {
    QTest::addColumn<QList<Geometry>>("geometries"); // the board's, one after the other
    QTest::addColumn<QStringList>("titles");         // the image group's for each
    // Each title states width × height: 80 × 62 = 4960, 160 × 120 = 19200, 50 × 50 = 2500.
    QTest::newRow("80x62") << QList<Geometry>{Geometry::G80x62}
                           << QStringList{"Binary Image (Total Area: 4960 px)"};
    QTest::newRow("160x120") << QList<Geometry>{Geometry::G160x120}
                             << QStringList{"Binary Image (Total Area: 19200 px)"};
    QTest::newRow("50x50") << QList<Geometry>{Geometry::G50x50}
                           << QStringList{"Binary Image (Total Area: 2500 px)"};
    QTest::newRow("50x50 then 80x62")
        << QList<Geometry>{Geometry::G50x50, Geometry::G80x62}
        << QStringList{"Binary Image (Total Area: 2500 px)", "Binary Image (Total Area: 4960 px)"};
}

void TestLifeDetectionWidget::imageTitleStatesTheFrameArea() {
    QFETCH(QList<Geometry>, geometries);
    QFETCH(QStringList, titles);
    SimulatedBoard board;
    // The board starts with the first geometry so the first frames the window sees already have
    // it.
    board.setGeometry(geometries.first());
    KivRelEvkViewerWidget panel;
    LifeDetectionWidget* window = connectAndOpenWindow(panel, board);
    QVERIFY(window);
    auto* group = window->findChild<QGroupBox*>("groupBox_BinaryImage");
    auto* image = window->findChild<QLabel*>("label_Image");
    // With detection on the band image shows, enlarged for the display.
    window->findChild<QGroupBox*>("groupBox_Config")->setChecked(true);
    for (int i = 0; i < geometries.size(); ++i) {
        // For i = 0 this repeats the starting geometry. Later entries change the board while it
        // streams, and the title must follow.
        board.setGeometry(geometries.at(i));
        // The title changes only when a frame of the new size arrives, so it is polled for up to
        // 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(group->title(), titles.at(i), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!image->pixmap(Qt::ReturnByValue).isNull(), 20000);
    }
    window->close();
}

void TestLifeDetectionWidget::bandKeptThroughUnitChange_data() {
    QTest::addColumn<QString>("button"); // the panel's unit button
    QTest::addColumn<QString>("symbol"); // the unit the panel's range shows after it
    QTest::addColumn<bool>("windowOpen");
    // Each entry gives the panel's radio button, the symbol its range label shows and a readable
    // name. Both window states are added per unit, making six rows such as "kelvin, window open".
    const std::tuple<const char*, const char*, const char*> units[] = {
        {"radioButton_Kelvin", "K", "kelvin"},
        {"radioButton_DegreeF", "°F", "degrees Fahrenheit"},
        {"radioButton_DeciKelvin", "dK", "deci-kelvin"}};
    for (const auto& [button, symbol, name] : units) {
        for (const bool open : {true, false})
            QTest::newRow(
                qPrintable(QStringLiteral("%1, window %2").arg(name, open ? "open" : "closed")))
                << QString(button) << QString::fromUtf8(symbol) << open;
    }
}

void TestLifeDetectionWidget::bandKeptThroughUnitChange() {
    // The band is set in degrees Celsius and the window says so; a change of
    // the display unit, with the window open or closed, leaves the band the
    // same temperatures, and the board's warm objects are still found in it.
    QFETCH(QString, button);
    QFETCH(QString, symbol);
    QFETCH(bool, windowOpen);
    SimulatedBoard board; // 80 x 62; its warm objects are about 37 and 52 degrees
    KivRelEvkViewerWidget panel;
    QWidget* window = connectAndOpenWindow(panel, board);
    QVERIFY(window);
    // Confirms the widget found is the life-detection window before it is searched by child names.
    QCOMPARE(window->objectName(), QStringLiteral("LifeDetectionWidget"));
    auto* minTemp = window->findChild<QDoubleSpinBox*>("doubleSpinBox_MinTemp");
    auto* maxTemp = window->findChild<QDoubleSpinBox*>("doubleSpinBox_MaxTemp");
    window->findChild<QGroupBox*>("groupBox_Config")->setChecked(true);
    minTemp->setValue(30.5);
    maxTemp->setValue(39.5);

    // In the closed rows the unit changes while the window is hidden, which must not rewrite the
    // band either.
    if (!windowOpen)
        window->close();
    testsupport::clickButton(panel.findChild<QRadioButton*>(button));
    // The range label showing the new symbol proves the unit switch reached the panel before the
    // band is checked.
    QCOMPARE(panel.findChild<QLabel*>("label_TempUnitScaleMin")->text(), symbol);
    if (!windowOpen)
        panel.showLifeDetectionWindow();
    // The pointer taken earlier is visible again, so reopening shows the same window object rather
    // than a new one.
    QVERIFY(window->isVisible());

    QCOMPARE(window->findChild<QLabel*>("label_UnitMinTemp")->text(), QStringLiteral("°C"));
    QCOMPARE(window->findChild<QLabel*>("label_UnitMaxTemp")->text(), QStringLiteral("°C"));
    QCOMPARE(minTemp->value(), 30.5);
    QCOMPARE(maxTemp->value(), 39.5);
    // minArea 15 and maxArea 300 are controller values that no edit here touched; the band must
    // still be in degrees Celsius.
    const LifeDetectionConfig kept = panel.controller()->lifeDetectionConfig();
    QVERIFY(kept.enabled);
    QCOMPARE(kept.minTemp, 30.5);
    QCOMPARE(kept.maxTemp, 39.5);
    QCOMPARE(kept.minArea, 15.0);
    QCOMPARE(kept.maxArea, 300.0);

    // Frames shown in the new unit still have their warm objects found.
    const int wanted = int(panel.controller()->temperatureUnit());
    int foundInNewUnit = 0;
    QObject counting; // goes before the count does
    QObject::connect(panel.controller(), &KivRelEvk::newResultReady, &counting,
                     [&](const libkivrelqt5::ThermogramProcessorResult& result) {
                         if (result.temperatureUnit == wanted && !result.blobs.empty())
                             ++foundInNewUnit;
                     });
    // Counts only results that are both in the new unit and found at least one blob. Results still
    // in degrees Celsius from before the switch do not count.
    QTRY_VERIFY_WITH_TIMEOUT(foundInNewUnit > 0, 20000);

    // A body temperature goes into the boxes as typed.
    minTemp->selectAll();
    QTest::keyClicks(minTemp, "36.6");
    QTest::keyClick(minTemp, Qt::Key_Enter);
    QCOMPARE(minTemp->value(), 36.6);
    QCOMPARE(panel.controller()->lifeDetectionConfig().minTemp, 36.6);
    window->close();
}

void TestLifeDetectionWidget::closingOnlyHides() {
    // The QPointer turns null if the widget is deleted, which is what the checks below look for.
    QPointer<LifeDetectionWidget> window = new LifeDetectionWidget;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->close());
    // Flushes pending deleteLater calls, so a close that scheduled deletion would already have
    // nulled the pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window);
    QVERIFY(!window->isVisible());
    // Only hidden, the window is still owned by the test and must be deleted here.
    delete window;
}

KIV_TEST_GUI_MAIN(TestLifeDetectionWidget)
#include "tst_lifedetectionwidget.moc"
