// The panel's construction and wiring, connecting and disconnecting a board,
// the state table with the capture controls, and the display and device
// setting controls.

#include "kivrelevkviewerwidget.h"

#include "ui_kivrelevkviewerwidget.h"

#include "board/defaults.h"
#include "board/kivrelevk.h"
#include "board/kivrelevkport.h"
#include "board/kivrelevksocket.h"
#include "lifedetectionwidget.h"
#include "panoramicimagelabel.h"
#include "portscanner.h"
#include "recorder.h"
#include "registertestwidget.h"
#include "serialportlist.h"
#include "thermogramviewerlabel.h"
#include "thermogramviewerwidget.h"

#include <QAbstractSpinBox>
#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QFontMetrics>
#include <QPointer>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace libkivrelqt5;

namespace {

const QString colorPaletteKey = QStringLiteral("ColorPalette");
const QString defaultColorPalette = QStringLiteral("HEATED_IRON");

// The outer limits of the display range boxes, wide enough for a range in
// every unit: below absolute zero in degrees Fahrenheit, and deci-kelvin
// values of hot scenes (room temperature alone is near 3000 dK).
constexpr double scaleRangeLowest = -500.0;
constexpr double scaleRangeHighest = 20000.0;

// Whether a spin box showing `decimals` decimals already shows `value`.
bool showsValue(const QDoubleSpinBox* box, double value) {
    return std::abs(box->value() - value) < 0.5 * std::pow(10.0, -box->decimals());
}

// Passes a wheel turn over a box without the keyboard focus on to the panel
// row's scroll area, so that reading down a scrolled panel changes no
// setting; once clicked into, a box takes the wheel as before.
class WheelToScrollArea : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            auto* box = qobject_cast<QWidget*>(watched);
            if (box && !box->hasFocus()) {
                // Ignored and filtered out, the turn goes on to the parents.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Calls `follow` whenever the watched widget is resized.
class ResizeFollower : public QObject {
public:
    ResizeFollower(QObject* parent, std::function<void()> follow)
        : QObject(parent)
        , follow(std::move(follow)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            follow();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> follow;
};

// Shows `group` as the panel's interface group.
void showInterfaceGroup(QWidget* group) {
    if (auto* stack = qobject_cast<QStackedWidget*>(group->parentWidget()))
        stack->setCurrentWidget(group);
}

} // namespace

KivRelEvkViewerWidget::KivRelEvkViewerWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::KivRelEvkViewerWidget)
    , lifeDetectionWidget(new LifeDetectionWidget(nullptr))
    , registerTestWidget(new RegisterTestWidget(nullptr))
    , recorder(new Recorder(nullptr, startupRecordDir())) {
    ui->setupUi(this);
    formSerialConnectWidth = ui->toolButton_Connect->minimumWidth();
    formTcpConnectWidth = ui->pushButton_Connect->minimumWidth();
    fitChangingTexts();
    thermogramView = ui->widget_thermogramviewer;
    formTitle = ui->groupBox_KivRelControls->title();
    formEmissivity = ui->doubleSpinBox_Emissivity->value();
    formSensitivity = ui->doubleSpinBox_Sensitivity->value();
    formTempOffset = ui->doubleSpinBox_TempOffset->value();
    formGainIndex = ui->comboBox_Gain->currentIndex();
    formAutoGain = ui->checkBox_AutoGainEnabled->isChecked();
    identityTimer.setSingleShot(true);
    identityTimer.setInterval(identityWaitMsecs);
    // Never says that no identity came before the wait is over.
    identityTimer.setTimerType(Qt::PreciseTimer);
    connect(&identityTimer, &QTimer::timeout, this, &KivRelEvkViewerWidget::identityTimedOut);
    ui->doubleSpinBox_ScaleMin->setMinimum(scaleRangeLowest);
    ui->doubleSpinBox_ScaleMax->setMaximum(scaleRangeHighest);

    // Both interface groups take one place in the first row, which keeps the
    // room of the wider one: the panel is as wide with either interface, and
    // a switch moves nothing in the row of panels.
    auto* interfaceStack = new QStackedWidget(ui->groupBox_KivRelEvkViewer);
    delete ui->horizontalLayout_Row1->replaceWidget(ui->groupBox_SerialPort, interfaceStack);
    ui->horizontalLayout_Row1->removeWidget(ui->groupBox_TCPIP);
    interfaceStack->addWidget(ui->groupBox_SerialPort);
    interfaceStack->addWidget(ui->groupBox_TCPIP);
    // Every box and list of the form, those in its connection groups too.
    auto* wheelFilter = new WheelToScrollArea(this);
    for (QWidget* box : findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractSpinBox*>(box) || qobject_cast<QComboBox*>(box)) {
            // Clicked or tabbed into, never focused by the wheel alone.
            box->setFocusPolicy(Qt::StrongFocus);
            box->installEventFilter(wheelFilter);
        }
    }
    ui->comboBox_Interface->clear();
    ui->comboBox_Interface->addItem(QStringLiteral("USB"));
    ui->comboBox_Interface->addItem(QStringLiteral("TCP/IP"));
    ui->comboBox_ipaddr_hostname->hide();
    // A group's controls count in its size before the group is first shown,
    // all but those hidden on purpose.
    for (QWidget* group : {ui->groupBox_SerialPort, ui->groupBox_TCPIP, ui->groupBox_dataHeader}) {
        for (QWidget* control :
             group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!control->testAttribute(Qt::WA_WState_ExplicitShowHide))
                control->show();
    }

    // Before every other receiver of widgetClose, the view's deleteLater
    // among them.
    connect(this, &KivRelEvkViewerWidget::widgetClose, this,
            &KivRelEvkViewerWidget::detachClosedPanel);
    connect(this, &KivRelEvkViewerWidget::widgetClose, lifeDetectionWidget, &QWidget::close);
    connect(lifeDetectionWidget, &LifeDetectionWidget::newLifeDetectionConfig, this,
            &KivRelEvkViewerWidget::receiveNewLifeDetectionConfig);
    connect(this, &KivRelEvkViewerWidget::widgetClose, registerTestWidget, &QWidget::close);
    connect(registerTestWidget, &RegisterTestWidget::gainChange, this,
            &KivRelEvkViewerWidget::updateGain);
    connect(registerTestWidget, &RegisterTestWidget::emissivityChange, this,
            &KivRelEvkViewerWidget::updateEmissivity);
    connect(registerTestWidget, &RegisterTestWidget::sensitivityChange, this,
            &KivRelEvkViewerWidget::updateSensitivity);
    connect(registerTestWidget, &RegisterTestWidget::tempOffsetChange, this,
            &KivRelEvkViewerWidget::updateTempOffset);

