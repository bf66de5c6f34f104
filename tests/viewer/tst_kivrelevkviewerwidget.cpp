// The panel without a board: its form, the look of a new panel, the serial
// port list, the interface and address choices, failed connection attempts,
// the register-window display slots and the frame-rate text.

#include "viewer/kivrelevkviewerwidget.h"

#include "guitestmain.h"
#include "logcapture.h"
#include "scopedserialports.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QToolButton>

#include <algorithm>
#include <memory>

// Registers the entry type with Qt's meta-type system, which QTest::addColumn needs before
// QList<SerialPortEntry> can be a data column in serialPortList_data.
Q_DECLARE_METATYPE(SerialPortEntry)

using testsupport::LogCapture;
using testsupport::ScopedSerialPorts;

namespace {

// Looks a control up by object name anywhere below the panel; when no child has that name it logs
// the name and returns null, so the log says which control a failing test was after.
template <typename T> T* find(QWidget* panel, const QString& name) {
    T* widget = panel->findChild<T*>(name);
    if (!widget)
        qWarning("missing control %s", qPrintable(name));
    return widget;
}

// Builds one entry of the fake system port list; by default the port is free and has USB ids, and
// the "no usb ids" row passes false for hasIds together with zero ids.
SerialPortEntry port(const QString& name, quint16 vendor, quint16 product, bool busy = false,
                     bool hasIds = true) {
    SerialPortEntry entry;
    entry.portName = name;
    entry.hasUsbIds = hasIds;
    entry.vendorId = vendor;
    entry.productId = product;
    entry.isBusy = busy;
    return entry;
}

// A loopback port on which nothing listens.
quint16 closedLoopbackPort() {
    // Listening on port 0 lets the system pick a free loopback port; closing the server right away
    // leaves that port with no listener, so a connection to it is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 p = server.serverPort();
    server.close();
    return p;
}

// The device and display setting groups that a new panel shows disabled, each with every child
// widget inside it; newPanelLook walks them one by one.
const QStringList settingGroups = {"groupBox_ColorPaletteSelection",
                                   "groupBox_ColorPaletteScaling",
                                   "groupBox_Filtering",
                                   "groupBox_DisplayTemperatureUnit",
                                   "groupBox_Gain",
                                   "groupBox_Emissivity",
                                   "groupBox_Sensitivity",
                                   "groupBox_TemperatureOffset"};

} // namespace

class TestKivRelEvkViewerWidget : public QObject {
    Q_OBJECT

private slots:
    void formControls_data();
    void formControls();
    void newPanelLook();
    void serialPortList_data();
    void serialPortList();
    void interfaceChoice();
    void addressMode();
    void failedSerialAttempt();
    void failedTcpAttempt();
    void closeButtonsAndCloseEvent();
    void registerValuesShown_data();
    void registerValuesShown();
    void gainShown_data();
    void gainShown();
    void frameRateText_data();
    void frameRateText();
    void spareHeightGoesToTheView();
    void destroyNeverConnected();
};

