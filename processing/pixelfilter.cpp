/*
 * Filters a frame by the configured pixel filter. Median and mean filtering first settle the
 * kernel, then crop away the border the filter had to invent, so the output shrinks. The bilateral
 * side-window type goes to the given SideWindowFilter. The side-window median type and unknown
 * types return the input, the latter with a warning.
 */
#include "pixelfilter.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace libkivrelqt5 {

int effectivePixelFilterKernel(const cv::Mat& frame, PixelFilterType type, int kernelSize) {
    int k = std::max(kernelSize, 1);
    if (type == PIXEL_FILTER_MEDIAN) {
        if (k % 2 == 0)
            ++k;
        // OpenCV's medianBlur takes only kernels of 3 or 5 on non-8-bit frames; k is odd here, so
        // the cap keeps it odd.
        if (frame.depth() != CV_8U)
            k = std::min(k, 5);
    }
    // The output keeps (side - 2 * (k / 2)) pixels on each axis; keep one.
    const int maxHalf = (std::min(frame.cols, frame.rows) - 1) / 2;
    // Example: a 4 x 3 frame gives maxHalf 1, so k = 5 becomes 3 and the output keeps 2 x 1
    // pixels.
    if (k / 2 > maxHalf)
        k = 2 * std::max(maxHalf, 0) + 1;
    return k;
}

cv::Mat applyPixelFilter(const cv::Mat& frame, const PixelFilterConfig& config,
                         SideWindowFilter& sideWindow) {
    if (!config.isEnabled || frame.empty())
        return frame;

    switch (config.filterType) {
    case PIXEL_FILTER_MEDIAN:
    case PIXEL_FILTER_MEAN: {
        const int k = effectivePixelFilterKernel(frame, config.filterType, config.kernelSize);
        const int h = k / 2;
        cv::Mat filtered;
        if (config.filterType == PIXEL_FILTER_MEDIAN)
            cv::medianBlur(frame, filtered, k);
        else
            cv::blur(frame, filtered, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        // Example: 640 x 480 with k = 5 gives h = 2 and a 636 x 476 result.
        return filtered(cv::Rect(h, h, frame.cols - 2 * h, frame.rows - 2 * h)).clone();
    }
    case PIXEL_FILTER_SIDE_WINDOW_BILATERAL:
        return sideWindow.filter(frame);
    case PIXEL_FILTER_SIDE_WINDOW_MEDIAN:
        return frame;
    }
    qWarning() << "This PixelFilterType is not yet supported!";
    return frame;
}

} // namespace libkivrelqt5
