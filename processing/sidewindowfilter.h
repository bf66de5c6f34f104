#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace libkivrelqt5 {

/// Edge-preserving bilateral filter over five side windows (four quadrants and
/// the full square): each pixel takes the window output closest to its own
/// value, so a pixel beside an edge is averaged with its own side only.
///
/// Thread: used only by the processor's thread that owns it.
class SideWindowFilter {
public:
    SideWindowFilter(int width, int height, int radius, float rangeSigma, float spatialSigma);

    /// Filters a single-channel frame into a new CV_32F frame of the same
    /// size. A frame of another size than the filter was built for resizes the
    /// filter first.
    cv::Mat filter(const cv::Mat& frame);

    int frameWidth() const { return width; }
    int frameHeight() const { return height; }

private:
    void resize(int newWidth, int newHeight);

    // Column from, column to, row from, row to, relative to the pixel.
    std::array<std::array<int, 4>, 5> windows;
    std::array<std::vector<float>, 5> windowOutputs;
    int radius;
    int height;
    int width;
    int pixelCount;
    float rangeSigma;
    float spatialSigma;
};

} // namespace libkivrelqt5
