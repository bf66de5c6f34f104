#pragma once

#include "definitions/processorconfig.h"
#include "definitions/thermogram.h"
#include "processing/kalmansmoother.h"
#include "processing/thermogramprocessorresult.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace libkivrelqt5 {

/// Finds the black-body target of the test mode in the display frame and
/// measures it over every cell within the edge of the target's own cells,
/// which the contour found picks out: the smoothed centroid of that edge;
/// mean, minimum, maximum and pixel count of those cells; their outline on
/// the picture enlarged by the window multiplier; and the mean of the whole
/// frame. With the fixed threshold and the correction enabled, the
/// per-module correction raises or lowers the display frame over those cells.
///
/// The target is searched in degrees Celsius whatever the display unit, so
/// that every unit finds the same one, and a few cells far above or below
/// the scene (stuck or dead pixels) do not set the contrast it is told by.
///
/// `snapshot` is the frame's configuration; the threshold, correction switch,
/// window flag, module code and coefficients are read from `current`, the
/// processor's copy at the time of the stage. Without any contour, `contour`
/// is empty and `frameMean` NaN; so it is for a frame that holds a NaN or an
/// infinite value or whose spread exceeds single precision, which the
/// smoothing before the threshold cannot take.
///
/// Thread: the processor's thread (it owns `centroidSmoother`).
void measureTestModeContour(cv::Mat& display, const ThermogramProcessorConfig& snapshot,
                            const ThermogramProcessorConfig& current,
                            const Thermogram<ushort>& input, KalmanSmoother& centroidSmoother,
                            ContourInfo& contour, double& frameMean);

/// The per-module correction of a contour mean T (all temperatures in degrees
/// Celsius) at ambient Ta and die temperature Td over n pixels, with the
/// coefficient set chosen by `moduleType` and `sse.with_window`. Returns NaN,
/// meaning "no correction", for a module without a coefficient set and for
/// coefficients that give no finite result.
float contourTemperatureCorrection(const ThermogramProcessorConfig& config, float T, float Ta,
                                   float Td, std::uint16_t n);

} // namespace libkivrelqt5
