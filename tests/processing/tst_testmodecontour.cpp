#include "testmain.h"

#include "logcapture.h"

#include "processing/kalmansmoother.h"
#include "processing/testmodecontour.h"

#include <QPointF>
#include <QRect>
#include <QSize>
#include <QVector>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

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

// A target on a background, as a mask of the frame's cells: discs, squares
// and a bar are symmetric about their centre; the L-shape has an inner
// corner. A disc or square of size 0 is the largest that fits the frame with
// a row or column of background around it.
cv::Mat targetMask(const QString& shape, int size, QSize geometry, QPointF* centre) {
    const int cols = geometry.width(), rows = geometry.height();
    cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8U);
    *centre = QPointF(qQNaN(), qQNaN());
    if (shape == QLatin1String("disc")) {
        const cv::Point c(cols / 2, rows / 2);
        const int radius = size > 0 ? size : std::min(cols, rows) / 2 - 1;
        cv::circle(mask, c, radius, cv::Scalar(1), cv::FILLED, cv::LINE_8);
        *centre = QPointF(c.x, c.y);
    } else if (shape == QLatin1String("square")) {
        const int side = size > 0 ? size : std::min(cols, rows) - 2;
        const cv::Rect r(cols / 2 - side / 2, rows / 2 - side / 2, side, side);
        mask(r).setTo(1);
        *centre = QPointF(r.x + (side - 1) / 2.0, r.y + (side - 1) / 2.0);
    } else if (shape == QLatin1String("bar")) {
        const cv::Rect r(cols / 5, rows / 5, size, 5);
        mask(r).setTo(1);
        *centre = QPointF(r.x + (size - 1) / 2.0, r.y + 2.0);
    } else if (shape == QLatin1String("L")) {
        mask(cv::Rect(cols / 2, rows / 3, size, 4)).setTo(1);
        mask(cv::Rect(cols / 2, rows / 3, 4, size)).setTo(1);
    }
    return mask;
}