    evk = new KivRelEvk(5);
    connect(evk, &KivRelEvk::_stateUpdated, this, &KivRelEvkViewerWidget::receiveNewKivRelEvkState);
    connect(evk, &KivRelEvk::newResultReady, this, &KivRelEvkViewerWidget::receiveNewResult);
    connect(evk, &KivRelEvk::guiFpsReady, this, &KivRelEvkViewerWidget::receiveNewFps);
    connect(evk, &KivRelEvk::linkLost, this, &KivRelEvkViewerWidget::showLinkLost);
    connect(evk, &KivRelEvk::singleCaptureFailed, this,
            &KivRelEvkViewerWidget::showSingleCaptureFailure);
    connect(evk, &KivRelEvk::streamStalled, this, &KivRelEvkViewerWidget::showStreamStall);
    connect(registerTestWidget, &RegisterTestWidget::registerWriteRequest, evk,
            &KivRelEvk::receiveRegisterWriteRequest);
    connect(registerTestWidget, &RegisterTestWidget::registerReadRequest, evk,
            &KivRelEvk::receiveRegisterReadRequest);
    connect(evk, &KivRelEvk::registerReadResultReady, registerTestWidget,
            &RegisterTestWidget::receiveRegisterRead);

    connectThermogramViewerWidget(thermogramView);
    connect(thermogramView, &ThermogramViewerWidget::windowMultiplierChanged, evk,
            &KivRelEvk::receiveWindowMulti);

    connect(recorder, &Recorder::recordEmitPulseInSec, this,
            &KivRelEvkViewerWidget::receiveRecorderPulse);
    connect(recorder, &Recorder::recordEmitPulseInFrames, this,
            &KivRelEvkViewerWidget::receiveRecorderFrames);
    connect(recorder, &Recorder::recordWriteFailed, this,
            &KivRelEvkViewerWidget::receiveRecordWriteFailure);
    recorderThread.start(QThread::InheritPriority);

    keepRecordDirectoryRoom();
    showRecordDirectory(recorder->recordDirectory());
    ui->label_recordstopwatch->setEnabled(false);

    updateUiFromKivRelEvkConfig();

    setEnabledRecursive(ui->groupBox_KivRelControls, false);

    ui->checkBox_SPIHeader->setChecked(true);
    ui->checkBox_SPIHeader->setEnabled(false);
    ui->checkBox_USBHeader->setChecked(false);
    ui->groupBox_dataHeader->hide();
    ui->groupBox_dataHeader->setEnabled(false);
    // The header group shows with TCP/IP only, yet keeps its room with USB
    // as well: the panel is as wide with either interface.
    QSizePolicy headerRoom = ui->groupBox_dataHeader->sizePolicy();
    headerRoom.setRetainSizeWhenHidden(true);
    ui->groupBox_dataHeader->setSizePolicy(headerRoom);

    for (int i = 0; i < scannerCount; ++i) {
        auto* scanner = new portscanner(nullptr);
        scanners[size_t(i)] = scanner;
        connect(scanner, &portscanner::hostIsConnected, this,
                &KivRelEvkViewerWidget::uppdateIpList);
        connect(scanner, &portscanner::threadScanCompleted, this,
                &KivRelEvkViewerWidget::portScanComplete);
    }
}

KivRelEvkViewerWidget::~KivRelEvkViewerWidget() {
    qDebug() << "~KivRelEvkViewerWidget()";
    recorderThread.quit();
    recorderThread.wait();

    // The controller's own disconnection reports DISCONNECTED once more; the
    // state table and the tiles still see it, so the form must exist here.
    isDestroying = true;
    delete evk;
    evk = nullptr;
    delete ui;
    ui = nullptr;

    delete lifeDetectionWidget;
    delete registerTestWidget;
    delete recorder;

    // Each scanner ends its own thread.
    for (portscanner* scanner : scanners)
        delete scanner;
}

void KivRelEvkViewerWidget::keepRecordDirectoryRoom() {
    QTextBrowser* box = ui->textBrowser_savingPath;
    // A path has no spaces to break at: it may wrap at any character.
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Two lines, as the documents folder with the day's folder takes: the
    // panel keeps its height whatever folder is chosen.
    QTextDocument twoLines;
    twoLines.setDefaultFont(box->font());
    twoLines.setDocumentMargin(box->document()->documentMargin());
    twoLines.setPlainText(QStringLiteral("/\n/"));
    box->setFixedHeight(
        std::max(box->maximumHeight(),
                 static_cast<int>(std::ceil(twoLines.size().height())) + 2 * box->frameWidth()));
    box->viewport()->installEventFilter(new ResizeFollower(box, [this] { fitRecordDirectory(); }));
}

void KivRelEvkViewerWidget::showRecordDirectory(const QString& directory) {
    recordDirectoryShown = directory;
    fitRecordDirectory();
}

void KivRelEvkViewerWidget::fitRecordDirectory() {
    QTextBrowser* box = ui->textBrowser_savingPath;
    QTextDocument probe;
    probe.setDefaultFont(box->font());
    probe.setDocumentMargin(box->document()->documentMargin());
    probe.setDefaultTextOption(box->document()->defaultTextOption());
    probe.setTextWidth(box->viewport()->width());
    const auto lineCount = [&probe](const QString& text) {
        probe.setPlainText(text);
        probe.size();
        int lines = 0;
        for (QTextBlock block = probe.begin(); block.isValid(); block = block.next())
            lines += block.layout() ? block.layout()->lineCount() : 1;
        return lines;
    };
    // The start says where the folder is, the end which day's it is: the
    // middle goes first.
    QString shown = recordDirectoryShown;
    const QFontMetrics metrics(box->font());
    for (int room = 2 * box->viewport()->width(); lineCount(shown) > 2 && room > 0;
         room -= std::max(metrics.averageCharWidth(), 1))
        shown = metrics.elidedText(recordDirectoryShown, Qt::ElideMiddle, room);
    box->setToolTip(shown == recordDirectoryShown ? QString() : recordDirectoryShown);
    if (box->toPlainText() != shown)
        box->setPlainText(shown);
}

void KivRelEvkViewerWidget::setEnabledRecursive(QWidget* widget, bool enabled) {
    if (!widget)
        return;
    const QObjectList children = widget->children();
    for (QObject* child : children) {
        if (child->isWidgetType())
            setEnabledRecursive(static_cast<QWidget*>(child), enabled);
    }
    widget->setEnabled(enabled);
}

void KivRelEvkViewerWidget::connectThermogramViewerWidget(ThermogramViewerWidget* view) {
    ThermogramViewerLabel* label = view->getImageLabel();
    connect(evk, &KivRelEvk::_stateUpdated, view,
            &ThermogramViewerWidget::receiveNewKivRelEvkState);
    connect(evk, &KivRelEvk::newResultReady, view, &ThermogramViewerWidget::receiveNewResult);
    connect(this, &KivRelEvkViewerWidget::thermogramRotate, label,
            &ThermogramViewerLabel::receiveNewOrientation);
    connect(this, &KivRelEvkViewerWidget::thermogramFlip, label,
            &ThermogramViewerLabel::receiveFlip);
    connect(this, &KivRelEvkViewerWidget::widgetClose, view, &QObject::deleteLater);
    connect(this, &KivRelEvkViewerWidget::updateThermogramSize, view,
            &ThermogramViewerWidget::receiveUpdateThermogramSize);
    connect(view, &ThermogramViewerWidget::targetPixelChanged, this,
            &KivRelEvkViewerWidget::updateTargetPixel);
    connect(this, &KivRelEvkViewerWidget::reduceNETDEnable, label,
            &ThermogramViewerLabel::receiveReduceNETD);
    connect(evk, &KivRelEvk::registerWRSEResultReady, this, &KivRelEvkViewerWidget::getRRSE);
    connect(view, &ThermogramViewerWidget::isWithWindowChanged, this,
            &KivRelEvkViewerWidget::updateIsWithWindow);
    connect(view, &ThermogramViewerWidget::isSseEnabled, this,
            &KivRelEvkViewerWidget::updateIsSseEnabled);
    connect(evk, &KivRelEvk::getSseIni, view, &ThermogramViewerWidget::setSseUi);
}