// One row per control, named after its object name; an empty expected text means the shown text is
// not compared, except for line edits.
void TestKivRelEvkViewerWidget::formControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    // Names and class names are plain ASCII, while texts such as "°C" need UTF-8.
    auto row = [](const char* name, const char* cls, const char* text) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls)
                            << QString::fromUtf8(text);
    };
    row("groupBox_KivRelEvkViewer", "QGroupBox", "KivRelView");
    row("groupBox_Interface", "QGroupBox", "Interface");
    row("comboBox_Interface", "QComboBox", "USB");
    row("groupBox_TCPIP", "QGroupBox", "TCP / IP");
    row("checkBox_resolve", "QCheckBox", "Find");
    row("lineEdit_ipaddr", "QLineEdit", "");
    row("comboBox_ipaddr_hostname", "QComboBox", "");
    row("pushButton_Connect", "QPushButton", "Connect");
    row("groupBox_SerialPort", "QGroupBox", "Serial Port");
    // The text a serial port list shows when no port qualifies; formControls installs an empty
    // port list so that this is what the new panel shows.
    row("comboBox_SerialPortList", "QComboBox", "No suitable port found!");
    row("toolButton_RefreshSerialPorts", "QToolButton", "Refresh");
    row("toolButton_Connect", "QToolButton", "Connect");
    row("groupBox_WidgetCtrl", "QGroupBox", "Widget Ctrl");
    row("toolButton_MoveWidgetLeft", "QToolButton", "<");
    row("toolButton_CloseWidget", "QToolButton", "X");
    row("toolButton_MoveWidgetRight", "QToolButton", ">");
    row("widget_thermogramviewer", "ThermogramViewerWidget", "");
    row("groupBox_KivRelControls", "QGroupBox", "KivRel");
    row("pushButton_GetSingle", "QPushButton", "Single Frame");
    row("pushButton_GetContinuous", "QPushButton", "Stream");
    row("_label_Fps", "QLabel", "FPS:");
    row("label_FpsDisplay", "QLabel", "N/A");
    row("toolButton_FpsDecrease", "QToolButton", "Down");
    row("toolButton_FpsIncrease", "QToolButton", "Up");
    row("groupBox_ColorPaletteSelection", "QGroupBox", "Color Palette");
    row("comboBox_ColorPalette", "QComboBox", "HEATED_IRON");
    row("groupBox_dataHeader", "QGroupBox", "Header");
    row("checkBox_USBHeader", "QCheckBox", "USB");
    row("checkBox_SPIHeader", "QCheckBox", "SPI");
    row("groupBox_ColorPaletteScaling", "QGroupBox", "Temperature Range");
    row("checkBox_AutoscaleEnabled", "QCheckBox", "Auto");
    row("checkBox_RemoveExtremeMinMax", "QCheckBox", "Remove Extreme");
    row("doubleSpinBox_Pencentile", "QDoubleSpinBox", "");
    row("_label_ScaleMax", "QLabel", "Max:");
    row("doubleSpinBox_ScaleMax", "QDoubleSpinBox", "");
    row("label_TempUnitScaleMax", "QLabel", "°C");
    row("_label_ScaleMin", "QLabel", "Min:");
    row("doubleSpinBox_ScaleMin", "QDoubleSpinBox", "");
    row("label_TempUnitScaleMin", "QLabel", "°C");
    row("groupBox_Filtering", "QGroupBox", "Filtering");
    row("radioButton_FilterNone", "QRadioButton", "None");
    row("radioButton_FilterLow", "QRadioButton", "Low");
    row("radioButton_FilterHigh", "QRadioButton", "High");
    row("groupBox_DisplayTemperatureUnit", "QGroupBox", "Temperature Unit");
    row("radioButton_DegreeC", "QRadioButton", "°C");
    row("radioButton_DegreeF", "QRadioButton", "°F");
    row("radioButton_Kelvin", "QRadioButton", "K");
    row("radioButton_DeciKelvin", "QRadioButton", "dK");
    row("groupBox_Gain", "QGroupBox", "Gain");
    row("checkBox_AutoGainEnabled", "QCheckBox", "Auto");
    // The current text of the gain list; newPanelLook expects it at index 2.
    row("comboBox_Gain", "QComboBox", "1");
    // The device boxes are double spin boxes that take a value typed past
    // their range as the limit.
    row("groupBox_Emissivity", "QGroupBox", "Emissivity");
    row("doubleSpinBox_Emissivity", "ClampingSpinBox", "");
    row("label_TempUnitEmissivity", "QLabel", "%");
    // The title is compared exactly, trailing space included.
    row("groupBox_Sensitivity", "QGroupBox", "Sensitivity ");
    row("doubleSpinBox_Sensitivity", "ClampingSpinBox", "");
    row("groupBox_TemperatureOffset", "QGroupBox", "Temp Offset");
    row("doubleSpinBox_TempOffset", "ClampingSpinBox", "");
    row("label_TempOffsetUnit", "QLabel", "°C");
    row("groupBox_recorder", "QGroupBox", "Data record");
    row("label_recordstopwatch", "QLabel", "00:00");
    row("textBrowser_savingPath", "QTextBrowser", "");
    row("pushButton_directoryBrowser", "QPushButton", "...");
    // No text is compared for the record button.
    row("pushButton_record", "QPushButton", "");
}

