/*
 * Qt Test cases that drive the thermogram noise stages one at a time. The stages are the temporal
 * background filter, the Kalman smoother, the pixel filters, the side-window filter, the history
 * averages and the scene statistics, and the last case runs the whole ThermogramProcessor chain
 * over several frame sizes. Each case builds synthetic frames with the helpers in the anonymous
 * namespace, runs one stage, and compares the output with hand-derived numbers or with the
 * matching OpenCV call. Some stages keep state between calls: the held background with its
 * initialised flag, the smoother and the history deque. Those are driven through sequences of
 * calls within one test, so the order of frames matters.
 */
#include "testmain.h"

#include "logcapture.h"

#include "processing/historyaverage.h"
#include "processing/kalmansmoother.h"
#include "processing/pixelfilter.h"
#include "processing/scenestatistics.h"
#include "processing/sidewindowfilter.h"
#include "processing/thermogramprocessor.h"
#include "processing/trelmfilter.h"

#include <QSignalSpy>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <deque>
#include <limits>

using namespace libkivrelqt5;

// Registers the OpenCV types with Qt's meta-type system, so cv::Size can serve as a QTest data
// column and cv::Mat can be carried in a QVariant.
Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(cv::Size)

namespace {

// Expected value for rows where the stage produces nothing; tests check it with std::isnan, since
// NaN never compares equal to itself.
constexpr double noResult = std::numeric_limits<double>::quiet_NaN();

// Takes width before height, while the cv::Mat constructor takes rows first, so uniform16(8, 6, v)
// is 6 rows by 8 columns of unsigned 16-bit pixels.
cv::Mat uniform16(int cols, int rows, int value) {
    return cv::Mat(rows, cols, CV_16U, cv::Scalar(value));
}

// A centre pixel whose eight neighbours cancel its excess in a 3 x 3 box
// blur, so its blurred value equals the background while its raw value does
// not.
cv::Mat zeroSumPattern(int base) {
    // Worked numbers for base 3000: the 3 x 3 block around (4, 4) is 2900 with a 3800 centre, so
    // its box sum is 8 x 2900 + 3800 = 27000 and the blur gives 27000 / 9 = 3000.
    cv::Mat raw = uniform16(9, 9, base);
    raw(cv::Rect(3, 3, 3, 3)).setTo(base - 100);
    raw.at<ushort>(4, 4) = static_cast<ushort>(base + 800);
    return raw;
}

// Fills a float frame with uniform values in [20, 40); the fixed seed makes every call with the
// same seed return the same frame, so failures reproduce.
cv::Mat noisyFrame(int cols, int rows, int seed) {
    cv::Mat frame(rows, cols, CV_32F);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(frame, cv::RNG::UNIFORM, 20.0, 40.0);
    return frame;
}

// Frames of different size or type never match; otherwise NORM_INF is the largest absolute pixel
// difference, so the default tolerance of 0 demands an exact copy.
bool sameMat(const cv::Mat& a, const cv::Mat& b, double tolerance = 0.0) {
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    return cv::norm(a, b, cv::NORM_INF) <= tolerance;
}

} // namespace

/// The temporal and spatial noise filters, the history averages and the
/// scene statistics, stage by stage.
class TestNoiseFilters : public QObject {
    Q_OBJECT

private slots:
    void trelmBlendWeight_data();
    void trelmBlendWeight();
    void trelmSwitchesAtTwentyTwo();
    void trelmStaticScene_data();
    void trelmStaticScene();
    void trelmStillPixelFollowsAtAboutThreePercent();
    void trelmRestarts();

    void smootherConverges_data();
    void smootherConverges();
    void smootherLeavesRoundedOffState_data();
    void smootherLeavesRoundedOffState();

    void pixelFilterMatchesOpenCv_data();
    void pixelFilterMatchesOpenCv();
    void pixelFilterKernelIsMadeValid_data();
    void pixelFilterKernelIsMadeValid();
    void pixelFilterPassesThrough_data();
    void pixelFilterPassesThrough();

    void sideWindowKeepsEdgesSharp_data();
    void sideWindowKeepsEdgesSharp();
    void sideWindowSmoothsFlatNoise();
    void sideWindowFollowsFrameSize_data();
    void sideWindowFollowsFrameSize();

    void historyAverage_data();
    void historyAverage();
    void historyClearsOnNewFrameSize();

    void sceneStatistics_data();
    void sceneStatistics();

    void everyStageEveryGeometry_data();
    void everyStageEveryGeometry();
};

// Rows pair a temperature distance with its expected blend weight; 21 and 22 bracket the step that
// trelmSwitchesAtTwentyTwo looks for, and a far distance must give a weight of 1.
void TestNoiseFilters::trelmBlendWeight_data() {
    QTest::addColumn<int>("distance");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("tolerance");

    QTest::newRow("still") << 0 << 0.0319 << 5e-4;
    QTest::newRow("just below the switch") << 21 << 0.1846 << 5e-4;
    QTest::newRow("first above the switch") << 22 << 0.2037 << 5e-4;
    QTest::newRow("33 deci-kelvin") << 33 << 0.51 << 5e-4;
    QTest::newRow("50 deci-kelvin") << 50 << 0.91 << 5e-3;
    QTest::newRow("far") << 1000 << 1.0 << 1e-6;
}

