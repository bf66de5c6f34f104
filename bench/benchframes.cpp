/*
 * Builds synthetic board frames for the benchmarks: geometryInfo gives each geometry's size and
 * payload layout, thermogramPayload fills a payload with fixed header words and a seeded two-spot
 * scene that moves with the frame index, and thermogramFrame wraps that payload as '#', length
 * field, GFRA tag, payload and a four-digit hex checksum.
 */
#include "benchframes.h"

#include "board/frame.h"

#include <cmath>
#include <random>

namespace bench {

GeometryInfo geometryInfo(Geometry g) {
    switch (g) {
    case Geometry::G160x120:
        return {160, 120, 960, 39680, "160x120"};
    case Geometry::G50x50:
        return {50, 50, 160, 5320, "50x50"};
    default:
        return {80, 62, 160, 10240, "80x62"};
    }
}

QByteArray thermogramPayload(Geometry g, int frameIndex, unsigned seed) {
    const GeometryInfo info = geometryInfo(g);
    QByteArray payload(info.payloadBytes, '\0');
    auto put = [&payload](int byte, int word) {
        payload[byte] = char(word & 0xFF);
        payload[byte + 1] = char((word >> 8) & 0xFF);
    };
    put(info.headerOffset + 2, 33000);
    put(info.headerOffset + 4, 30815);
    put(info.headerOffset + 10, 2985);
    put(info.headerOffset + 12, 2990);

    // Seed and frame index fix the noise, so the same arguments always give the same payload.
    std::mt19937 rng(seed * 7919u + unsigned(frameIndex));
    std::normal_distribution<float> noise(0.0f, 6.0f);
    // Pixels fill the payload's last cols × rows × 2 bytes; at 80x62 that is 9920 bytes.
    const int pixelStart = info.payloadBytes - info.cols * info.rows * 2;
    const float t = float(frameIndex) * 0.05f;
    const float cx1 = info.cols * (0.3f + 0.15f * std::sin(t));
    const float cy1 = info.rows * (0.4f + 0.1f * std::cos(t));
    const float cx2 = info.cols * 0.7f;
    const float cy2 = info.rows * (0.6f + 0.15f * std::sin(0.7f * t));
    const float r1 = info.rows * 0.15f;
    const float r2 = info.rows * 0.1f;
    for (int y = 0; y < info.rows; ++y) {
        for (int x = 0; x < info.cols; ++x) {
            // Background rises from 2950 at the top row towards 2970 at the bottom; the second
            // spot, written after the first, wins where the two overlap.
            float v = 2950.0f + 20.0f * float(y) / float(info.rows);
            const float d1 = std::hypot(x - cx1, y - cy1);
            const float d2 = std::hypot(x - cx2, y - cy2);
            if (d1 < r1)
                v = 3100.0f;
            if (d2 < r2)
                v = 3300.0f - 5.0f * d2;
            v += noise(rng);
            put(pixelStart + 2 * (y * info.cols + x), int(std::lround(v)));
        }
    }
    return payload;
}

QByteArray thermogramFrame(Geometry g, int frameIndex, unsigned seed) {
    // The checksum of a binary payload exceeds four digits; the field carries
    // its low 16 bits, as a board's four-character field would.
    const QByteArray payload = thermogramPayload(g, frameIndex, seed);
    const QByteArray text = libkivrelqt5::frameLengthField(payload.size()) + "GFRA" + payload;
    // The sum covers length field, tag and payload but not the leading '#'; a sum of 0x1A2B3 gives
    // A2B3, one of 0xFF gives 00FF.
    quint32 sum = 0;
    for (char c : text)
        sum += quint8(c);
    return '#' + text + QByteArray::number(sum & 0xFFFF, 16).toUpper().rightJustified(4, '0');
}

} // namespace bench