// Other windows and the tests find the controls by these names and texts.
void TestKivRelEvkViewerWidget::formControls() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    // An empty fake port list, installed before the panel is built, so the serial port list holds
    // only its placeholder text.
    ScopedSerialPorts none({});
    KivRelEvkViewerWidget panel;
    // findChild searches all descendants, so nested controls are found too.
    QWidget* widget = panel.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    // The kind the form names, or one built on it (a label that keeps its
    // room is a label).
    QVERIFY2(widget->inherits(className.toLatin1().constData()),
             qPrintable(QStringLiteral("%1 is a %2").arg(name, widget->metaObject()->className())));
    // The clamping boxes must also be double spin boxes, since other tests read their value and
    // maximum through QDoubleSpinBox.
    if (className == QLatin1String("ClampingSpinBox"))
        QVERIFY(widget->inherits("QDoubleSpinBox"));
    // Group boxes are checked first and all button kinds share QAbstractButton; views, text
    // browsers and spin boxes match no branch and leave shown empty.
    QString shown;
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        shown = box->title();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        shown = button->text();
    else if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        shown = combo->currentText();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        shown = edit->text();
    // An empty expected text skips the check, except that a line edit must really start out empty.
    if (!text.isEmpty() || qobject_cast<QLineEdit*>(widget))
        QCOMPARE(shown, text);
}

