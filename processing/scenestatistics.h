#pragma once

#include <opencv2/core.hpp>

namespace libkivrelqt5 {

/// Minimum and maximum of the whole display frame and the mean of the fixed
/// 40 x 40 window at column 9, row 4.
struct SceneStatistics {
    double min;
    double max;
    double windowMean;
};

/// The window is clipped to the frame (a frame cut by the pixel filter may be
/// smaller than it); an empty window, or an empty frame, gives NaN.
SceneStatistics measureScene(const cv::Mat& display);

} // namespace libkivrelqt5
