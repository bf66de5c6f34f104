/*
 * Two stages on a CV_32F frame still in deci-kelvin: heatupOffset turns the header's die
 * temperature and the ini coefficients into an offset that applyHeatupCompensation adds to every
 * pixel, and findDeadPixels lists pixels far from the frame mean.
 */
#include "heatup.h"

#include <QDebug>

#include <cmath>

namespace libkivrelqt5 {

float heatupOffset(const HeatupCompensation& heatup, const std::vector<ushort>& header) {
    if (!heatup.pw_heatup_compensation || heatup.pw_heatup_compensation_algo != 0)
        return 0.0f;
    if (header.size() <= static_cast<std::size_t>(kDieTemperatureWord))
        return 0.0f;
    // Worked: a header word of 30000 centi-kelvin is 26.85 °C; with a1 = 0.1 and a0 = -1 that
    // gives 1.685 degrees and an offset of 16.85 deci-kelvin.
    const float dieCelsius = header[kDieTemperatureWord] / 100.0f - 273.15f;
    const float degrees =
        heatup.pw_heatup_compensation_a1 * dieCelsius + heatup.pw_heatup_compensation_a0;
    const float offset = 10.0f * degrees;
    // The coefficients come from the user's ini file: "nan", "inf" or a huge
    // number there would turn every pixel into NaN or infinity, which later
    // stages (the contour's bilateral filter) cannot take.
    if (!std::isfinite(offset)) {
        qDebug() << "[ThermogramProcessor::applyHeatupCompensation] Heat-up offset" << offset
                 << "is not a number, not applied";
        return 0.0f;
    }
    return offset;
}

void applyHeatupCompensation(cv::Mat& frame, const HeatupCompensation& heatup,
                             const std::vector<ushort>& header) {
    const float offset = heatupOffset(heatup, header);
    // A zero offset, which every disabled or refused case returns, skips the pass over the frame.
    if (offset != 0.0f)
        frame += cv::Scalar(offset);
}

DeadPixelInfo findDeadPixels(const cv::Mat& frame, double band) {
    const double mean = cv::mean(frame)[0];
    const double hotAbove = mean + band;
    const double coldAtMost = mean - band;
    QVector<QPoint> cold;
    QVector<QPoint> hot;
    for (int r = 0; r < frame.rows; ++r) {
        const float* row = frame.ptr<float>(r);
        for (int c = 0; c < frame.cols; ++c) {
            // A pixel counts as hot only strictly above mean + band, but as cold already at
            // exactly mean - band.
            if (row[c] > hotAbove)
                hot.append(QPoint(c, r));
            if (row[c] <= coldAtMost)
                cold.append(QPoint(c, r));
        }
    }
    DeadPixelInfo info;
    info.isDeadPixelMode = true;
    info.points = cold + hot;
    info.count = info.points.size();
    for (const QPoint& p : qAsConst(info.points))
        qDebug() << "DeadPixelFound at (" << p.x() << ", " << p.y() << ")";
    return info;
}

} // namespace libkivrelqt5
