#include "testmain.h"

#include "logcapture.h"

#include "processing/kalmansmoother.h"
#include "processing/testmodecontour.h"

#include <QPointF>
#include <QRect>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace libkivrelqt5;

namespace {

constexpr float kCool = 20.0f;

// The 80 x 62 scene of a warm square on a cool background.
cv::Mat squareScene(cv::Rect square, float warm, float cool = kCool) {
    cv::Mat frame(62, 80, CV_32F, cv::Scalar(cool));
    frame(square).setTo(warm);
    return frame;
}

// Next to no smoothing before the threshold (the bilateral filter always
// reaches one pixel out, but a colour sigma of 1 gives a neighbour 10 degrees
// away no weight) and no median after it, so the binary image is the warm
// square itself.
ThermogramProcessorConfig exactConfig(bool fixedThreshold, int multiplier = 1) {
    ThermogramProcessorConfig config(multiplier);
    config.isTestMode = true;
    config.bilateralDiameter = 1;
    config.bilateralSigmaColor = 1;
    config.contourMedianKernel = 1;
    config.isFixedContourThreshold = fixedThreshold;
    config.sse.test_mode_contour_threshold = 128;
    return config;
}

KalmanSmoother centroidSmoother() {
    return KalmanSmoother(1, 2, 1.0f, 1.0f, 0.1f);
}

// Header words: die 30.00 degrees C (word 2, centi-kelvin), and 25.0 degrees C
// for the two ambient words (5 and 6, deci-kelvin).
Thermogram<ushort> inputWithHeader(int headerWords = 80) {
    Thermogram<ushort> input;
    input.width = 80;
    input.height = 62;
    input.header.assign(static_cast<std::size_t>(headerWords), 0);
    if (headerWords > 2)
        input.header[2] = 30315;
    if (headerWords > 6) {
        input.header[5] = 2981;
        input.header[6] = 2981;
    }
    return input;
}

QVector<QPointF> sorted(QVector<QPointF> points) {
    std::sort(points.begin(), points.end(), [](const QPointF& a, const QPointF& b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    return points;
}

QPointF nextSmootherOutput(KalmanSmoother& smoother, QPointF measurement) {
    cv::Mat m = (cv::Mat_<float>(2, 1) << float(measurement.x()), float(measurement.y()));
    const cv::Mat out = smoother.update(m);
    return QPointF(out.at<float>(0), out.at<float>(1));
}

bool near(QPointF a, QPointF b, double tolerance) {
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

// Distinct offsets p0 per coefficient set (p1 = 1, the rest 0), so that the
// correction returns T - p0 and the offset tells which set was used.
ThermogramProcessorConfig taggedSets() {
    ThermogramProcessorConfig config;
    SseSettings& s = config.sse;
    s.a1k_no_window_p0 = 1;
    s.a2k_no_window_p0 = 2;
    s.b3r_no_window_p0 = 3;
    s.a1k_with_window_p0 = 11;
    s.a2k_with_window_p0 = 12;
    s.b3r_with_window_p0 = 13;
    s.a1k_no_window_p1 = s.a2k_no_window_p1 = s.b3r_no_window_p1 = 1;
    s.a1k_with_window_p1 = s.a2k_with_window_p1 = s.b3r_with_window_p1 = 1;
    return config;
}

} // namespace

/// The test-mode contour: threshold, contour choice, centroid, statistics
/// under the contour and the per-module correction.
class TestTestModeContour : public QObject {
    Q_OBJECT

private slots:
    void warmSquare_data();
    void warmSquare();
    void centroidConverges();
    void defaultSettingsFindTheSquare();
    void largestContourChosen();
    void barelyWarmerTarget();
    void noContour();
    void singlePixelPolygon();
    void unfilterableFrame_data();
    void unfilterableFrame();

    void correction_data();
    void correction();
    void correctionApplied_data();
    void correctionApplied();
};

void TestTestModeContour::warmSquare_data() {
    QTest::addColumn<bool>("fixedThreshold");
    QTest::addColumn<int>("multiplier");
    QTest::addColumn<QRect>("square");

    QTest::newRow("adaptive, multiplier 1") << false << 1 << QRect(20, 10, 20, 20);
    QTest::newRow("fixed, multiplier 1") << true << 1 << QRect(20, 10, 20, 20);
    QTest::newRow("adaptive, multiplier 5") << false << 5 << QRect(20, 10, 20, 20);
    QTest::newRow("fixed, off centre, multiplier 3") << true << 3 << QRect(45, 30, 16, 12);
}

void TestTestModeContour::warmSquare() {
    QFETCH(bool, fixedThreshold);
    QFETCH(int, multiplier);
    QFETCH(QRect, square);

    const cv::Rect r(square.x(), square.y(), square.width(), square.height());
    cv::Mat display = squareScene(r, 30.0f);
    const cv::Mat before = display.clone();
    const ThermogramProcessorConfig config = exactConfig(fixedThreshold, multiplier);
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                           frameMean);

    // The contour runs through the centres of the square's outer pixels and is
    // moved one column right and one row down before everything else: the
    // mask covers the square shifted by (1, 1), one row and one column of it
    // over the cool background.
    const int w = r.width, h = r.height;
    const int n = w * h;
    const int warmInside = (w - 1) * (h - 1);
    QCOMPARE(contour.pixelCount, n);
    QVERIFY(std::abs(contour.meanTemperature - (warmInside * 30.0 + (n - warmInside) * kCool) / n) <
            1e-4);
    QCOMPARE(contour.minTemperature, double(kCool));
    QCOMPARE(contour.maxTemperature, 30.0);
    QVERIFY(std::abs(frameMean - (kCool + 10.0 * n / (80.0 * 62.0))) < 1e-4);

    // A fresh smoother takes the first centroid as it is measured.
    const QPointF measured(r.x + (w - 1) / 2.0 + 1.0, r.y + (h - 1) / 2.0 + 1.0);
    QVERIFY2(near(contour.centroid, measured, 1e-4),
             qPrintable(QString("%1,%2").arg(contour.centroid.x()).arg(contour.centroid.y())));

    // The polygon is scaled by the multiplier; the centroid is not.
    const int left = r.x + 1, top = r.y + 1, right = r.x + w, bottom = r.y + h;
    const QVector<QPointF> corners{{double(left), double(top)},
                                   {double(left), double(bottom)},
                                   {double(right), double(top)},
                                   {double(right), double(bottom)}};
    QVector<QPointF> scaled;
    for (const QPointF& p : corners)
        scaled.append(p * multiplier);
    QCOMPARE(sorted(contour.polygon), sorted(scaled));

    // Without the correction the display frame is left as it was.
    QCOMPARE(cv::norm(display, before, cv::NORM_INF), 0.0);
}

void TestTestModeContour::centroidConverges() {
    const ThermogramProcessorConfig config = exactConfig(false);
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    for (int i = 0; i < 300; ++i) {
        cv::Mat display = squareScene(cv::Rect(20, 10, 20, 20), 30.0f);
        measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                               frameMean);
    }
    QVERIFY2(near(contour.centroid, QPointF(30.5, 20.5), 0.05),
             qPrintable(QString("%1,%2").arg(contour.centroid.x()).arg(contour.centroid.y())));
}

void TestTestModeContour::defaultSettingsFindTheSquare() {
    // Bilateral smoothing, the adaptive threshold and the median blur with the
    // record's defaults; a symmetric target keeps its centre.
    ThermogramProcessorConfig config(5);
    config.isTestMode = true;
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    for (int i = 0; i < 300; ++i) {
        cv::Mat display = squareScene(cv::Rect(20, 10, 20, 20), 30.0f);
        measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                               frameMean);
    }
    QVERIFY(near(contour.centroid, QPointF(30.5, 20.5), 0.1));
    QVERIFY(contour.pixelCount > 300 && contour.pixelCount < 500);
    QVERIFY(contour.meanTemperature > 25.0 && contour.meanTemperature <= 30.0);
    QVERIFY(contour.polygon.size() >= 4);
}

