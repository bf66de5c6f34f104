#pragma once

#include "definitions/enums.h"

#include <opencv2/core.hpp>

#include <deque>

namespace libkivrelqt5 {

/// Averages the frame with the held history, in place. The rolling average
/// keeps the last `length` frames and gives a result for every frame; the
/// standard average collects `length` frames, gives their mean once and
/// starts again. Returns false when the frame ends without a result (the
/// standard average is still collecting).
///
/// A frame of another size or type than the held ones clears the history
/// first; a `length` below 1 counts as 1.
///
/// Thread: the processor's thread; the caller holds the mutex that guards
/// `history`.
bool applyHistoryAverage(cv::Mat& frame, std::deque<cv::Mat>& history, HistoryAverageType type,
                         int length);

} // namespace libkivrelqt5
