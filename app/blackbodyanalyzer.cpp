/*
 * Turns a buffer of thermal frames into calibration samples and fits lines through them.
 * analyzeFrames splits the buffer into frames of one header-word row plus the pixels, sums each
 * group of framesPerAverage frames and hands the sums to finishGroup. finishGroup averages the
 * group, builds an 800-bin deci-kelvin histogram and asks searchPeaks for two peaks. From those
 * two peaks it makes a gain and offset sample, kept only when both are finite. computeFits later
 * runs a least-squares line through the kept samples, and plot windows are drawn only while
 * showPlots is non-zero.
 */
#include "blackbodyanalyzer.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The histogram covers 0.05 to 79.95 degrees C: bin k holds 2732 + k dK.
constexpr float histogramLow = 2731.5f;
constexpr float histogramHigh = 3531.5f;
// The narrowest peak-search window; only this last search must find exactly
// the two peaks, the wider ones may find up to eight.
constexpr int narrowestWindow = 16;
constexpr std::size_t mostPeaks = 8;

// One pixel column per histogram bin, so the plot is 800 pixels wide.
constexpr int plotWidth = BlackBodyAnalyzer::histogramBins;
constexpr int plotHeight = 500;
constexpr int displayEnlargement = 6;

float binTemperature(int bin) {
    // Gives the bin's lower edge in degrees C: bin 250 gives (250 + 2731.5) / 10 - 273.15 = 25.0.
    return (float(bin) + histogramLow) / 10.0f - 273.15f;
}

} // namespace

BlackBodyAnalyzer::BlackBodyAnalyzer()
    : referenceRange{22.0f, 35.0f} {}

void BlackBodyAnalyzer::setTemperatureRange(float Ta, float Tbb) {
    referenceRange = {Ta, Tbb};
}

void BlackBodyAnalyzer::setShowPlots(int on) {
    showPlots = on;
}

void BlackBodyAnalyzer::analyzeFrames(std::vector<uint16_t> words, int cols, int rows) {
    if (cols <= 0 || rows <= 0)
        return;
    const std::size_t pixelCount = std::size_t(cols) * std::size_t(rows);
    // Each frame also carries one header row: 32 x 24 pixels take 768 + 32 = 800 words.
    const std::size_t frameWords = pixelCount + std::size_t(cols);
    // Integer division drops a trailing partial frame.
    const std::size_t frames = words.size() / frameWords;

    int countdown = framesPerAverage;
    std::vector<uint32_t> pixelSum(pixelCount, 0);
    uint32_t headerSum = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const uint16_t* header = words.data() + f * frameWords;
        const uint16_t* pixels = header + cols;
        // Word 2 of the header-word row is the sensor's temperature.
        const uint32_t sensorWord = cols > 2 ? header[2] : 0;

        cv::Mat display;
        if (showPlots) {
            // Wraps the frame's pixels without copying them, so it is valid only inside this
            // iteration.
            const cv::Mat raw(rows, cols, CV_16U, const_cast<uint16_t*>(pixels));
            cv::Mat filtered, grey;
            cv::medianBlur(raw, filtered, 3);
            // Stretches the filtered frame's own minimum and maximum to 0..255 for display only.
            cv::normalize(filtered, grey, 0, 255, cv::NORM_MINMAX, CV_8U);
            cv::cvtColor(grey, display, cv::COLOR_GRAY2BGR);
        }

        // The first frame of a group overwrites the sums, widening each word to 32 bits; later
        // frames add to them. With framesPerAverage at 1, every frame both starts and ends its
        // group.
        if (countdown == framesPerAverage) {
            pixelSum.assign(pixels, pixels + pixelCount);
            headerSum = sensorWord;
        } else if (countdown != 0) {
            for (std::size_t k = 0; k < pixelCount; ++k)
                pixelSum[k] += pixels[k];
            headerSum += sensorWord;
        }

        if (countdown == 1) {
            finishGroup(pixelSum, headerSum, cols, rows, display);
            countdown = framesPerAverage;
            std::fill(pixelSum.begin(), pixelSum.end(), 0);
            headerSum = 0;
        } else {
            --countdown;
        }
    }
}