void TestTestModeContour::largestContourChosen() {
    // The small square comes first in the image, the large one later; a ring
    // whose hole must not be chosen sits beside them.
    cv::Mat display(62, 80, CV_32F, cv::Scalar(kCool));
    display(cv::Rect(5, 5, 6, 6)).setTo(30.0f);
    display(cv::Rect(30, 30, 14, 14)).setTo(30.0f);
    display(cv::Rect(55, 5, 12, 12)).setTo(30.0f);
    display(cv::Rect(57, 7, 8, 8)).setTo(kCool);
    const ThermogramProcessorConfig config = exactConfig(true);
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                           frameMean);
    QCOMPARE(contour.pixelCount, 14 * 14);
    QCOMPARE(sorted(contour.polygon), sorted({{31, 31}, {31, 44}, {44, 31}, {44, 44}}));
}

void TestTestModeContour::barelyWarmerTarget() {
    const ThermogramProcessorConfig config = exactConfig(false);
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    cv::Mat display = squareScene(cv::Rect(20, 10, 20, 20), 20.5f);
    measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                           frameMean);
    QCOMPARE(contour.centroid, QPointF(40, 30));
    QCOMPARE(contour.pixelCount, 400);

    // The smoother still took the measured centroid.
    QVERIFY(!smoother.isEmpty());
    KalmanSmoother reference = centroidSmoother();
    nextSmootherOutput(reference, QPointF(30.5, 20.5));
    QVERIFY(near(nextSmootherOutput(smoother, QPointF(10, 10)),
                 nextSmootherOutput(reference, QPointF(10, 10)), 1e-5));
}

