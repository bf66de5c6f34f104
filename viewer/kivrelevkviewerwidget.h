#pragma once

#include "board/iniparameters.h"
#include "board/kivreldevice.h"
#include "definitions/enums.h"
#include "definitions/processorconfig.h"
#include "processing/thermogramprocessorresult.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>

class QCloseEvent;
class QNetworkAccessManager;
class LifeDetectionWidget;
class RegisterTestWidget;
class Recorder;
class KivRelEvkViewerServer;
class ThermogramViewerLabel;
class ThermogramViewerWidget;
class PanoramicImageLabel;
class portscanner;

namespace libkivrelqt5 {
class KivRelEvk;
}

namespace Ui {
class KivRelEvkViewerWidget;
}

/// The panel that shows and controls one board: connection by serial port or
/// TCP, capture and setting controls that follow the board's state, the
/// thermogram view, recording and the board's tool windows.
///
/// Thread: the GUI thread runs the panel, its controller, its recorder and
/// its tool windows. The transport of a connection lives in the controller's
/// transport thread; the panel only keeps a guarded pointer to it, reads its
/// identity through KivRelDevice::info() and its flags through their atomics,
/// and is reached by its signals as queued calls. The host scanners live in
/// threads of their own and reach the panel as queued calls too.
class KivRelEvkViewerWidget : public QWidget {
    Q_OBJECT
public:
    explicit KivRelEvkViewerWidget(QWidget* parent = nullptr);
    ~KivRelEvkViewerWidget() override;

    /// Wires an image tile of the merged or calibration window to this board.
    void connectPanoramicImageLabel(PanoramicImageLabel* label);
    /// The transport's port name while a board is connected, else empty.
    QString getPortName();
    bool getIsConnected();
    /// The board's controller as the panel drives it, read-only: what the
    /// panel's controls have asked of it shows in its settings.
    const libkivrelqt5::KivRelEvk* controller() const { return evk; }
    void setCloseButtonEnabled(bool enabled);
    void setMoveLeftButtonEnabled(bool enabled);
    void setMoveRightButtonEnabled(bool enabled);

    /// Sets the enabled state of `widget` and of every widget below it, so
    /// that a child disabled on its own follows its group again.
    static void setEnabledRecursive(QWidget* widget, bool enabled);

