#include "registerencoding.h"

#include "frame.h"

#include <QString>

#include <cmath>

namespace libkivrelqt5 {

namespace {

RegisterValue clampTo(long long value, long long low, long long high) {
    if (value < low)
        return {int(low), true};
    if (value > high)
        return {int(high), true};
    return {int(value), false};
}

// Doubles far outside a byte are saturated before any conversion to an
// integer, which would otherwise be undefined.
RegisterValue clampDouble(double value, long long low, long long high) {
    if (std::isnan(value))
        return {int(low < 0 && high >= 0 ? 0 : low), true};
    if (value < double(low))
        return {int(low), true};
    if (value > double(high))
        return {int(high), true};
    return {int(value), false};
}

} // namespace

QByteArray hexByte(int value) {
    return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0');
}

int encodeGain(int choice) {
    switch (choice) {
    case 0:
        return 0x02;
    case 1:
        return 0x03;
    case 2:
        return 0x04;
    default:
        return 0x00;
    }
}

RegisterValue encodeEmissivity(double percent) {
    return clampDouble(std::trunc(percent), 0, 255);
}

RegisterValue encodeSensitivity(double factor) {
    const double product = factor * 100;
    // Far outside the byte, six significant digits would be written in
    // exponent form ("1e+06"), which reads as no number at all.
    if (!(std::fabs(product) < 1e5))
        return clampDouble(product, 0, 255);
    // Six significant digits absorb the binary noise of the product
    // (0.29 * 100 is 28.999999999999996).
    bool ok = false;
    const int hundredths = QString::number(product, 'g', 6).toInt(&ok);
    return clampTo(ok ? hundredths : 0, 0, 255);
}

RegisterValue encodeTempOffset(double degrees) {
    const double steps = degrees / 0.1;
    if (std::isnan(steps))
        return {0, true};
    if (steps < -1e6 || steps > 1e6)
        return {(steps < 0 ? -128 : 127) & 0xFF, true};
    const RegisterValue n = clampTo(std::lround(steps), -128, 127);
    return {n.value & 0xFF, n.clamped};
}

RegisterValue encodeOtf(int value) {
    return clampTo(value, 0, 255);
}

RegisterValue encodeFpsDivider(int divider) {
    return clampTo(divider, fpsDividerMinimum, fpsDividerMaximum);
}

RegisterValue encodeRegisterByte(int value) {
    return clampTo(value, 0, 255);
}

QByteArray uncheckedRegisterWrite(const QByteArray& prefix, int value) {
    return prefix + hexByte(value) + "XXXX";
}

QByteArray registerWriteFrame(int address, int value) {
    const QByteArray body = "000CWREG" + hexByte(address) + hexByte(value);
    return '#' + body + frameChecksum(body);
}

QByteArray registerReadFrame(int address) {
    const QByteArray body = "000ARREG" + hexByte(address);
    return '#' + body + frameChecksum(body);
}

} // namespace libkivrelqt5
