#pragma once

#include <QByteArray>

#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

/// The three sensor geometries a kit board can stream.
enum class Geometry { G80x62, G160x120, G50x50 };

/// Payload layout of one thermogram of a geometry, in bytes and words.
struct GeometryLayout {
    int columns;
    int rows;
    int headerRowOffset; // bytes before the header row (never interpreted by the host)
    int headerRowWords;  // words in the header row (80 for 50x50 too)
    int pixelOffset;     // byte where the pixel words begin
    int payloadBytes;
};

GeometryLayout layoutOf(Geometry geometry);

/// Fixed header-row words of every rendered thermogram (word index in the row).
namespace headerword {
constexpr int SupplyVoltage = 1;  // volts x 10000
constexpr int DieTemperature = 2; // centi-kelvin
constexpr int SequenceLow = 3;    // frame sequence number, low 16 bits
constexpr int SequenceHigh = 4;   // frame sequence number, high 16 bits
constexpr int TemperatureA = 5;   // deci-kelvin
constexpr int TemperatureB = 6;   // deci-kelvin
constexpr quint16 SupplyVoltageValue = 33000;
constexpr quint16 DieTemperatureValue = 30815;
constexpr quint16 TemperatureAValue = 2981;
constexpr quint16 TemperatureBValue = 2975;
} // namespace headerword

/// Renders thermogram payloads of a room-temperature scene with moving warm
/// objects and seeded sensor noise; cheap enough for hundreds of frames per
/// second. Plain value object, not thread-safe: one owner renders.
class ThermogramScene {
public:
    explicit ThermogramScene(Geometry geometry = Geometry::G80x62, quint32 seed = 1);

    Geometry geometry() const { return mGeometry; }
    const GeometryLayout& layout() const { return mLayout; }

    /// The payload of frame `sequence`: the objects' positions follow the
    /// sequence number, the noise follows the seeded generator.
    QByteArray render(qint64 sequence);

private:
    Geometry mGeometry;
    GeometryLayout mLayout;
    std::vector<quint16> mBackground; // rows x columns, deci-kelvin
    std::vector<qint8> mNoise;        // Gaussian samples, deci-kelvin; size a power of two
    std::vector<quint16> mScratch;    // one frame before noise
    std::mt19937 mRandom;
};

} // namespace testsupport
