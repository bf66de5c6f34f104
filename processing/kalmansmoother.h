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
    /// estimate (a copy). The first measurement after construction or reset
    /// becomes the estimate as it stands: a smoother started from zero would
    /// pull the first values towards zero (half of them when the noise equals
    /// the initial covariance) and show a first frame far off the scene.
    /// An element whose covariance float rounding has driven to 0 or
    /// infinity starts afresh from its measurement, as a first one; a
    /// non-finite measurement leaves its element as it is.
    cv::Mat update(const cv::Mat& measurement);

    /// Forgets every measurement and restarts with the initial covariance, at
    /// a new size; the next measurement becomes the estimate.
    void reset(int cols, int rows);

    /// True until the first measurement after construction or reset.
    bool isEmpty() const { return !hasEstimate; }

private:
    float noise;
    float initialCovariance;
    cv::Mat estimate;
    cv::Mat covariance;
    float updateWeight;
    cv::Mat kalmanGain;
    bool hasEstimate = false;
};

} // namespace libkivrelqt5