void TestKivRelEvkViewerWidget::newPanelLook() {
    // One supported board is in the fake list before construction, so the new panel lists it and
    // enables its Connect button.
    ScopedSerialPorts one({ScopedSerialPorts::supportedBoard("ttyACM0")});
    KivRelEvkViewerWidget panel;
    QCOMPARE(panel.objectName(), QStringLiteral("KivRelEvkViewerWidget"));
    QCOMPARE(panel.windowTitle(), QStringLiteral("Form"));

    auto* interface = find<QComboBox>(&panel, "comboBox_Interface");
    // Index 0 is USB and index 1 is TCP/IP; the other tests switch transport by these indices.
    QCOMPARE(interface->count(), 2);
    QCOMPARE(interface->itemText(0), QStringLiteral("USB"));
    QCOMPARE(interface->itemText(1), QStringLiteral("TCP/IP"));
    QVERIFY(interface->isEnabled());

    QVERIFY(!find<QWidget>(&panel, "groupBox_SerialPort")->isHidden());
    QVERIFY(find<QWidget>(&panel, "groupBox_TCPIP")->isHidden());
    QVERIFY(find<QWidget>(&panel, "comboBox_ipaddr_hostname")->isHidden());
    QVERIFY(find<QWidget>(&panel, "groupBox_dataHeader")->isHidden());
    QVERIFY(!find<QWidget>(&panel, "groupBox_dataHeader")->isEnabled());
    QVERIFY(find<QCheckBox>(&panel, "checkBox_SPIHeader")->isChecked());
    QVERIFY(!find<QCheckBox>(&panel, "checkBox_SPIHeader")->isEnabled());
    QVERIFY(!find<QCheckBox>(&panel, "checkBox_USBHeader")->isChecked());

    auto* ports = find<QComboBox>(&panel, "comboBox_SerialPortList");
    QCOMPARE(ports->count(), 1);
    QCOMPARE(ports->currentText(), QStringLiteral("ttyACM0"));
    QVERIFY(find<QWidget>(&panel, "toolButton_Connect")->isEnabled());

    // Streaming and frame-rate controls stay disabled until a board is connected.
    for (const char* name :
         {"groupBox_KivRelControls", "pushButton_GetSingle", "pushButton_GetContinuous",
          "label_FpsDisplay", "toolButton_FpsDecrease", "toolButton_FpsIncrease"})
        QVERIFY2(!find<QWidget>(&panel, name)->isEnabled(), name);
    for (const QString& group : settingGroups) {
        QVERIFY2(!find<QWidget>(&panel, group)->isEnabled(), qPrintable(group));
        const auto children = find<QWidget>(&panel, group)->findChildren<QWidget*>();
        for (QWidget* child : children)
            QVERIFY2(!child->isEnabled(), qPrintable(child->objectName()));
    }
    // The move, close and record controls also start disabled; closeButtonsAndCloseEvent enables
    // the first three itself before clicking them.
    for (const char* name :
         {"toolButton_MoveWidgetLeft", "toolButton_CloseWidget", "toolButton_MoveWidgetRight",
          "pushButton_record", "label_recordstopwatch"})
        QVERIFY2(!find<QWidget>(&panel, name)->isEnabled(), name);
    // The record button is a toggle and starts off.
    QVERIFY(!find<QPushButton>(&panel, "pushButton_record")->isChecked());
    QVERIFY(find<QPushButton>(&panel, "pushButton_record")->isCheckable());

    QVERIFY(find<QRadioButton>(&panel, "radioButton_FilterLow")->isChecked());
    QVERIFY(find<QRadioButton>(&panel, "radioButton_DegreeC")->isChecked());
    // The device boxes start at 97 emissivity, 0.95 sensitivity and 1.5 offset.
    QCOMPARE(find<QDoubleSpinBox>(&panel, "doubleSpinBox_Emissivity")->value(), 97.0);
    QCOMPARE(find<QDoubleSpinBox>(&panel, "doubleSpinBox_Sensitivity")->value(), 0.95);
    QCOMPARE(find<QDoubleSpinBox>(&panel, "doubleSpinBox_TempOffset")->value(), 1.5);
    auto* gain = find<QComboBox>(&panel, "comboBox_Gain");
    // Index 2 is the "1" gain entry, and auto gain is on as well.
    QCOMPARE(gain->currentIndex(), 2);
    QCOMPARE(gain->currentText(), QStringLiteral("1"));
    QVERIFY(find<QCheckBox>(&panel, "checkBox_AutoGainEnabled")->isChecked());

    // The display controls show the controller's configuration.
    auto* palettes = find<QComboBox>(&panel, "comboBox_ColorPalette");
    // Twelve palettes with "INFERNO" first, and "HEATED_IRON" chosen.
    QCOMPARE(palettes->count(), 12);
    QCOMPARE(palettes->itemText(0), QStringLiteral("INFERNO"));
    QCOMPARE(palettes->currentText(), QStringLiteral("HEATED_IRON"));
    QVERIFY(find<QCheckBox>(&panel, "checkBox_AutoscaleEnabled")->isChecked());
    QVERIFY(find<QCheckBox>(&panel, "checkBox_RemoveExtremeMinMax")->isChecked());
    QCOMPARE(find<QDoubleSpinBox>(&panel, "doubleSpinBox_ScaleMin")->value(), 21.0);
    QCOMPARE(find<QDoubleSpinBox>(&panel, "doubleSpinBox_ScaleMax")->value(), 36.0);
    QCOMPARE(find<QDoubleSpinBox>(&panel, "doubleSpinBox_Pencentile")->value(), 0.001);
    QCOMPARE(find<QLabel>(&panel, "label_TempUnitScaleMin")->text(), QStringLiteral("°C"));
    // The configuration sync wrote nothing into the per-user settings.
    QVERIFY(!libkivrelqt5::userSettings().contains("ColorPalette"));
}

