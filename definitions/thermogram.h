#pragma once

#include <QByteArray>
#include <QMetaType>

#include <cstdint>
#include <vector>

namespace libkivrelqt5 {

/// Where a thermogram payload of one size keeps its words: the header rows,
/// which nothing reads, then the header-word row, then the pixels row by row.
struct ThermogramLayout {
    int payloadBytes;
    int rows;
    int cols;
    int headerRows;
    int footerRows;
    int headerBytes; // bytes before the header-word row
    int footerBytes; // bytes of the header-word row; the pixels follow it
};

/// Payload size of the 160 x 120 module line, the only one of that size.
inline constexpr int brantexPayloadBytes = 39680;

/// The layout of a thermogram payload of `payloadBytes`, or null when no
/// board sends payloads of that size.
const ThermogramLayout* thermogramLayout(int payloadBytes);

/// One decoded frame: its size, the first header word, the pixels row by row
/// and the header-row words. On ushort the values are deci-kelvin as received;
/// on float they are in the display unit.
template <typename T> struct Thermogram {
    int width = 0;
    int height = 0;
    std::uint32_t firstHeaderWord = 0;
    /// Where the frame's first byte lay in its link's byte stream, counted
    /// from the first byte of the connection; a controller tells by it
    /// whether the frame began after a request it wrote.
    std::uint64_t linkOffset = 0;
    /// Register replies that came over the link before the frame.
    std::uint64_t linkReplies = 0;
    std::vector<T> pixels;
    std::vector<T> header;

    Thermogram() = default;
    /// Decodes a thermogram payload; an unknown payload size gives the empty
    /// record. Defined for ushort only.
    explicit Thermogram(const QByteArray& payload);
};

template <> Thermogram<ushort>::Thermogram(const QByteArray& payload);

/// Whether a payload of this many bytes decodes into a thermogram.
bool isThermogramPayloadSize(int bytes);

} // namespace libkivrelqt5

Q_DECLARE_METATYPE(libkivrelqt5::Thermogram<ushort>)
