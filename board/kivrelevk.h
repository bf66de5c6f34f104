#pragma once

#include "definitions/enums.h"
#include "definitions/processorconfig.h"
#include "definitions/thermogram.h"
#include "kivreldevice.h"
#include "processing/thermogramprocessorresult.h"
#include "registerencoding.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct IniParameters;

namespace libkivrelqt5 {

class FrameBacklog;
class LinkBacklog;
class ResultBacklog;
class ThermogramProcessor;

/// The per-board controller: connects a transport, runs its three worker
/// threads, keeps the board state, paces the command frames and owns the
/// board's processing configuration.
///
/// Thread: lives in the GUI thread for its whole life, with its timer and all
/// its slots; no mutex, since nothing here is touched from another thread.
/// The transport, the frame parser and the processor each run in a thread of
/// their own and are reached through queued connections only, except the
/// transport's atomic Brantex flag and its ini conversion, which are used
/// directly. Received bytes pass from the transport's thread to the parser's
/// through a shared LinkBacklog, and the frames on their way to the processor
/// are counted in a shared FrameBacklog; this thread reads only their atomic
/// drop counts. The processor's results wait for this thread in a shared
/// ResultBacklog (its mutex guards them): the processor's thread adds each
/// one and posts a single wake-up when the backlog was empty, and this
/// thread then takes them all, so a held-up GUI thread finds only the newest
/// few instead of a queue of stale pictures. Received bytes are relayed to
/// this thread (TCP_DataReady) only while something is connected to that
/// signal; the flag saying so is an atomic. `device` is a guarded pointer that is only
/// dereferenced while a board is connected (the transport's thread deletes the object when it
/// ends). What the workers of a connection deliver here is dropped once that
/// connection has ended.
class KivRelEvk : public QObject {
    Q_OBJECT
public:
    /// `commandIntervalMsecs` is the pacing tick of the command queue.
    explicit KivRelEvk(int windowMultiplier = 5, int commandIntervalMsecs = 500);
    ~KivRelEvk() override;

    // Connection and capture.
    bool connectDevice(KivRelDevice* device);
    void disconnectDevice();
    void getSingle();
    void toggleGettingContinuous();
    KivRelEvkState state() const { return mState; }
    bool isConnected() const { return mState != DISCONNECTED; }
    static bool isSupportedUsbId(quint16 vendorId, quint16 productId);
    /// Thermograms the parser or the processor of the current (or last)
    /// connection dropped because newer ones were waiting, and results that
    /// newer ones replaced before this thread took them.
    quint64 droppedFrames() const;

    /// Frames per second over the arrival times held (milliseconds of a
    /// monotonic clock): intervals divided by the span; nothing for fewer
    /// than two times or a span of zero.
    static std::optional<double> framesPerSecond(const std::deque<qint64>& times);

    // Command queue and register access.
    void enqueueCommand(const char* data, int size);
    void getDefaultRRSE();
    static QString frameChecksum(const QString& text);

    // Device settings.
    void setAutoGain();
    void setGain(int choice);
    void setEmissivity(double percent);
    void setSensitivity(double factor);
    void setTempOffset(double degrees);
    void setOtf(int value);
    void setFpsDivider(int divider);
    int fpsDivider() const { return mFpsDivider; }
    void fpsDividerLimits(int& minimum, int& maximum) const;
    void setSmootherNoiseByFpsDivider();
    void writeRegD0Filter(bool on);
    void writeReg25Low(bool on);
    void writeReg25High(bool on);
    void writeReg20OrTrelm(bool on);
    void setReduceNETD(bool on);
    bool isReduceNETD() const { return config.isReduceNETD; }
    void writeTargetPixel(int x, int y);
    void deivceWriteStopContinuous();
    /// The value last written to a register over the current connection,
    /// queued or sent, by a setter or the register window; none before the
    /// first write. What the board uses unless it changed it by itself.
    std::optional<int> writtenRegister(int address) const;
    /// How long a single capture waits for its frame once the capture frame
    /// has gone out, and again after any bytes received: longer than a
    /// frame takes at the divider, and a few seconds at least.
    int singleCaptureWaitMsecs() const;
    /// How long bytes that keep coming may stretch that wait without making
    /// a whole frame, counted from the request or the last whole frame: the
    /// wait above stretched by the time a frame of the largest geometry
    /// takes over a serial port at 115200 baud. A stream does the same before
    /// it says that no frames come.
    int singleCaptureLongestWaitMsecs() const;
    /// The longest a single capture waits while whole frames keep coming
    /// that do not answer it: a board still sending what it had on its way
    /// before the answer, at the slowest link.
    int singleCaptureLimitMsecs() const;
    /// How long the link must stay quiet after a frame that came after the
    /// request for that frame to be taken as the answer without the
    /// board's reply to the request: a board sends nothing after its single
    /// frame.
    int singleCaptureQuietMsecs() const;

