#include "frame.h"

namespace libkivrelqt5 {

namespace {

QString checksumText(uint sum) {
    return QString::number(sum, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

} // namespace

QString frameChecksum(const QString& text) {
    uint sum = 0;
    for (QChar c : text)
        sum += c.unicode();
    return checksumText(sum);
}

QByteArray frameChecksum(const QByteArray& text) {
    uint sum = 0;
    // Bytes count as unsigned: a signed char would subtract bytes above 0x7F.
    for (char c : text)
        sum += static_cast<uchar>(c);
    return checksumText(sum).toLatin1();
}

QByteArray frameLengthField(int payloadSize) {
    // The length counts the command and checksum fields as well.
    return QByteArray::number(payloadSize + 8, 16).toUpper().rightJustified(4, '0');
}

QByteArray buildFrame(const QByteArray& command, const QByteArray& payload) {
    const QByteArray text = frameLengthField(payload.size()) + command + payload;
    return '#' + text + frameChecksum(text);
}

} // namespace libkivrelqt5