void KivRelEvkViewerWidget::connectPanoramicImageLabel(PanoramicImageLabel* label) {
    connect(evk, &KivRelEvk::_stateUpdated, label, &PanoramicImageLabel::receiveNewKivRelEvkState);
    connect(evk, &KivRelEvk::newResultReady, label, &PanoramicImageLabel::receiveNewResult);
    connect(this, &KivRelEvkViewerWidget::thermogramRotate, label,
            &PanoramicImageLabel::receiveNewOrientation);
    connect(this, &KivRelEvkViewerWidget::thermogramFlip, label, &PanoramicImageLabel::receiveFlip);
    connect(this, &KivRelEvkViewerWidget::widgetMoveLeft, label, &PanoramicImageLabel::movingLeft);
    connect(this, &KivRelEvkViewerWidget::widgetMoveRight, label,
            &PanoramicImageLabel::movingRight);
    connect(this, &KivRelEvkViewerWidget::widgetClose, label, &PanoramicImageLabel::closing);
}

QString KivRelEvkViewerWidget::getPortName() {
    if (!evk->isConnected() || !device)
        return QString();
    return device->portName();
}

bool KivRelEvkViewerWidget::getIsConnected() {
    return evk->isConnected();
}

void KivRelEvkViewerWidget::setCloseButtonEnabled(bool enabled) {
    ui->toolButton_CloseWidget->setEnabled(enabled);
}

void KivRelEvkViewerWidget::setMoveLeftButtonEnabled(bool enabled) {
    ui->toolButton_MoveWidgetLeft->setEnabled(enabled);
}

void KivRelEvkViewerWidget::setMoveRightButtonEnabled(bool enabled) {
    ui->toolButton_MoveWidgetRight->setEnabled(enabled);
}

bool KivRelEvkViewerWidget::getIsTestMode() {
    return evk->isTestMode();
}

bool KivRelEvkViewerWidget::getIsDeadPixelMode() {
    return evk->isDeadPixelMode();
}

void KivRelEvkViewerWidget::getRRSE() {}

bool KivRelEvkViewerWidget::isNew_FW_Version() {
    return true;
}

void KivRelEvkViewerWidget::on_toolButton_MoveWidgetLeft_clicked() {
    emit widgetMoveLeft();
}

void KivRelEvkViewerWidget::on_toolButton_MoveWidgetRight_clicked() {
    emit widgetMoveRight();
}

void KivRelEvkViewerWidget::on_toolButton_CloseWidget_clicked() {
    if (evk->state() == GETTING_CONTINUOUS)
        evk->toggleGettingContinuous();
    emit widgetClose();
}

void KivRelEvkViewerWidget::fitChangingTexts() {
    // The form's minimum holds "Connect" but not "Disconnect"; a row squeezed
    // to its minimum would cut the text once a board connects, and a button
    // that followed its text would move its neighbours. The room is measured
    // for the longest text in the button's own font and style, so it follows
    // the application's font.
    const auto keepRoom = [](QAbstractButton* button, const QStringList& texts, int formWidth) {
        const QString shown = button->text();
        int widest = formWidth;
        for (const QString& text : texts) {
            button->setText(text);
            widest = std::max(widest, button->sizeHint().width());
        }
        button->setText(shown);
        button->setMinimumWidth(widest);
    };
    keepRoom(ui->toolButton_Connect, {QStringLiteral("Connect"), QStringLiteral("Disconnect")},
             formSerialConnectWidth);
    keepRoom(ui->pushButton_Connect,
             {QStringLiteral("Connect"), QStringLiteral("Disconnect"), QStringLiteral("Find"),
              QStringLiteral("Finding")},
             formTcpConnectWidth);
    // The range's unit follows the display unit: room for the widest symbol,
    // so that the range boxes beside it stay where they are.
    for (QLabel* unitLabel : {ui->label_TempUnitScaleMax, ui->label_TempUnitScaleMin}) {
        int widest = 0;
        for (const int unit : {KELVIN, DEGREE_C, DEGREE_F, DECI_KELVIN})
            widest = std::max(widest, unitLabel->fontMetrics().horizontalAdvance(
                                          QString::fromUtf8(temperatureUnitSymbol(unit))));
        unitLabel->setMinimumWidth(widest + 2 * unitLabel->frameWidth() + 2 * unitLabel->margin());
    }
    // The stopwatch counts minutes past an hour: the folder box beside it
    // stays where it is.
    QLabel* stopwatch = ui->label_recordstopwatch;
    const int frame = 2 * stopwatch->frameWidth() + 2 * stopwatch->margin();
    stopwatch->setFixedWidth(std::min(
        std::max(stopwatch->fontMetrics().horizontalAdvance(QStringLiteral("000:00")) + frame,
                 stopwatch->minimumSizeHint().width()),
        40));
}

void KivRelEvkViewerWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitChangingTexts();
    QWidget::changeEvent(event);
}

void KivRelEvkViewerWidget::closeEvent(QCloseEvent* event) {
    emit widgetClose();
    event->accept();
}

void KivRelEvkViewerWidget::detachClosedPanel() {
    // A closed panel is gone for the user, but not yet as an object: its view
    // is deleted later, the main window deletes the panel after it (and a
    // panel without a main window stays), and a close through the window
    // system leaves capture running. The recording ends here, with every line
    // written whole; from now on no frame reaches the panel or its view, and
    // no state change enables the record button again for the calibration
    // trigger. The board stays connected, and its tiles follow it, until the
    // panel is destroyed.
    if (recorder->isRecording())
        on_pushButton_record_clicked();
    ui->pushButton_record->setEnabled(false);
    QObject::disconnect(evk, nullptr, this, nullptr);
    if (thermogramView)
        QObject::disconnect(evk, nullptr, thermogramView, nullptr);
}

// ---------------------------------------------------------------------------
// Connecting a board

void KivRelEvkViewerWidget::refreshSerialPorts() {
    qDebug() << "refreshSerialPorts()";
    setEnabledRecursive(ui->groupBox_KivRelControls, false);
    ui->comboBox_SerialPortList->clear();
    const QStringList names = serialportlist::supportedPortNames(serialportlist::availablePorts());
    if (!names.isEmpty()) {
        ui->comboBox_SerialPortList->addItems(names);
        ui->comboBox_SerialPortList->setCurrentIndex(0);
        ui->toolButton_Connect->setEnabled(true);
    } else {
        ui->comboBox_SerialPortList->addItem(QStringLiteral("No suitable port found!"));
        ui->toolButton_Connect->setEnabled(false);
    }
}

