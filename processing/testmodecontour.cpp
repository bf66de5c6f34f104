#include "testmodecontour.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace libkivrelqt5 {

namespace {

constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

// OpenCV takes only odd apertures; anything else is brought to the next valid one.
int oddAtLeast(int value, int minimum) {
    int v = std::max(value, minimum);
    return v % 2 == 0 ? v + 1 : v;
}

bool coefficients(const ThermogramProcessorConfig& config, std::array<float, 6>& p) {
    const SseSettings& s = config.sse;
    const bool window = s.with_window;
    switch (config.moduleType) {
    case 1:
        p = window
                ? std::array<float, 6>{s.a1k_with_window_p0, s.a1k_with_window_p1,
                                       s.a1k_with_window_p2, s.a1k_with_window_p3,
                                       s.a1k_with_window_p4, s.a1k_with_window_p5}
                : std::array<float, 6>{s.a1k_no_window_p0, s.a1k_no_window_p1, s.a1k_no_window_p2,
                                       s.a1k_no_window_p3, s.a1k_no_window_p4, s.a1k_no_window_p5};
        return true;
    case 2:
        p = window
                ? std::array<float, 6>{s.a2k_with_window_p0, s.a2k_with_window_p1,
                                       s.a2k_with_window_p2, s.a2k_with_window_p3,
                                       s.a2k_with_window_p4, s.a2k_with_window_p5}
                : std::array<float, 6>{s.a2k_no_window_p0, s.a2k_no_window_p1, s.a2k_no_window_p2,
                                       s.a2k_no_window_p3, s.a2k_no_window_p4, s.a2k_no_window_p5};
        return true;
    case 3:
        p = window
                ? std::array<float, 6>{s.b3r_with_window_p0, s.b3r_with_window_p1,
                                       s.b3r_with_window_p2, s.b3r_with_window_p3,
                                       s.b3r_with_window_p4, s.b3r_with_window_p5}
                : std::array<float, 6>{s.b3r_no_window_p0, s.b3r_no_window_p1, s.b3r_no_window_p2,
                                       s.b3r_no_window_p3, s.b3r_no_window_p4, s.b3r_no_window_p5};
        return true;
    default:
        return false;
    }
}

// Applies the per-module correction to the pixels under `mask`; returns the
// corrected contour mean, or the given one when no correction applies.
double correctContour(cv::Mat& display, const cv::Mat& mask, double contourMean, int pixelCount,
                      const ThermogramProcessorConfig& snapshot,
                      const ThermogramProcessorConfig& current, const Thermogram<ushort>& input) {
    const int n = pixelCount;
    if (!(std::abs(n - 2800) > 100 && n > 10 && current.sse.sse_enable))
        return contourMean;
    if (input.header.size() < 7)
        return contourMean;

    const int unit = snapshot.temperatureUnit;
    const float T = static_cast<float>(convertTemperature(contourMean, unit, DEGREE_C));
    const float Td = static_cast<float>(input.header[2]) / 100.0f - 273.15f;
    const float T5 = static_cast<float>(input.header[5]) / 10.0f - 273.15f;
    const float T6 = static_cast<float>(input.header[6]) / 10.0f - 273.15f;
    const float Ta = (T5 - T6) * 0.25f + T6;

    const float correctedC = contourTemperatureCorrection(
        current, T, Ta, Td, static_cast<std::uint16_t>(std::min(n, 65535)));
    if (!std::isfinite(correctedC))
        return contourMean;

    const double corrected = convertTemperature(correctedC, DEGREE_C, unit);
    const double difference = corrected - contourMean;
    cv::add(display, cv::Scalar(difference), display, mask);
    qDebug() << "correction-meanContour: " << difference;
    return corrected;
}

// The bilateral filter looks its colour weights up in a table indexed by the
// difference of two pixels, scaled by the frame's spread: a NaN or an
// infinity, or a spread beyond single precision (whose differences overflow),
// gives an index outside that table. A heat-up offset from the ini file near
// the float limit is finite, but the filters and the history average that add
// such pixels up overflow to infinity.
bool isFilterable(const cv::Mat& display) {
    if (!cv::checkRange(display))
        return false;
    double minimum = 0.0;
    double maximum = 0.0;
    cv::minMaxLoc(display, &minimum, &maximum);
    return maximum - minimum <= static_cast<double>(std::numeric_limits<float>::max());
}

// The display frame in degrees Celsius, in which the target is searched:
// the smoothing's colour sigma is a temperature difference, and a search in
// the display unit would find another target in each unit (a difference of
// one degree C is 10 in deci-kelvin, 1.8 in degrees F).
cv::Mat inCelsius(const cv::Mat& display, int unit) {
    if (unit == DEGREE_C)
        return display;
    // Every unit is a linear scale of the others.
    const double offset = convertTemperature(0.0, unit, DEGREE_C);
    const double scale = convertTemperature(1.0, unit, DEGREE_C) - offset;
    cv::Mat celsius;
    display.convertTo(celsius, CV_32F, scale, offset);
    return celsius;
}

// The span of the frame's levels that the threshold works on: from its
// lowest to its highest value but for a few cells at either end. A stuck or
// dead pixel of the sensor reads far above or below the scene (up to 6000
// degrees or down to absolute zero); stretched between the frame's minimum
// and maximum, it would squeeze the target into a few levels, below the
// threshold's margin. Such cells saturate at 0 or 255 instead. A frame that
// is uniform but for those few cells (a target of a single cell) keeps its
// whole span.
void searchSpan(const cv::Mat& frame, double& low, double& high) {
    cv::minMaxLoc(frame, &low, &high);
    const int n = static_cast<int>(frame.total());
    const int outliers = std::max(4, n / 500);
    if (n <= 2 * outliers + 1)
        return;
    std::vector<float> values(frame.begin<float>(), frame.end<float>());
    std::nth_element(values.begin(), values.begin() + outliers, values.end());
    const float robustLow = values[static_cast<std::size_t>(outliers)];
    std::nth_element(values.begin() + outliers, values.end() - 1 - outliers, values.end());
    const float robustHigh = values[static_cast<std::size_t>(n - 1 - outliers)];
    if (robustHigh > robustLow) {
        low = robustLow;
        high = robustHigh;
    }
}

// The frame's cells above the contour threshold (1) and the others (0), on
// its levels stretched to 0 .. 255 over its span without the outliers.
cv::Mat binarise(const cv::Mat& frame, const ThermogramProcessorConfig& snapshot,
                 const ThermogramProcessorConfig& current) {
    double low = 0.0;
    double high = 0.0;
    searchSpan(frame, low, high);
    const double scale = high > low ? 255.0 / (high - low) : 0.0;
    cv::Mat levels;
    frame.convertTo(levels, CV_8U, scale, -low * scale);
    cv::Mat binary;
    if (snapshot.isFixedContourThreshold) {
        cv::threshold(levels, binary, current.sse.test_mode_contour_threshold, 1,
                      cv::THRESH_BINARY);
    } else {
        cv::adaptiveThreshold(levels, binary, 1, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY,
                              oddAtLeast(snapshot.adaptiveBlockSize, 3), snapshot.adaptiveC * 2.15);
    }
    return binary;
}

// The contour search smooths the frame to find the target, and that decides
// which target is measured, but not its extent: the smoothing spreads a
// small target over the cells around it and the median fills the inner
// corners of its edge, so the contour found may hold background cells that
// would pull the reading towards the background's; on a large target the
// smoothed edge falls short of the margin above the local mean, so the
// contour runs inside the target, and a target that nearly fills the frame
// may break into pieces. The frame itself, unsmoothed, shows the target's
// own cells above the same threshold up to its edge, though only near its
// edge: inside a target wider than the threshold's neighbourhood the local
// mean is the target's own, and its middle falls below. So `mask` becomes
// what the outer edge of the target's own cells encloses, its middle and
// any cooler or warmer cells within that edge included: of the groups of
// own cells that reach into the contour found, the one whose edge encloses
// the most cells, so that one outline surrounds every cell measured. Returns
// that edge; `mask` is left as it is, and the edge empty, when the frame
// shows none there.
std::vector<cv::Point> keepTargetCells(cv::Mat& mask, const cv::Mat& frame,
                                       const ThermogramProcessorConfig& snapshot,
                                       const ThermogramProcessorConfig& current) {
    std::vector<std::vector<cv::Point>> edges;
    cv::findContours(binarise(frame, snapshot, current), edges, cv::RETR_EXTERNAL,
                     cv::CHAIN_APPROX_SIMPLE);
    // A noisy frame shows many small groups: each is filled within its own
    // box, and only those whose box meets the contour's are looked at.
    const cv::Rect contourBox = cv::boundingRect(mask);
    cv::Mat kept;
    cv::Rect keptBox;
    int keptCells = 0;
    int keptEdge = -1;
    for (int i = 0; i < static_cast<int>(edges.size()); ++i) {
        const cv::Rect box = cv::boundingRect(edges[i]);
        if ((box & contourBox).empty())
            continue;
        cv::Mat enclosed = cv::Mat::zeros(box.size(), CV_8UC1);
        cv::drawContours(enclosed, edges, i, cv::Scalar(1), cv::FILLED, cv::LINE_8, cv::noArray(),
                         INT_MAX, -box.tl());
        const int cells = cv::countNonZero(enclosed);
        if (cells <= keptCells || !cv::countNonZero(enclosed & mask(box)))
            continue;
        kept = enclosed;
        keptBox = box;
        keptCells = cells;
        keptEdge = i;
    }
    if (keptEdge < 0)
        return {};
    mask.setTo(0);
    kept.copyTo(mask(keptBox));
    return edges[keptEdge];
}

// The outer edge of the cells set in `mask`, as the corners of the cells
// along it, clockwise on screen (rows grow downwards), one corner where the
// edge turns. Starts at the first set cell in row order and keeps cells that
// touch only at a corner together, as the contour search does, so the
// outline of a mask filled from one contour holds every cell of it. Empty
// for an empty mask.
std::vector<cv::Point> cellOutline(const cv::Mat& mask) {
    std::vector<cv::Point> corners;
    cv::Point start(-1, -1);
    for (int row = 0; row < mask.rows && start.x < 0; ++row) {
        const uchar* line = mask.ptr<uchar>(row);
        for (int col = 0; col < mask.cols; ++col) {
            if (line[col] != 0) {
                start = cv::Point(col, row);
                break;
            }
        }
    }
    if (start.x < 0)
        return corners;

    const auto isSet = [&mask](int col, int row) {
        return col >= 0 && row >= 0 && col < mask.cols && row < mask.rows &&
               mask.at<uchar>(row, col) != 0;
    };
    // The cell beside corner p towards (v.x, v.y), each of them -1 or 1.
    const auto cellBeside = [&isSet](cv::Point p, cv::Point v) {
        return isSet(p.x + (v.x - 1) / 2, p.y + (v.y - 1) / 2);
    };

    // Along the top edge of the first cell, its inside to the right of the way.
    cv::Point heading(1, 0);
    cv::Point corner = start;
    corners.push_back(corner);
    corner += heading;
    // Every edge between two corners is walked at most once.
    const long limit = 4L * (mask.cols + 1) * (mask.rows + 1);
    for (long steps = 0; corner != start && steps < limit; ++steps) {
        const cv::Point left(heading.y, -heading.x);
        const cv::Point right(-heading.y, heading.x);
        cv::Point next = right;
        if (cellBeside(corner, heading + left))
            next = left;
        else if (cellBeside(corner, heading + right))
            next = heading;
        if (next != heading)
            corners.push_back(corner);
        heading = next;
        corner += heading;
    }
    return corners;
}

} // namespace