// Each row is a fake system port list and the names the panel should list from it; busy ports,
// ports of another product or vendor, and ports without USB ids are all left out.
void TestKivRelEvkViewerWidget::serialPortList_data() {
    QTest::addColumn<QList<SerialPortEntry>>("ports");
    QTest::addColumn<QStringList>("listed");
    const quint16 vid = 0x0416;
    QTest::newRow("none") << QList<SerialPortEntry>{} << QStringList{};
    QTest::newRow("busy supported port")
        << QList<SerialPortEntry>{port("ttyACM0", vid, 0x5012, true)} << QStringList{};
    QTest::newRow("other product")
        << QList<SerialPortEntry>{port("ttyACM0", vid, 0x5013)} << QStringList{};
    QTest::newRow("other vendor") << QList<SerialPortEntry>{port("ttyACM0", 0x0417, 0x5012)}
                                  << QStringList{};
    QTest::newRow("no usb ids") << QList<SerialPortEntry>{port("ttyS0", 0, 0, false, false)}
                                << QStringList{};
    // The three accepted products are listed in the order the system gives them, not sorted, and
    // the port without ids between them is skipped.
    QTest::newRow("all three products in system order")
        << QList<SerialPortEntry>{port("ttyACM2", vid, 0xB020), port("ttyS0", 0, 0, false, false),
                                  port("ttyACM0", vid, 0x5012), port("ttyACM1", vid, 0xB002)}
        << QStringList{"ttyACM2", "ttyACM0", "ttyACM1"};
}

void TestKivRelEvkViewerWidget::serialPortList() {
    QFETCH(QList<SerialPortEntry>, ports);
    QFETCH(QStringList, listed);
    // The panel is built before the fake list is installed, so the list it shows comes from the
    // refresh click alone.
    KivRelEvkViewerWidget panel;
    panel.show();
    ScopedSerialPorts system(ports);
    // The log capture starts after construction, so the refresh message it finds comes from the
    // click.
    LogCapture log;
    QTest::mouseClick(find<QToolButton>(&panel, "toolButton_RefreshSerialPorts"), Qt::LeftButton);
    QVERIFY(log.contains("refreshSerialPorts()"));

    auto* list = find<QComboBox>(&panel, "comboBox_SerialPortList");
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->itemText(i);
    // With nothing listed the placeholder is the only item and Connect is disabled; otherwise the
    // first port is chosen and Connect is enabled.
    if (listed.isEmpty()) {
        QCOMPARE(shown, QStringList{"No suitable port found!"});
        QVERIFY(!find<QWidget>(&panel, "toolButton_Connect")->isEnabled());
    } else {
        QCOMPARE(shown, listed);
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(find<QWidget>(&panel, "toolButton_Connect")->isEnabled());
    }
    // A port list, found or not, never enables the device controls without a connection.
    QVERIFY(!find<QWidget>(&panel, "groupBox_KivRelControls")->isEnabled());
}

// Choosing TCP/IP shows the address and header groups and hides the serial group; going back to
// USB undoes all three.
void TestKivRelEvkViewerWidget::interfaceChoice() {
    KivRelEvkViewerWidget panel;
    auto* interface = find<QComboBox>(&panel, "comboBox_Interface");
    interface->setCurrentIndex(1);
    QVERIFY(!find<QWidget>(&panel, "groupBox_TCPIP")->isHidden());
    QVERIFY(!find<QWidget>(&panel, "groupBox_dataHeader")->isHidden());
    QVERIFY(find<QWidget>(&panel, "groupBox_SerialPort")->isHidden());
    interface->setCurrentIndex(0);
    QVERIFY(find<QWidget>(&panel, "groupBox_TCPIP")->isHidden());
    QVERIFY(find<QWidget>(&panel, "groupBox_dataHeader")->isHidden());
    QVERIFY(!find<QWidget>(&panel, "groupBox_SerialPort")->isHidden());
}

// An address is put into the host list first so that checking "Find" can be seen to clear it;
// "Find" also swaps the line edit for the host list and renames the button.
void TestKivRelEvkViewerWidget::addressMode() {
    KivRelEvkViewerWidget panel;
    find<QComboBox>(&panel, "comboBox_Interface")->setCurrentIndex(1);
    auto* resolve = find<QCheckBox>(&panel, "checkBox_resolve");
    auto* hosts = find<QComboBox>(&panel, "comboBox_ipaddr_hostname");
    auto* connect = find<QPushButton>(&panel, "pushButton_Connect");
    hosts->addItem("10.0.0.7");
    resolve->setChecked(true);
    QCOMPARE(connect->text(), QStringLiteral("Find"));
    QVERIFY(find<QWidget>(&panel, "lineEdit_ipaddr")->isHidden());
    QVERIFY(!hosts->isHidden());
    QCOMPARE(hosts->count(), 0);
    resolve->setChecked(false);
    QCOMPARE(connect->text(), QStringLiteral("Connect"));
    QVERIFY(!find<QWidget>(&panel, "lineEdit_ipaddr")->isHidden());
    QVERIFY(hosts->isHidden());
}

