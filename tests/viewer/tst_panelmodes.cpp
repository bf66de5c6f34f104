/*
 * Tests the viewer panel's per-board slots against a simulated board over TCP. Most cases share
 * one ConnectedPanel, connected in initTestCase and released in cleanupTestCase, and they run in
 * declaration order on it. Each of these first puts the modes, presets, unit or stream into the
 * state it needs, and unitSwitchWritesOnlyTheUnit restores what it changed. The rotation,
 * debug-window and register-read cases build their own unconnected panel, and the disconnection
 * case connects its own rig. Results are read from the panel's signals, child widgets found by
 * object name, the controller's settings, and the registers and frames the board received.
 */
#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/lifedetectionwidget.h"
#include "viewer/panoramicimagelabel.h"
#include "viewer/registertestwidget.h"
#include "viewer/thermogramviewerlabel.h"
#include "viewer/thermogramviewerwidget.h"

#include "board/kivrelevk.h"

#include "buttonclick.h"
#include "guitestmain.h"
#include "simulatedboard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

using libkivrelqt5::ThermogramRotation;
using testsupport::SimulatedBoard;

namespace {

// Aborts the run with qFatal when the child is missing, so callers never get null.
template <typename T> T* child(QObject* parent, const char* name) {
    auto* w = parent->findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("no %s", name);
    return w;
}

// Returns every top-level widget of type T, hidden ones included; callers filter by title or
// visibility.
template <typename T> QList<T*> topLevel() {
    QList<T*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w))
            out << t;
    return out;
}

/// A panel connected over TCP to a simulated board, streaming, with the
/// board's identity and defaults applied (the defaults pick a filter preset
/// of their own, so the mode tests start after them).
struct ConnectedPanel {
    // Declared before the panel, so the panel is destroyed first while the board it talks to still
    // exists.
    SimulatedBoard board;
    std::unique_ptr<KivRelEvkViewerWidget> panel;

    // Returns false if the board cannot listen. Otherwise it connects and polls every 20 ms, for
    // up to 30 s, until the controls group title starts with "KivRel ( ", the sign used here that
    // the board's identity and defaults have been applied.
    bool connect() {
        if (!board.listenTcp())
            return false;
        panel = std::make_unique<KivRelEvkViewerWidget>();
        panel->show();
        child<QComboBox>(panel.get(), "comboBox_Interface")->setCurrentIndex(1);
        child<QLineEdit>(panel.get(), "lineEdit_ipaddr")->setText(board.tcpAddress());
        QTest::mouseClick(child<QPushButton>(panel.get(), "pushButton_Connect"), Qt::LeftButton);
        auto* controls = child<QGroupBox>(panel.get(), "groupBox_KivRelControls");
        QElapsedTimer waited;
        waited.start();
        while (!controls->title().startsWith(QLatin1String("KivRel ( ")) &&
               waited.elapsed() < 30000)
            QTest::qWait(20);
        return panel->getIsConnected() && controls->title().startsWith(QLatin1String("KivRel ( "));
    }
    // Preset buttons are named radioButton_Filter plus the preset, for example
    // radioButton_FilterHigh.
    QRadioButton* preset(const char* name) {
        return child<QRadioButton>(panel.get(),
                                   (QByteArray("radioButton_Filter") + name).constData());
    }
    ThermogramViewerWidget* view() {
        return child<ThermogramViewerWidget>(panel.get(), "widget_thermogramviewer");
    }
};

} // namespace

/// The panel's per-board menu slots: the two processing modes with their
/// presets, rotation and mirror, the tool windows and the debug windows.
class TestPanelModes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void modes_data();
    void modes();
    void presetsReachBoard();
    void rotationAndFlipReachLabelAndTiles();
    void orientationSurvivesDisconnection();
    void lifeDetectionWindow();
    void registerWindow();
    void debugWindows();
    void registerReadShowsSensitivity();
    void reduceNetd();
    void sseBoxesReachTheController();
    void unitSwitchWritesOnlyTheUnit_data();
    void unitSwitchWritesOnlyTheUnit();
    void cleanupTestCase();

private:
    // One connected panel for the whole class, so later cases inherit the state earlier ones
    // leave.
    ConnectedPanel shared;
};

void TestPanelModes::initTestCase() {
    QVERIFY(shared.connect());
}

void TestPanelModes::cleanupTestCase() {
    shared.panel.reset();
}