void TestNoiseFilters::trelmBlendWeight() {
    QFETCH(int, distance);
    QFETCH(double, expected);
    QFETCH(double, tolerance);
    // The failure message prints the actual weight to five places, since a row only states the
    // expected one.
    QVERIFY2(std::abs(libkivrelqt5::trelmBlendWeight(distance) - expected) <= tolerance,
             qPrintable(QString::number(libkivrelqt5::trelmBlendWeight(distance), 'f', 5)));
}

// Scans distances upwards and stops at the first weight above 0.2; with 0.1846 at 21 and 0.2037 at
// 22 that is 22. The loop also ends at 100, leaving -1 if no weight passes.
void TestNoiseFilters::trelmSwitchesAtTwentyTwo() {
    int first = -1;
    for (int d = 0; d <= 100 && first < 0; ++d)
        if (libkivrelqt5::trelmBlendWeight(d) > 0.2f)
            first = d;
    QCOMPARE(first, 22);
}

void TestNoiseFilters::trelmStaticScene_data() {
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("background");
    QTest::addColumn<int>("output");

    // Uniform scenes: the blurred value equals the raw one. Truncation stops an
    // upward approach once a step is below one deci-kelvin.
    QTest::newRow("20 up, one frame") << 3000 << 3020 << 1 << 3003 << 3003;
    // Worked numbers: one frame from 3000 to 3020 gives 3003, so 20 times the weight truncates to
    // 3. At 3008 the remaining distance is 12 and the expected step truncates to 0, which is why
    // thirty frames end where five do.
    QTest::newRow("20 up, five frames") << 3000 << 3020 << 5 << 3008 << 3008;
    QTest::newRow("20 up, settles by truncation") << 3000 << 3020 << 30 << 3008 << 3008;
    // A distance of 100 needs a weight close to 1: 3000 + 100 x w must truncate to 3099, so w lies
    // in [0.99, 1).
    QTest::newRow("100 up switches to the mean") << 3000 << 3100 << 1 << 3099 << 3099;
    // The weight 0.51 at distance 33 moves the background from 3100 to 3100 - 16.83 = 3083.17,
    // kept as 3083; the shown frame, 3075, is not the background in this row.
    QTest::newRow("33 down") << 3100 << 3067 << 1 << 3083 << 3075;
    // Downwards truncation keeps every step at one or more, so the background
    // reaches the raw value.
    QTest::newRow("33 down, four frames") << 3100 << 3067 << 4 << 3078 << 3078;
    QTest::newRow("33 down, settles on the raw value") << 3100 << 3067 << 60 << 3067 << 3067;
}

void TestNoiseFilters::trelmStaticScene() {
    QFETCH(int, initial);
    QFETCH(int, raw);
    QFETCH(int, frames);
    QFETCH(int, background);
    QFETCH(int, output);

    // The background starts out initialised at the old value, so the first call blends into it
    // instead of restarting.
    cv::Mat held = uniform16(8, 6, initial);
    bool initialised = true;
    cv::Mat frame;
    int previous = initial;
    for (int i = 0; i < frames; ++i) {
        frame = uniform16(8, 6, raw);
        applyTrelmFilter(frame, held, initialised, 3);
        // Pixel (row 3, column 4) lies inside the 8 x 6 frame; the last check then extends the
        // result to the whole background.
        const int now = held.at<ushort>(3, 4);
        // The background moves towards the raw value and never past it.
        QVERIFY(raw >= initial ? (now >= previous && now <= raw) : (now <= previous && now >= raw));
        previous = now;
    }
    QCOMPARE(int(held.at<ushort>(3, 4)), background);
    // The filter writes the shown output into frame in place, while held keeps the background, so
    // the two are checked separately.
    QCOMPARE(int(frame.at<ushort>(3, 4)), output);
    QCOMPARE(cv::countNonZero(held != background), 0);
}

void TestNoiseFilters::trelmStillPixelFollowsAtAboutThreePercent() {
    // A held uniform 3000 background with the flag set means the call blends the pattern into it
    // rather than copying it.
    cv::Mat held = uniform16(9, 9, 3000);
    bool initialised = true;
    cv::Mat frame = zeroSumPattern(3000);
    applyTrelmFilter(frame, held, initialised, 3);

    // Worked numbers: the blurred centre equals the background, so the distance is 0 and the
    // weight about 0.0319. The raw excess of 800 times 0.0319 is 25.5, truncated to 25, giving
    // 3025 and a fraction of 25 / 800 = 0.03125.
    const double step = held.at<ushort>(4, 4) - 3000;
    QCOMPARE(held.at<ushort>(4, 4), ushort(3025));
    QVERIFY(step / 800.0 > 0.03 && step / 800.0 < 0.033);
    QCOMPARE(frame.at<ushort>(4, 4), ushort(3025)); // still: shows the background
}