void TestTestModeContour::noContour() {
    const ThermogramProcessorConfig config = exactConfig(false);
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    contour.pixelCount = 7; // whatever a previous frame left
    double frameMean = 0.0;
    cv::Mat display(62, 80, CV_32F, cv::Scalar(25.0f));
    measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                           frameMean);
    QVERIFY(std::isnan(frameMean));
    QVERIFY(contour.polygon.isEmpty());
    QCOMPARE(contour.centroid, QPointF(0, 0));
    QCOMPARE(contour.meanTemperature, 0.0);
    QCOMPARE(contour.minTemperature, 0.0);
    QCOMPARE(contour.maxTemperature, 0.0);
    QCOMPARE(contour.pixelCount, 0);

    // The smoother was not touched: its next output is a first output.
    QVERIFY(smoother.isEmpty());
    QVERIFY(near(nextSmootherOutput(smoother, QPointF(30, 20)), QPointF(30, 20), 1e-5));
}

void TestTestModeContour::singlePixelPolygon() {
    // A contour found at column 10, row 20 is reported at (55, 105) with
    // multiplier 5; it encloses no area, so the centroid is (40, 30).
    cv::Mat display(62, 80, CV_32F, cv::Scalar(kCool));
    display.at<float>(20, 10) = 30.0f;
    const ThermogramProcessorConfig config = exactConfig(false, 5);
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                           frameMean);
    QCOMPARE(contour.polygon, QPolygonF(QVector<QPointF>{{55, 105}}));
    QCOMPARE(contour.centroid, QPointF(40, 30));
    QCOMPARE(contour.pixelCount, 1);
}