    /// How long a new connection waits for the board's identity before the
    /// panel says that none came. The identity read is the first command a
    /// connection sends, answered within a pacing tick or two; a late
    /// identity is still shown.
    static constexpr int identityWaitMsecs = 5000;

signals:
    void widgetMoveLeft();
    void widgetMoveRight();
    void widgetClose();
    void thermogramRotate(libkivrelqt5::ThermogramRotation config);
    void thermogramFlip(bool flip);
    void evkConnectionStateChanged(QString portName, bool isConnected);
    void reduceNETDEnable();
    void updateThermogramSize(bool isBrantex);

public slots:
    void rotateImage();
    void flipImage();
    void showLifeDetectionWindow();
    void showRegisterReadWriteMenu();
    void reduceNETD_triggered();
    void testMode();
    bool getIsTestMode();
    void calibration_triggered(bool status);
    void updateTargetPixel(uint x, uint y);
    void deadPixelMode();
    bool getIsDeadPixelMode();
    void receiveRREG(int value);
    void getRRSE();
    void receiveIniParameters(IniParameters ini);
    void updateIsWithWindow(bool isWithWindow);
    void updateIsSseEnabled(bool isSseEnabled);

private slots:
    void connectSuccess();
    void receiveNewDataPackage(QByteArray data);
    void updateKivRelInfo();
    void updateKivRelDefaults(bool isForceInit);
    void receiveNewKivRelEvkState(libkivrelqt5::KivRelEvkState newState);
    void receiveNewResult(libkivrelqt5::ThermogramProcessorResult newResult);
    void receiveNewFps(double newFps);
    void receiveNewLifeDetectionConfig(libkivrelqt5::LifeDetectionConfig config);
    void receiveRecorderPulse(uint sec);
    void receiveRecorderFrames(uint frames);
    void receiveNewDebug(QImage dbgImage, QString windowTitle);
    void onDebugImageLabelClosed(QString windowTitle);
    void on_toolButton_Connect_clicked();
    void on_toolButton_RefreshSerialPorts_clicked();
    void on_pushButton_GetSingle_clicked();
    void on_pushButton_GetContinuous_clicked();
    void on_pushButton_Connect_clicked();
    void on_checkBox_AutoscaleEnabled_stateChanged(int arg1);
    void on_checkBox_USBHeader_stateChanged(int arg1);
    void on_doubleSpinBox_ScaleMin_valueChanged(double arg1);
    void on_doubleSpinBox_ScaleMax_valueChanged(double arg1);
    void on_comboBox_ColorPalette_currentIndexChanged(QString arg1);
    void on_comboBox_Interface_currentIndexChanged(QString arg1);
    void on_toolButton_MoveWidgetLeft_clicked();
    void on_toolButton_MoveWidgetRight_clicked();
    void on_toolButton_CloseWidget_clicked();
    void on_radioButton_FilterNone_clicked();
    void on_radioButton_FilterLow_clicked();
    void on_radioButton_FilterHigh_clicked();
    void on_radioButton_DegreeC_clicked();
    void on_radioButton_DegreeF_clicked();
    void on_radioButton_Kelvin_clicked();
    void on_radioButton_DeciKelvin_clicked();
    void on_toolButton_FpsIncrease_clicked();
    void on_toolButton_FpsDecrease_clicked();
    void on_pushButton_directoryBrowser_clicked();
    void on_pushButton_record_clicked();
    bool isNew_FW_Version();
    void on_checkBox_AutoGainEnabled_toggled(bool checked);
    void on_doubleSpinBox_Emissivity_valueChanged(double arg1);
    void on_doubleSpinBox_Sensitivity_valueChanged(double arg1);
    void on_doubleSpinBox_TempOffset_valueChanged(double arg1);
    void on_comboBox_Gain_currentIndexChanged(int index);
    void updateGain(int value);
    void updateEmissivity(int value);
    void updateSensitivity(int value);
    void updateTempOffset(int value);
    void uppdateIpList(QString ip);
    void on_checkBox_resolve_stateChanged(int arg1);
    void portScanComplete();
    void on_checkBox_RemoveExtremeMinMax_stateChanged(int arg1);
    void on_doubleSpinBox_Pencentile_valueChanged(double arg1);
    void identityTimedOut();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// Gives both connect buttons room for the longest of their texts, and
    /// the stopwatch for its longest time, so that connecting, searching or
    /// recording never cuts a text nor moves what stands beside it.
    void fitChangingTexts();
    void connectThermogramViewerWidget(ThermogramViewerWidget* view);
    void refreshSerialPorts();
    void connectOrDisconnect(int interfaceIndex);
    void updateUiFromKivRelEvkState(libkivrelqt5::KivRelEvkState state);
    void updateUiFromKivRelEvkConfig();
    void updateFpsButtons();
    void startHostScan();
    /// Whether the last search has ended, every probe included, and listed
    /// a board, so that the TCP group's button connects to it.
    bool hasFoundBoards() const;
    void finishHostScanIfDone();
    /// The panel's own part of widgetClose: ends the recording and lets go of
    /// the controller's signals, before the view is scheduled for deletion.
    void detachClosedPanel();
    void receiveInfoReply(const QByteArray& body, const QString& ip);
    /// The recording step of receiveNewResult: one record line while
    /// recording.
    void recordResult(const libkivrelqt5::ThermogramProcessorResult& result);
    /// The record button, its image and the stopwatch as without a recording.
    void showRecordingIdle();
    /// The record directory box keeps the room of two lines: a path wider
    /// than the box wraps, and one longer than two lines loses its middle,
    /// whole in the tooltip.
    void keepRecordDirectoryRoom();
    void showRecordDirectory(const QString& directory);
    void fitRecordDirectory();
    /// While a TCP board is connected its address box shows the address of
    /// the connection and cannot be changed, nor can the way it was found.
    void lockAddress(bool locked);
    /// A recording that could not write has stopped: the controls follow and
    /// the user is told which file failed and why.
    void receiveRecordWriteFailure(const QString& message);
    /// What the panel does once its board has gone, whether it asked for the
    /// disconnection or the controller ended a lost link by itself.
    void forgetConnection();
    /// A new connection knows nothing of the board yet: the previous board's
    /// identity and device values go, and the panel waits for the new one's.
    void startConnection();
    /// Tells the user in the readout why the attempt with `transport` failed.
    void showConnectFailure(libkivrelqt5::KivRelDevice* transport);
    /// Shows a status in the readout while no frame of this connection has
    /// replaced it.
    void showConnectionStatus(const QString& text);
    /// Tells the user in the readout that the link to `portName` was lost,
    /// why, and whether a recording ended with it.
    void showLinkLost(const QString& portName, const QString& reason);
    /// Tells the user in the readout that a single capture ended without a
    /// frame, and after how long.
    void showSingleCaptureFailure(int waitedMsecs, bool bytesCame);
    void showStreamStall(int waitedMsecs, bool bytesCame, bool looksRaw, bool looksFramed);
    /// Whether the current transport asks the device handlers to send
    /// nothing; also true without a transport.
    bool isUsingDeviceDefaults() const;
    /// The degrees per register step of the temperature offset as the
    /// controller writes it; the same for every module, so that a shown value
    /// sent back gives the register value it came from.
    static double tempOffsetDegreesPerStep() { return 0.1; }
    /// Shows a gain register value: auto gain, or the list's choice without
    /// it. Set before the box, the list's choice is what unticking sends, so
    /// the board gets one write of the gain shown; `isForceInit` sends a
    /// gain that was already shown as well.
    void showGain(int value, bool isForceInit);
    /// The gain list is usable only without auto gain.
    void followAutoGain();