void TestNoiseFilters::trelmRestarts() {
    // The capture counts log messages issued while it lives, so each count below is cumulative
    // over this test.
    testsupport::LogCapture log;
    cv::Mat held;
    bool initialised = false;

    cv::Mat first = uniform16(8, 6, 3000);
    // An empty held matrix and a cleared flag make the first call take the frame as the
    // background, set the flag and log once.
    applyTrelmFilter(first, held, initialised, 3);
    QVERIFY(initialised);
    QCOMPARE(log.count("Trelm Init"), 1);
    QVERIFY(sameMat(held, uniform16(8, 6, 3000)));

    cv::Mat second = uniform16(8, 6, 3000);
    // With the flag set, a frame of the same size must not initialise again, so the count stays at
    // 1.
    applyTrelmFilter(second, held, initialised, 3);
    QCOMPARE(log.count("Trelm Init"), 1);

    // Off (the caller clears the flag), then on again: a fresh background.
    initialised = false;
    cv::Mat third = uniform16(8, 6, 2500);
    applyTrelmFilter(third, held, initialised, 3);
    QCOMPARE(log.count("Trelm Init"), 2);
    QVERIFY(sameMat(held, uniform16(8, 6, 2500)));
    // After the restart the frame itself may differ from 2500 by at most one unit.
    QVERIFY(sameMat(third, uniform16(8, 6, 2500), 1.0));

    // A frame of another geometry restarts from that frame instead of
    // reading the old background out of bounds.
    cv::Mat larger = uniform16(160, 120, 2900);
    applyTrelmFilter(larger, held, initialised, 3);
    QCOMPARE(log.count("Trelm Init"), 3);
    QCOMPARE(held.size(), cv::Size(160, 120));
    QVERIFY(sameMat(larger, uniform16(160, 120, 2900), 1.0));
}

void TestNoiseFilters::smootherConverges_data() {
    QTest::addColumn<float>("noise");
    QTest::addColumn<float>("initialCovariance");
    QTest::addColumn<float>("updateWeight");
    QTest::addColumn<double>("stepFraction");

    // When the noise equals the initial covariance, the first gain is P / (P + R) = 0.5; the noisy
    // row gives 1 / (1 + 3) = 0.25, so a step of 30 first moves by 7.5.
    QTest::newRow("centroid") << 1.0f << 1.0f << 0.1f << 0.5;
    QTest::newRow("display range") << 4.0f << 4.0f << 0.1f << 0.5;
    QTest::newRow("network range") << 0.5f << 0.5f << 0.5f << 0.5;
    QTest::newRow("noisy") << 3.0f << 1.0f << 0.1f << 0.25;
}

void TestNoiseFilters::smootherConverges() {
    QFETCH(float, noise);
    QFETCH(float, initialCovariance);
    QFETCH(float, updateWeight);
    QFETCH(double, stepFraction);

    // The measurement is a 2 x 1 column, and both components are checked against their own step.
    KalmanSmoother smoother(1, 2, noise, initialCovariance, updateWeight);
    // The first measurement is the estimate as it stands, not a fraction of
    // it pulled from zero.
    QVERIFY(smoother.isEmpty());
    cv::Mat out = smoother.update((cv::Mat_<float>(2, 1) << 30.0f, 20.0f));
    QVERIFY(!smoother.isEmpty());
    QCOMPARE(out.at<float>(0), 30.0f);
    QCOMPARE(out.at<float>(1), 20.0f);

    // A step to (60, 40): the first update moves by the gain of the initial
    // covariance, the rest approach monotonically, within 5 % of the step
    // after ten updates and 0.35 % after 200.
    const cv::Mat measurement = (cv::Mat_<float>(2, 1) << 60.0f, 40.0f);
    out = smoother.update(measurement);
    QVERIFY(std::abs(out.at<float>(0) - (30.0 + 30.0 * stepFraction)) < 1e-4);
    QVERIFY(std::abs(out.at<float>(1) - (20.0 + 20.0 * stepFraction)) < 1e-4);
    double previousError = 30.0;
    for (int i = 2; i <= 200; ++i) {
        out = smoother.update(measurement);
        const double error = std::abs(out.at<float>(0) - 60.0);
        // An error may exceed the previous one by at most 1e-5 of float rounding, so the approach
        // must be monotonic.
        QVERIFY(error <= previousError + 1e-5);
        previousError = error;
        if (i == 10)
            QVERIFY(error < 1.5);
    }
    QVERIFY(previousError < 0.1);
    QVERIFY(std::abs(out.at<float>(1) - 40.0) < 0.1);

    // A reset starts afresh, at the new size.
    smoother.reset(3, 1);
    QVERIFY(smoother.isEmpty());
    out = smoother.update((cv::Mat_<float>(1, 3) << 1.0f, 2.0f, 3.0f));
    QCOMPARE(out.at<float>(2), 3.0f);
}