    // The three filter presets of the panel's filter buttons.
    void applyFilterPresetHigh();
    void applyFilterPresetLow();
    void applyFilterPresetNone();

    // Display settings: they change the configuration only.
    void setTemperatureUnit(int unit);
    bool setColorPalette(std::string name);
    bool setColorPaletteType(int value);
    void setAutoscaleEnabled(bool on);
    void setRemoveExtremeMinMax(bool on);
    void setPercentile(double percentile);
    void setScaleRange(double minimum, double maximum);
    void setLifeDetectionConfig(libkivrelqt5::LifeDetectionConfig lifeDetection);
    void setTestMode(bool on);
    void setDeadPixelMode(bool on);
    void setSmootherNoise(float noise);
    void setSmootherParamB(float b);
    void setSmootherParamC(float c);
    void setPixelFilterEnabled(bool on);
    void setPixelFilterType(int type);
    void setPixelFilterKernel(int kernel);
    void setHistoryEnabled(bool on);
    void setHistoryType(int type);
    void setHistoryLength(int length);
    void setDnnNetdEnabled(bool on);
    void setSseEnabled(bool on);
    void setWithWindow(bool on);

    ColorPalette colorPalette() const { return config.colorPalette; }
    TemperatureUnit temperatureUnit() const { return config.temperatureUnit; }
    bool isAutoscale() const { return config.isAutoscale; }
    std::pair<double, double> scaleRange() const { return {config.scaleMin, config.scaleMax}; }
    bool isTestMode() const { return config.isTestMode; }
    bool isDeadPixelMode() const { return config.isDeadPixelMode; }
    LifeDetectionConfig lifeDetectionConfig() const { return config.lifeDetection; }
    bool isLifeDetectionEnabled() const { return config.lifeDetection.enabled; }
    static std::vector<std::string> colorPaletteNames();
    /// A copy of the master configuration.
    ThermogramProcessorConfig processorConfig() const { return config; }

    // Ini hand-over.
    void applyHeatupCompensation(IniParameters ini);
    void applySseIni(IniParameters ini);
    void applyIniDeviceSettings(IniParameters ini);
    void forwardIniToDevice();
    void updateModuleType();

signals:
    void newResultReady(libkivrelqt5::ThermogramProcessorResult img);
    void guiFpsReady(double newFps);
    void TCP_MessageReady(QByteArray message);
    void TCP_DataReady(QByteArray data);
    void getTargetTempChanged(int newTemp);
    void getDeviceCtl(int newStatus);
    void newDebugReady(QImage dbgImage, QString windowTitle);
    void _stateUpdated(libkivrelqt5::KivRelEvkState state);
    void _newThermogramProcessorConfigReady(libkivrelqt5::ThermogramProcessorConfig config);
    void _writeRequestReady(QByteArray dataOut);
    void registerReadResultReady(uint8_t value);
    void registerWRSEResultReady();
    void getSseIni(bool sse_enable, bool with_window);
    /// The board went away: the connection to `portName` has been ended as
    /// a disconnect would end it; `reason` is the transport's, if it gave one.
    void linkLost(QString portName, QString reason);
    /// A single capture ended without its frame, `waitedMsecs` after its
    /// request was written; `bytesCame` when bytes arrived meanwhile that
    /// made no frame.
    void singleCaptureFailed(int waitedMsecs, bool bytesCame);
    /// While streaming, no whole frame came for `waitedMsecs`: bytes that
    /// made none did (`bytesCame`), or nothing but replies did; `looksRaw` when the bytes read as
    /// thermograms without frame fields, `looksFramed` when they hold frames
    /// with fields that the transport's inserted header did not make.
    void streamStalled(int waitedMsecs, bool bytesCame, bool looksRaw, bool looksFramed);
    /// Frames come again after streamStalled.
    void streamResumed();

public slots:
    void getMsgFromTCPClient(QString message);
    void receiveWindowMulti(uint oldMulti, int newMulti);
    void receiveRegisterWriteRequest(int address, int value);
    void receiveRegisterReadRequest(int address);
    void receiveDataPacketReady();

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private slots:
    void _receiveProcessorResult(libkivrelqt5::ThermogramProcessorResult img);
    void _receiveDataPackageToTCP(QByteArray data);
    void _receiveSmartDeviceControl(QByteArray input, int cmd, int value);
    void _receiveDebug(QImage dbgImage, QString windowTitle);
    void _sendCommand();
    void singleCaptureTimedOut();
    void checkStream();

private:
    // A write whose reply is still to come, oldest first.
    struct OwedReply {
        EvkCommand command;
        qint64 sentAt;
        bool isSingleRequest;
    };

