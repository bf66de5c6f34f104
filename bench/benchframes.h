#pragma once

// Realistic synthetic thermogram payloads and frames for the benchmarks.

#include <QByteArray>

#include <cstdint>

namespace bench {

enum class Geometry { G80x62, G160x120, G50x50 };

struct GeometryInfo {
    int cols;
    int rows;
    int headerOffset; // bytes before the header row
    int payloadBytes;
    const char* name;
};

GeometryInfo geometryInfo(Geometry g);
inline Geometry geometryFromIndex(std::int64_t i) {
    return static_cast<Geometry>(i);
}

/// A thermogram payload: warm round objects on a room-temperature background
/// with a gradient and seeded sensor noise; `frameIndex` moves the objects.
QByteArray thermogramPayload(Geometry g, int frameIndex, unsigned seed = 1);

/// The same payload wrapped as a complete GFRA frame.
QByteArray thermogramFrame(Geometry g, int frameIndex, unsigned seed = 1);

} // namespace bench