// A jump far larger than the noise rounds the gain to 1 in float; a steady
// measurement after it rounds the covariance to 0 (a larger jump, to
// infinity), and the smoother stood still for good. It follows the next
// measurements again within a few updates.
void TestNoiseFilters::smootherLeavesRoundedOffState_data() {
    QTest::addColumn<float>("noise");
    QTest::addColumn<float>("initialCovariance");
    QTest::addColumn<float>("updateWeight");
    QTest::addColumn<float>("far");

    // Rows cover positive and negative jumps, up to 3e38, close to the float maximum.
    QTest::newRow("display range, 1e12") << 4.0f << 4.0f << 0.1f << 1e12f;
    QTest::newRow("display range, -1e30") << 4.0f << 4.0f << 0.1f << -1e30f;
    QTest::newRow("network range, 1e13") << 0.5f << 0.5f << 0.5f << 1e13f;
    QTest::newRow("centroid, 3e38") << 1.0f << 1.0f << 0.1f << 3e38f;
}

void TestNoiseFilters::smootherLeavesRoundedOffState() {
    QFETCH(float, noise);
    QFETCH(float, initialCovariance);
    QFETCH(float, updateWeight);
    QFETCH(float, far);

    KalmanSmoother smoother(1, 2, noise, initialCovariance, updateWeight);
    const cv::Mat near = (cv::Mat_<float>(2, 1) << 20.0f, 40.0f);
    const cv::Mat away = (cv::Mat_<float>(2, 1) << far, far);
    // Ten near measurements settle the filter first, thirty far ones drive it into the rounded
    // state, and five near ones must then bring both components back within 0.5.
    for (int i = 0; i < 10; ++i)
        smoother.update(near);
    for (int i = 0; i < 30; ++i)
        smoother.update(away);
    cv::Mat out;
    for (int i = 0; i < 5; ++i)
        out = smoother.update(near);
    QVERIFY2(std::abs(out.at<float>(0) - 20.0f) < 0.5f && std::abs(out.at<float>(1) - 40.0f) < 0.5f,
             qPrintable(QStringLiteral("%1, %2").arg(out.at<float>(0)).arg(out.at<float>(1))));
}

void TestNoiseFilters::pixelFilterMatchesOpenCv_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("kernel");
    QTest::addColumn<cv::Size>("frameSize");
    QTest::addColumn<cv::Size>("outputSize");

    // The output is the frame less kernel / 2 pixels at each edge: 80x62 with kernel 3 loses one
    // per side to give 78x60, and 160x120 with kernel 5 loses two to give 156x116.
    QTest::newRow("median 3, 80x62")
        << int(PIXEL_FILTER_MEDIAN) << 3 << cv::Size(80, 62) << cv::Size(78, 60);
    QTest::newRow("median 5, 160x120")
        << int(PIXEL_FILTER_MEDIAN) << 5 << cv::Size(160, 120) << cv::Size(156, 116);
    QTest::newRow("median 1 changes nothing")
        << int(PIXEL_FILTER_MEDIAN) << 1 << cv::Size(50, 50) << cv::Size(50, 50);
    QTest::newRow("mean 3, 80x62")
        << int(PIXEL_FILTER_MEAN) << 3 << cv::Size(80, 62) << cv::Size(78, 60);
    QTest::newRow("mean 7, 50x50")
        << int(PIXEL_FILTER_MEAN) << 7 << cv::Size(50, 50) << cv::Size(44, 44);
    QTest::newRow("mean 1 changes nothing")
        << int(PIXEL_FILTER_MEAN) << 1 << cv::Size(80, 62) << cv::Size(80, 62);
}

void TestNoiseFilters::pixelFilterMatchesOpenCv() {
    QFETCH(int, type);
    QFETCH(int, kernel);
    QFETCH(cv::Size, frameSize);
    QFETCH(cv::Size, outputSize);

    const cv::Mat frame = noisyFrame(frameSize.width, frameSize.height, 7);
    // applyPixelFilter takes a side-window filter for every type; here it is built for 80x62 even
    // when the frame has another size.
    SideWindowFilter sideWindow(80, 62, 1, 3.0f, 3.0f);
    const PixelFilterConfig config(static_cast<PixelFilterType>(type), true, kernel);
    const cv::Mat out = applyPixelFilter(frame, config, sideWindow);

    cv::Mat reference;
    if (type == PIXEL_FILTER_MEDIAN)
        cv::medianBlur(frame, reference, kernel);
    else
        cv::blur(frame, reference, cv::Size(kernel, kernel), cv::Point(-1, -1),
                 cv::BORDER_REFLECT_101);
    // Cropping kernel / 2 pixels off each side keeps only pixels whose whole window lies inside
    // the frame, so OpenCV's border mode has no effect on the compared region.
    const int h = kernel / 2;
    reference = reference(cv::Rect(h, h, frameSize.width - 2 * h, frameSize.height - 2 * h));

    QCOMPARE(out.size(), outputSize);
    QVERIFY(out.isContinuous()); // a matrix of its own, not a view into the filtered frame
    QVERIFY(sameMat(out, reference));
    // With kernel 1, beyond matching OpenCV, the output must reproduce the input.
    if (kernel == 1)
        QVERIFY(sameMat(out, frame, 1e-4));
}

