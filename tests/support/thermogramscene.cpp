/*
 * Renders synthetic thermogram payloads. The constructor computes a smooth background and a table
 * of clamped Gaussian noise once. Each render writes the header words, paints two moving warm
 * objects over a fresh copy of the background, then adds a run of noise-table entries and stores
 * each pixel as a word. mRandom is used both in construction and in every render, so a frame
 * depends on the seed and on how many frames were rendered before it, not only on its sequence.
 */
#include "thermogramscene.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

// G80x62 breaks to the final return. In every layout, pixelOffset plus two bytes per pixel equals
// payloadBytes, for example 320 + 80*62*2 = 10240.
GeometryLayout layoutOf(Geometry geometry) {
    switch (geometry) {
    case Geometry::G160x120:
        return {160, 120, 960, 160, 1280, 39680};
    case Geometry::G50x50:
        return {50, 50, 160, 80, 320, 5320};
    case Geometry::G80x62:
        break;
    }
    return {80, 62, 160, 80, 320, 10240};
}

namespace {

constexpr int NoiseTableBits = 16;
constexpr double NoiseSigma = 1.5; // deci-kelvin, about the sensor's NETD

struct WarmObject {
    double cx, cy, radius, temperature;
};

// Stores the low byte first, so words are little-endian on any host.
inline void putWord(char* at, quint16 value) {
    at[0] = char(value & 0xFF);
    at[1] = char(value >> 8);
}

} // namespace

ThermogramScene::ThermogramScene(Geometry geometry, quint32 seed)
    : mGeometry(geometry)
    , mLayout(layoutOf(geometry))
    , mRandom(seed) {
    const int cols = mLayout.columns;
    const int rows = mLayout.rows;
    mBackground.resize(size_t(cols) * rows);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // fx and fy run from -0.5 to 0.5 across the frame; the division by cols - 1 and rows -
            // 1 assumes at least two columns and rows.
            const double fx = double(x) / (cols - 1) - 0.5;
            const double fy = double(y) / (rows - 1) - 0.5;
            // A wall a little warmer on one side, slightly cooler towards the corners.
            const double t = 2950.0 + 30.0 * fx + 16.0 * fy - 20.0 * (fx * fx + fy * fy);
            // The centre pixel is about 2950; the corner with fx = fy = 0.5 gives 2950 + 15 + 8 -
            // 10 = 2963.
            mBackground[size_t(y) * cols + x] = quint16(std::lround(t));
        }
    }
    mScratch = mBackground;

    std::normal_distribution<double> gauss(0.0, NoiseSigma);
    // 65536 entries, a power of two, so render can wrap the index with a mask.
    mNoise.resize(size_t(1) << NoiseTableBits);
    // Each sample is rounded and clamped to -6..6 before it is narrowed to qint8.
    for (qint8& n : mNoise)
        n = qint8(std::clamp(std::lround(gauss(mRandom)), -6L, 6L));
}

QByteArray ThermogramScene::render(qint64 sequence) {
    const int cols = mLayout.columns;
    const int rows = mLayout.rows;
    QByteArray payload(mLayout.payloadBytes, '\0');
    char* data = payload.data();

    char* header = data + mLayout.headerRowOffset;
    putWord(header + 2 * headerword::SupplyVoltage,
            quint16(headerword::SupplyVoltageValue + int(mRandom() % 21) - 10));
    putWord(header + 2 * headerword::DieTemperature, headerword::DieTemperatureValue);
    putWord(header + 2 * headerword::SequenceLow, quint16(sequence & 0xFFFF));
    // Bits of sequence above 32 are dropped.
    putWord(header + 2 * headerword::SequenceHigh, quint16((sequence >> 16) & 0xFFFF));
    putWord(header + 2 * headerword::TemperatureA, headerword::TemperatureAValue);
    putWord(header + 2 * headerword::TemperatureB, headerword::TemperatureBValue);

    // Two warm objects: one circling slowly, a hotter small one on a Lissajous path.
    const double t = double(sequence) * 0.05;
    const WarmObject objects[] = {
        {cols * (0.5 + 0.28 * std::cos(t)), rows * (0.5 + 0.22 * std::sin(t)), rows * 0.14, 3100.0},
        {cols * (0.5 + 0.34 * std::sin(1.3 * t + 1.0)), rows * (0.5 + 0.3 * std::sin(0.7 * t)),
         rows * 0.08, 3250.0},
    };

    // Reset to the background each frame; without this, the objects would leave trails.
    std::copy(mBackground.begin(), mBackground.end(), mScratch.begin());
    constexpr double Edge = 1.5; // soft rim in pixels, as the optics blur it
    for (const WarmObject& o : objects) {
        const int x0 = std::max(0, int(std::floor(o.cx - o.radius - Edge)));
        const int x1 = std::min(cols - 1, int(std::ceil(o.cx + o.radius + Edge)));
        const int y0 = std::max(0, int(std::floor(o.cy - o.radius - Edge)));
        const int y1 = std::min(rows - 1, int(std::ceil(o.cy + o.radius + Edge)));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double d = std::hypot(x + 0.5 - o.cx, y + 0.5 - o.cy);
                // w is 1 inside the radius and falls linearly to 0 across Edge. At d = radius +
                // 0.75, w = 0.5, so the pixel moves halfway to the object's temperature. The
                // second object blends over the first where they overlap.
                const double w = std::clamp((o.radius + Edge - d) / Edge, 0.0, 1.0);
                if (w <= 0.0)
                    continue;
                quint16& p = mScratch[size_t(y) * cols + x];
                p = quint16(std::lround(p + (o.temperature - p) * w));
            }
        }
    }

    const size_t mask = mNoise.size() - 1;
    // A random start in the table; successive pixels take successive entries, wrapping through the
    // mask.
    size_t n = mRandom() & mask;
    char* pixel = data + mLayout.pixelOffset;
    for (size_t k = 0; k < mScratch.size(); ++k, pixel += 2) {
        putWord(pixel, quint16(mScratch[k] + mNoise[n]));
        n = (n + 1) & mask;
    }
    return payload;
}

} // namespace testsupport