void TestTestModeContour::unfilterableFrame_data() {
    QTest::addColumn<float>("warm");
    QTest::addColumn<float>("cool");
    QTest::addColumn<bool>("measured");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = 2e38f; // twice this is beyond single precision
    QTest::newRow("not-a-number target") << nan << kCool << false;
    QTest::newRow("infinite target") << inf << kCool << false;
    QTest::newRow("minus infinite background") << 30.0f << -inf << false;
    // A standard history average of frames near the float limit sums every
    // pixel to minus infinity.
    QTest::newRow("everything minus infinite") << -inf << -inf << false;
    QTest::newRow("spread beyond single precision") << big << -big << false;
    QTest::newRow("huge, spread within single precision") << 1e36f << 0.0f << true;
}

// The bilateral filter looks its weights up in a table indexed by the
// difference of two pixels; values it cannot take read outside that table.
void TestTestModeContour::unfilterableFrame() {
    QFETCH(float, warm);
    QFETCH(float, cool);
    QFETCH(bool, measured);

    testsupport::LogCapture log;
    ThermogramProcessorConfig config(5);
    config.isTestMode = true;
    const cv::Rect square(20, 10, 20, 20);
    cv::Mat display = squareScene(square, warm, cool);
    const cv::Mat before = display.clone();
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                           frameMean);

    QCOMPARE(log.contains("cannot be searched for a contour"), !measured);
    if (measured) {
        QVERIFY(near(contour.centroid, QPointF(30.5, 20.5), 0.5));
        QCOMPARE(contour.maxTemperature, double(warm));
        return;
    }
    // As a frame without any contour: nothing measured, the smoother untouched
    // and the display frame as it was.
    QVERIFY(std::isnan(frameMean));
    QVERIFY(contour.polygon.isEmpty());
    QCOMPARE(contour.pixelCount, 0);
    QVERIFY(smoother.isEmpty());
    QCOMPARE(std::memcmp(display.data, before.data, display.total() * display.elemSize()), 0);
}

void TestTestModeContour::correction_data() {
    QTest::addColumn<ThermogramProcessorConfig>("config");
    QTest::addColumn<int>("module");
    QTest::addColumn<bool>("withWindow");
    QTest::addColumn<double>("expected"); // NaN: no correction

    const double none = std::numeric_limits<double>::quiet_NaN();
    const ThermogramProcessorConfig tagged = taggedSets();
    QTest::newRow("A1K without window") << tagged << 1 << false << 35.0 - 1;
    QTest::newRow("A2K without window") << tagged << 2 << false << 35.0 - 2;
    QTest::newRow("B3R without window") << tagged << 3 << false << 35.0 - 3;
    QTest::newRow("A1K with window") << tagged << 1 << true << 35.0 - 11;
    QTest::newRow("A2K with window") << tagged << 2 << true << 35.0 - 12;
    QTest::newRow("B3R with window") << tagged << 3 << true << 35.0 - 13;
    QTest::newRow("TQ6620 has no set") << tagged << 4 << false << none;
    QTest::newRow("unknown module") << tagged << 5 << true << none;
    QTest::newRow("module not yet known") << tagged << 0 << false << none;
    QTest::newRow("coefficients never loaded") << ThermogramProcessorConfig() << 1 << false << none;

    // Every term in play: p2 * sqrt(400) - 1 = -0.5 makes t = tan(-0.7853975),
    // just above -1; (35 + 3 - 2.25 t' - 0.5) / (0.9 (1 + 0.5 t')) = 78.3333.
    ThermogramProcessorConfig full;
    full.sse.b3r_with_window_p0 = 0.5f;
    full.sse.b3r_with_window_p1 = 0.9f;
    full.sse.b3r_with_window_p2 = 0.025f;
    full.sse.b3r_with_window_p3 = 0.5f;
    full.sse.b3r_with_window_p4 = 0.2f;
    full.sse.b3r_with_window_p5 = 0.1f;
    QTest::newRow("all terms") << full << 3 << true << 78.3333;
}