void TestNoiseFilters::pixelFilterKernelIsMadeValid_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("kernel");
    QTest::addColumn<cv::Size>("frameSize");
    QTest::addColumn<int>("effective");

    // Expected kernels: 4 becomes 5 for the median, a float median is capped at 5 (the largest
    // aperture cv::medianBlur accepts for CV_32F), and 0 or negative kernels become 1.
    QTest::newRow("median even goes to next odd")
        << int(PIXEL_FILTER_MEDIAN) << 4 << cv::Size(80, 62) << 5;
    QTest::newRow("median on float at most 5")
        << int(PIXEL_FILTER_MEDIAN) << 9 << cv::Size(80, 62) << 5;
    QTest::newRow("median zero") << int(PIXEL_FILTER_MEDIAN) << 0 << cv::Size(80, 62) << 1;
    // A 3 x 4 frame cannot take kernel 5 and falls back to 3, leaving an output one column wide
    // and two rows high.
    QTest::newRow("median on a tiny frame") << int(PIXEL_FILTER_MEDIAN) << 5 << cv::Size(3, 4) << 3;
    QTest::newRow("mean negative") << int(PIXEL_FILTER_MEAN) << -3 << cv::Size(80, 62) << 1;
    // Worked numbers: kernel 101 on 80x62 becomes 61, so h = 30 and the output is 80 - 60 by 62 -
    // 60, that is 20 x 2 pixels. A single-row frame can only take kernel 1.
    QTest::newRow("mean larger than the frame")
        << int(PIXEL_FILTER_MEAN) << 101 << cv::Size(80, 62) << 61;
    QTest::newRow("mean even is accepted") << int(PIXEL_FILTER_MEAN) << 4 << cv::Size(50, 50) << 4;
    QTest::newRow("mean on a single row") << int(PIXEL_FILTER_MEAN) << 3 << cv::Size(10, 1) << 1;
}

void TestNoiseFilters::pixelFilterKernelIsMadeValid() {
    QFETCH(int, type);
    QFETCH(int, kernel);
    QFETCH(cv::Size, frameSize);
    QFETCH(int, effective);

    const cv::Mat frame = noisyFrame(frameSize.width, frameSize.height, 3);
    const auto filterType = static_cast<PixelFilterType>(type);
    // The helper is checked on its own first, then against the size that applyPixelFilter actually
    // produces with the same request.
    QCOMPARE(effectivePixelFilterKernel(frame, filterType, kernel), effective);

    SideWindowFilter sideWindow(80, 62, 1, 3.0f, 3.0f);
    const cv::Mat out =
        applyPixelFilter(frame, PixelFilterConfig(filterType, true, kernel), sideWindow);
    const int h = effective / 2;
    QCOMPARE(out.size(), cv::Size(frameSize.width - 2 * h, frameSize.height - 2 * h));
    QVERIFY(!out.empty());
}

void TestNoiseFilters::pixelFilterPassesThrough_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("warns");

    // In every row the output must equal the input exactly: disabled filters, an enabled
    // side-window median and the unknown type 7, which is the only row that warns.
    QTest::newRow("disabled median") << int(PIXEL_FILTER_MEDIAN) << false << false;
    QTest::newRow("disabled side window")
        << int(PIXEL_FILTER_SIDE_WINDOW_BILATERAL) << false << false;
    QTest::newRow("side-window median has no filter")
        << int(PIXEL_FILTER_SIDE_WINDOW_MEDIAN) << true << false;
    QTest::newRow("unknown type") << 7 << true << true;
}

void TestNoiseFilters::pixelFilterPassesThrough() {
    QFETCH(int, type);
    QFETCH(bool, enabled);
    QFETCH(bool, warns);

    testsupport::LogCapture log;
    const cv::Mat frame = noisyFrame(80, 62, 11);
    SideWindowFilter sideWindow(80, 62, 1, 3.0f, 3.0f);
    PixelFilterConfig config(static_cast<PixelFilterType>(type), enabled, 3);
    const cv::Mat out = applyPixelFilter(frame, config, sideWindow);
    QVERIFY(sameMat(out, frame));
    // For the unknown type the warning must be logged exactly once per call, and for every other
    // row never.
    QCOMPARE(log.count("This PixelFilterType is not yet supported!"), warns ? 1 : 0);
}

void TestNoiseFilters::sideWindowKeepsEdgesSharp_data() {
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<float>("low");
    QTest::addColumn<float>("high");

    QTest::newRow("vertical edge, 10 degrees") << true << 20.0f << 30.0f;
    QTest::newRow("horizontal edge, 10 degrees") << false << 20.0f << 30.0f;
    QTest::newRow("vertical edge, 2 degrees") << true << 25.0f << 27.0f;
}