void TestKivRelEvkViewerWidget::failedSerialAttempt() {
    // A supported board whose device path does not exist, so opening it fails.
    ScopedSerialPorts missing({ScopedSerialPorts::supportedBoard("/nonexistent/ttyKIV0")});
    KivRelEvkViewerWidget panel;
    panel.show();
    // The spy checks that a failed attempt never announces a connection state change.
    QSignalSpy announced(&panel, &KivRelEvkViewerWidget::evkConnectionStateChanged);
    LogCapture log;
    QTest::mouseClick(find<QToolButton>(&panel, "toolButton_Connect"), Qt::LeftButton);

    // A failed open logs the USB error, returns the panel to DISCONNECTED and refreshes the port
    // list again.
    QVERIFY(log.contains("Could not open USB: "));
    QVERIFY(log.contains("updateUiFromKivRelEvkState: DISCONNECTED"));
    QVERIFY(log.contains("refreshSerialPorts()"));
    QVERIFY(!panel.getIsConnected());
    QVERIFY(panel.getPortName().isEmpty());
    QCOMPARE(announced.count(), 0);
    QVERIFY(find<QWidget>(&panel, "comboBox_Interface")->isEnabled());
    QCOMPARE(find<QToolButton>(&panel, "toolButton_Connect")->text(), QStringLiteral("Connect"));
    QVERIFY(!find<QWidget>(&panel, "pushButton_record")->isEnabled());
    // The port is still offered for another try.
    QCOMPARE(find<QComboBox>(&panel, "comboBox_SerialPortList")->currentText(),
             QStringLiteral("/nonexistent/ttyKIV0"));
}

void TestKivRelEvkViewerWidget::failedTcpAttempt() {
    KivRelEvkViewerWidget panel;
    panel.show();
    QSignalSpy announced(&panel, &KivRelEvkViewerWidget::evkConnectionStateChanged);
    find<QComboBox>(&panel, "comboBox_Interface")->setCurrentIndex(1);
    // The address takes the form host:port, typed key by key as a user would.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(closedLoopbackPort());
    QTest::keyClicks(find<QLineEdit>(&panel, "lineEdit_ipaddr"), address);
    LogCapture log;
    QTest::mouseClick(find<QPushButton>(&panel, "pushButton_Connect"), Qt::LeftButton);

    QVERIFY(log.contains("Could not open TCP/IP: "));
    // The error line names the slot it comes from and, checked below, contains the address tried.
    QVERIFY(log.contains("[KivRelEvkViewerWidget::on_toolButton_Connect_clicked] Could not open"));
    QVERIFY(log.contains(address));
    QVERIFY(!panel.getIsConnected());
    QCOMPARE(announced.count(), 0);
    QVERIFY(find<QWidget>(&panel, "comboBox_Interface")->isEnabled());
    // The disconnected look again, without the record button the attempt
    // had enabled; the header boxes show the attempt's setting.
    QVERIFY(!find<QWidget>(&panel, "pushButton_record")->isEnabled());
    QCOMPARE(find<QPushButton>(&panel, "pushButton_Connect")->text(), QStringLiteral("Connect"));
    // Unlike a new panel, where the group is disabled with SPI checked, after the attempt the
    // header group is enabled with USB checked.
    QVERIFY(find<QWidget>(&panel, "groupBox_dataHeader")->isEnabled());
    QVERIFY(find<QCheckBox>(&panel, "checkBox_USBHeader")->isChecked());
    QVERIFY(!find<QCheckBox>(&panel, "checkBox_SPIHeader")->isChecked());
    // The header box of a failed attempt's transport changes nothing else.
    find<QCheckBox>(&panel, "checkBox_USBHeader")->setChecked(false);
    QVERIFY(!panel.getIsConnected());
}