void BlackBodyAnalyzer::finishGroup(const std::vector<uint32_t>& pixelSum, uint32_t headerSum,
                                    int cols, int rows, const cv::Mat& display) {
    const auto frames = uint32_t(framesPerAverage);
    // Integer division truncates the averages toward zero.
    const uint32_t sensorWord = headerSum / frames;
    cv::Mat mean(rows, cols, CV_16U);
    auto* meanPixels = mean.ptr<uint16_t>();
    for (std::size_t k = 0; k < pixelSum.size(); ++k)
        meanPixels[k] = uint16_t(pixelSum[k] / frames);

    // The span of the scene in steps of 0.2 K, from whole kelvins.
    double lowest = 0, highest = 0;
    cv::minMaxLoc(mean, &lowest, &highest);
    const int hottest = int(highest) / 10;
    const int coldest = int(lowest) / 10;
    // The 273.15 terms cancel, leaving five steps per whole kelvin: a 13 K scene gives a span near
    // 65, truncated to an int.
    const int span = int(((float(hottest) - 273.15f) - (float(coldest) - 273.15f)) / 0.2f);

    cv::Mat histogram;
    const int channels[] = {0};
    const int bins[] = {histogramBins};
    const float range[] = {histogramLow, histogramHigh};
    const float* ranges[] = {range};
    // Uniform bins and no accumulation. Means outside 2731.5..3531.5 dK are not counted.
    cv::calcHist(&mean, 1, channels, cv::Mat(), histogram, 1, bins, ranges, true, false);

    // The lower bin is taken as the ambient peak and the higher one as the black body.
    const std::vector<int> peaks = searchPeaks(histogram, span);
    // Any other peak count drops the group without a sample, though its plots are still shown.
    if (peaks.size() == 2) {
        const float Ta = referenceRange[0];
        const float Tbb = referenceRange[1];
        // The sensor word is in centi-kelvin: 30000 gives 26.85.
        sample.sensorTemperature = float(sensorWord) / 100.0f - 273.15f;
        sample.ambientPeak = binTemperature(peaks[0]);
        sample.blackBodyPeak = binTemperature(peaks[1]);
        // With Ta 22 and Tbb 35 and peaks at 23.0 and 36.0, sigma is 13 / 13 = 1. Delta is 29.5 -
        // 28.5 * 1 = 1.0.
        sample.sigma = (sample.blackBodyPeak - sample.ambientPeak) / (Tbb - Ta);
        sample.delta = float((double(sample.ambientPeak) + double(sample.blackBodyPeak)) * 0.5 -
                             (double(Ta) + double(Tbb)) * (double(sample.sigma) * 0.5));
        // Equal reference temperatures give no gain; such a sample would
        // turn every later fit into nan.
        if (std::isfinite(sample.sigma) && std::isfinite(sample.delta))
            samples.push_back(sample);
    }

    if (showPlots)
        showPlotWindows(histogram, display, cols, rows);
}

std::vector<int> BlackBodyAnalyzer::searchPeaks(const cv::Mat& histogram, int span) const {
    std::vector<int> peaks;
    // A scene narrower than 16 steps yields no peaks.
    if (span < narrowestWindow)
        return peaks;
    // A window as wide as the histogram has no room to move and finds nothing.
    for (int window = std::min(span, histogramBins); window >= narrowestWindow; --window) {
        peaks = findHistogramPeaks(histogram, window, histogramBins);
        if (window > narrowestWindow && peaks.size() >= 2 && peaks.size() <= mostPeaks)
            return {peaks.front(), peaks.back()};
    }
    if (peaks.size() != 2)
        peaks.clear();
    return peaks;
}