void KivRelEvkViewerWidget::on_toolButton_RefreshSerialPorts_clicked() {
    refreshSerialPorts();
}

void KivRelEvkViewerWidget::on_comboBox_Interface_currentIndexChanged(QString arg1) {
    if (arg1 == QLatin1String("USB")) {
        showInterfaceGroup(ui->groupBox_SerialPort);
        ui->groupBox_dataHeader->hide();
    } else if (arg1 == QLatin1String("TCP/IP")) {
        showInterfaceGroup(ui->groupBox_TCPIP);
        ui->groupBox_dataHeader->show();
    }
}

void KivRelEvkViewerWidget::on_checkBox_resolve_stateChanged(int arg1) {
    Q_UNUSED(arg1)
    if (ui->checkBox_resolve->isChecked()) {
        ui->pushButton_Connect->setText(QStringLiteral("Find"));
        ui->lineEdit_ipaddr->hide();
        ui->comboBox_ipaddr_hostname->show();
        ui->comboBox_ipaddr_hostname->clear();
    } else {
        ui->pushButton_Connect->setText(QStringLiteral("Connect"));
        ui->lineEdit_ipaddr->show();
        ui->comboBox_ipaddr_hostname->hide();
    }
}

void KivRelEvkViewerWidget::on_checkBox_USBHeader_stateChanged(int arg1) {
    Q_UNUSED(arg1)
    // Only a TCP transport that is still alive has the flag; the object may
    // live in the transport thread, the flag is atomic.
    if (auto* socket = qobject_cast<KivRelEvkSocket*>(device.data()))
        socket->mIsUsbHeader = ui->checkBox_USBHeader->isChecked();
}

void KivRelEvkViewerWidget::on_toolButton_Connect_clicked() {
    connectOrDisconnect(ui->comboBox_Interface->currentIndex());
    const QString palette = userSettings().value(colorPaletteKey, defaultColorPalette).toString();
    ui->comboBox_ColorPalette->setCurrentText(palette);
}

void KivRelEvkViewerWidget::on_pushButton_Connect_clicked() {
    if (!ui->checkBox_resolve->isChecked() || evk->state() != DISCONNECTED || hasFoundBoards()) {
        ui->groupBox_dataHeader->setEnabled(true);
        connectOrDisconnect(ui->comboBox_Interface->currentIndex());
        return;
    }
    ui->pushButton_Connect->setText(QStringLiteral("Finding"));
    ui->pushButton_Connect->setEnabled(false);
    startHostScan();
}

void KivRelEvkViewerWidget::connectOrDisconnect(int interfaceIndex) {
    if (evk->state() != DISCONNECTED) {
        emit evkConnectionStateChanged(device ? device->portName() : connectedPortName, false);
        QObject::disconnect(connectTickConnection);
        isDisconnecting = true;
        evk->disconnectDevice();
        isDisconnecting = false;
        forgetConnection();
        ui->comboBox_Interface->setEnabled(true);
        return;
    }

    ui->pushButton_record->setEnabled(true);
    if (interfaceIndex == 0) {
        auto* port = new KivRelEvkPort(nullptr);
        device = port;
        connect(port, &KivRelDevice::kivRelInfoReady, this,
                &KivRelEvkViewerWidget::updateKivRelInfo);
        connect(port, &KivRelDevice::kivRelIniReady, this,
                &KivRelEvkViewerWidget::updateKivRelDefaults);
        port->setPortName(ui->comboBox_SerialPortList->currentText());
        if (evk->connectDevice(port)) {
            connectedPortName = port->portName();
            isConnectionHeld = true;
            startConnection();
            lifeDetectionWidget->setPortName(connectedPortName);
            registerTestWidget->setPortName(ui->comboBox_SerialPortList->currentText());
            evk->getDefaultRRSE();
            emit evkConnectionStateChanged(connectedPortName, true);
            evk->toggleGettingContinuous();
            ui->radioButton_DegreeC->click();
            evk->setRemoveExtremeMinMax(ui->checkBox_RemoveExtremeMinMax->isChecked());
        } else {
            evk->disconnectDevice();
            // After the disconnected look, which the failure replaces.
            showConnectFailure(port);
            // Never opened, never moved: it is still the panel's to release.
            device = nullptr;
            delete port;
        }
    } else if (interfaceIndex == 1) {
        auto* socket = new KivRelEvkSocket(nullptr);
        device = socket;
        ui->checkBox_SPIHeader->setChecked(socket->mIsUsbHeader);
        const QString address =
            ui->checkBox_resolve->isChecked()
                ? QStringLiteral("%1:%2").arg(ui->comboBox_ipaddr_hostname->currentText(),
                                              QString::number(portscanner::settings().probePort))
                : ui->lineEdit_ipaddr->text();
        // Spaces around a typed address would end up in the record file's
        // name.
        socket->setPortName(address.trimmed());
        ui->checkBox_USBHeader->setChecked(true);
        socket->mIsUsbHeader = true;
        connect(socket, &KivRelDevice::kivRelInfoReady, this,
                &KivRelEvkViewerWidget::updateKivRelInfo);
        connect(socket, &KivRelDevice::kivRelIniReady, this,
                &KivRelEvkViewerWidget::updateKivRelDefaults);
        if (evk->connectDevice(socket)) {
            connectedPortName = socket->portName();
            isConnectionHeld = true;
            isConnectionAnnounced = false;
            lockAddress(true);
            startConnection();
            // The register window names its board whichever link it uses.
            registerTestWidget->setPortName(connectedPortName);
            evk->getDefaultRRSE();
            // The timer ticks in the transport thread: the slot runs queued.
            connectTickConnection = connect(socket->connectTimer, &QTimer::timeout, this,
                                            &KivRelEvkViewerWidget::connectSuccess);
            emit evkConnectionStateChanged(connectedPortName, true);
            evk->toggleGettingContinuous();
        } else {
            qDebug() << "[KivRelEvkViewerWidget::on_toolButton_Connect_clicked] Could not open"
                     << socket->portName() << "!";
            showConnectFailure(socket);
            socket->close();
            device = nullptr;
            delete socket;
            // No state change follows a failed open: the other controls,
            // the boards found by a search among them, stay for another
            // try; only the record button the attempt enabled goes.
            ui->pushButton_record->setEnabled(false);
        }
    }
    ui->comboBox_Interface->setEnabled(!evk->isConnected());
}

void KivRelEvkViewerWidget::lockAddress(bool locked) {
    // What the box says is what the panel is connected to, until Disconnect.
    if (locked && !ui->checkBox_resolve->isChecked())
        ui->lineEdit_ipaddr->setText(connectedPortName);
    ui->lineEdit_ipaddr->setEnabled(!locked);
    ui->comboBox_ipaddr_hostname->setEnabled(!locked);
    ui->checkBox_resolve->setEnabled(!locked);
}

