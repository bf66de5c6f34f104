/*
 * Decodes thermogram payloads by matching the payload size against a fixed table of layouts. The
 * decoding constructor picks the layout and publishes it to the shared frame-geometry atomics. It
 * then reads little-endian words: first the header-word row after the skipped header bytes, then
 * the pixels. The size check and the layout lookup read the same table.
 */
#include "thermogram.h"

#include "framegeometry.h"

#include <algorithm>
#include <iterator>

namespace libkivrelqt5 {

namespace {

/// The payload layouts the boards send, told apart by their size alone.
using Geometry = ThermogramLayout;

// 50 x 50 keeps the 80-word header row of the small board, so its byte
// values do not follow from its column count.
constexpr Geometry geometries[] = {
    {10240, 62, 80, 1, 1, 160, 160},
    {39680, 120, 160, 3, 1, 960, 320},
    {5320, 50, 50, 1, 1, 160, 160},
};

inline ushort wordAt(const uchar* bytes, int i) {
    return static_cast<ushort>(bytes[i] | (bytes[i + 1] << 8));
}

} // namespace

bool isThermogramPayloadSize(int bytes) {
    return std::any_of(std::begin(geometries), std::end(geometries),
                       [bytes](const Geometry& g) { return g.payloadBytes == bytes; });
}

template <> Thermogram<ushort>::Thermogram(const QByteArray& payload) {
    const Geometry* g = nullptr;
    for (const Geometry& candidate : geometries) {
        if (candidate.payloadBytes == payload.size())
            g = &candidate;
    }
    // An unknown size leaves the empty record (0 x 0, no pixels) and the shared geometry
    // untouched.
    if (!g)
        return;

    frameRows.store(g->rows, std::memory_order_relaxed);
    frameCols.store(g->cols, std::memory_order_relaxed);
    frameHeaderRows.store(g->headerRows, std::memory_order_relaxed);
    frameFooterRows.store(g->footerRows, std::memory_order_relaxed);
    frameHeaderBytes.store(g->headerBytes, std::memory_order_relaxed);
    frameFooterBytes.store(g->footerBytes, std::memory_order_relaxed);
    frameBytes.store(g->payloadBytes, std::memory_order_relaxed);

    const auto* bytes = reinterpret_cast<const uchar*>(payload.constData());
    const int h = g->headerBytes;
    const int f = g->footerBytes;

    header.assign(static_cast<std::size_t>(g->cols), 0);
    // Copies at most one word per column: 80 x 62 has f = 160, so 80 words; 50 x 50 also has f =
    // 160, but only 50 words are taken.
    const int headerWords = std::min(f / 2, g->cols);
    for (int k = 0; k < headerWords; ++k)
        header[static_cast<std::size_t>(k)] = wordAt(bytes, h + 2 * k);

    firstHeaderWord = wordAt(bytes, h);

    const int count = g->rows * g->cols;
    pixels.resize(static_cast<std::size_t>(count));
    // Pixels begin after the header bytes and the header-word row: for 80 x 62 that is at 160 +
    // 160 = 320, and 320 + 62 * 80 * 2 = 10240 ends exactly at the payload size.
    const uchar* pixelBytes = bytes + h + f;
    for (int k = 0; k < count; ++k)
        pixels[static_cast<std::size_t>(k)] = wordAt(pixelBytes, 2 * k);

    width = g->cols;
    height = g->rows;
}

const ThermogramLayout* thermogramLayout(int payloadBytes) {
    for (const Geometry& candidate : geometries) {
        if (candidate.payloadBytes == payloadBytes)
            return &candidate;
    }
    return nullptr;
}

} // namespace libkivrelqt5
