/*
 * Fills the board's identity and default members from two kinds of reply, and from an ini file. A
 * series reply (readingKivrelInfoRRSE) carries all registers at once as hexadecimal texts, which
 * are parsed into firmware version, serial number, module type, board kind and defaults. Single
 * register reads (readingKivrelInfo) build the firmware version and serial number a value at a
 * time. applyIniParameters turns ini values into the same defaults. Every non-atomic member is
 * written under mutex, and info() copies them all under one lock; the signals are emitted only
 * after the lock is released.
 */
#include "kivreldevice.h"

#include "defaults.h"
#include "inidevicevalues.h"

#include <QDebug>
#include <QMutexLocker>

#include <climits>
#include <cmath>
#include <cstdint>

namespace libkivrelqt5 {

namespace {

/// A register value text of the series reply; a text that does not parse
/// counts as 0.
int hexValue(const QString& text) {
    bool ok = false;
    // Example: "1A" gives 26. A text that does not parse, or one above INT_MAX such as "FFFFFFFF",
    // gives 0.
    const uint value = text.toUInt(&ok, 16);
    return ok && value <= uint(INT_MAX) ? int(value) : 0;
}

} // namespace

// Only the output folder needs a runtime value; the other members keep their in-class defaults.
KivRelDevice::KivRelDevice(QObject* parent)
    : QObject(parent)
    , mOutputDir(defaultOutputDir()) {}

KivRelDevice::~KivRelDevice() = default;

// Taken under the lock so that a reader in another thread never sees a half-written string.
QString KivRelDevice::errorString() const {
    QMutexLocker lock(&mutex);
    return openError;
}

void KivRelDevice::setErrorString(const QString& text) {
    QMutexLocker lock(&mutex);
    openError = text;
}

// Copied under one lock, so all fields come from the same update; the atomic flags are read inside
// it too.
DeviceInfo KivRelDevice::info() const {
    QMutexLocker lock(&mutex);
    DeviceInfo info;
    info.isUnknownModule = mIsUnknownModule;
    info.useDeviceDefaults = mUseDeviceDefaults;
    info.isBrantex = mIsBrantex;
    info.serialNumber = mSerialNumber;
    info.firmwareVersion = mFirmwareVersion;
    info.moduleType = mModuleType;
    info.moduleTypeCode = mModuleTypeCode;
    info.defaultGain = mDefaultGain;
    info.defaultEmissivity = mDefaultEmissivity;
    info.defaultSensitivity = mDefaultSensitivity;
    info.defaultTempOffset = mDefaultTempOffset;
    info.defaultOtf = mDefaultOtf;
    info.filterLevel = mFilterLevel;
    info.colormap = mColormap;
    info.outputDir = mOutputDir;
    info.isRecordAddHeader = mIsRecordAddHeader;
    info.recordingAutostopBySec = mRecordingAutostopBySec;
    info.recordingAutostopByFrames = mRecordingAutostopByFrames;
    return info;
}

void KivRelDevice::readingKivrelInfoRRSE(QString mt, QString sn, QString fv, QString gain,
                                         QString emissivity, QString sensitivity,
                                         QString tempOffset, QString kivrelType, QString otf) {
    {
        QMutexLocker lock(&mutex);

        // The first digit is the major version, the second the minor, and the last two the build.
        // Example: "1203" gives "1.2.3". A text too short for a part gives 0 for that part.
        const int major = hexValue(fv.left(1));
        const int minor = hexValue(fv.mid(1, 1));
        const int build = hexValue(fv.right(2));
        mFirmwareVersion = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(build);

        // The serial number is taken from the first reply only.
        if (mSerialNumber == QLatin1String("SN"))
            mSerialNumber += sn;

        // A known module code gets a display prefix and a code from 1 to 4. Any other value,
        // including a text that does not parse (read as 0), gets code 5 and an empty name, which
        // marks the module unknown below.
        switch (hexValue(mt)) {
        case 0x0E:
            mModuleType = QStringLiteral("TQ6620XXX | ");
            mModuleTypeCode = 4;
            break;
        case 0x13:
            mModuleType = QStringLiteral("TQ4410A1K | ");
            mModuleTypeCode = 1;
            break;
        case 0x14:
            mModuleType = QStringLiteral("TQ4410A2K | ");
            mModuleTypeCode = 2;
            break;
        case 0x15:
            mModuleType = QStringLiteral("TQ4410B3R | ");
            mModuleTypeCode = 3;
            break;
        default:
            mModuleType.clear();
            mModuleTypeCode = 5;
            break;
        }
        mIsUnknownModule = mModuleTypeCode == 5;

        // A value other than 4 or 6 leaves the board kind as it was.
        const int boardType = hexValue(kivrelType);
        if (boardType == 4)
            mIsBrantex = false;
        else if (boardType == 6)
            mIsBrantex = true;
        qDebug().noquote().nospace() << "readingKivrelInfo:: kivreltype = " << kivrelType;

        qDebug().noquote().nospace() << "readingKivrelInfo:: mSerialNumber = " << mSerialNumber;
        qDebug().noquote().nospace() << "Firmware Version = " << mFirmwareVersion;
        qDebug().noquote().nospace() << "Module Type = " << mModuleType;

        // The defaults keep the raw register values, without scaling.
        mDefaultGain = hexValue(gain);
        qDebug().noquote().nospace() << "mDefaultGain = " << mDefaultGain;
        mDefaultEmissivity = hexValue(emissivity);
        qDebug().noquote().nospace() << "mDefaultEmissivity = " << mDefaultEmissivity;
        mDefaultSensitivity = hexValue(sensitivity);
        qDebug().noquote().nospace() << "mDefaultSensitivity = " << mDefaultSensitivity;
        mDefaultOtf = hexValue(otf);
        qDebug().noquote().nospace() << "mDefaultOtf = " << mDefaultOtf;
        // The register holds tenths of a degree as a signed byte.
        mDefaultTempOffset = int(std::int8_t(std::uint8_t(hexValue(tempOffset) & 0xFF)));
        // Example: the text "F6" reads as 246 and becomes the signed byte -10.
        qDebug().noquote().nospace()
            << "mDefaultTempOffset(readingKivrelInfoRRSE) = " << mDefaultTempOffset;
    }
    // Emitted outside the lock: a directly connected slot may call info(), and the non-recursive
    // mutex would deadlock if it were still held.
    emit kivRelInfoReady();
}

// The flag is atomic, so it is set without the mutex.
void KivRelDevice::setBrantexType(bool isBrantex) {
    mIsBrantex = isBrantex;
}

void KivRelDevice::applyIniParameters(bool hasInitFile, float gain, float emissivity,
                                      float sensitivity, float tempOffset, float otf,
                                      QString filterLevel, QString colormap, bool recordAddHeader,
                                      int autostopSeconds, int autostopFrames) {
    auto log = [] {
        return qDebug().noquote().nospace();
    };
    log() << "hasInitFile: " << hasInitFile;
    log() << "is_record_add_header: " << recordAddHeader;
    log() << "gain: " << gain;
    log() << "emissivity: " << emissivity;
    log() << "sensitivity: " << sensitivity;
    log() << "temp_offset: " << tempOffset;
    log() << "filter_level: " << filterLevel;
    log() << "colormap: " << colormap;
    log() << "recording_autostop_by_sec: " << autostopSeconds;
    log() << "recording_autostop_by_frames: " << autostopFrames;

    {
        QMutexLocker lock(&mutex);
        // Without an ini file, the board's own register defaults stay and are marked as in use.
        if (hasInitFile) {
            mDefaultGain = iniGainCode(gain);
            mDefaultEmissivity = iniEmissivityPercent(emissivity);
            mDefaultSensitivity = iniSensitivityHundredths(sensitivity);
            mDefaultOtf = iniOtfHundredths(otf);

            // The board register is a signed byte of tenths of a degree; a
            // value outside it is clamped rather than wrapped into the
            // opposite sign.
            const int tenths = iniTempOffsetTenths(tempOffset);
            mDefaultTempOffset = qBound(iniTempOffsetMinimum, tenths, iniTempOffsetMaximum);
            if (mDefaultTempOffset != tenths || std::isnan(tempOffset))
                log() << "[KivRelDevice::applyIniParameters] temp_offset " << tempOffset
                      << " out of range, using " << mDefaultTempOffset;
        } else {
            mUseDeviceDefaults = true;
        }

        // A loaded file with other names is refused before it comes here;
        // any other caller gets the board's strongest filter and the
        // default palette for them.
        const QString level = iniFilterLevel(filterLevel);
        mFilterLevel = level.isEmpty() ? QStringLiteral("High") : level;
        const QString palette = iniColormap(colormap);
        mColormap = palette.isEmpty() ? QStringLiteral("INFERNO") : palette;
        mIsRecordAddHeader = recordAddHeader;
        mRecordingAutostopBySec = autostopSeconds;
        mRecordingAutostopByFrames = autostopFrames;
    }
    // Also emitted outside the lock, with hasInitFile passed on as the signal's argument.
    emit kivRelIniReady(hasInitFile);
}

void KivRelDevice::readingKivrelInfo(int rregData) {
    // Collects the identity from single register reads: two firmware values,
    // then up to six serial number bytes.
    QMutexLocker lock(&mutex);
    if (firmwareValues.size() < 2) {
        firmwareValues.append(rregData);
        // Example: 0x12 gives the text "12", read as 12, giving "1.2".
        if (firmwareValues.size() == 1) {
            // The value's two hexadecimal digits are the major and minor
            // version as a two-digit decimal number.
            const int version =
                QString::number(rregData & 0xFF, 16).rightJustified(2, QLatin1Char('0')).toInt();
            mFirmwareVersion = QStringLiteral("%1.%2").arg(version / 10).arg(version % 10);
        } else {
            // The second value is appended as a decimal build number, so 3 turns "1.2" into
            // "1.2.3".
            mFirmwareVersion += QStringLiteral(".%1").arg(rregData);
        }
        return;
    }
    // The lists are never cleared, so values after the second firmware value and the sixth serial
    // byte change nothing. Each byte adds two uppercase hexadecimal digits (0xAB adds "AB") to the
    // "SN" prefix.
    if (serialValues.size() < 6) {
        serialValues.append(rregData);
        mSerialNumber +=
            QStringLiteral("%1").arg(rregData & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    }
}

} // namespace libkivrelqt5
