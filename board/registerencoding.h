#pragma once

// The register values and command frames that the controller sends to a
// board, kept apart from the controller so that every byte it can put on the
// wire is checked by plain table tests. Everything here is pure and
// thread-agnostic.

#include <QByteArray>

namespace libkivrelqt5 {

/// A register byte ready to send, and whether the requested value had to be
/// brought into the byte's range first.
struct RegisterValue {
    int value = 0;
    bool clamped = false;
};

/// Two upper-case hexadecimal digits of `value` (0..255), zero-padded.
QByteArray hexByte(int value);

/// B9 gain code of the panel's gain choice: 0 -> 02 (0.25), 1 -> 03 (0.5),
/// 2 -> 04 (1), anything else 00.
int encodeGain(int choice);

/// CA: emissivity percent truncated toward zero, within 0..255.
RegisterValue encodeEmissivity(double percent);

/// C2: sensitivity factor times 100, read back from six significant digits
/// so that 0.29 gives 29 rather than 28; a result that is not a whole number
/// gives 0. Within 0..255, however large or small the factor.
RegisterValue encodeSensitivity(double factor);

/// CB: the offset in 0.1-degree steps, halves away from zero, limited to the
/// signed byte -128..127 and sent as its two's-complement byte.
RegisterValue encodeTempOffset(double degrees);

/// CD: the otf byte, within 0..255.
RegisterValue encodeOtf(int value);

/// B4: the frame-rate divider, within the board's limits 1..100.
RegisterValue encodeFpsDivider(int divider);
constexpr int fpsDividerMinimum = 1;
constexpr int fpsDividerMaximum = 100;

/// A register coordinate or raw value (D6, D7), within 0..255.
RegisterValue encodeRegisterByte(int value);

/// `prefix` + the value's two digits + "XXXX" in place of a checksum.
QByteArray uncheckedRegisterWrite(const QByteArray& prefix, int value);

/// "#000CWREG" + address + value + computed checksum.
QByteArray registerWriteFrame(int address, int value);

/// "#000ARREG" + address + computed checksum.
QByteArray registerReadFrame(int address);

/// The fixed command frames, built once and sent unchanged. Frames ending in
/// a register number are prefixes for a value.
struct CommandFrames {
    // Sent by the controller.
    const QByteArray readIdentity = "#0028RRSEBBE0E1E2E3E4E5B2B3B9CAC2CBBACDFFXXXX";
    const QByteArray captureSingle = "#000CWREGB10102DC";
    const QByteArray captureContinuous = "#000CWREGB10302DE";
    const QByteArray captureStop = "#000CWREGB10002DB";
    const QByteArray gainAuto = "#000CWREGB901XXXX";
    const QByteArray gainQuarter = "#000CWREGB902XXXX";
    const QByteArray gainHalf = "#000CWREGB903XXXX";
    const QByteArray gainOne = "#000CWREGB904XXXX";
    const QByteArray gainOff = "#000CWREGB900XXXX";
    const QByteArray filterD0On = "#000CWREGD00302DF";
    const QByteArray filterD0Off = "#000CWREGD00002DC";
    const QByteArray filter20On = "#000CWREG2003XXXX";
    const QByteArray filter20Off = "#000CWREG2000XXXX";
    const QByteArray filter25Low = "#000CWREG2501XXXX";
    const QByteArray filter25High = "#000CWREG2503XXXX";
    const QByteArray filter25Off = "#000CWREG2500XXXX";
    const QByteArray reduceNetd = "#000CWREGD520XXXX";
    const QByteArray targetPixelCommit = "#000CWREGD403XXXX";
    const QByteArray targetColumnPrefix = "#000CWREGD6";
    const QByteArray targetRowPrefix = "#000CWREGD7";
    const QByteArray emissivityPrefix = "#000CWREGCA";
    const QByteArray sensitivityPrefix = "#000CWREGC2";
    const QByteArray tempOffsetPrefix = "#000CWREGCB";
    const QByteArray otfPrefix = "#000CWREGCD";
    const QByteArray fpsDividerPrefix = "#000CWREGB4";

    // Part of the board's command set that no operation sends; capture is
    // started and stopped by register writes instead.
    const QByteArray requestThermogram80 = "#000AGFRA800259";
    const QByteArray requestThermogram00 = "#000AGFRA000251";
    const QByteArray readRral = "#0008RRAL01F9";
    const QByteArray readShortSeries = "#0012RRSEB9CAC2CBFFXXXX";
    const QByteArray writeSeriesA = "#001AWRSEB403CA61C25DCB11FFXXXX";
    const QByteArray writeSeriesB = "#001AWRSEB403CA61C25FCBF6FFXXXX";
    const QByteArray readB2 = "#000ARREGB20275";
    const QByteArray readB3 = "#000ARREGB30276";
    const QByteArray readE0 = "#000ARREGE00276";
    const QByteArray readE1 = "#000ARREGE10277";
    const QByteArray readE2 = "#000ARREGE20278";
    const QByteArray readE3 = "#000ARREGE30279";
    const QByteArray readE4 = "#000ARREGE4027A";
    const QByteArray readE5 = "#000ARREGE5027B";
    const QByteArray writeD301 = "#000CWREGD301XXXX";
    const QByteArray writeD002 = "#000CWREGD00202DE";
    const QByteArray writeD164 = "#000CWREGD16402E7";
    const QByteArray writeD400 = "#000CWREGD400XXXX";
    const QByteArray writeCA64 = "#000CWREGCA64XXXX";
    const QByteArray writeB404 = "#000CWREGB40402E2";
};

} // namespace libkivrelqt5
