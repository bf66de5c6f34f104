#pragma once

#include <opencv2/core.hpp>

namespace libkivrelqt5 {

/// The blend weight of the background filter for a pixel whose blurred value
/// lies `distance` deci-kelvin from its background: about 0.032 for a still
/// pixel, rising past 0.2 at 22 and towards 1 for large departures.
float trelmBlendWeight(int distance);

/// Temporal background filter on the raw 16-bit frame (deci-kelvin), in place:
/// still pixels show a slowly adapting background, moving ones the mean of a
/// quickly updated background and their blurred value.
///
/// The first call after `isInitialised` was cleared, or one whose frame differs
/// in size or type from the held background, takes the frame as the new
/// background and writes "Trelm Init". Switching the filter off is the
/// caller's part: it clears `isInitialised`. `blurKernel` below 1 counts as 1
/// and is reduced to the frame's smaller side.
///
/// Thread: the processor's thread; the caller owns `background`.
void applyTrelmFilter(cv::Mat& raw16, cv::Mat& background, bool& isInitialised, int blurKernel);

} // namespace libkivrelqt5