void TestTestModeContour::correction() {
    QFETCH(ThermogramProcessorConfig, config);
    QFETCH(int, module);
    QFETCH(bool, withWindow);
    QFETCH(double, expected);

    config.moduleType = module;
    config.sse.with_window = withWindow;
    const float got = contourTemperatureCorrection(config, 35.0f, 25.0f, 30.0f, 400);
    if (std::isnan(expected))
        QVERIFY2(std::isnan(got), qPrintable(QString::number(got)));
    else
        QVERIFY2(std::abs(got - expected) < 2e-3, qPrintable(QString::number(got)));
}

void TestTestModeContour::correctionApplied_data() {
    QTest::addColumn<int>("unit");
    QTest::addColumn<float>("cool");
    QTest::addColumn<float>("warm");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("module");
    QTest::addColumn<int>("headerWords");
    QTest::addColumn<double>("raise"); // in the display unit; 0: no correction

    // The A1K set adds one degree C: p0 = -1, p1 = 1.
    QTest::newRow("degrees C") << int(DEGREE_C) << 20.0f << 30.0f << true << 1 << 80 << 1.0;
    QTest::newRow("kelvin") << int(KELVIN) << 293.15f << 303.15f << true << 1 << 80 << 1.0;
    QTest::newRow("degrees F") << int(DEGREE_F) << 68.0f << 86.0f << true << 1 << 80 << 1.8;
    QTest::newRow("deci-kelvin") << int(DECI_KELVIN) << 2931.5f << 3031.5f << true << 1 << 80
                                 << 10.0;
    QTest::newRow("switched off") << int(DEGREE_C) << 20.0f << 30.0f << false << 1 << 80 << 0.0;
    QTest::newRow("module without a set")
        << int(DEGREE_C) << 20.0f << 30.0f << true << 4 << 80 << 0.0;
    QTest::newRow("header too short for the ambient words")
        << int(DEGREE_C) << 20.0f << 30.0f << true << 1 << 3 << 0.0;
}

void TestTestModeContour::correctionApplied() {
    QFETCH(int, unit);
    QFETCH(float, cool);
    QFETCH(float, warm);
    QFETCH(bool, enabled);
    QFETCH(int, module);
    QFETCH(int, headerWords);
    QFETCH(double, raise);

    testsupport::LogCapture log;
    ThermogramProcessorConfig config = exactConfig(true);
    config.temperatureUnit = static_cast<TemperatureUnit>(unit);
    config.moduleType = module;
    config.sse.sse_enable = enabled;
    config.sse.a1k_no_window_p0 = -1.0f;
    config.sse.a1k_no_window_p1 = 1.0f;

    const cv::Rect square(20, 10, 20, 20);
    cv::Mat display = squareScene(square, warm, cool);
    const cv::Mat before = display.clone();
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    measureTestModeContour(display, config, config, inputWithHeader(headerWords), smoother, contour,
                           frameMean);

    const double measuredMean = (361.0 * warm + 39.0 * cool) / 400.0;
    const double tolerance = 1e-3 * std::max(1.0, std::abs(double(warm)) / 100.0);
    QVERIFY2(std::abs(contour.meanTemperature - (measuredMean + raise)) < tolerance,
             qPrintable(QString::number(contour.meanTemperature, 'f', 5)));
    QVERIFY(std::abs(contour.maxTemperature - (warm + raise)) < tolerance);
    QVERIFY(std::abs(contour.minTemperature - (cool + raise)) < tolerance);
    // The centroid's choice uses the mean before the correction.
    QVERIFY(near(contour.centroid, QPointF(30.5, 20.5), 1e-4));

    // The raise covers the mask (the square moved by one pixel) and nothing else.
    cv::Mat expected = before.clone();
    expected(square + cv::Point(1, 1)) += raise;
    QVERIFY(cv::norm(display, expected, cv::NORM_INF) < tolerance);
    QCOMPARE(log.count("correction-meanContour:"), raise != 0.0 ? 1 : 0);
}

KIV_TEST_MAIN(TestTestModeContour)
#include "tst_testmodecontour.moc"
