#pragma once

// The steps that turn a float frame into a picture: unit conversion, the
// display range, the 8-bit mapping with its optional contrast curve, the
// colour map and the enlargement. Free functions so that tests and
// benchmarks can drive each step on its own; the processor's thread is the
// only caller in the program.

#include "definitions/enums.h"

#include <QImage>

#include <opencv2/core.hpp>

#include <utility>

namespace libkivrelqt5 {

class KalmanSmoother;

/// The span below which an automatic range is widened, in display units.
constexpr float kMinimumAutoSpan = 5.0f;
/// The span used when a fixed range's maximum is not above its minimum.
constexpr double kMinimumFixedSpan = 0.001;

/// A display range: what level 0 and level 255 stand for, and the span the
/// 8-bit mapping divides by (it may be wider than max - min).
struct DisplayRange {
    double min = 0.0;
    double max = 0.0;
    double span = 0.0;
};

/// The unit to display in: `unit` when it names one, DEGREE_C otherwise.
TemperatureUnit displayUnit(int unit);

/// The palette to colour with: `palette` when it names one, HEATED_IRON
/// otherwise.
ColorPalette displayPalette(int palette);

/// Converts a CV_32F frame from deci-kelvin into `unit` in place.
void convertFromDeciKelvin(cv::Mat& frame, int unit);

/// The indices into the ascending value list of n values that stand for
/// the low and high percentile `p`; `p` is clamped to [0, 0.5] so both
/// indices lie inside the list.
std::pair<int, int> percentileIndices(int n, float p);

/// The frame's minimum and maximum, or with `removeExtremes` its values at
/// the percentile indices.
std::pair<float, float> frameExtremes(const cv::Mat& frame, bool removeExtremes, float percentile);

/// The automatic range: the frame's extremes run through `smoother` (a 1 x 2
/// column: minimum, maximum). A frame with a non-finite value leaves the
/// smoother alone and keeps `last`. `last` is updated with the new range.
DisplayRange automaticRange(const cv::Mat& frame, bool removeExtremes, float percentile,
                            bool bypassSmoothing, KalmanSmoother& smoother, DisplayRange& last);

/// The fixed range; clamps the frame into it in place.
DisplayRange fixedRange(cv::Mat& frame, double scaleMin, double scaleMax);

/// Maps a CV_32F frame onto CV_8U levels: (v - min) * 255 / span, rounded
/// and saturated.
cv::Mat mapToLevels(const cv::Mat& frame, const DisplayRange& range);

/// The 256-entry CV_8U contrast curve centred on `meanLevel`.
cv::Mat contrastCurve(int meanLevel);

/// Applies the contrast curve for the image's own mean level, in place.
void applyContrastCurve(cv::Mat& levels);

/// Colours CV_8U levels through a 256-entry user table (CV_8UC3, BGR).
cv::Mat colourWithTable(const cv::Mat& levels, const cv::Mat& table);

/// Colours CV_8U levels through one of OpenCV's built-in colour maps.
cv::Mat colourWithBuiltinMap(const cv::Mat& levels, int colormap);

/// Enlarges by `multiplier` in both directions, nearest neighbour; a
/// multiplier below 1 counts as 1.
cv::Mat enlarge(const cv::Mat& image, int multiplier);

/// The image that ThermogramProcessor::matToQImage(enlarge(bgr, multiplier))
/// gives for a CV_8UC3 `bgr` image (24-bit RGB, each pixel a square of
/// multiplier x multiplier), made in one pass over the output instead of an
/// enlarged copy and a channel-swapped copy of it. Any other type gives a
/// null image; an enlarged size that no image can hold throws cv::Exception,
/// as cv::resize does.
QImage enlargeToRgbImage(const cv::Mat& bgr, int multiplier);

} // namespace libkivrelqt5