std::vector<int> BlackBodyAnalyzer::findHistogramPeaks(cv::Mat histogram, int window,
                                                       int binCount) {
    std::vector<int> peaks;
    std::vector<float> counts;
    // Returns no peaks for a window too wide to slide, a histogram with too few rows, or one that
    // is not float.
    if (window < 1 || binCount - window <= 1 || histogram.rows < binCount ||
        histogram.type() != CV_32F)
        return peaks;
    const auto count = [&](int bin) {
        return histogram.at<float>(bin, 0);
    };

    for (int start = 1; start < binCount - window; ++start) {
        cv::Point lowestAt, highestAt;
        cv::minMaxLoc(histogram.rowRange(start, start + window), nullptr, nullptr, &lowestAt,
                      &highestAt);
        // A window whose lowest bin is its first, or whose highest bin is its last, offers no
        // candidate.
        if (lowestAt.y == 0 || highestAt.y == window - 1)
            continue;

        const int candidate = start + highestAt.y;
        const float height = count(candidate);
        bool isPeak = true;
        // The candidate must be no lower than the window - 1 bins to its left. Only where those
        // run past bin 0 are bins to its right compared instead.
        for (int k = 1; k < window && isPeak; ++k) {
            if (candidate - k >= 0)
                isPeak = count(candidate - k) <= height;
            else if (candidate + k < binCount)
                isPeak = count(candidate + k) <= height;
        }
        if (!isPeak)
            continue;

        // The next windows find the same peak again, and a flat top offers
        // its next bin of the same count; a separate peak of the same count
        // lies farther away than the window.
        bool known = false;
        for (std::size_t i = 0; i < peaks.size() && !known; ++i)
            known = peaks[i] == candidate ||
                    (counts[i] == height && std::abs(peaks[i] - candidate) < window);
        if (known)
            continue;
        peaks.push_back(candidate);
        counts.push_back(height);
    }
    return peaks;
}

void BlackBodyAnalyzer::computeFits() {
    std::vector<float> x, sigma, delta;
    x.reserve(samples.size());
    sigma.reserve(samples.size());
    delta.reserve(samples.size());
    for (const CalibrationSample& s : samples) {
        x.push_back(s.sensorTemperature);
        sigma.push_back(s.sigma);
        delta.push_back(s.delta);
    }
    // With no samples, or all at one sensor temperature, the sum of squared deviations is zero and
    // the lines come out non-finite.
    fitLine(x, sigma, sigmaSlope, sigmaIntercept);
    fitLine(x, delta, deltaSlope, deltaIntercept);
}

void BlackBodyAnalyzer::fitLine(std::vector<float> x, std::vector<float> y, float& slope,
                                float& intercept) {
    // Sums of deviations from the means in double precision: sensor
    // temperatures lie close together far from zero, where the plain sums of
    // squares in single precision cancel to noise.
    double sumX = 0.0, sumY = 0.0;
    for (float v : x)
        sumX += v;
    for (float v : y)
        sumY += v;
    const double meanX = sumX / double(x.size());
    const double meanY = sumY / double(y.size());
    double sumXY = 0.0, sumXX = 0.0;
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = double(x[i]) - meanX;
        sumXY += dx * (double(y[i]) - meanY);
        sumXX += dx * dx;
    }
    // For x = 25, 27 and y = 1.0, 1.2 the slope is 0.2 / 2 = 0.1 and the intercept is 1.1 - 0.1 *
    // 26 = -1.5.
    const double b = sumXY / sumXX;
    slope = float(b);
    intercept = float(meanY - b * meanX);
}

void BlackBodyAnalyzer::showPlotWindows(const cv::Mat& histogram, const cv::Mat& display, int cols,
                                        int rows) const {
    cv::Mat plot(plotHeight, plotWidth, CV_8UC3, cv::Scalar::all(0));
    const auto height = [&](int bin) {
        // Counts above the plot run off its top; clamped only so the
        // conversion to pixels stays defined.
        const float count = std::min(histogram.at<float>(bin, 0), 1.0e6f);
        // One pixel per count, measured up from the bottom edge.
        return plotHeight - cvRound(count);
    };
    for (int j = 1; j < histogramBins; ++j)
        cv::line(plot, cv::Point(j - 1, height(j - 1)), cv::Point(j, height(j)),
                 cv::Scalar(255, 0, 0), 2, cv::LINE_8);

    if (!display.empty()) {
        cv::Mat enlarged;
        // Enlarges the grey frame six times each way, so a 32 x 24 frame shows at 192 x 144.
        cv::resize(display, enlarged,
                   cv::Size(displayEnlargement * cols, displayEnlargement * rows), 0, 0,
                   cv::INTER_LINEAR);
        cv::imshow("src", enlarged);
    }
    cv::imshow("calcHist Demo", plot);
    // A one-millisecond wait lets both windows repaint.
    cv::waitKey(1);
}
