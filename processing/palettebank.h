#pragma once

// The colour tables that the processor draws itself, and the choice between
// them and OpenCV's built-in colour maps.

#include <opencv2/core.hpp>

#include <array>

namespace libkivrelqt5 {

/// Where the colours of one ColorPalette value come from: exactly one of the
/// two fields is set (>= 0) for each of the twelve palettes; both are -1 for
/// a value outside them.
struct PaletteChoice {
    int bankIndex = -1; // entry of PaletteBank, used as a user colour table
    int opencvMap = -1; // cv::ColormapTypes value for cv::applyColorMap
};

/// The colour source of a ColorPalette value.
PaletteChoice paletteChoice(int colorPalette);

/// Nine 256 x 1 CV_8UC3 colour tables (blue, green, red per entry), in bank
/// order INFERNO, BEZIER, HEATED_IRON, BLACK_BODY, PLASMA, COOLWARM,
/// GRAYSCALE, IRON_GLOW, RAINBOW.
///
/// Thread: built once in whatever thread constructs the owning processor and
/// never written afterwards, so any thread may read the tables without a
/// lock.
class PaletteBank {
public:
    static constexpr int tableCount = 9;

    PaletteBank();

    int count() const { return tableCount; }
    /// The table at `bankIndex`; an empty matrix for an index outside 0..8.
    const cv::Mat& table(int bankIndex) const;

    static cv::Mat buildInfernoPalette();
    /// Ramp through `n` control values per channel: each of the n - 1
    /// segments of 256 / (n - 1) entries starts on its control value and
    /// climbs by the whole-number step (P[k + 1] - P[k]) / segment length.
    /// Entries no segment reaches are black; fewer than two points give an
    /// all-black table.
    static cv::Mat buildBezierPalette(const int red[], const int green[], const int blue[], int n);
    static cv::Mat buildHeatedIronPalette();
    static cv::Mat buildBlackBodyPalette();
    static cv::Mat buildPlasmaPalette();
    static cv::Mat buildCoolWarmPalette();
    static cv::Mat buildGrayscalePalette();
    static cv::Mat buildIronGlowPalette();
    static cv::Mat buildRainbowPalette();

private:
    std::array<cv::Mat, tableCount> tables;
};

} // namespace libkivrelqt5