// The target's cells that touch a cell of the background or the frame's
// border: a contour search may round the target's edge off by these.
int edgeCells(const cv::Mat& target) {
    cv::Mat inner;
    cv::erode(target, inner, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    return cv::countNonZero(target) - cv::countNonZero(inner);
}

// The cells whose centres the outline, on the picture enlarged m times,
// surrounds: the cells the view shows inside it.
cv::Mat cellsInside(const QPolygonF& outline, cv::Size size, int m) {
    cv::Mat inside = cv::Mat::zeros(size, CV_8U);
    for (int row = 0; row < size.height; ++row)
        for (int col = 0; col < size.width; ++col)
            inside.at<uchar>(row, col) =
                outline.containsPoint(QPointF((col + 0.5) * m, (row + 0.5) * m), Qt::OddEvenFill);
    return inside;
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
    void uniformTarget_data();
    void uniformTarget();
    void unevenTarget_data();
    void unevenTarget();
    void strayPixels_data();
    void strayPixels();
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

void TestTestModeContour::uniformTarget_data() {
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QSize>("geometry");
    QTest::addColumn<int>("multiplier");

    // Size 0: the largest that fits the frame.
    const std::pair<const char*, int> shapes[] = {{"disc", 4},   {"disc", 8}, {"disc", 16},
                                                  {"disc", 22},  {"disc", 0}, {"square", 20},
                                                  {"square", 0}, {"bar", 13}, {"L", 12}};
    const std::pair<TemperatureUnit, const char*> units[] = {
        {DEGREE_C, "C"}, {KELVIN, "K"}, {DEGREE_F, "F"}, {DECI_KELVIN, "dK"}};
    const std::pair<QSize, int> geometries[] = {
        {QSize(80, 62), 5}, {QSize(160, 120), 2}, {QSize(50, 50), 7}};
    for (bool exact : {false, true})
        for (const auto& [shape, size] : shapes)
            for (const auto& [unit, unitName] : units)
                for (const auto& [geometry, multiplier] : geometries)
                    QTest::newRow(qPrintable(QString("%1 %2 %3, %4, %5x%6")
                                                 .arg(exact ? "exact" : "defaults", shape)
                                                 .arg(size)
                                                 .arg(unitName)
                                                 .arg(geometry.width())
                                                 .arg(geometry.height())))
                        << exact << QString(shape) << size << int(unit) << geometry << multiplier;
}

// A uniform target of any size reads its own temperature: the statistics
// are taken over its cells and nothing of the background, in every unit and
// frame size; the centroid of a symmetric target is its centre; the outline
// drawn on the enlarged picture runs along the edges of exactly the cells
// measured. With the record's smoothing and median the cells found may miss
// some of the target's edge cells; with next to none they are all of them.
void TestTestModeContour::uniformTarget() {
    QFETCH(bool, exact);
    QFETCH(QString, shape);
    QFETCH(int, size);
    QFETCH(int, unit);
    QFETCH(QSize, geometry);
    QFETCH(int, multiplier);

    const float warm = float(convertTemperature(40.05, DEGREE_C, unit));
    const float cool = float(convertTemperature(25.05, DEGREE_C, unit));
    QPointF centre;
    const cv::Mat target = targetMask(shape, size, geometry, &centre);
    const int targetCells = cv::countNonZero(target);
    cv::Mat display(geometry.height(), geometry.width(), CV_32F, cv::Scalar(cool));
    display.setTo(warm, target);
    const cv::Mat before = display.clone();

    ThermogramProcessorConfig config =
        exact ? exactConfig(false, multiplier) : ThermogramProcessorConfig(multiplier);
    config.isTestMode = true;
    config.temperatureUnit = static_cast<TemperatureUnit>(unit);
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                           frameMean);

    const QString figures = QString("mean %1, min %2, max %3, %4 of %5 cells, centroid %6,%7")
                                .arg(contour.meanTemperature, 0, 'f', 3)
                                .arg(contour.minTemperature, 0, 'f', 3)
                                .arg(contour.maxTemperature, 0, 'f', 3)
                                .arg(contour.pixelCount)
                                .arg(targetCells)
                                .arg(contour.centroid.x())
                                .arg(contour.centroid.y());
    const double tolerance = 1e-4 * std::max(1.0, std::abs(double(warm)));
    QVERIFY2(std::abs(contour.meanTemperature - warm) < tolerance, qPrintable(figures));
    QVERIFY2(contour.minTemperature == double(warm), qPrintable(figures));
    QVERIFY2(contour.maxTemperature == double(warm), qPrintable(figures));
    if (exact)
        QVERIFY2(contour.pixelCount == targetCells, qPrintable(figures));
    else
        QVERIFY2(contour.pixelCount >= targetCells - edgeCells(target) &&
                     contour.pixelCount <= targetCells,
                 qPrintable(figures));
    // A fresh smoother takes the first centroid as it is measured.
    if (!std::isnan(centre.x()))
        QVERIFY2(near(contour.centroid, centre, 1e-4), qPrintable(figures));
    const double warmShare = double(targetCells) / double(display.total());
    QVERIFY(std::abs(frameMean - (cool + (warm - cool) * warmShare)) < tolerance);
    // Without the correction the display frame is left as it was.
    QCOMPARE(cv::norm(display, before, cv::NORM_INF), 0.0);

    // The outline lies on cell edges of the enlarged picture and holds the
    // cells measured, all of them target cells, and no other.
    QVERIFY(contour.polygon.size() >= 4);
    for (const QPointF& p : contour.polygon)
        QVERIFY2(std::fmod(p.x(), multiplier) == 0.0 && std::fmod(p.y(), multiplier) == 0.0,
                 qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
    const cv::Mat inside = cellsInside(contour.polygon, display.size(), multiplier);
    QCOMPARE(cv::countNonZero(inside & ~target), 0);
    QCOMPARE(cv::countNonZero(inside), contour.pixelCount);
}

void TestTestModeContour::unevenTarget_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QSize>("geometry");
    QTest::addColumn<int>("multiplier");

    // Size 0: the largest disc that fits the frame.
    const std::pair<const char*, int> kinds[] = {
        {"sloped disc", 16}, {"sloped disc", 0}, {"cool middle", 16}, {"warm middle", 16}};
    const std::pair<TemperatureUnit, const char*> units[] = {
        {DEGREE_C, "C"}, {KELVIN, "K"}, {DEGREE_F, "F"}, {DECI_KELVIN, "dK"}};
    const std::pair<QSize, int> geometries[] = {
        {QSize(80, 62), 5}, {QSize(160, 120), 2}, {QSize(50, 50), 7}};
    for (const auto& [kind, size] : kinds)
        for (const auto& [unit, unitName] : units)
            for (const auto& [geometry, multiplier] : geometries)
                QTest::newRow(qPrintable(QString("%1 %2 %3, %4x%5")
                                             .arg(kind)
                                             .arg(size)
                                             .arg(unitName)
                                             .arg(geometry.width())
                                             .arg(geometry.height())))
                    << QString(kind) << size << int(unit) << geometry << multiplier;
}

// A target that is not one temperature, with the record's own settings: a
// disc whose centre is half a degree warmer than its rim, and a square of
// 40.05 degrees C whose 4 x 4 middle is 10 degrees cooler or 5 warmer. Its
// cooler and warmer cells count in its minimum, maximum and mean, which are
// those of the cells inside the outline drawn.
void TestTestModeContour::unevenTarget() {
    QFETCH(QString, kind);
    QFETCH(int, size);
    QFETCH(int, unit);
    QFETCH(QSize, geometry);
    QFETCH(int, multiplier);

    QPointF centre;
    const bool sloped = kind == QLatin1String("sloped disc");
    const cv::Mat target = targetMask(sloped ? "disc" : "square", size, geometry, &centre);
    cv::Mat celsius(target.size(), CV_32F, cv::Scalar(25.05f));
    celsius.setTo(40.05f, target);
    if (sloped) {
        const int radius = size > 0 ? size : std::min(target.cols, target.rows) / 2 - 1;
        for (int row = 0; row < target.rows; ++row)
            for (int col = 0; col < target.cols; ++col)
                if (target.at<uchar>(row, col))
                    celsius.at<float>(row, col) = float(
                        40.55 - 0.5 * std::hypot(col - centre.x(), row - centre.y()) / radius);
    } else {
        const cv::Rect middle(int(centre.x()) - 1, int(centre.y()) - 1, 4, 4);
        celsius(middle).setTo(kind == QLatin1String("cool middle") ? 30.05f : 45.05f);
    }
    cv::Mat display(target.size(), CV_32F);
    for (int row = 0; row < target.rows; ++row)
        for (int col = 0; col < target.cols; ++col)
            display.at<float>(row, col) =
                float(convertTemperature(celsius.at<float>(row, col), DEGREE_C, unit));
    double trueMin = 0.0, trueMax = 0.0;
    cv::minMaxLoc(display, &trueMin, &trueMax, nullptr, nullptr, target);
    const double trueMean = cv::mean(display, target)[0];

    ThermogramProcessorConfig config(multiplier);
    config.isTestMode = true;
    config.temperatureUnit = static_cast<TemperatureUnit>(unit);
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                           frameMean);

    const QString figures =
        QString("mean %1, min %2, max %3, %4 cells; true mean %5, min %6, max %7, %8 cells")
            .arg(contour.meanTemperature, 0, 'f', 3)
            .arg(contour.minTemperature, 0, 'f', 3)
            .arg(contour.maxTemperature, 0, 'f', 3)
            .arg(contour.pixelCount)
            .arg(trueMean, 0, 'f', 3)
            .arg(trueMin, 0, 'f', 3)
            .arg(trueMax, 0, 'f', 3)
            .arg(cv::countNonZero(target));
    // The drawn outline holds exactly the cells measured, all of the target.
    const cv::Mat inside = cellsInside(contour.polygon, display.size(), multiplier);
    QVERIFY2(cv::countNonZero(inside) == contour.pixelCount, qPrintable(figures));
    QVERIFY2(cv::countNonZero(inside & ~target) == 0, qPrintable(figures));
    QVERIFY2(contour.pixelCount >= cv::countNonZero(target) - edgeCells(target),
             qPrintable(figures));
    double insideMin = 0.0, insideMax = 0.0;
    cv::minMaxLoc(display, &insideMin, &insideMax, nullptr, nullptr, inside);
    const double tolerance = 1e-4 * std::max(1.0, std::abs(trueMean));
    QVERIFY2(std::abs(contour.meanTemperature - cv::mean(display, inside)[0]) < tolerance,
             qPrintable(figures));
    QVERIFY2(contour.minTemperature == insideMin && contour.maxTemperature == insideMax,
             qPrintable(figures));
    // The warmest and the coolest cells are within, and the mean is the
    // target's up to what its edge may shift it: a hundredth of a degree C.
    const double degree =
        convertTemperature(1.0, DEGREE_C, unit) - convertTemperature(0.0, DEGREE_C, unit);
    QVERIFY2(contour.maxTemperature == trueMax, qPrintable(figures));
    if (!sloped)
        QVERIFY2(contour.minTemperature == trueMin, qPrintable(figures));
    QVERIFY2(std::abs(contour.meanTemperature - trueMean) < 0.01 * degree, qPrintable(figures));
}

