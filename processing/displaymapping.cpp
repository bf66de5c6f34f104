/*
 * Turns a float frame into a coloured picture in steps: convertFromDeciKelvin rescales deci-kelvin
 * into the display unit, automaticRange or fixedRange picks what levels 0 and 255 stand for,
 * mapToLevels scales into 8-bit levels, applyContrastCurve may bend them, a colour function
 * colours them, and enlarge or enlargeToRgbImage scales the result up. State carried between
 * frames lives in the caller's smoother and last range handed to automaticRange, plus the curve
 * table built on the first applyContrastCurve call.
 */
#include "displaymapping.h"

#include "kalmansmoother.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace libkivrelqt5 {

TemperatureUnit displayUnit(int unit) {
    return indexOfValue<TemperatureUnit>(unit) ? static_cast<TemperatureUnit>(unit) : DEGREE_C;
}

ColorPalette displayPalette(int palette) {
    return indexOfValue<ColorPalette>(palette) ? static_cast<ColorPalette>(palette) : HEATED_IRON;
}

void convertFromDeciKelvin(cv::Mat& frame, int unit) {
    double a = 0.1;
    double b = -273.15;
    // Going through displayUnit makes an unknown unit fall back to Celsius; 2981 deci-kelvin gives
    // 0.1 * 2981 - 273.15 = 24.95 in Celsius and 0.18 * 2981 - 459.67 = 76.91 in Fahrenheit.
    switch (displayUnit(unit)) {
    case KELVIN:
        a = 0.1;
        b = 0.0;
        break;
    case DEGREE_C:
        break;
    case DEGREE_F:
        a = 0.18;
        b = -459.67;
        break;
    case DECI_KELVIN:
        a = 1.0;
        b = 0.0;
        break;
    }
    frame.convertTo(frame, CV_32F, a, b);
}

std::pair<int, int> percentileIndices(int n, float p) {
    if (n <= 0)
        return {0, 0};
    // Outside [0, 0.5] the low index would pass the high one or leave the
    // list; NaN counts as no cut at all.
    if (!(p > 0.0f))
        p = 0.0f;
    p = std::min(p, 0.5f);
    const float nf = static_cast<float>(n);
    // Worked: n = 100, p = 0.05 gives low = int(4) = 4 and high = int(94) = 94; p = 0 gives low =
    // int(-1) = -1, clamped to 0, and high = 99.
    int low = static_cast<int>(p * nf - 1.0f);
    int high = static_cast<int>((1.0f - p) * nf - 1.0f);
    low = std::clamp(low, 0, n - 1);
    high = std::clamp(high, 0, n - 1);
    return {low, high};
}

std::pair<float, float> frameExtremes(const cv::Mat& frame, bool removeExtremes, float percentile) {
    if (!removeExtremes) {
        double lo = 0.0;
        double hi = 0.0;
        cv::minMaxLoc(frame, &lo, &hi);
        return {static_cast<float>(lo), static_cast<float>(hi)};
    }
    // Copied row by row through ptr, so a frame whose rows are not contiguous is read correctly;
    // the values are taken as single-channel floats.
    std::vector<float> values;
    values.reserve(frame.total());
    for (int r = 0; r < frame.rows; ++r) {
        const float* row = frame.ptr<float>(r);
        values.insert(values.end(), row, row + frame.cols);
    }
    const auto [low, high] = percentileIndices(static_cast<int>(values.size()), percentile);
    // Two partial selections give the same values as a full sort.
    std::nth_element(values.begin(), values.begin() + low, values.end());
    const float lo = values[low];
    // After the first selection nothing from low onward is smaller than values[low], so the second
    // only searches the tail; this needs high >= low, which percentileIndices gives for p up to
    // 0.5.
    std::nth_element(values.begin() + low, values.begin() + high, values.end());
    return {lo, values[high]};
}

DisplayRange automaticRange(const cv::Mat& frame, bool removeExtremes, float percentile,
                            bool bypassSmoothing, KalmanSmoother& smoother, DisplayRange& last) {
    // A NaN or infinity would stay in the smoother's estimate for good.
    if (frame.empty() || !cv::checkRange(frame))
        return last;
    const auto [lo, hi] = frameExtremes(frame, removeExtremes, percentile);
    cv::Mat measurement = (cv::Mat_<float>(2, 1) << lo, hi);
    // The smoother is updated even when smoothing is bypassed, so its estimate keeps following the
    // frames and is current when bypass is switched off.
    cv::Mat smoothed = smoother.update(measurement);
    float smoothedMin = smoothed.at<float>(0);
    float smoothedMax = smoothed.at<float>(1);
    if (bypassSmoothing) {
        smoothedMin = lo;
        smoothedMax = hi;
    }
    DisplayRange range;
    range.min = smoothedMin;
    range.max = smoothedMax;
    const float difference = smoothedMax - smoothedMin;
    // Only the span is widened, not min or max: lo = 30, hi = 32 gives span 5, so 32 maps to level
    // (32 - 30) * 255 / 5 = 102.
    range.span = difference <= kMinimumAutoSpan ? kMinimumAutoSpan : difference;
    last = range;
    return range;
}

