#pragma once

#include <opencv2/core.hpp>

namespace libkivrelqt5 {

/// An element-wise recursive estimator over float matrices of a fixed size;
/// smooths display ranges, the network's input range, the test-mode centroid
/// and, optionally, every pixel.
///
/// Thread: used only by the processor's thread that owns it.
class KalmanSmoother {
public:
    KalmanSmoother(int cols, int rows, float noise, float initialCovariance, float updateWeight);

    void setNoise(float noise) { this->noise = noise; }
    float noiseLevel() const { return noise; }
    int cols() const { return estimate.cols; }
    int rows() const { return estimate.rows; }

    /// Takes a CV_32F measurement of the smoother's size and returns the new
    /// estimate (a copy).
    cv::Mat update(const cv::Mat& measurement);

    /// Starts again from zero with the initial covariance, at a new size.
    void reset(int cols, int rows);

private:
    float noise;
    float initialCovariance;
    cv::Mat estimate;
    cv::Mat covariance;
    float updateWeight;
    cv::Mat kalmanGain;
};

} // namespace libkivrelqt5