void TestTestModeContour::strayPixels_data() {
    QTest::addColumn<int>("radius");
    QTest::addColumn<QVector<QPoint>>("stuck"); // cells, as fractions of 1000 of the frame
    QTest::addColumn<int>("stuckDK");           // their reading, deci-kelvin
    QTest::addColumn<int>("unit");
    QTest::addColumn<QSize>("geometry");
    QTest::addColumn<int>("multiplier");
    QTest::addColumn<bool>("noise");

    // Where the stuck cells are, in thousandths of the frame's last column
    // and row: (2, 2) of 80 x 62 and its like, the far corner, an edge, and
    // a few at once.
    const std::pair<const char*, QVector<QPoint>> places[] = {
        {"none", {}},
        {"near a corner", {{25, 33}}},
        {"far corner", {{1000, 1000}}},
        {"a few", {{25, 33}, {1000, 0}, {0, 500}, {700, 950}}},
    };
    // Dead (0 dK), cold, a little below the scene, between the scene and
    // the target, above the target, and saturated (65535 dK).
    const std::pair<const char*, int> readings[] = {{"0 dK", 0},        {"-39.95 C", 2332},
                                                    {"0.05 C", 2732},   {"70.05 C", 3432},
                                                    {"100.05 C", 3732}, {"65535 dK", 65535}};
    const std::pair<TemperatureUnit, const char*> units[] = {
        {DEGREE_C, "C"}, {KELVIN, "K"}, {DEGREE_F, "F"}, {DECI_KELVIN, "dK"}};
    const std::pair<QSize, int> geometries[] = {
        {QSize(80, 62), 5}, {QSize(160, 120), 2}, {QSize(50, 50), 7}};
    for (int radius : {8, 20})
        for (const auto& [place, cells] : places)
            for (const auto& [reading, dK] : readings) {
                if (cells.isEmpty() && dK != 0)
                    continue; // nothing is stuck: one row is enough
                for (const auto& [unit, unitName] : units)
                    for (const auto& [geometry, multiplier] : geometries)
                        for (bool noise : {false, true})
                            QTest::newRow(qPrintable(QString("disc %1, %2 at %3, %4, %5x%6%7")
                                                         .arg(radius)
                                                         .arg(reading, place, unitName)
                                                         .arg(geometry.width())
                                                         .arg(geometry.height())
                                                         .arg(noise ? ", noise" : "")))
                                << radius << cells << dK << int(unit) << geometry << multiplier
                                << noise;
            }
}