void TestNoiseFilters::sideWindowKeepsEdgesSharp() {
    QFETCH(bool, vertical);
    QFETCH(float, low);
    QFETCH(float, high);

    cv::Mat frame(62, 80, CV_32F, cv::Scalar(low));
    if (vertical)
        frame(cv::Rect(40, 0, 40, 62)).setTo(high);
    else
        frame(cv::Rect(0, 31, 80, 31)).setTo(high);

    // An exact step edge must pass through the side-window filter within 1e-4 and stay
    // single-channel float.
    SideWindowFilter filter(80, 62, 1, 3.0f, 3.0f);
    const cv::Mat out = filter.filter(frame);
    QCOMPARE(out.type(), CV_32FC1);
    QVERIFY(sameMat(out, frame, 1e-4));

    // A box blur, by contrast, mixes the two sides at the edge.
    cv::Mat boxed;
    // Worked numbers: even at the 2-degree edge, a pixel beside it mixes in one third of the other
    // side, a change of about 0.67, far above the 0.1 tolerance.
    cv::blur(frame, boxed, cv::Size(3, 3));
    QVERIFY(!sameMat(boxed, frame, 0.1));
}

void TestNoiseFilters::sideWindowSmoothsFlatNoise() {
    cv::Mat frame(62, 80, CV_32F);
    // A checkerboard of 24.5 and 25.5, chosen by the parity of x + y, has a standard deviation of
    // 0.5 and a mean of 25, so the filter must halve the spread without moving the mean.
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            frame.at<float>(y, x) = 25.0f + (((x + y) % 2) ? 0.5f : -0.5f);

    SideWindowFilter filter(80, 62, 1, 3.0f, 3.0f);
    const cv::Mat out = filter.filter(frame);
    cv::Scalar inMean, inDev, outMean, outDev;
    cv::meanStdDev(frame, inMean, inDev);
    cv::meanStdDev(out, outMean, outDev);
    QVERIFY(outDev[0] < 0.5 * inDev[0]);
    QVERIFY(std::abs(outMean[0] - 25.0) < 0.1);
}

void TestNoiseFilters::sideWindowFollowsFrameSize_data() {
    QTest::addColumn<cv::Size>("frameSize");
    QTest::newRow("80x62") << cv::Size(80, 62);
    QTest::newRow("160x120") << cv::Size(160, 120);
    QTest::newRow("50x50") << cv::Size(50, 50);
    QTest::newRow("cut by a median") << cv::Size(78, 60);
}

void TestNoiseFilters::sideWindowFollowsFrameSize() {
    QFETCH(cv::Size, frameSize);
    // The filter is built for 80x62 but fed other sizes; it must follow each frame, report its
    // size and return to 80x62 when that size comes again.
    SideWindowFilter filter(80, 62, 1, 3.0f, 3.0f);
    cv::Mat frame(frameSize, CV_32F, cv::Scalar(30.0f));
    // The left half is 20 and the right half 30, a vertical edge that must survive within 1e-4 at
    // every size.
    frame(cv::Rect(0, 0, frameSize.width / 2, frameSize.height)).setTo(20.0f);

    const cv::Mat out = filter.filter(frame);
    QCOMPARE(out.size(), frameSize);
    QCOMPARE(filter.frameWidth(), frameSize.width);
    QCOMPARE(filter.frameHeight(), frameSize.height);
    QVERIFY(sameMat(out, frame, 1e-4));

    // And back to the size it was built for.
    const cv::Mat again = filter.filter(cv::Mat(62, 80, CV_32F, cv::Scalar(21.0f)));
    QCOMPARE(again.size(), cv::Size(80, 62));
}

void TestNoiseFilters::historyAverage_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("length");
    // Frame i (from 1) is uniform i; NaN marks a frame without a result.
    QTest::addColumn<QVector<double>>("means");
    QTest::addColumn<QVector<int>>("held");

    // Rolling 4 on frames 1 to 6: the means grow 1, 1.5, 2, 2.5 while the history fills, then
    // become (2+3+4+5)/4 = 3.5 and (3+4+5+6)/4 = 4.5 as the oldest frame drops; the held count
    // stops at 4.
    QTest::newRow("rolling 4") << int(HISTORY_AVERAGE_ROLLING) << 4
                               << QVector<double>{1.0, 1.5, 2.0, 2.5, 3.5, 4.5}
                               << QVector<int>{1, 2, 3, 4, 4, 4};
    // Standard 4 yields a result only on every fourth frame, (1+2+3+4)/4 = 2.5 and (5+6+7+8)/4 =
    // 6.5, and empties its history each time it yields.
    QTest::newRow("standard 4") << int(HISTORY_AVERAGE_STANDARD) << 4
                                << QVector<double>{noResult, noResult, noResult, 2.5,
                                                   noResult, noResult, noResult, 6.5}
                                << QVector<int>{1, 2, 3, 0, 1, 2, 3, 0};
    QTest::newRow("rolling 1") << int(HISTORY_AVERAGE_ROLLING) << 1
                               << QVector<double>{1.0, 2.0, 3.0} << QVector<int>{1, 1, 1};
    QTest::newRow("rolling 0 counts as 1")
        << int(HISTORY_AVERAGE_ROLLING) << 0 << QVector<double>{1.0, 2.0} << QVector<int>{1, 1};
    // A length of 0 acts as 1: the rolling average keeps one frame, while the standard average
    // yields each frame at once and keeps none.
    QTest::newRow("standard 0 counts as 1")
        << int(HISTORY_AVERAGE_STANDARD) << 0 << QVector<double>{1.0, 2.0} << QVector<int>{0, 0};
}

