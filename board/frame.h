#pragma once

// Building the ASCII frames of the board protocol:
// '#', four upper-case hex length digits, a four-letter command, the payload
// and a four-character checksum field.

#include <QByteArray>
#include <QString>

namespace libkivrelqt5 {

/// The checksum field for `text`: the sum of its byte values as upper-case
/// hexadecimal, zero-padded to four digits (more when the sum exceeds FFFF).
QString frameChecksum(const QString& text);
QByteArray frameChecksum(const QByteArray& text);

/// A complete frame with the computed checksum.
QByteArray buildFrame(const QByteArray& command, const QByteArray& payload);

/// The four length digits for a payload of `payloadSize` bytes.
QByteArray frameLengthField(int payloadSize);

} // namespace libkivrelqt5