void KivRelEvkViewerWidget::startConnection() {
    isIdentityKnown = false;
    hasResultSinceConnect = false;
    ui->groupBox_KivRelControls->setTitle(formTitle +
                                          QStringLiteral(" ( waiting for the board's identity )"));
    // The values the form starts with, as for a panel that never had a
    // board; the board's own follow with its identity.
    isForgettingBoard = true;
    ui->doubleSpinBox_Emissivity->setMaximum(100);
    ui->doubleSpinBox_Emissivity->setValue(formEmissivity);
    ui->doubleSpinBox_Sensitivity->setValue(formSensitivity);
    ui->doubleSpinBox_TempOffset->setValue(formTempOffset);
    ui->comboBox_Gain->setCurrentIndex(formGainIndex);
    ui->checkBox_AutoGainEnabled->setChecked(formAutoGain);
    isForgettingBoard = false;
    showConnectionStatus(tr("Waiting for the board to identify itself…"));
    identityTimer.start();
}

void KivRelEvkViewerWidget::identityTimedOut() {
    if (!isConnectionHeld || isIdentityKnown)
        return;
    qDebug().noquote().nospace() << "[KivRelEvkViewerWidget::identityTimedOut] No identity from "
                                 << connectedPortName << " within " << identityWaitMsecs << " ms";
    ui->groupBox_KivRelControls->setTitle(formTitle +
                                          QStringLiteral(" ( the board did not identify itself )"));
    showConnectionStatus(tr("Connected, but the board did not identify itself."));
}

void KivRelEvkViewerWidget::showConnectionStatus(const QString& text) {
    if (thermogramView && !hasResultSinceConnect)
        thermogramView->setImageInfoText(text);
}

void KivRelEvkViewerWidget::showConnectFailure(KivRelDevice* transport) {
    const QString address = transport->portName();
    const QString reason = transport->errorString();
    QString text;
    if (qobject_cast<KivRelEvkSocket*>(transport)) {
        text = address.isEmpty() ? tr("Could not connect: %1.").arg(reason)
                                 : tr("Could not connect to %1: %2.").arg(address, reason);
    } else {
        text = address.isEmpty() ? tr("Could not open a serial port: %1.").arg(reason)
                                 : tr("Could not open serial port %1: %2.").arg(address, reason);
    }
    if (thermogramView)
        thermogramView->setLongImageInfoText(text);
}

void KivRelEvkViewerWidget::showLinkLost(const QString& portName, const QString& reason) {
    QString text;
    if (ui->comboBox_Interface->currentIndex() == 1)
        text = reason.isEmpty() ? tr("Lost the connection to %1.").arg(portName)
                                : tr("Lost the connection to %1: %2.").arg(portName, reason);
    else
        text = reason.isEmpty() ? tr("Lost serial port %1.").arg(portName)
                                : tr("Lost serial port %1: %2.").arg(portName, reason);
    if (wasRecordingAtLoss)
        text += tr(" The recording ended with it; the lines recorded so far are kept.");
    wasRecordingAtLoss = false;
    if (thermogramView)
        thermogramView->setLongImageInfoText(text);
}

void KivRelEvkViewerWidget::showSingleCaptureFailure(int waitedMsecs, bool bytesCame) {
    const QString seconds = QString::number(waitedMsecs / 1000.0, 'f', 1);
    // Short and unwrapped, like the frame readouts it stands in for: a
    // wrapping readout would change the picture's zoom, and the target
    // readout would then replace it.
    const QString text =
        bytesCame ? tr("Bytes, but no frame within %1 s: single capture ended.").arg(seconds)
                  : tr("No frame within %1 s: single capture ended.").arg(seconds);
    if (thermogramView)
        thermogramView->setImageInfoText(text);
}

void KivRelEvkViewerWidget::showStreamStall(int waitedMsecs, bool bytesCame, bool looksRaw,
                                            bool looksFramed) {
    if (!thermogramView)
        return;
    const QString seconds = QString::number(waitedMsecs / 1000.0, 'f', 1);
    if (!bytesCame) {
        thermogramView->setImageInfoText(tr("Nothing from the board for %1 s.").arg(seconds));
        return;
    }
    // Only a TCP link has the header choice; the panel's box says what the
    // transport expects. The first frame that comes replaces the text.
    const bool isTcp = qobject_cast<KivRelEvkSocket*>(device.data()) != nullptr;
    const bool expectsHeader = ui->checkBox_USBHeader->isChecked();
    // Unwrapped and short, like the other readouts: a wrapping one would
    // change the picture's zoom, and the target readout would then replace
    // it. The bytes would read as frames with the box the other way.
    if (isTcp && expectsHeader && looksRaw)
        thermogramView->setImageInfoText(
            tr("Bytes, no frame for %1 s: untick Header \"USB\"?").arg(seconds));
    else if (isTcp && !expectsHeader && looksFramed)
        thermogramView->setImageInfoText(
            tr("Bytes, no frame for %1 s: tick Header \"USB\"?").arg(seconds));
    else
        thermogramView->setImageInfoText(tr("Bytes, but no frame for %1 s.").arg(seconds));
}

void KivRelEvkViewerWidget::forgetConnection() {
    identityTimer.stop();
    // A title still waiting for an identity, or saying that none came, does
    // not stay with a panel that has no board; a real one does.
    if (!isIdentityKnown)
        ui->groupBox_KivRelControls->setTitle(formTitle);
    isIdentityKnown = false;
    hasResultSinceConnect = false;
    QObject::disconnect(connectTickConnection);
    device = nullptr;
    connectedPortName.clear();
    isConnectionHeld = false;
    isConnectionAnnounced = false;
    announcedBrantex.reset();
}

void KivRelEvkViewerWidget::connectSuccess() {
    // Ticks queued before a disconnection may still arrive afterwards.
    if (!device || !isConnectionHeld || isConnectionAnnounced)
        return;
    isConnectionAnnounced = true;
    lifeDetectionWidget->setPortName(connectedPortName);
    emit evkConnectionStateChanged(connectedPortName, true);
}

// ---------------------------------------------------------------------------
// State table and capture controls

void KivRelEvkViewerWidget::receiveNewKivRelEvkState(KivRelEvkState newState) {
    if (newState == DISCONNECTED && isConnectionHeld && !isDisconnecting) {
        // The controller ended the connection by itself (the board went
        // away, or the controller is being deleted): do what a disconnect
        // from this panel does.
        const QString portName = connectedPortName;
        // Stopped below with the other controls; the readout says so.
        wasRecordingAtLoss = recorder->isRecording();
        forgetConnection();
        ui->comboBox_Interface->setEnabled(true);
        if (!isDestroying)
            emit evkConnectionStateChanged(portName, false);
    }
    updateUiFromKivRelEvkState(newState);
}