void TestKivRelEvkViewerWidget::closeButtonsAndCloseEvent() {
    KivRelEvkViewerWidget panel;
    panel.show();
    // The three buttons start disabled, and clicks on disabled buttons would emit nothing.
    panel.setMoveLeftButtonEnabled(true);
    panel.setMoveRightButtonEnabled(true);
    panel.setCloseButtonEnabled(true);
    QSignalSpy left(&panel, &KivRelEvkViewerWidget::widgetMoveLeft);
    QSignalSpy right(&panel, &KivRelEvkViewerWidget::widgetMoveRight);
    QSignalSpy closing(&panel, &KivRelEvkViewerWidget::widgetClose);
    QTest::mouseClick(find<QToolButton>(&panel, "toolButton_MoveWidgetLeft"), Qt::LeftButton);
    QTest::mouseClick(find<QToolButton>(&panel, "toolButton_MoveWidgetRight"), Qt::LeftButton);
    // Each click emits its signal exactly once.
    QCOMPARE(left.count(), 1);
    QCOMPARE(right.count(), 1);
    QTest::mouseClick(find<QToolButton>(&panel, "toolButton_CloseWidget"), Qt::LeftButton);
    QCOMPARE(closing.count(), 1);
    panel.setCloseButtonEnabled(false);
    QVERIFY(!find<QWidget>(&panel, "toolButton_CloseWidget")->isEnabled());

    // A second panel shows that closing the window also emits widgetClose; close() returning true
    // means the close was accepted.
    KivRelEvkViewerWidget window;
    QSignalSpy windowClosing(&window, &KivRelEvkViewerWidget::widgetClose);
    window.show();
    QVERIFY(window.close());
    QCOMPARE(windowClosing.count(), 1);
}

// Each row names a display slot, the raw value passed to it, the box it fills, and the value and
// maximum the box must then show.
void TestKivRelEvkViewerWidget::registerValuesShown_data() {
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("box");
    QTest::addColumn<double>("shown");
    QTest::addColumn<double>("maximum");
    // The offset rows expect 246 to show as -1.0, 20 as 2.0 and 128 as -12.8, all with a maximum
    // of 12.8.
    QTest::newRow("offset -1.0") << QByteArray("updateTempOffset") << 246
                                 << "doubleSpinBox_TempOffset" << -1.0 << 12.8;
    QTest::newRow("offset 2.0") << QByteArray("updateTempOffset") << 20
                                << "doubleSpinBox_TempOffset" << 2.0 << 12.8;
    QTest::newRow("offset lowest")
        << QByteArray("updateTempOffset") << 128 << "doubleSpinBox_TempOffset" << -12.8 << 12.8;
    QTest::newRow("emissivity 95")
        << QByteArray("updateEmissivity") << 95 << "doubleSpinBox_Emissivity" << 95.0 << 100.0;
    // A value above the usual 100 raises the box's maximum to match, so it is shown rather than
    // cut.
    QTest::newRow("emissivity 120")
        << QByteArray("updateEmissivity") << 120 << "doubleSpinBox_Emissivity" << 120.0 << 120.0;
    // Sensitivity is shown in hundredths: 123 shows as 1.23.
    QTest::newRow("sensitivity 1.23")
        << QByteArray("updateSensitivity") << 123 << "doubleSpinBox_Sensitivity" << 1.23 << 2.55;
}

// The slots behind the register window's change signals.
void TestKivRelEvkViewerWidget::registerValuesShown() {
    QFETCH(QByteArray, slot);
    QFETCH(int, value);
    QFETCH(QString, box);
    QFETCH(double, shown);
    QFETCH(double, maximum);
    KivRelEvkViewerWidget panel;
    // Calling the slot by name fails, and so does the check, if no slot of that name takes an int.
    QVERIFY(QMetaObject::invokeMethod(&panel, slot.constData(), Q_ARG(int, value)));
    auto* spin = find<QDoubleSpinBox>(&panel, box);
    QCOMPARE(spin->value(), shown);
    // The maximum is checked too, since the emissivity row expects it to grow with the value.
    QCOMPARE(spin->maximum(), maximum);
}