DisplayRange fixedRange(cv::Mat& frame, double scaleMin, double scaleMax) {
    // The frame is clamped in place before mapping; when scaleMax is not above scaleMin, for
    // example both 20, the span becomes 0.001 so the division in mapToLevels stays finite.
    cv::min(frame, scaleMax, frame);
    cv::max(frame, scaleMin, frame);
    DisplayRange range;
    range.min = scaleMin;
    range.max = scaleMax;
    const double span = scaleMax - scaleMin;
    range.span = span > kMinimumFixedSpan ? span : kMinimumFixedSpan;
    return range;
}

cv::Mat mapToLevels(const cv::Mat& frame, const DisplayRange& range) {
    // With min 20 and span 10, a value of 24 gives 4 * 25.5 = 102; values below min saturate to 0
    // and values above min + span to 255.
    const double alpha = 255.0 / range.span;
    const double beta = -range.min * alpha;
    cv::Mat levels;
    frame.convertTo(levels, CV_8U, alpha, beta);
    return levels;
}

cv::Mat contrastCurve(int meanLevel) {
    cv::Mat curve(1, 256, CV_8U);
    for (int x = 0; x < 256; ++x) {
        // A logistic curve: at x = meanLevel it gives 127.5, truncated to 127; 100 levels above
        // the mean it gives 255 / (1 + e^-2), about 224.6, truncated to 224.
        const double y = 255.0 / (1.0 + std::exp(-0.02 * (x - meanLevel)));
        curve.at<uchar>(x) = static_cast<uchar>(static_cast<int>(y));
    }
    return curve;
}

void applyContrastCurve(cv::Mat& levels) {
    // The mean level of an 8-bit image is one of 256 values, so every curve
    // is made once instead of 256 exponentials on every frame.
    static const std::array<cv::Mat, 256> curves = [] {
        std::array<cv::Mat, 256> all;
        for (int m = 0; m < 256; ++m)
            all[m] = contrastCurve(m);
        return all;
    }();
    // The clamp keeps the table index inside 0..255 whatever cv::mean returns.
    const int meanLevel = std::clamp(static_cast<int>(cv::mean(levels)[0]), 0, 255);
    cv::LUT(levels, curves[meanLevel], levels);
}

cv::Mat colourWithTable(const cv::Mat& levels, const cv::Mat& table) {
    cv::Mat colour;
    cv::applyColorMap(levels, colour, table);
    return colour;
}

cv::Mat colourWithBuiltinMap(const cv::Mat& levels, int colormap) {
    cv::Mat colour;
    cv::applyColorMap(levels, colour, colormap);
    return colour;
}

QImage enlargeToRgbImage(const cv::Mat& bgr, int multiplier) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return QImage();
    const int m = std::max(multiplier, 1);
    const qint64 width = qint64(bgr.cols) * m;
    const qint64 height = qint64(bgr.rows) * m;
    // Fail as cv::resize would, so the caller drops the frame the same way.
    if (width * 3 > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max())
        CV_Error(cv::Error::StsOutOfRange, "enlarged image too large");
    QImage image(int(width), int(height), QImage::Format_RGB888);
    if (image.isNull())
        CV_Error(cv::Error::StsNoMem, "enlarged image could not be allocated");
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // The packed length of one output row, without the padding that bytesPerLine may add.
    const std::size_t rowBytes = std::size_t(image.width()) * 3;
    for (int r = 0; r < bgr.rows; ++r) {
        const uchar* src = bgr.ptr<uchar>(r);
        // Source row r becomes the first of m output rows starting r * m rows down.
        uchar* first = bits + qsizetype(r) * m * stride;
        uchar* out = first;
        // Four-byte stores, each overlapping the next pixel by one byte that
        // the next store rewrites; the row's last pixel is written bytewise
        // so nothing lands past the row.
        for (int c = 0; c < bgr.cols; ++c, src += 3) {
            // Packed so that a four-byte copy on a little-endian host writes R, G, B and then a
            // zero byte that the following store overwrites.
            const std::uint32_t rgb =
                std::uint32_t(src[2]) | std::uint32_t(src[1]) << 8 | std::uint32_t(src[0]) << 16;
            // With m = 1 the row's last pixel gets no four-byte store at all, only the bytewise
            // write below.
            const int wide = c + 1 < bgr.cols ? m : m - 1;
            for (int k = 0; k < wide; ++k, out += 3)
                std::memcpy(out, &rgb, 4);
            if (wide < m) {
                out[0] = src[2];
                out[1] = src[1];
                out[2] = src[0];
                out += 3;
            }
        }
        // The finished first row of the block is copied down to the other m - 1 rows.
        for (int k = 1; k < m; ++k)
            std::memcpy(first + k * stride, first, rowBytes);
    }
    return image;
}

cv::Mat enlarge(const cv::Mat& image, int multiplier) {
    const int m = std::max(multiplier, 1);
    // Cloned so the result never shares pixel data with the input, even at multiplier 1.
    if (m == 1)
        return image.clone();
    cv::Mat out;
    // Nearest-neighbour scaling by m in both directions turns every pixel into an m x m square.
    cv::resize(image, out, cv::Size(), m, m, cv::INTER_NEAREST);
    return out;
}

} // namespace libkivrelqt5