void KivRelEvkViewerWidget::updateUiFromKivRelEvkState(KivRelEvkState state) {
    static const char* const stateNames[] = {"DISCONNECTED", "CONNECTED_IDLE", "GETTING_SINGLE",
                                             "GETTING_CONTINUOUS"};
    if (state < DISCONNECTED || state > GETTING_CONTINUOUS)
        return;
    qDebug().noquote() << QStringLiteral("updateUiFromKivRelEvkState: ") +
                              QString::fromLatin1(stateNames[state]);
    QWidget* const settingGroups[] = {ui->groupBox_ColorPaletteSelection,
                                      ui->groupBox_ColorPaletteScaling,
                                      ui->groupBox_Filtering,
                                      ui->groupBox_DisplayTemperatureUnit,
                                      ui->groupBox_Gain,
                                      ui->groupBox_Emissivity,
                                      ui->groupBox_Sensitivity,
                                      ui->groupBox_TemperatureOffset};

    // A focused control that a state disables would hand the focus on to
    // the next one, and the row's scroll area would scroll to that one: the
    // panels would jump under the pointer when a link is lost. The focus is
    // put back where the control stays enabled.
    // The window's focus widget, which it keeps also while inactive.
    QPointer<QWidget> focused = window()->focusWidget();
    if (focused && isAncestorOf(focused) && (state == DISCONNECTED || state == GETTING_SINGLE))
        focused->clearFocus();
    else
        focused = nullptr;
    const auto restoreFocus = qScopeGuard([&focused] {
        if (focused && focused->isEnabled() && focused->isVisible())
            focused->setFocus(Qt::OtherFocusReason);
    });

    switch (state) {
    case DISCONNECTED:
        if (recorder->isRecording())
            on_pushButton_record_clicked();
        setEnabledRecursive(ui->groupBox_KivRelControls, false);
        ui->toolButton_Connect->setText(QStringLiteral("Connect"));
        if (ui->checkBox_resolve->isChecked()) {
            ui->pushButton_Connect->setText(QStringLiteral("Find"));
            ui->comboBox_ipaddr_hostname->clear();
            scansCompleted = 0;
            boardsFound = 0;
        } else {
            ui->pushButton_Connect->setText(QStringLiteral("Connect"));
        }
        ui->toolButton_RefreshSerialPorts->setText(QStringLiteral("Refresh"));
        ui->pushButton_GetContinuous->setText(QStringLiteral("Stream"));
        ui->label_FpsDisplay->setText(QStringLiteral("N/A"));
        lockAddress(false);
        lifeDetectionWidget->close();
        registerTestWidget->close();
        for (int i = 0; i < 4; ++i)
            setEnabledRecursive(settingGroups[i], false);
        setEnabledRecursive(ui->groupBox_SerialPort, true);
        setEnabledRecursive(ui->groupBox_KivRelControls, false);
        ui->pushButton_record->setEnabled(false);
        for (int i = 4; i < 8; ++i)
            setEnabledRecursive(settingGroups[i], false);
        refreshSerialPorts();
        break;
    case CONNECTED_IDLE:
        ui->pushButton_GetContinuous->setText(QStringLiteral("Stream"));
        ui->label_FpsDisplay->setText(QStringLiteral("N/A"));
        setEnabledRecursive(ui->groupBox_KivRelControls, true);
        // The divider is a byte within the controller's limits: a button at
        // its limit stays disabled here too.
        updateFpsButtons();
        ui->comboBox_SerialPortList->setEnabled(false);
        ui->toolButton_Connect->setText(QStringLiteral("Disconnect"));
        ui->toolButton_Connect->setEnabled(true);
        ui->pushButton_Connect->setText(QStringLiteral("Disconnect"));
        ui->pushButton_Connect->setEnabled(true);
        ui->comboBox_SerialPortList->setEnabled(false);
        ui->toolButton_RefreshSerialPorts->setEnabled(false);
        for (QWidget* group : settingGroups)
            setEnabledRecursive(group, true);
        followAutoGain();
        ui->pushButton_record->setEnabled(false);
        if (recorder->isRecording())
            on_pushButton_record_clicked();
        break;
    case GETTING_SINGLE:
        ui->pushButton_GetSingle->setEnabled(false);
        ui->pushButton_GetContinuous->setEnabled(false);
        setEnabledRecursive(ui->groupBox_KivRelControls, false);
        for (QWidget* group : settingGroups)
            setEnabledRecursive(group, false);
        break;
    case GETTING_CONTINUOUS:
        ui->pushButton_GetSingle->setEnabled(false);
        ui->pushButton_GetContinuous->setText(QStringLiteral("Stop"));
        updateFpsButtons();
        ui->pushButton_record->setEnabled(true);
        break;
    }
}

void KivRelEvkViewerWidget::on_pushButton_GetSingle_clicked() {
    qDebug() << "on_pushButton_GetSingle_clicked";
    evk->getSingle();
}

void KivRelEvkViewerWidget::on_pushButton_GetContinuous_clicked() {
    evk->toggleGettingContinuous();
}

void KivRelEvkViewerWidget::on_toolButton_FpsDecrease_clicked() {
    const int divider = evk->fpsDivider();
    qDebug().noquote() << "Decrease Fps, Divider = " + QString::number(divider);
    evk->setSmootherNoiseByFpsDivider();
    evk->setFpsDivider(divider + 1);
    updateFpsButtons();
}

void KivRelEvkViewerWidget::on_toolButton_FpsIncrease_clicked() {
    const int divider = evk->fpsDivider();
    qDebug().noquote() << "Increase Fps, Divider = " + QString::number(divider);
    evk->setSmootherNoiseByFpsDivider();
    evk->setFpsDivider(divider - 1);
    updateFpsButtons();
}

void KivRelEvkViewerWidget::updateFpsButtons() {
    int minimum = 0;
    int maximum = 0;
    evk->fpsDividerLimits(minimum, maximum);
    const int divider = evk->fpsDivider();
    ui->toolButton_FpsIncrease->setEnabled(divider != minimum);
    ui->toolButton_FpsDecrease->setEnabled(divider != maximum);
}

void KivRelEvkViewerWidget::receiveNewFps(double newFps) {
    ui->label_FpsDisplay->setText(QString::number(newFps, 'f', 1));
}

// ---------------------------------------------------------------------------
// Display settings