void TestPanelModes::modes_data() {
    QTest::addColumn<bool>("deadPixelSlot"); // false: testMode
    QTest::addColumn<bool>("testBefore");
    QTest::addColumn<bool>("deadBefore");
    QTest::addColumn<bool>("testAfter");
    QTest::addColumn<bool>("deadAfter");
    QTest::addColumn<QString>("clicked"); // preset button clicked, or empty
    QTest::addColumn<bool>("emitted");    // evkConnectionStateChanged(port, true)
    QTest::addColumn<bool>("viewTransparentAfter");

    // Turning a mode on clicks its preset: Low for test mode, None for dead-pixel mode. Turning
    // one off clicks none, so High stays checked. The state signal is sent only when the slot
    // switches the other mode off, and the view's mouse transparency is cleared only in the row
    // where dead-pixel mode switches test mode off.
    QTest::newRow("test on") << false << false << false << true << false << "Low" << false << true;
    QTest::newRow("test on, dead-pixel off")
        << false << false << true << true << false << "Low" << true << true;
    QTest::newRow("test off keeps preset")
        << false << true << false << false << false << "" << false << true;
    QTest::newRow("dead-pixel on")
        << true << false << false << false << true << "None" << false << true;
    QTest::newRow("dead-pixel on, test off")
        << true << true << false << false << true << "None" << true << false;
    QTest::newRow("dead-pixel off keeps preset")
        << true << false << true << false << false << "" << false << true;
}

