#include "kalmansmoother.h"

#include <cmath>

namespace libkivrelqt5 {

KalmanSmoother::KalmanSmoother(int cols, int rows, float noise, float initialCovariance,
                               float updateWeight)
    : noise(noise)
    , initialCovariance(initialCovariance)
    , updateWeight(updateWeight) {
    reset(cols, rows);
}

void KalmanSmoother::reset(int cols, int rows) {
    estimate = cv::Mat::zeros(rows, cols, CV_32F);
    covariance = cv::Mat(rows, cols, CV_32F, cv::Scalar(initialCovariance));
    kalmanGain = cv::Mat::zeros(rows, cols, CV_32F);
    hasEstimate = false;
}

cv::Mat KalmanSmoother::update(const cv::Mat& measurement) {
    CV_Assert(measurement.type() == CV_32F && measurement.rows == estimate.rows &&
              measurement.cols == estimate.cols);
    if (!hasEstimate) {
        // The covariance keeps its initial value: one measurement says
        // nothing yet about how much the next will differ.
        measurement.copyTo(estimate);
        hasEstimate = true;
        return estimate.clone();
    }
    cv::Mat next(estimate.size(), CV_32F);
    for (int r = 0; r < estimate.rows; ++r) {
        const float* m = measurement.ptr<float>(r);
        float* e = estimate.ptr<float>(r);
        float* p = covariance.ptr<float>(r);
        float* k = kalmanGain.ptr<float>(r);
        float* n = next.ptr<float>(r);
        for (int c = 0; c < estimate.cols; ++c) {
            if (!std::isfinite(m[c])) {
                n[c] = e[c];
                continue;
            }
            k[c] = p[c] / (p[c] + noise);
            n[c] = e[c] + k[c] * (m[c] - e[c]);
            p[c] = (1.0f - k[c]) * p[c] + updateWeight * std::fabs(n[c] - e[c]);
            // The covariance stays above 0 in exact arithmetic. In float, a
            // covariance far above the noise rounds the gain to 1, and the
            // next step that leaves the estimate where it was makes it 0
            // (or a huge step makes it infinite): the gain is then 0 (or
            // NaN) for good and the element never follows its measurements
            // again. Such an element starts afresh from its measurement.
            if (!(p[c] > 0.0f) || !std::isfinite(p[c]) || !std::isfinite(n[c])) {
                n[c] = m[c];
                p[c] = initialCovariance;
            }
            e[c] = n[c];
        }
    }
    return next;
}

} // namespace libkivrelqt5