void KivRelEvkViewerWidget::updateUiFromKivRelEvkConfig() {
    uiSyncing = true;
    lifeDetectionWidget->receiveNewLifeDetectionConfig(evk->lifeDetectionConfig());

    switch (evk->temperatureUnit()) {
    case KELVIN:
        ui->radioButton_Kelvin->setChecked(true);
        break;
    case DEGREE_C:
        ui->radioButton_DegreeC->setChecked(true);
        break;
    case DEGREE_F:
        ui->radioButton_DegreeF->setChecked(true);
        break;
    case DECI_KELVIN:
        ui->radioButton_DeciKelvin->setChecked(true);
        break;
    }
    const QString symbol = QString::fromUtf8(temperatureUnitSymbol(evk->temperatureUnit()));
    ui->label_TempUnitScaleMax->setText(symbol);
    ui->label_TempUnitScaleMin->setText(symbol);

    ui->comboBox_ColorPalette->clear();
    for (const std::string& paletteName : KivRelEvk::colorPaletteNames())
        ui->comboBox_ColorPalette->addItem(QString::fromStdString(paletteName));

    const bool autoscale = evk->isAutoscale();
    const auto [scaleMin, scaleMax] = evk->scaleRange();
    const auto paletteName = nameOf<ColorPalette>(evk->colorPalette());

    ui->checkBox_AutoscaleEnabled->setChecked(autoscale);
    ui->doubleSpinBox_ScaleMin->setEnabled(!autoscale);
    ui->doubleSpinBox_ScaleMax->setEnabled(!autoscale);
    ui->checkBox_RemoveExtremeMinMax->setEnabled(autoscale);

    ui->doubleSpinBox_ScaleMin->setMaximum(scaleMax);
    ui->doubleSpinBox_ScaleMax->setMinimum(scaleMin);
    ui->doubleSpinBox_ScaleMin->setValue(scaleMin);
    ui->doubleSpinBox_ScaleMax->setValue(scaleMax);

    ui->comboBox_ColorPalette->setCurrentText(
        paletteName ? QString::fromLatin1(paletteName->data(), int(paletteName->size()))
                    : QString());

    updateUiFromKivRelEvkState(evk->state());
    uiSyncing = false;
}

void KivRelEvkViewerWidget::on_checkBox_AutoscaleEnabled_stateChanged(int arg1) {
    Q_UNUSED(arg1)
    const bool autoscale = ui->checkBox_AutoscaleEnabled->isChecked();
    ui->doubleSpinBox_ScaleMin->setEnabled(!autoscale);
    ui->doubleSpinBox_ScaleMax->setEnabled(!autoscale);
    ui->checkBox_RemoveExtremeMinMax->setEnabled(autoscale);
    ui->doubleSpinBox_Pencentile->setEnabled(autoscale);
    if (!uiSyncing)
        evk->setAutoscaleEnabled(autoscale);
}

void KivRelEvkViewerWidget::on_checkBox_RemoveExtremeMinMax_stateChanged(int arg1) {
    Q_UNUSED(arg1)
    ui->checkBox_RemoveExtremeMinMax->setEnabled(ui->checkBox_AutoscaleEnabled->isChecked());
    evk->setRemoveExtremeMinMax(ui->checkBox_RemoveExtremeMinMax->isChecked());
}

void KivRelEvkViewerWidget::on_doubleSpinBox_Pencentile_valueChanged(double arg1) {
    evk->setPercentile(arg1);
}

void KivRelEvkViewerWidget::on_doubleSpinBox_ScaleMin_valueChanged(double arg1) {
    ui->doubleSpinBox_ScaleMax->setMinimum(arg1);
    if (!uiSyncing && !evk->isAutoscale())
        evk->setScaleRange(arg1, ui->doubleSpinBox_ScaleMax->value());
}

void KivRelEvkViewerWidget::on_doubleSpinBox_ScaleMax_valueChanged(double arg1) {
    ui->doubleSpinBox_ScaleMin->setMaximum(arg1);
    if (!uiSyncing && !evk->isAutoscale())
        evk->setScaleRange(ui->doubleSpinBox_ScaleMin->value(), arg1);
}

void KivRelEvkViewerWidget::on_comboBox_ColorPalette_currentIndexChanged(QString arg1) {
    qDebug() << "on_comboBox_ColorPalette_currentIndexChanged" << arg1;
    if (uiSyncing)
        return;
    userSettings().setValue(colorPaletteKey, arg1);
    evk->setColorPalette(arg1.toStdString());
}

void KivRelEvkViewerWidget::on_radioButton_Kelvin_clicked() {
    evk->setTemperatureUnit(KELVIN);
    updateUiFromKivRelEvkConfig();
}

void KivRelEvkViewerWidget::on_radioButton_DegreeC_clicked() {
    evk->setTemperatureUnit(DEGREE_C);
    updateUiFromKivRelEvkConfig();
}

void KivRelEvkViewerWidget::on_radioButton_DegreeF_clicked() {
    evk->setTemperatureUnit(DEGREE_F);
    updateUiFromKivRelEvkConfig();
}

void KivRelEvkViewerWidget::on_radioButton_DeciKelvin_clicked() {
    evk->setTemperatureUnit(DECI_KELVIN);
    updateUiFromKivRelEvkConfig();
}

void KivRelEvkViewerWidget::on_radioButton_FilterNone_clicked() {
    evk->applyFilterPresetNone();
}

void KivRelEvkViewerWidget::on_radioButton_FilterLow_clicked() {
    evk->applyFilterPresetLow();
}

void KivRelEvkViewerWidget::on_radioButton_FilterHigh_clicked() {
    evk->applyFilterPresetHigh();
}

void KivRelEvkViewerWidget::receiveNewLifeDetectionConfig(LifeDetectionConfig config) {
    if (!uiSyncing)
        evk->setLifeDetectionConfig(config);
}

void KivRelEvkViewerWidget::receiveNewResult(ThermogramProcessorResult newResult) {
    // The view shows this frame's readouts next, in place of any status.
    hasResultSinceConnect = true;
    if (lifeDetectionWidget->isVisible()) {
        // The image is enlarged for display; the area is the frame's.
        lifeDetectionWidget->setFrameSize(newResult.thermogram.width, newResult.thermogram.height);
        lifeDetectionWidget->receiveNewDisplayImage(newResult.lifeDetectionImage);
    }

    if (newResult.isAutoscale) {
        ui->doubleSpinBox_ScaleMax->setValue(newResult.displayMax);
        ui->doubleSpinBox_ScaleMin->setValue(newResult.displayMin);
        evk->setScaleRange(newResult.displayMin, newResult.displayMax);
    }

    recordResult(newResult);
}

// ---------------------------------------------------------------------------
// Device settings

bool KivRelEvkViewerWidget::isUsingDeviceDefaults() const {
    return isForgettingBoard || !device || device->mUseDeviceDefaults.load();
}

void KivRelEvkViewerWidget::on_comboBox_Gain_currentIndexChanged(int index) {
    qDebug() << "on_comboBox_Gain_currentIndexChanged";
    // With auto gain on, the list only holds the gain that unticking sends.
    if (!isUsingDeviceDefaults() && !ui->checkBox_AutoGainEnabled->isChecked())
        evk->setGain(index);
}

void KivRelEvkViewerWidget::on_doubleSpinBox_Emissivity_valueChanged(double arg1) {
    if (!isUsingDeviceDefaults())
        evk->setEmissivity(arg1);
}

void KivRelEvkViewerWidget::on_doubleSpinBox_Sensitivity_valueChanged(double arg1) {
    if (!isUsingDeviceDefaults())
        evk->setSensitivity(arg1);
}

void KivRelEvkViewerWidget::on_doubleSpinBox_TempOffset_valueChanged(double arg1) {
    if (!isUsingDeviceDefaults())
        evk->setTempOffset(arg1);
}