void TestPanelModes::modes() {
    QFETCH(bool, deadPixelSlot);
    QFETCH(bool, testBefore);
    QFETCH(bool, deadBefore);
    QFETCH(bool, testAfter);
    QFETCH(bool, deadAfter);
    QFETCH(QString, clicked);
    QFETCH(bool, emitted);
    QFETCH(bool, viewTransparentAfter);
    KivRelEvkViewerWidget* panel = shared.panel.get();
    QVERIFY(panel->getIsConnected());

    // Both modes off, then the mode before; the High preset marks what a
    // slot that chooses no preset must leave alone.
    if (panel->getIsTestMode())
        panel->testMode();
    if (panel->getIsDeadPixelMode())
        panel->deadPixelMode();
    if (testBefore)
        panel->testMode();
    if (deadBefore)
        panel->deadPixelMode();
    QCOMPARE(panel->getIsTestMode(), testBefore);
    QCOMPARE(panel->getIsDeadPixelMode(), deadBefore);
    shared.preset("High")->click();
    QVERIFY(shared.preset("High")->isChecked());
    // Made transparent beforehand, so the check below shows whether the slot cleared it.
    shared.view()->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    QSignalSpy state(panel, &KivRelEvkViewerWidget::evkConnectionStateChanged);
    QMap<QString, QSignalSpy*> clicks;
    for (const char* name : {"None", "Low", "High"})
        clicks.insert(name, new QSignalSpy(shared.preset(name), &QRadioButton::clicked));

    if (deadPixelSlot)
        panel->deadPixelMode();
    else
        panel->testMode();
    // Counted before the event loop runs again: the TCP transport's tick
    // announces the connection by itself once.
    const int emissions = state.count();
    // value(0) gives an empty list when nothing was emitted; it is only read when a single
    // emission is expected.
    const QList<QVariant> emission = state.value(0);

    QCOMPARE(panel->getIsTestMode(), testAfter);
    QCOMPARE(panel->getIsDeadPixelMode(), deadAfter);
    for (auto it = clicks.cbegin(); it != clicks.cend(); ++it)
        QCOMPARE(it.value()->count(), it.key() == clicked ? 1 : 0);
    qDeleteAll(clicks);
    // The clicked preset must be checked, or High when the slot clicked none.
    QVERIFY(
        shared.preset(clicked.isEmpty() ? "High" : clicked.toLatin1().constData())->isChecked());
    QCOMPARE(emissions, emitted ? 1 : 0);
    if (emitted) {
        QCOMPARE(emission.at(0).toString(), shared.board.tcpAddress());
        QCOMPARE(emission.at(1).toBool(), true);
    }
    QCOMPARE(shared.view()->testAttribute(Qt::WA_TransparentForMouseEvents), viewTransparentAfter);
    // Puts transparency back so the next row starts from a known view.
    shared.view()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void TestPanelModes::presetsReachBoard() {
    // The preset button's handler runs: its register writes reach the board.
    KivRelEvkViewerWidget* panel = shared.panel.get();
    if (panel->getIsTestMode())
        panel->testMode();
    if (panel->getIsDeadPixelMode())
        panel->deadPixelMode();
    shared.preset("High")->click();
    // After each slot the register values the board holds are polled: High gives 0x25 = 3, test
    // mode gives 0x25 = 1 and 0xD0 = 3, and dead-pixel mode returns both to 0.
    QTRY_COMPARE_WITH_TIMEOUT(shared.board.registerValue(0x25), 3, 30000);
    panel->testMode(); // Low
    QTRY_COMPARE_WITH_TIMEOUT(shared.board.registerValue(0x25), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(shared.board.registerValue(0xD0), 3, 30000);
    panel->deadPixelMode(); // None, and the test mode off
    QVERIFY(!panel->getIsTestMode());
    QTRY_COMPARE_WITH_TIMEOUT(shared.board.registerValue(0x25), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(shared.board.registerValue(0xD0), 0, 30000);
    // The second toggle switches dead-pixel mode off again, leaving both modes off for the cases
    // after.
    panel->deadPixelMode();
    QVERIFY(!panel->getIsDeadPixelMode());
}

void TestPanelModes::rotationAndFlipReachLabelAndTiles() {
    KivRelEvkViewerWidget panel;
    PanoramicImageLabel merged, calibration;
    panel.connectPanoramicImageLabel(&merged);
    panel.connectPanoramicImageLabel(&calibration);
    ThermogramViewerLabel* label =
        child<ThermogramViewerWidget>(&panel, "widget_thermogramviewer")->getImageLabel();
    QVERIFY(label);
    QList<int> rotations;
    connect(&panel, &KivRelEvkViewerWidget::thermogramRotate, this,
            [&](ThermogramRotation r) { rotations << int(r); });
    QSignalSpy flips(&panel, &KivRelEvkViewerWidget::thermogramFlip);

    // Each call moves the rotation one step, 1, 2, 3 and back to 0, and the thermogram label and
    // both panoramic tiles follow each step.
    for (int expected : {1, 2, 3, 0}) {
        panel.rotateImage();
        QCOMPARE(rotations.last(), expected);
        QCOMPARE(int(label->getRotation()), expected);
        QCOMPARE(int(merged.getRotation()), expected);
        QCOMPARE(int(calibration.getRotation()), expected);
    }
    QCOMPARE(rotations, (QList<int>{1, 2, 3, 0}));

    // Flipping toggles, so two calls give true and then false, with one signal each.
    for (bool expected : {true, false}) {
        panel.flipImage();
        QCOMPARE(flips.last().at(0).toBool(), expected);
        QCOMPARE(label->getFlip(), expected);
        QCOMPARE(merged.getIsFlipped(), expected);
        QCOMPARE(calibration.getIsFlipped(), expected);
    }
    QCOMPARE(flips.count(), 2);
}

void TestPanelModes::orientationSurvivesDisconnection() {
    ConnectedPanel rig;
    QVERIFY(rig.connect());
    QList<int> rotations;
    connect(rig.panel.get(), &KivRelEvkViewerWidget::thermogramRotate, this,
            [&](ThermogramRotation r) { rotations << int(r); });
    QSignalSpy flips(rig.panel.get(), &KivRelEvkViewerWidget::thermogramFlip);
    rig.panel->rotateImage();
    rig.panel->rotateImage();
    rig.panel->flipImage();

    // Clicking Connect on a connected panel disconnects it.
    QTest::mouseClick(child<QPushButton>(rig.panel.get(), "pushButton_Connect"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.panel->getIsConnected(), 20000);

    // After two rotations a third gives 3, and a flip after one flip gives false, so the
    // orientation outlived the disconnection.
    rig.panel->rotateImage();
    QCOMPARE(rotations, (QList<int>{1, 2, 3}));
    rig.panel->flipImage();
    QCOMPARE(flips.last().at(0).toBool(), false);
}

void TestPanelModes::lifeDetectionWindow() {
    KivRelEvkViewerWidget* panel = shared.panel.get();
    // The panel titles its window with the port once the TCP link is up.
    const QString title =
        QStringLiteral("(%1)KivRel Life Detection").arg(shared.board.tcpAddress());
    auto findWindow = [&]() -> LifeDetectionWidget* {
        for (LifeDetectionWidget* w : topLevel<LifeDetectionWidget>())
            if (w->windowTitle() == title)
                return w;
        return nullptr;
    };
    // The window exists before it is shown, but its title carries the port only once the link is
    // up, so it is polled.
    QTRY_VERIFY_WITH_TIMEOUT(findWindow(), 20000);
    LifeDetectionWidget* window = findWindow();
    QCOMPARE(window->windowTitle(),
             QStringLiteral("(%1)KivRel Life Detection").arg(shared.board.tcpAddress()));
    QVERIFY(!window->isVisible());
    auto* image = child<QLabel>(window, "label_Image");
    QCOMPARE(image->text(), QStringLiteral("Segmentation and Blob Detection"));

    panel->showLifeDetectionWindow();
    QVERIFY(window->isVisible());
    // Detection is off: each result carries a null image.
    QTRY_COMPARE_WITH_TIMEOUT(image->text(), QStringLiteral("Life Detection NOT ENABLED."), 20000);

    // The edit reaches the controller; the next results carry a band image.
    child<QGroupBox>(window, "groupBox_Config")->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(!image->pixmap(Qt::ReturnByValue).isNull(), 20000);
    const QSize shown = image->pixmap(Qt::ReturnByValue).size();
    QVERIFY(shown.width() >= 80);

    // A sync from the controller shows the controller's settings: the edits
    // made in the window are there, the partial records of the sync itself
    // were ignored.
    child<QDoubleSpinBox>(window, "doubleSpinBox_MinTemp")->setValue(31.0);
    child<QDoubleSpinBox>(window, "doubleSpinBox_MaxArea")->setValue(900.0);
    // Switching the unit away and back makes the controller sync the window, which must keep the
    // edits made above.
    testsupport::clickButton(child<QRadioButton>(panel, "radioButton_DegreeF"));
    QVERIFY(child<QRadioButton>(panel, "radioButton_DegreeF")->isChecked());
    testsupport::clickButton(child<QRadioButton>(panel, "radioButton_DegreeC"));
    QVERIFY(child<QRadioButton>(panel, "radioButton_DegreeC")->isChecked());
    QVERIFY(child<QGroupBox>(window, "groupBox_Config")->isChecked());
    QCOMPARE(child<QDoubleSpinBox>(window, "doubleSpinBox_MinTemp")->value(), 31.0);
    // 40 is the controller's maximum temperature, left untouched by the edits.
    QCOMPARE(child<QDoubleSpinBox>(window, "doubleSpinBox_MaxTemp")->value(), 40.0);
    QCOMPARE(child<QDoubleSpinBox>(window, "doubleSpinBox_MaxArea")->value(), 900.0);

    // Hidden, the window is not updated: switching detection off leaves the
    // last band image in place until the window is shown again.
    window->close();
    QVERIFY(!window->isVisible());
    child<QGroupBox>(window, "groupBox_Config")->setChecked(false);
    QSignalSpy sent(&shared.board, &SimulatedBoard::thermogramSent);
    // Waits for at least five frames and a further 200 ms, so results would have had time to reach
    // a visible window.
    QTRY_VERIFY_WITH_TIMEOUT(sent.count() >= 5, 20000);
    QTest::qWait(200);
    QVERIFY(!image->pixmap(Qt::ReturnByValue).isNull());
    panel->showLifeDetectionWindow();
    // Once shown again, the window takes the next result, whose null image brings the notice back.
    QTRY_COMPARE_WITH_TIMEOUT(image->text(), QStringLiteral("Life Detection NOT ENABLED."), 20000);
    window->close();
}

void TestPanelModes::registerWindow() {
    KivRelEvkViewerWidget* panel = shared.panel.get();
    RegisterTestWidget* window = nullptr;
    panel->showRegisterReadWriteMenu();
    for (RegisterTestWidget* w : topLevel<RegisterTestWidget>())
        if (w->isVisible())
            window = w;
    QVERIFY(window);
    // Named after the board it reaches, over TCP as over a serial port.
    QCOMPARE(window->windowTitle(),
             QStringLiteral("RegisterTestWidget(%1)").arg(shared.board.tcpAddress()));

    // A write of the gain register moves the panel's gain controls.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Clears each field, then types B9 as the address and 03 as the value.
    for (const char* name : {"lineEdit_WriteAddress", "lineEdit_WriteValue"}) {
        auto* field = child<QLineEdit>(window, name);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, name == QByteArray("lineEdit_WriteAddress") ? "B9" : "03");
    }
    auto* gain = child<QComboBox>(panel, "comboBox_Gain");
    QTest::mouseClick(child<QToolButton>(window, "toolButton_Write"), Qt::LeftButton);
    // The gain combo moves as soon as the write is clicked; the board's register takes longer and
    // is polled.
    QCOMPARE(gain->currentIndex(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(shared.board.registerValue(0xB9), 3, 30000);
    window->close();
}

void TestPanelModes::debugWindows() {
    KivRelEvkViewerWidget panel;
    QImage first(40, 30, QImage::Format_RGB32);
    first.fill(Qt::red);
    auto debugWindow = [](const QString& title) -> ThermogramViewerLabel* {
        for (ThermogramViewerLabel* w : topLevel<ThermogramViewerLabel>())
            if (w->windowTitle() == title && w->isVisible())
                return w;
        return nullptr;
    };
    // receiveNewDebug is called through the meta-object by name, as the panel's results would call
    // it.
    QVERIFY(QMetaObject::invokeMethod(&panel, "receiveNewDebug", Q_ARG(QImage, first),
                                      Q_ARG(QString, QStringLiteral("dbg A"))));
    QPointer<ThermogramViewerLabel> a = debugWindow("dbg A");
    QVERIFY(a);

    // The same title reuses its window; another title opens one more.
    QImage second(60, 20, QImage::Format_RGB32);
    second.fill(Qt::blue);
    QVERIFY(QMetaObject::invokeMethod(&panel, "receiveNewDebug", Q_ARG(QImage, second),
                                      Q_ARG(QString, QStringLiteral("dbg A"))));
    QCOMPARE(debugWindow("dbg A"), a.data());
    QCOMPARE(a->pixmap(Qt::ReturnByValue).size(), QSize(60, 20));
    QVERIFY(QMetaObject::invokeMethod(&panel, "receiveNewDebug", Q_ARG(QImage, first),
                                      Q_ARG(QString, QStringLiteral("dbg B"))));
    QPointer<ThermogramViewerLabel> b = debugWindow("dbg B");
    QVERIFY(b && b != a);

    // A closed window is forgotten: the next image of its title opens anew.
    a->close();
    // Closing a debug window deletes it, so the pointer goes null and the panel drops it from its
    // titles.
    QTRY_VERIFY(a.isNull());
    QVERIFY(QMetaObject::invokeMethod(&panel, "receiveNewDebug", Q_ARG(QImage, first),
                                      Q_ARG(QString, QStringLiteral("dbg A"))));
    QPointer<ThermogramViewerLabel> again = debugWindow("dbg A");
    QVERIFY(again);

    // Closing the panel closes its debug windows.
    emit panel.widgetClose();
    QTRY_VERIFY(again.isNull() && b.isNull());
}

void TestPanelModes::registerReadShowsSensitivity() {
    KivRelEvkViewerWidget panel;
    // The sensitivity box shows the register value divided by 100: 123 shows 1.23, and 0 shows 0.
    panel.receiveRREG(123);
    QCOMPARE(child<QDoubleSpinBox>(&panel, "doubleSpinBox_Sensitivity")->value(), 1.23);
    panel.receiveRREG(0);
    QCOMPARE(child<QDoubleSpinBox>(&panel, "doubleSpinBox_Sensitivity")->value(), 0.0);
}

void TestPanelModes::reduceNetd() {
    KivRelEvkViewerWidget* panel = shared.panel.get();
    QSignalSpy enabled(panel, &KivRelEvkViewerWidget::reduceNETDEnable);
    shared.board.clearReceivedFrames();
    // The slot toggles the mode, emits reduceNETDEnable once, and sends a register write frame
    // that the board must receive.
    panel->reduceNETD_triggered();
    QCOMPARE(enabled.count(), 1);
    auto received = [this](const QByteArray& frame) {
        for (const auto& f : shared.board.receivedFrames())
            if (f.frame == frame)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(received("#000CWREGD520XXXX"), 30000);
    // While it is on, the target the view reports is written to the board.
    emit shared.view()->targetPixelChanged(12, 7);
    QTRY_VERIFY_WITH_TIMEOUT(
        shared.board.registerValue(0xD6) == 12 && shared.board.registerValue(0xD7) == 7, 30000);
    // A second call toggles the mode off and emits again.
    panel->reduceNETD_triggered();
    QCOMPARE(enabled.count(), 2);
}

void TestPanelModes::sseBoxesReachTheController() {
    // The boxes are hidden; the ini sets them through the view, whose
    // signals the panel hands on to the controller.
    const libkivrelqt5::KivRelEvk* evk = shared.panel->controller();
    auto* sse = child<QCheckBox>(shared.view(), "checkBox_EnableSSE");
    auto* window = child<QCheckBox>(shared.view(), "checkBox_WithWindow");
    const auto settings = [evk] {
        return evk->processorConfig().sse;
    };
    // Sets the opposite of the current state first and then the current one, so both boxes end as
    // they were found. Each setChecked reaches the controller before the next line reads it.
    for (const bool on : {!sse->isChecked(), sse->isChecked()}) {
        sse->setChecked(on);
        QCOMPARE(settings().sse_enable, on);
        for (const bool withWindow : {!window->isChecked(), window->isChecked()}) {
            window->setChecked(withWindow);
            QCOMPARE(settings().with_window, withWindow);
        }
    }
}

void TestPanelModes::unitSwitchWritesOnlyTheUnit_data() {
    QTest::addColumn<bool>("autoscale");
    QTest::newRow("manual range") << false;
    QTest::newRow("autoscale") << true;
}

void TestPanelModes::unitSwitchWritesOnlyTheUnit() {
    // A unit switch fills the controls again from the controller's settings;
    // the boxes it sets write nothing back, not even a box that showed other
    // than the controller before (as the form's own state does before the
    // first fill). The stream is stopped: no result moves the range meanwhile.
    QFETCH(bool, autoscale);
    KivRelEvkViewerWidget* panel = shared.panel.get();
    const libkivrelqt5::KivRelEvk* evk = panel->controller();
    auto* stream = child<QPushButton>(panel, "pushButton_GetContinuous");
    // Stops the stream so no result moves the range between the refill and the checks.
    if (evk->state() == libkivrelqt5::GETTING_CONTINUOUS)
        QTest::mouseClick(stream, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(evk->state(), libkivrelqt5::CONNECTED_IDLE, 20000);
    auto* celsius = child<QRadioButton>(panel, "radioButton_DegreeC");
    if (!celsius->isChecked())
        testsupport::clickButton(celsius);

    auto* box = child<QCheckBox>(panel, "checkBox_AutoscaleEnabled");
    if (box->isChecked() != autoscale)
        testsupport::clickButton(box);
    QCOMPARE(evk->isAutoscale(), autoscale);
    {
        // Blocked, the box shows the opposite of the controller without telling it, like the
        // form's own state before the first fill.
        const QSignalBlocker quiet(box);
        box->setChecked(!autoscale);
    }
    // The range in degrees Celsius, against which the Kelvin range sent after the switch is
    // checked.
    const auto [low, high] = evk->scaleRange();
    QCOMPARE(evk->temperatureUnit(), libkivrelqt5::DEGREE_C);

    QSignalSpy sent(evk, &libkivrelqt5::KivRelEvk::_newThermogramProcessorConfigReady);
    auto* kelvin = child<QRadioButton>(panel, "radioButton_Kelvin");
    testsupport::clickButton(kelvin);
    QVERIFY(kelvin->isChecked());
    // The refill set the box back to the controller's autoscale value, without a second
    // configuration being sent.
    QCOMPARE(box->isChecked(), autoscale);
    QCOMPARE(sent.count(), 1);
    const auto config = sent.at(0).at(0).value<libkivrelqt5::ThermogramProcessorConfig>();
    QCOMPARE(config.temperatureUnit, libkivrelqt5::KELVIN);
    QCOMPARE(config.isAutoscale, autoscale);
    // Kelvin is Celsius plus 273.15, so a bound of 20 is sent as 293.15.
    QCOMPARE(config.scaleMin, low + 273.15);
    QCOMPARE(config.scaleMax, high + 273.15);

    // Back as the other cases found the panel: degrees C, autoscale, streaming.
    testsupport::clickButton(celsius);
    QVERIFY(celsius->isChecked());
    if (!box->isChecked())
        testsupport::clickButton(box);
    QVERIFY(evk->isAutoscale());
    // Restarts the stream that was stopped above, as the later cases expect.
    QTest::mouseClick(stream, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(evk->state(), libkivrelqt5::GETTING_CONTINUOUS, 20000);
}

KIV_TEST_GUI_MAIN(TestPanelModes)
#include "tst_panelmodes.moc"