// A disc at 40.05 degrees C on 25.05 degrees C, in deci-kelvin as the board
// sends it, with the board's noise or without, and with pixels of the sensor
// stuck far above or below the scene, which test mode's filter preset lets
// through: the stage finds the disc, the same cells in every display unit,
// and measures it as it does without the stuck pixels.
void TestTestModeContour::strayPixels() {
    QFETCH(int, radius);
    QFETCH(QVector<QPoint>, stuck);
    QFETCH(int, stuckDK);
    QFETCH(int, unit);
    QFETCH(QSize, geometry);
    QFETCH(int, multiplier);
    QFETCH(bool, noise);

    const int cols = geometry.width(), rows = geometry.height();
    const cv::Point centre(cols / 2, rows / 2);
    cv::Mat target = cv::Mat::zeros(rows, cols, CV_8U);
    cv::circle(target, centre, radius, cv::Scalar(1), cv::FILLED, cv::LINE_8);
    cv::Mat dK(rows, cols, CV_32F, cv::Scalar(2982));
    dK.setTo(3132, target);
    if (noise) {
        // About the sensor's NETD, in whole deci-kelvin.
        cv::Mat n(rows, cols, CV_32F);
        cv::RNG random(radius * 1000 + cols);
        random.fill(n, cv::RNG::NORMAL, 0.0, 1.5);
        dK += n;
        for (float& v : cv::Mat_<float>(dK))
            v = std::round(v);
    }
    for (const QPoint& p : stuck)
        dK.at<float>((rows - 1) * p.y() / 1000, (cols - 1) * p.x() / 1000) = float(stuckDK);

    const auto measure = [&](int inUnit, ContourInfo& contour) {
        cv::Mat display(rows, cols, CV_32F);
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col)
                display.at<float>(row, col) =
                    float(convertTemperature(dK.at<float>(row, col), DECI_KELVIN, inUnit));
        ThermogramProcessorConfig config(multiplier);
        config.isTestMode = true;
        config.temperatureUnit = static_cast<TemperatureUnit>(inUnit);
        KalmanSmoother smoother = centroidSmoother();
        double frameMean = 0.0;
        measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                               frameMean);
        return display;
    };
    ContourInfo contour;
    const cv::Mat display = measure(unit, contour);

    const int targetCells = cv::countNonZero(target);
    const cv::Mat inside = cellsInside(contour.polygon, display.size(), multiplier);
    const QString figures = QString("%1 of %2 cells, %3 outside the disc, mean %4, centroid %5,%6")
                                .arg(contour.pixelCount)
                                .arg(targetCells)
                                .arg(cv::countNonZero(inside & ~target))
                                .arg(contour.meanTemperature, 0, 'f', 3)
                                .arg(contour.centroid.x())
                                .arg(contour.centroid.y());
    QVERIFY2(contour.pixelCount >= targetCells - edgeCells(target), qPrintable(figures));
    QVERIFY2(cv::countNonZero(inside) == contour.pixelCount, qPrintable(figures));
    QVERIFY2(cv::countNonZero(inside & ~target) == 0, qPrintable(figures));
    const double degree =
        convertTemperature(1.0, DEGREE_C, unit) - convertTemperature(0.0, DEGREE_C, unit);
    const double warm = convertTemperature(40.05, DEGREE_C, unit);
    QVERIFY2(std::abs(contour.meanTemperature - warm) < 0.05 * degree, qPrintable(figures));
    QVERIFY2(near(contour.centroid, QPointF(centre.x, centre.y), 0.25), qPrintable(figures));

    // The same cells and centroid in degrees C.
    if (unit != DEGREE_C) {
        ContourInfo inCelsius;
        measure(DEGREE_C, inCelsius);
        QCOMPARE(contour.pixelCount, inCelsius.pixelCount);
        QCOMPARE(contour.polygon, inCelsius.polygon);
        QVERIFY(near(contour.centroid, inCelsius.centroid, 1e-3));
    }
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
    QVERIFY2(near(contour.centroid, QPointF(29.5, 19.5), 0.05),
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
    QVERIFY(near(contour.centroid, QPointF(29.5, 19.5), 0.1));
    QVERIFY(contour.pixelCount > 300 && contour.pixelCount <= 400);
    QCOMPARE(contour.meanTemperature, 30.0);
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
    QCOMPARE(sorted(contour.polygon), sorted({{30, 30}, {30, 44}, {44, 30}, {44, 44}}));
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
    nextSmootherOutput(reference, QPointF(29.5, 19.5));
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
    // A contour found at column 10, row 20 is drawn around that cell of the
    // picture enlarged 5 times, from (50, 100) to (55, 105); it encloses no
    // area, so the centroid is (40, 30).
    cv::Mat display(62, 80, CV_32F, cv::Scalar(kCool));
    display.at<float>(20, 10) = 30.0f;
    const ThermogramProcessorConfig config = exactConfig(false, 5);
    KalmanSmoother smoother = centroidSmoother();
    ContourInfo contour;
    double frameMean = 0.0;
    measureTestModeContour(display, config, config, inputWithHeader(), smoother, contour,
                           frameMean);
    QCOMPARE(contour.polygon,
             QPolygonF(QVector<QPointF>{{50, 100}, {55, 100}, {55, 105}, {50, 105}}));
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
        QVERIFY(near(contour.centroid, QPointF(29.5, 19.5), 0.5));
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

    const double tolerance = 1e-3 * std::max(1.0, std::abs(double(warm)) / 100.0);
    QVERIFY2(std::abs(contour.meanTemperature - (warm + raise)) < tolerance,
             qPrintable(QString::number(contour.meanTemperature, 'f', 5)));
    QVERIFY(std::abs(contour.maxTemperature - (warm + raise)) < tolerance);
    QVERIFY(std::abs(contour.minTemperature - (warm + raise)) < tolerance);
    // The centroid's choice uses the mean before the correction.
    QVERIFY(near(contour.centroid, QPointF(29.5, 19.5), 1e-4));

    // The raise covers the target and nothing else.
    cv::Mat expected = before.clone();
    expected(square) += raise;
    QVERIFY(cv::norm(display, expected, cv::NORM_INF) < tolerance);
    QCOMPARE(log.count("correction-meanContour:"), raise != 0.0 ? 1 : 0);
}

KIV_TEST_MAIN(TestTestModeContour)
#include "tst_testmodecontour.moc"
