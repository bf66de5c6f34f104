#pragma once

#include "app/calibrationsample.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

/// Turns frames of a black body in front of a background at a known
/// temperature into calibration samples, from the two peaks of each frame's
/// temperature histogram, and fits the samples' gain and offset as lines over
/// the sensor temperature.
///
/// Thread: the GUI thread, because its diagnostic windows ("src" and
/// "calcHist Demo") are OpenCV windows, which are Qt windows here; showing
/// them runs the event loop for a moment (cv::waitKey). Without plots it is a
/// plain value object that any one thread may use.
class BlackBodyAnalyzer {
public:
    BlackBodyAnalyzer();

    /// The reference temperatures of the next frames: ambient and black body.
    void setTemperatureRange(float Ta, float Tbb);
    /// Non-zero shows each analysed frame and its histogram in two windows.
    void setShowPlots(int on);
    int getShowPlots() const { return showPlots; }

    /// Analyses every whole frame in `words`: each is one header-word row of
    /// `cols` words followed by `rows` x `cols` pixels in deci-kelvin. Adds
    /// at most one sample per frame; words after the last whole frame are
    /// ignored.
    void analyzeFrames(std::vector<uint16_t> words, int cols, int rows);
    /// Fits sigma and delta over the sensor temperature of every sample kept.
    void computeFits();

    /// Bin indices, lowest first, of the peaks of a 1-column float
    /// histogram of `binCount` bins, each the highest bin among its `window`
    /// neighbours.
    static std::vector<int> findHistogramPeaks(cv::Mat histogram, int window, int binCount);
    /// The least-squares line of y on x.
    static void fitLine(std::vector<float> x, std::vector<float> y, float& slope, float& intercept);

    /// The bins of the temperature histogram: 0.1 K each from 0.05 degrees C.
    static constexpr int histogramBins = 800;

    // Read by the calibration window: every sample of every run, and the
    // lines of the last computeFits.
    std::vector<CalibrationSample> samples;
    float sigmaIntercept = 0.0f;
    float sigmaSlope = 0.0f;
    float deltaIntercept = 0.0f;
    float deltaSlope = 0.0f;

private:
    // Analyses the mean of one group of frames into at most one sample.
    void finishGroup(const std::vector<uint32_t>& pixelSum, uint32_t headerSum, int cols, int rows,
                     const cv::Mat& display);
    std::vector<int> searchPeaks(const cv::Mat& histogram, int span) const;
    void showPlotWindows(const cv::Mat& histogram, const cv::Mat& display, int cols,
                         int rows) const;

    std::array<float, 2> referenceRange; // Ta, Tbb in degrees C
    int framesPerAverage = 1;            // consecutive frames averaged into one analysis
    int showPlots = 1;
    CalibrationSample sample; // the sample being built
};
