#pragma once

#include "definitions/processorconfig.h"
#include "processing/sidewindowfilter.h"

#include <opencv2/core.hpp>

namespace libkivrelqt5 {

/// The kernel side the median and mean filters actually use for `frame`: at
/// least 1, odd for the median (whose float form takes only 1, 3 and 5), and
/// small enough that the cut border leaves at least one pixel.
int effectivePixelFilterKernel(const cv::Mat& frame, PixelFilterType type, int kernelSize);

/// The spatial pixel filter: a median or mean filter whose border of half a
/// kernel is cut away, or the side-window filter. A disabled filter, the
/// side-window median (which has no filter) and unknown types hand the frame
/// on unchanged; unknown types also write a warning.
///
/// Thread: the processor's thread (it owns `sideWindow`).
cv::Mat applyPixelFilter(const cv::Mat& frame, const PixelFilterConfig& config,
                         SideWindowFilter& sideWindow);

} // namespace libkivrelqt5