void KivRelEvkViewerWidget::on_checkBox_AutoGainEnabled_toggled(bool checked) {
    qDebug() << "on_checkBox_AutoGainEnabled_toggled";
    followAutoGain();
    // Without auto gain the board runs at the gain the list shows. While the
    // board's own values are being shown it already has them.
    if (isUsingDeviceDefaults())
        return;
    if (checked)
        evk->setAutoGain();
    else
        evk->setGain(ui->comboBox_Gain->currentIndex());
}

void KivRelEvkViewerWidget::followAutoGain() {
    ui->comboBox_Gain->setEnabled(!ui->checkBox_AutoGainEnabled->isChecked());
}

void KivRelEvkViewerWidget::showGain(int value, bool isForceInit) {
    int choice = -1;
    switch (value) {
    case 0:
    case 4:
        choice = 2;
        break;
    case 2:
        choice = 0;
        break;
    case 3:
        choice = 1;
        break;
    default:
        break;
    }
    QCheckBox* autoGain = ui->checkBox_AutoGainEnabled;
    if (choice < 0) {
        if (!autoGain->isChecked())
            autoGain->setChecked(true);
        else if (isForceInit)
            evk->setAutoGain();
        return;
    }
    const bool listChanged = ui->comboBox_Gain->currentIndex() != choice;
    if (listChanged)
        ui->comboBox_Gain->setCurrentIndex(choice);
    if (autoGain->isChecked())
        autoGain->setChecked(false);
    else if (!listChanged && isForceInit)
        evk->setGain(choice);
}

void KivRelEvkViewerWidget::updateGain(int value) {
    showGain(value, false);
    qDebug() << "updateGain: " << value;
}

void KivRelEvkViewerWidget::updateEmissivity(int value) {
    ui->doubleSpinBox_Emissivity->setMaximum(value <= 100 ? 100 : value);
    ui->doubleSpinBox_Emissivity->setValue(value);
    qDebug() << "updateEmissivity: " << value;
}

void KivRelEvkViewerWidget::updateSensitivity(int value) {
    ui->doubleSpinBox_Sensitivity->setValue(value / 100.0);
    qDebug() << "updateSensitivity: " << value;
}

void KivRelEvkViewerWidget::updateTempOffset(int value) {
    const int steps = value < 128 ? value : -(256 - value);
    const double degrees = steps * tempOffsetDegreesPerStep();
    ui->doubleSpinBox_TempOffset->setValue(degrees);
    qDebug() << "updateTempOffset: " << degrees;
}

void KivRelEvkViewerWidget::updateKivRelInfo() {
    // A queued report of a transport that is gone by now, perhaps replaced
    // by the transport of a later connection.
    if (!device || !isConnectionHeld || (sender() && sender() != device.data()))
        return;
    const DeviceInfo info = device->info();
    ui->groupBox_KivRelControls->setTitle(QStringLiteral("KivRel ( ") + info.moduleType +
                                          info.serialNumber + QStringLiteral(" | FW ") +
                                          info.firmwareVersion + QStringLiteral(" )"));
    identityTimer.stop();
    // Also when it comes after the wait: the panel then says who it is.
    isIdentityKnown = true;
    showConnectionStatus(tr("KivRel connected."));
    if (evk->isDeadPixelMode())
        ui->radioButton_FilterNone->click();
    evk->updateModuleType();
    evk->forwardIniToDevice();
}

void KivRelEvkViewerWidget::updateKivRelDefaults(bool isForceInit) {
    if (!device)
        return;
    const DeviceInfo info = device->info();
    qDebug() << "updateKivRelDefaults: " << info.defaultGain;

    // Ini values are sent and shown. Otherwise the board keeps its own
    // values, and those are the ones read when it connected unless this
    // connection has written others since.
    const auto boardValue = [&](int address, int readAtConnect) {
        if (isForceInit)
            return readAtConnect;
        return evk->writtenRegister(address).value_or(readAtConnect);
    };
    const auto signedByte = [](int value) {
        return value >= 128 ? value - 256 : value;
    };
    const int gain = boardValue(0xB9, info.defaultGain);
    const int emissivity = boardValue(0xCA, info.defaultEmissivity);
    const int sensitivityValue = boardValue(0xC2, info.defaultSensitivity);
    const int tempOffsetSteps = isForceInit
                                    ? info.defaultTempOffset
                                    : signedByte(boardValue(0xCB, info.defaultTempOffset & 0xFF));

    showGain(gain, isForceInit);

    ui->doubleSpinBox_Emissivity->setMaximum(emissivity <= 100 ? 100 : emissivity);
    if (!showsValue(ui->doubleSpinBox_Emissivity, emissivity))
        ui->doubleSpinBox_Emissivity->setValue(emissivity);
    else if (isForceInit)
        evk->setEmissivity(emissivity);

    const double sensitivity = sensitivityValue / 100.0;
    if (!showsValue(ui->doubleSpinBox_Sensitivity, sensitivity))
        ui->doubleSpinBox_Sensitivity->setValue(sensitivity);
    else if (isForceInit)
        evk->setSensitivity(sensitivity);

    // One scale for every module, the controller's: a shown offset sent back
    // writes the register value it came from. The range holds every value of
    // the signed register byte.
    const double tempOffset = tempOffsetSteps * tempOffsetDegreesPerStep();
    if (!showsValue(ui->doubleSpinBox_TempOffset, tempOffset))
        ui->doubleSpinBox_TempOffset->setValue(tempOffset);
    else if (isForceInit)
        evk->setTempOffset(tempOffset);
    ui->doubleSpinBox_TempOffset->setDecimals(1);
    ui->doubleSpinBox_TempOffset->setSingleStep(tempOffsetDegreesPerStep());
    ui->doubleSpinBox_TempOffset->setRange(-128 * tempOffsetDegreesPerStep(),
                                           127 * tempOffsetDegreesPerStep());

    ui->comboBox_ColorPalette->setCurrentText(info.colormap);

    if (info.filterLevel == QLatin1String("None")) {
        ui->radioButton_FilterNone->setChecked(true);
        evk->applyFilterPresetNone();
    } else if (info.filterLevel == QLatin1String("Low")) {
        ui->radioButton_FilterLow->setChecked(true);
        evk->applyFilterPresetLow();
    } else {
        ui->radioButton_FilterHigh->setChecked(true);
        evk->applyFilterPresetHigh();
    }

    if (!device->mUseDeviceDefaults.load())
        evk->setOtf(info.defaultOtf);
    device->mUseDeviceDefaults = false;

    // The view fits its zoom to the board's line and puts its target back
    // at the corner: once the line is known, not at every ini record.
    if (announcedBrantex != info.isBrantex) {
        announcedBrantex = info.isBrantex;
        emit updateThermogramSize(info.isBrantex);
    }
}

void KivRelEvkViewerWidget::receiveIniParameters(IniParameters ini) {
    iniParameters = ini;
    evk->applyHeatupCompensation(ini);
    evk->applySseIni(ini);
    evk->applyIniDeviceSettings(ini);
    recordAddHeader = ini.record_add_header;
    if (evk->isConnected())
        evk->forwardIniToDevice();
}
