/*
 * Measures a display frame's minimum, maximum and clipped-window mean, leaving NaN for whatever
 * cannot be measured.
 */
#include "scenestatistics.h"

#include <limits>

namespace libkivrelqt5 {

SceneStatistics measureScene(const cv::Mat& display) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    SceneStatistics stats{nan, nan, nan};
    if (display.empty())
        return stats;

    // reshape(1) lets minMaxLoc, which takes a single channel only, scan every value.
    cv::minMaxLoc(display.reshape(1), &stats.min, &stats.max);

    const cv::Rect window = cv::Rect(9, 4, 40, 40) & cv::Rect(0, 0, display.cols, display.rows);
    if (!window.empty())
        stats.windowMean = cv::mean(display(window))[0];
    return stats;
}

} // namespace libkivrelqt5