    Ui::KivRelEvkViewerWidget* ui;
    // The form's thermogram view. A close deletes it later, while the panel
    // lives on (for good when it has no main window, until its own deferred
    // deletion in the row): guarded, so that nothing uses it once it is gone.
    QPointer<ThermogramViewerWidget> thermogramView;
    // The two tool windows have no Qt parent; the panel deletes them.
    LifeDetectionWidget* lifeDetectionWidget;
    RegisterTestWidget* registerTestWidget;
    int orientation = libkivrelqt5::ROTATION_0;
    bool flip = false;
    bool uiSyncing = false;
    libkivrelqt5::KivRelEvk* evk = nullptr;
    // Runs an empty event loop: the recorder is a widget and stays in the GUI
    // thread.
    QThread recorderThread;
    Recorder* recorder = nullptr;
    KivRelEvkViewerServer* relayServer = nullptr;
    // The transport of the current connection. Guarded: the controller's
    // transport thread deletes it when the connection ends, and queued
    // signals or timer ticks may still arrive afterwards.
    QPointer<libkivrelqt5::KivRelDevice> device;
    QMap<QString, QPointer<ThermogramViewerLabel>> debugWindows;
    std::array<portscanner*, 15> scanners{};
    int scansCompleted = 0;
    int boardsFound = 0;
    int scannerCount = 15;
    int hostsPerScanner = 17;
    // Scans triggered and info requests sent that have not ended yet; a
    // search has ended when both are 0.
    int scansPending = 0;
    int probesPending = 0;
    // Made with the first probe, a child of the panel.
    QNetworkAccessManager* infoManager = nullptr;
    IniParameters iniParameters;
    bool recordAddHeader = true;
    // The display unit when the current recording started; every line is
    // in it (the unit buttons are disabled while recording).
    int recordingUnit = libkivrelqt5::DEGREE_C;

    // The port name announced with evkConnectionStateChanged(true), kept so
    // that a lost link can still be announced when the transport is gone.
    QString connectedPortName;
    // Set from a successful connectDevice until the panel has done its part
    // of the disconnection, whoever started it.
    bool isConnectionHeld = false;
    // connectSuccess acts on the first tick of a TCP connection only.
    bool isConnectionAnnounced = false;
    // The board line last announced to the view with updateThermogramSize
    // over this connection; the view resets its zoom and target on each.
    std::optional<bool> announcedBrantex;
    // The board's identity has arrived over the current connection.
    bool isIdentityKnown = false;
    // A frame of the current connection has reached the readout.
    bool hasResultSinceConnect = false;
    // Set while the device controls are put back to the form's values, so
    // that their handlers send nothing.
    bool isForgettingBoard = false;
    // Runs from a successful connection until the identity arrives.
    QTimer identityTimer;
    // What the form shows before any board: the title and the device values.
    QString formTitle;
    double formEmissivity = 0;
    double formSensitivity = 0;
    double formTempOffset = 0;
    int formGainIndex = 0;
    // The connect buttons' minimum widths as the form gives them.
    int formSerialConnectWidth = 0;
    int formTcpConnectWidth = 0;
    // The record directory, which the box may show shortened.
    QString recordDirectoryShown;
    bool formAutoGain = true;
    // Set while the panel itself asks the controller to disconnect.
    bool isDisconnecting = false;
    bool isDestroying = false;
    // A recording was running when the controller ended the connection.
    bool wasRecordingAtLoss = false;
    // The TCP transport's 100 ms tick to connectSuccess. Its timer lives in
    // the transport thread, so the panel disconnects it instead of stopping it.
    QMetaObject::Connection connectTickConnection;
};