void TestNoiseFilters::historyAverage() {
    QFETCH(int, type);
    QFETCH(int, length);
    QFETCH(QVector<double>, means);
    QFETCH(QVector<int>, held);

    std::deque<cv::Mat> history;
    for (int i = 0; i < means.size(); ++i) {
        // Frame i + 1 is uniform at value i + 1, 3 rows by 4 columns, so each expected mean is a
        // plain average of frame numbers.
        cv::Mat frame(3, 4, CV_32F, cv::Scalar(i + 1));
        const bool produced =
            applyHistoryAverage(frame, history, static_cast<HistoryAverageType>(type), length);
        // Rows marked NaN must report no result, and the frame's contents are checked only when a
        // result is produced.
        QCOMPARE(produced, !std::isnan(means[i]));
        if (produced) {
            QCOMPARE(frame.type(), CV_32FC1);
            QCOMPARE(frame.size(), cv::Size(4, 3));
            QVERIFY2(sameMat(frame, cv::Mat(3, 4, CV_32F, cv::Scalar(means[i])), 1e-5),
                     qPrintable(QString("frame %1").arg(i + 1)));
        }
        QCOMPARE(int(history.size()), held[i]);
    }
    // The rolling average keeps its frames in arrival order.
    if (type == HISTORY_AVERAGE_ROLLING && !history.empty())
        QCOMPARE(history.back().at<float>(0, 0), float(means.size()));
}

void TestNoiseFilters::historyClearsOnNewFrameSize() {
    std::deque<cv::Mat> history;
    for (int i = 0; i < 3; ++i) {
        cv::Mat frame(62, 80, CV_32F, cv::Scalar(10.0));
        // Three 80x62 frames of 10 fill the rolling history to 3 before the size changes.
        QVERIFY(applyHistoryAverage(frame, history, HISTORY_AVERAGE_ROLLING, 4));
    }
    cv::Mat other(120, 160, CV_32F, cv::Scalar(30.0));
    // A 160x120 frame must drop the 80x62 frames: the history then holds only this frame, and the
    // result is exactly 30, with none of the old 10s mixed in.
    QVERIFY(applyHistoryAverage(other, history, HISTORY_AVERAGE_ROLLING, 4));
    QCOMPARE(int(history.size()), 1);
    QVERIFY(sameMat(other, cv::Mat(120, 160, CV_32F, cv::Scalar(30.0))));

    // The standard average starts collecting again as well.
    std::deque<cv::Mat> standard;
    for (int i = 0; i < 3; ++i) {
        cv::Mat frame(62, 80, CV_32F, cv::Scalar(10.0));
        QVERIFY(!applyHistoryAverage(frame, standard, HISTORY_AVERAGE_STANDARD, 4));
    }
    cv::Mat smaller(50, 50, CV_32F, cv::Scalar(5.0));
    // A 50x50 frame likewise restarts collection at one frame, so no average is produced yet.
    QVERIFY(!applyHistoryAverage(smaller, standard, HISTORY_AVERAGE_STANDARD, 4));
    QCOMPARE(int(standard.size()), 1);
}

void TestNoiseFilters::sceneStatistics_data() {
    QTest::addColumn<cv::Size>("frameSize");
    QTest::addColumn<double>("windowMean");

    // Pixel value x + 100 y: the window mean is the mean column plus 100 times
    // the mean row of the window.
    QTest::newRow("80x62") << cv::Size(80, 62) << 28.5 + 100 * 23.5;
    QTest::newRow("160x120") << cv::Size(160, 120) << 28.5 + 100 * 23.5;
    QTest::newRow("50x50") << cv::Size(50, 50) << 28.5 + 100 * 23.5;
    // The figures fit a window spanning columns 9 to 48 and rows 4 to 43. Clipping a 44x40 frame
    // to column 43 and row 39 gives means of (9+43)/2 = 26 and (4+39)/2 = 21.5, and a 9-column
    // frame has no column 9 at all.
    QTest::newRow("cut to 44x40, window clipped") << cv::Size(44, 40) << 26.0 + 100 * 21.5;
    QTest::newRow("smaller than the window's corner") << cv::Size(9, 30) << noResult;
}

void TestNoiseFilters::sceneStatistics() {
    QFETCH(cv::Size, frameSize);
    QFETCH(double, windowMean);

    cv::Mat display(frameSize, CV_32F);
    for (int y = 0; y < display.rows; ++y)
        for (int x = 0; x < display.cols; ++x)
            display.at<float>(y, x) = float(x + 100 * y);

    // min is pixel (0, 0) = 0 and max is the bottom-right pixel, width - 1 + 100 (height - 1), for
    // example 79 + 6100 = 6179 for 80x62.
    const SceneStatistics stats = measureScene(display);
    QCOMPARE(stats.min, 0.0);
    QCOMPARE(stats.max, double(frameSize.width - 1 + 100 * (frameSize.height - 1)));
    // A NaN row requires stats.windowMean itself to be NaN.
    if (std::isnan(windowMean))
        QVERIFY(std::isnan(stats.windowMean));
    else
        QVERIFY(std::abs(stats.windowMean - windowMean) < 1e-6);
}