float contourTemperatureCorrection(const ThermogramProcessorConfig& config, float T, float Ta,
                                   float Td, std::uint16_t n) {
    std::array<float, 6> p{};
    if (!coefficients(config, p))
        return nanf;
    const float t = std::tan(1.570795f * (p[2] * std::sqrt(static_cast<float>(n)) - 1.0f));
    const float result =
        (T + p[5] * Td + p[1] * p[3] * p[4] * t * Ta - p[0]) / (p[1] * (1.0f + p[3] * t));
    return std::isfinite(result) ? result : nanf;
}

void measureTestModeContour(cv::Mat& display, const ThermogramProcessorConfig& snapshot,
                            const ThermogramProcessorConfig& current,
                            const Thermogram<ushort>& input, KalmanSmoother& centroidSmoother,
                            ContourInfo& contour, double& frameMean) {
    contour = ContourInfo();
    frameMean = std::numeric_limits<double>::quiet_NaN();
    if (display.empty() || display.type() != CV_32FC1)
        return;
    const cv::Mat search = inCelsius(display, snapshot.temperatureUnit);
    // No target can be told from such a frame; it is measured as one without
    // any contour.
    if (!isFilterable(display) || !isFilterable(search)) {
        qDebug() << "[ThermogramProcessor::measureTestModeContour] Frame holds values that are not "
                    "numbers, infinite or too far apart and cannot be searched for a contour";
        return;
    }

    cv::Mat smoothed;
    cv::bilateralFilter(search, smoothed, snapshot.bilateralDiameter,
                        static_cast<double>(snapshot.bilateralSigmaColor),
                        static_cast<double>(snapshot.bilateralSigmaSpace), cv::BORDER_REFLECT_101);

    cv::Mat binary = binarise(smoothed, snapshot, current);
    cv::medianBlur(binary, binary, oddAtLeast(snapshot.contourMedianKernel, 1));

    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(binary, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty())
        return;

    int chosen = -1;
    double chosenArea = 0.0;
    for (int i = 0; i >= 0 && i < static_cast<int>(contours.size()); i = hierarchy[i][0]) {
        const double area = cv::contourArea(contours[i], true);
        if (area < snapshot.contourAreaLimit && area < 0.0 && (chosen < 0 || area < chosenArea)) {
            chosen = i;
            chosenArea = area;
        }
    }
    if (chosen < 0)
        chosen = 0;
    cv::Mat mask = cv::Mat::zeros(display.size(), CV_8UC1);
    cv::drawContours(mask, contours, chosen, cv::Scalar(1), cv::FILLED, cv::LINE_8);
    const std::vector<cv::Point> edge = keepTargetCells(mask, search, snapshot, current);

    // The centroid of what is measured, which the target follows: the
    // contour found may be a piece of a target that nearly fills the frame.
    const cv::Moments m = cv::moments(edge.empty() ? contours[chosen] : edge);
    float cx = static_cast<float>(m.m10 / m.m00);
    float cy = static_cast<float>(m.m01 / m.m00);
    if (!std::isfinite(cx) || !std::isfinite(cy)) {
        cx = 40.0f;
        cy = 30.0f;
    }
    // Element 0 is x, element 1 is y, whichever way round the smoother holds them.
    cv::Mat measured(centroidSmoother.rows(), centroidSmoother.cols(), CV_32F, cv::Scalar(0));
    measured.ptr<float>()[0] = cx;
    measured.ptr<float>()[1] = cy;
    const cv::Mat smoothedCentroid = centroidSmoother.update(measured);
    const float sx = smoothedCentroid.ptr<float>()[0];
    const float sy = smoothedCentroid.ptr<float>()[1];

    frameMean = cv::mean(display)[0];

    const double measuredMean = cv::mean(display, mask)[0];
    const int pixelCount = cv::countNonZero(mask);

    double contourMean = measuredMean;
    if (snapshot.isFixedContourThreshold)
        contourMean =
            correctContour(display, mask, measuredMean, pixelCount, snapshot, current, input);

    double minimum = 0.0;
    double maximum = 0.0;
    if (pixelCount > 0)
        cv::minMaxLoc(display, &minimum, &maximum, nullptr, nullptr, mask);

    contour.centroid =
        std::abs(frameMean - measuredMean) < 1.0 ? QPointF(40.0, 30.0) : QPointF(sx, sy);
    // The contour runs through the centres of the target's outer cells; on
    // the enlarged picture the outline goes around those cells instead, along
    // the edges between them and the cells beside them, so that it surrounds
    // the cells measured as they are shown.
    const float multiplier = static_cast<float>(snapshot.windowMultiplier);
    const std::vector<cv::Point> outline = cellOutline(mask);
    contour.polygon.reserve(static_cast<int>(outline.size()));
    for (const cv::Point& p : outline)
        contour.polygon.append(
            QPointF(static_cast<float>(p.x) * multiplier, static_cast<float>(p.y) * multiplier));
    contour.meanTemperature = contourMean;
    contour.minTemperature = minimum;
    contour.maxTemperature = maximum;
    contour.pixelCount = pixelCount;
}

} // namespace libkivrelqt5
