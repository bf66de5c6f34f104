#pragma once

#include "definitions/enums.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

namespace libkivrelqt5 {

/// A snapshot of what is known about the board behind a transport.
struct DeviceInfo {
    bool isUnknownModule = true;
    bool useDeviceDefaults = false;
    bool isBrantex = false;
    QString serialNumber;
    QString firmwareVersion;
    QString moduleType;
    int moduleTypeCode = 5;
    int defaultGain = 1;
    int defaultEmissivity = 97;
    int defaultSensitivity = 100;
    int defaultTempOffset = 0;
    int defaultOtf = 0;
    QString filterLevel;
    QString colormap;
    QString outputDir;
    bool isRecordAddHeader = true;
    int recordingAutostopBySec = 0;
    int recordingAutostopByFrames = 0;
};

/// The abstract transport between the program and one board: opens and
/// closes the link, hands every received chunk on, writes frames, and holds
/// the board's identity and default settings.
///
/// Thread: created in the GUI thread, then moved (with its children) to the
/// board's transport thread, where the read, write and identity slots run.
/// The ini conversion `applyIniParameters` is called directly from the GUI
/// thread. `mutex` guards every identity and default member below that is
/// not atomic; readers in other threads take it too, or use info().
class KivRelDevice : public QObject {
    Q_OBJECT
public:
    explicit KivRelDevice(QObject* parent = nullptr);
    ~KivRelDevice() override;

    virtual bool isOpen() = 0;
    virtual bool open() = 0;
    virtual QString portName() = 0;
    virtual void setPortName(QString name) = 0;

    /// Waits up to `msecs` for written bytes to leave; runs in the transport's
    /// thread. Used so that a last frame reaches the board before the link
    /// closes.
    virtual bool flush(int msecs) = 0;

    /// The kind of link as the panel's interface list names it: "USB" for a
    /// serial port, "TCP/IP" for a TCP connection.
    virtual QString interfaceName() const = 0;

    /// Why the last open() failed, in words a user can act on; empty when
    /// it succeeded or was never tried.
    QString errorString() const;

    /// A consistent copy of the identity and default members.
    DeviceInfo info() const;

    mutable QMutex mutex;
    std::atomic<bool> mIsUnknownModule{true};
    std::atomic<bool> mUseDeviceDefaults{false};
    std::atomic<bool> mIsBrantex{false};
    QString mSerialNumber = QStringLiteral("SN");
    QString mFirmwareVersion;
    QString mModuleType;
    int mModuleTypeCode = 5;
    int mDefaultGain = 1;
    int mDefaultEmissivity = 97;
    int mDefaultSensitivity = 100;
    int mDefaultTempOffset = 0;
    int mDefaultOtf = 0;
    QString mFilterLevel = QStringLiteral("Low");
    QString mColormap = QStringLiteral("INFERNO");
    QString mOutputDir;
    bool mIsRecordAddHeader = true;
    int mRecordingAutostopBySec = 0;
    int mRecordingAutostopByFrames = 0;

    /// Converts an ini file's device values into the board defaults; called
    /// directly by the controller in the GUI thread.
    void applyIniParameters(bool hasInitFile, float gain, float emissivity, float sensitivity,
                            float tempOffset, float otf, QString filterLevel, QString colormap,
                            bool recordAddHeader, int autostopSeconds, int autostopFrames);

public slots:
    virtual void close() = 0;
    virtual void handleReadyRead() = 0;
    virtual void handleWriteRequest(QByteArray dataOut) = 0;
    virtual void handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState newState) = 0;

    void readingKivrelInfo(int rregData);
    void readingKivrelInfoRRSE(QString mt, QString sn, QString fv, QString gain, QString emissivity,
                               QString sensitivity, QString tempOffset, QString kivrelType,
                               QString otf);
    void setBrantexType(bool isBrantex);

signals:
    void dataPacketReady(QByteArray dataPacket);
    void kivRelInfoReady();
    void kivRelIniReady(bool isForceInit);
    void kivRelTypeReady(int type);
    /// The board went away: the serial port reported a resource error (the
    /// cable was pulled) or the TCP peer closed or reset the connection.
    void linkLost(QString reason);

protected:
    void setErrorString(const QString& text);

private:
    // Guarded by mutex.
    QString openError;
    // Register values gathered by readingKivrelInfo (firmware, then serial
    // number bytes); guarded by mutex.
    QList<int> firmwareValues;
    QList<int> serialValues;
};

} // namespace libkivrelqt5