    void setState(KivRelEvkState newState);
    void emitConfig();
    void enqueueFrame(const QByteArray& frame);
    bool isBrantex() const;
    /// Sets what only one kind of board uses from the kind of the board
    /// connected now: the software filter runs on a 160 x 120 board while
    /// the filter is switched on, and on no other.
    void followBoardKind();
    void pauseOnTransportThread(int msecs);
    void handleLinkLost(quint64 connection, const QString& reason);
    bool isCurrentConnection(quint64 connection) const;
    void writeStopFrameNow();
    bool answersSingleRequest(const ThermogramProcessorResult& img);
    void noteRegisterWrite(const QByteArray& frame);
    void noteWriteSent(const QByteArray& frame, bool isSingleRequest);
    void noteReply(EvkCommand command);
    void takeResult(ThermogramProcessorResult img);

    const CommandFrames frames;
    quint8 mFpsDivider = 3;
    KivRelEvkState mState = DISCONNECTED;
    ThermogramProcessorConfig config;
    // The on-board filter as last switched (writeReg20OrTrelm), whatever the
    // board's kind: on a 160 x 120 board the software filter stands in for it.
    bool isFilter20Wanted = false;

    QPointer<KivRelDevice> device;
    // The frame count shared with the current (or last) connection's
    // processor, the byte backlog shared with its transport and parser, and
    // the results its processor hands to this thread; they hold the drop
    // counts after the workers are gone.
    std::shared_ptr<FrameBacklog> backlog;
    std::shared_ptr<LinkBacklog> linkBacklog;
    std::shared_ptr<ResultBacklog> resultBacklog;
    QThread deviceThread;
    QThread parserThread;
    QThread processorThread;

    // Frame arrival times of the current stream, milliseconds of `clock`.
    QElapsedTimer clock;
    std::deque<qint64> frameTimes;
    int maxFrameTimes = 8;
    QElapsedTimer lastTargetPixelWrite;

    std::deque<QByteArray> commandQueue;
    bool isReadyToSend = true;
    int waitTicks = 4;
    QTimer commandTimer;
    // Runs from the moment a single capture's frame is sent until its frame
    // arrives or the capture ends otherwise; it is started again while bytes
    // keep coming.
    QTimer singleCaptureTimer;
    // When the capture frame was sent, in LinkBacklog::steadyMsecs().
    qint64 singleCaptureSentAt = 0;
    // The board has sent a register reply over the current connection; the
    // writes over it whose replies are still to come, and the replies
    // received, counted as the parser counts them (LinkBacklog::replies).
    // A board answers in order, so a reply of another command than the
    // oldest write's tells that write's reply is lost, and so does a single
    // capture answered without its reply. The reply count at which the board's reply to the
    // single capture's request came, once it has, and the latest frame
    // that came after the request but before that reply: it is the answer
    // when that reply is lost.
    bool hasBoardReplied = false;
    std::deque<OwedReply> owedReplies;
    quint64 repliesSeen = 0;
    std::optional<quint64> singleReplyAt;
    std::optional<ThermogramProcessorResult> singleCandidate;
    // While streaming: checks that whole frames keep coming, from when the
    // stream was asked for; whether it has said that none come.
    QTimer streamWatchTimer;
    qint64 streamAskedAt = 0;
    bool isStreamStalled = false;
    // What the last stall report said: bytes came, raw-looking, framed-looking.
    std::tuple<bool, bool, bool> stallLooks;
    // Register values written over the current connection, by address.
    QHash<int, int> writtenRegisters;

    // Counts connections, so that a lost-link report of an earlier transport
    // never ends a later connection.
    quint64 connectionCount = 0;
    bool isDisconnecting = false;
    // Whether anything takes TCP_DataReady; set in this thread, read in the
    // transport's, which relays received bytes only then.
    std::atomic<bool> isRelayWanted{false};
};

} // namespace libkivrelqt5