// Value 0 turns auto gain off and shows gain 1 (index 2); 1 turns it on and leaves the list alone;
// 2 to 4 pick indices 0 to 2 with auto off; the unknown 9 behaves like 1.
void TestKivRelEvkViewerWidget::gainShown_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("autoGain");
    QTest::addColumn<int>("index");
    QTest::newRow("off") << 0 << false << 2;
    QTest::newRow("auto") << 1 << true << 0;
    QTest::newRow("0.25") << 2 << false << 0;
    QTest::newRow("0.5") << 3 << false << 1;
    QTest::newRow("1") << 4 << false << 2;
    QTest::newRow("unknown") << 9 << true << 0;
}

void TestKivRelEvkViewerWidget::gainShown() {
    QFETCH(int, value);
    QFETCH(bool, autoGain);
    QFETCH(int, index);
    KivRelEvkViewerWidget panel;
    auto* gain = find<QComboBox>(&panel, "comboBox_Gain");
    // Auto gain starts checked; start from another choice so that "auto"
    // shows that the list is left alone.
    gain->setCurrentIndex(0);
    // The box starts opposite to the expected state, so the comparison proves the slot set it.
    find<QCheckBox>(&panel, "checkBox_AutoGainEnabled")->setChecked(!autoGain);
    QVERIFY(QMetaObject::invokeMethod(&panel, "updateGain", Q_ARG(int, value)));
    QCOMPARE(find<QCheckBox>(&panel, "checkBox_AutoGainEnabled")->isChecked(), autoGain);
    QCOMPARE(gain->currentIndex(), index);
}

// The label shows one decimal, rounded: 8.66 gives "8.7" and 9.96 rounds up to "10.0".
void TestKivRelEvkViewerWidget::frameRateText_data() {
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("text");
    QTest::newRow("8.66") << 8.66 << "8.7";
    QTest::newRow("9.96") << 9.96 << "10.0";
    QTest::newRow("25") << 25.0 << "25.0";
}

void TestKivRelEvkViewerWidget::frameRateText() {
    QFETCH(double, fps);
    QFETCH(QString, text);
    KivRelEvkViewerWidget panel;
    QVERIFY(QMetaObject::invokeMethod(&panel, "receiveNewFps", Q_ARG(double, fps)));
    QCOMPARE(find<QLabel>(&panel, "label_FpsDisplay")->text(), text);
}

// The picture's zoom follows the view's height: a taller panel gives all
// its spare height to the view, none to the boxes below it.
void TestKivRelEvkViewerWidget::spareHeightGoesToTheView() {
    KivRelEvkViewerWidget panel;
    panel.resize(420, 800);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto* view = find<QWidget>(&panel, "widget_thermogramviewer");
    auto* recorder = find<QWidget>(&panel, "groupBox_recorder");
    // activate() runs the layout now instead of waiting for the event loop, so the heights read
    // next are current.
    panel.layout()->activate();
    // Taller than every row and the picture's room need, which the view keeps.
    const int start = std::max(800, panel.minimumHeight() + 50);
    panel.resize(420, start);
    panel.layout()->activate();
    const int viewHeight = view->height();
    const int recorderHeight = recorder->height();
    panel.resize(420, start + 300);
    panel.layout()->activate();
    // All 300 added pixels must go to the view and none to the recorder group.
    QCOMPARE(view->height(), viewHeight + 300);
    QCOMPARE(recorder->height(), recorderHeight);
}

// Destroying a panel that never connected must log its destructor and finish well within 5000 ms.
void TestKivRelEvkViewerWidget::destroyNeverConnected() {
    auto panel = std::make_unique<KivRelEvkViewerWidget>();
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    panel.reset();
    QVERIFY(log.contains("~KivRelEvkViewerWidget()"));
    QVERIFY2(clock.elapsed() < 5000, "destroying an idle panel must not wait");
}

KIV_TEST_GUI_MAIN(TestKivRelEvkViewerWidget)
#include "tst_kivrelevkviewerwidget.moc"