void TestNoiseFilters::everyStageEveryGeometry_data() {
    QTest::addColumn<cv::Size>("frameSize");
    QTest::addColumn<int>("filterType");
    QTest::addColumn<int>("cut"); // pixels the pixel filter takes from each edge

    const QList<cv::Size> sizes{{80, 62}, {160, 120}, {50, 50}};
    for (const cv::Size& size : sizes) {
        const QByteArray name =
            QByteArray::number(size.width) + "x" + QByteArray::number(size.height);
        // Median and mean with kernel 3 each remove one pixel per edge, while the side-window
        // filter keeps the full size.
        QTest::newRow(name + ", median 3") << size << int(PIXEL_FILTER_MEDIAN) << 1;
        QTest::newRow(name + ", mean 3") << size << int(PIXEL_FILTER_MEAN) << 1;
        QTest::newRow(name + ", side window")
            << size << int(PIXEL_FILTER_SIDE_WINDOW_BILATERAL) << 0;
    }
}

void TestNoiseFilters::everyStageEveryGeometry() {
    QFETCH(cv::Size, frameSize);
    QFETCH(int, filterType);
    QFETCH(int, cut);

    // Every stage is enabled at once, including history, life detection and heat-up compensation,
    // so each geometry passes through the whole chain.
    ThermogramProcessorConfig config(3);
    config.isTrelmEnabled = true;
    config.isDeadPixelMode = true;
    config.isDnnNetdEnabled = true;
    config.isPixelSmootherEnabled = true;
    config.pixelFilter = PixelFilterConfig(static_cast<PixelFilterType>(filterType), true, 3);
    config.isHistoryEnabled = true;
    config.historyType = HISTORY_AVERAGE_ROLLING;
    config.lifeDetection.enabled = true;
    config.lifeDetection.isCheckArea = false;
    config.isTestMode = true;
    config.heatup.pw_heatup_compensation = true;
    config.heatup.pw_heatup_compensation_a1 = 0.1f;

    ThermogramProcessor processor(config);
    // The processor is switched to continuous acquisition before any frame arrives, and the spy
    // must then see exactly one resultReady per processed frame.
    processor.handleKivRelEvkStateChanged(GETTING_CONTINUOUS);
    QSignalSpy spy(&processor, &ThermogramProcessor::resultReady);

    // A warm 32 degree C square on a 22 degree C scene, in deci-kelvin (the
    // heat-up offset adds 3 degrees); enough frames for the per-pixel smoother,
    // which starts from zero, to settle.
    Thermogram<ushort> input;
    input.width = frameSize.width;
    input.height = frameSize.height;
    // The header holds at most 80 entries and stays the same for every frame.
    input.header.assign(static_cast<std::size_t>(std::min(frameSize.width, 80)), 2981);
    input.header[2] = 30315;
    const cv::Rect warm(frameSize.width / 4, frameSize.height / 4, frameSize.width / 3,
                        frameSize.height / 3);
    const int frames = 12;
    for (int i = 0; i < frames; ++i) {
        cv::Mat raw(frameSize, CV_16U, cv::Scalar(2951));
        raw(warm).setTo(3051);
        // The Mat's pixels are copied in row-major order into the thermogram, whose width and
        // height are set above.
        input.pixels.assign(raw.begin<ushort>(), raw.end<ushort>());
        processor.processNewThermogram(QByteArray("frame"), input);
    }
    QCOMPARE(spy.count(), frames);

    // Only the last result, after the smoother has settled, is inspected; its thermogram must
    // match the size left after the pixel filter's cut.
    const auto result = spy.last().at(0).value<ThermogramProcessorResult>();
    const cv::Size shown(frameSize.width - 2 * cut, frameSize.height - 2 * cut);
    QCOMPARE(result.thermogram.width, shown.width);
    QCOMPARE(result.thermogram.height, shown.height);
    QCOMPARE(int(result.thermogram.pixels.size()), shown.area());
    // The rendered image must be three times the thermogram in each direction, and the
    // life-detection image must have the same size.
    QCOMPARE(result.image.size(), QSize(shown.width * 3, shown.height * 3));
    QCOMPARE(result.lifeDetectionImage.size(), result.image.size());
    QVERIFY(result.sceneMin < result.sceneMax);
    QVERIFY(std::isfinite(result.sceneMean));
    QVERIFY(std::isfinite(result.frameMean));
    // The warm square must yield at least one blob and a contour with pixels and a polygon.
    QVERIFY(!result.blobs.empty());
    QVERIFY(result.contour.pixelCount > 0);
    QVERIFY(!result.contour.polygon.isEmpty());
    QVERIFY(result.deadPixels.isDeadPixelMode);
}

KIV_TEST_MAIN(TestNoiseFilters)
#include "tst_noisefilters.moc"
