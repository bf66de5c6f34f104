#pragma once

// The two stages that work on the float frame while it is still in
// deci-kelvin: the heat-up offset that follows the die temperature, and the
// dead-pixel search. Run by the processor's thread.

#include "definitions/processorconfig.h"
#include "processing/thermogramprocessorresult.h"

#include <QtGlobal>

#include <opencv2/core.hpp>

#include <vector>

namespace libkivrelqt5 {

/// Index of the header word that holds the die temperature, centi-kelvin.
constexpr int kDieTemperatureWord = 2;

/// The heat-up offset in deci-kelvin for the header's die temperature; 0
/// when compensation is off, the algorithm is not 0, the header is too
/// short to hold the die temperature, or the coefficients give no finite
/// offset.
float heatupOffset(const HeatupCompensation& heatup, const std::vector<ushort>& header);

/// Adds the heat-up offset to every pixel of a CV_32F frame.
void applyHeatupCompensation(cv::Mat& frame, const HeatupCompensation& heatup,
                             const std::vector<ushort>& header);

/// Reports the pixels of a CV_32F frame farther than `band` from the frame
/// mean: cold ones first, then hot ones, each row-major, with one debug line
/// per pixel. The frame is left as it is.
DeadPixelInfo findDeadPixels(const cv::Mat& frame, double band);

} // namespace libkivrelqt5
