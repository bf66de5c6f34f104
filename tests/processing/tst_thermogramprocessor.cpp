#include "testmain.h"

#include "logcapture.h"
#include "processing/networkdenoiser.h"
#include "processing/palettebank.h"
#include "processing/thermogramprocessor.h"
#include "thermogramscene.h"

#include <QSignalSpy>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <set>

using namespace libkivrelqt5;

namespace {

const char* const kEmptyMessage = "[ThermogramProcessor::processNewThermogram] tImg is empty()!";
const char* const kInactiveMessage =
    "[ThermogramProcessor::processNewThermogram] Getting frames when it is INACTIVE!";

// A thermogram of the given size: pixels start at `base` deci-kelvin and rise
// by one per pixel; header word k holds 100 + k, word 2 the die temperature.
Thermogram<ushort> makeThermogram(int cols, int rows, ushort base = 2981, int headerWords = -1) {
    Thermogram<ushort> t;
    t.width = cols;
    t.height = rows;
    t.pixels.resize(static_cast<std::size_t>(cols) * rows);
    for (std::size_t i = 0; i < t.pixels.size(); ++i)
        t.pixels[i] = static_cast<ushort>(base + i % 200);
    t.header.resize(headerWords < 0 ? cols : headerWords);
    for (std::size_t k = 0; k < t.header.size(); ++k)
        t.header[k] = static_cast<ushort>(100 + k);
    if (t.header.size() > 2)
        t.header[2] = 30815;
    t.firstHeaderWord = t.header.empty() ? 0 : t.header[0];
    return t;
}

Thermogram<ushort> uniformThermogram(int cols, int rows, ushort value) {
    Thermogram<ushort> t = makeThermogram(cols, rows);
    std::fill(t.pixels.begin(), t.pixels.end(), value);
    return t;
}

// A configuration without the network, so results depend only on the
// stages under test.
ThermogramProcessorConfig plainConfig(int multiplier = 5) {
    ThermogramProcessorConfig config(multiplier);
    config.isDnnNetdEnabled = false;
    return config;
}

struct Run {
    std::unique_ptr<ThermogramProcessor> processor;
    std::unique_ptr<QSignalSpy> spy;

    explicit Run(const ThermogramProcessorConfig& config, KivRelEvkState state = GETTING_CONTINUOUS)
        : processor(new ThermogramProcessor(config))
        , spy(new QSignalSpy(processor.get(), &ThermogramProcessor::resultReady)) {
        processor->handleKivRelEvkStateChanged(state);
    }

    // Processes one frame directly and returns its result, if any.
    bool feed(const Thermogram<ushort>& t, ThermogramProcessorResult* out = nullptr,
              const QByteArray& raw = QByteArray("raw")) {
        const int before = spy->count();
        processor->processNewThermogram(raw, t);
        if (spy->count() == before)
            return false;
        if (out)
            *out = spy->last().at(0).value<ThermogramProcessorResult>();
        return true;
    }
};

QRgb pixelOf(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace

// Stands in for the controller and the frame parser: sends through queued
// connections into the processor's thread.
class Feeder : public QObject {
    Q_OBJECT
signals:
    void state(libkivrelqt5::KivRelEvkState state);
    void config(libkivrelqt5::ThermogramProcessorConfig config);
    void frame(QByteArray raw, libkivrelqt5::Thermogram<ushort> thermogram);
};

class TestThermogramProcessor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qRegisterMetaType<KivRelEvkState>("libkivrelqt5::KivRelEvkState");
        qRegisterMetaType<ThermogramProcessorConfig>("libkivrelqt5::ThermogramProcessorConfig");
        qRegisterMetaType<Thermogram<ushort>>("libkivrelqt5::Thermogram<ushort>");
    }

    void gate_data() {
        QTest::addColumn<int>("state"); // -1: no notification yet
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("hasResult");
        QTest::newRow("empty, capturing")
            << int(GETTING_CONTINUOUS) << true << kEmptyMessage << false;
        QTest::newRow("empty, before any state") << -1 << true << kEmptyMessage << false;
        QTest::newRow("before any state") << -1 << false << kInactiveMessage << false;
        QTest::newRow("disconnected") << int(DISCONNECTED) << false << kInactiveMessage << false;
        QTest::newRow("idle") << int(CONNECTED_IDLE) << false << kInactiveMessage << false;
        QTest::newRow("single") << int(GETTING_SINGLE) << false << QString() << true;
        QTest::newRow("continuous") << int(GETTING_CONTINUOUS) << false << QString() << true;
    }
    void gate() {
        QFETCH(int, state);
        QFETCH(bool, empty);
        QFETCH(QString, message);
        QFETCH(bool, hasResult);
        ThermogramProcessor processor(plainConfig());
        QSignalSpy spy(&processor, &ThermogramProcessor::resultReady);
        if (state >= 0)
            processor.handleKivRelEvkStateChanged(static_cast<KivRelEvkState>(state));
        testsupport::LogCapture log;
        processor.processNewThermogram("raw",
                                       empty ? Thermogram<ushort>() : makeThermogram(80, 62));
        QCOMPARE(spy.count(), hasResult ? 1 : 0);
        if (!message.isEmpty())
            QCOMPARE(log.count(message), 1);
        QVERIFY(!log.contains(empty ? kInactiveMessage : kEmptyMessage));
    }

    // Sizes are taken from the record; a pixel list that does not fill it
    // is refused instead of being read past its end.
    void inconsistentThermogramDropped_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("pixels");
        QTest::newRow("too few pixels") << 80 << 62 << 4000;
        QTest::newRow("too many pixels") << 80 << 62 << 5000;
        QTest::newRow("zero width") << 0 << 62 << 4960;
        QTest::newRow("negative height") << 80 << -62 << 4960;
    }
    void inconsistentThermogramDropped() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, pixels);
        Run run(plainConfig());
        Thermogram<ushort> t = makeThermogram(80, 62);
        t.width = width;
        t.height = height;
        t.pixels.resize(pixels, 3000);
        testsupport::LogCapture log;
        QVERIFY(!run.feed(t));
        QVERIFY(log.contains("does not match"));
    }

    void resultGeometry_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("headerWords");
        QTest::addColumn<int>("multiplier");
        QTest::addColumn<int>("imageFactor");
        QTest::newRow("80x62 by 5") << 80 << 62 << 80 << 5 << 5;
        QTest::newRow("160x120 by 5") << 160 << 120 << 160 << 5 << 5;
        QTest::newRow("50x50 by 5") << 50 << 50 << 50 << 5 << 5;
        QTest::newRow("80x62 by 1") << 80 << 62 << 80 << 1 << 1;
        QTest::newRow("multiplier 0 shows unscaled") << 80 << 62 << 80 << 0 << 1;
        QTest::newRow("three header words") << 80 << 62 << 3 << 2 << 2;
    }
    void resultGeometry() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(int, headerWords);
        QFETCH(int, multiplier);
        QFETCH(int, imageFactor);
        Run run(plainConfig(multiplier));
        const Thermogram<ushort> input = makeThermogram(cols, rows, 2981, headerWords);
        ThermogramProcessorResult result;
        const QByteArray raw(123, 'x');
        QVERIFY(run.feed(input, &result, raw));

        QCOMPARE(result.image.size(), QSize(cols * imageFactor, rows * imageFactor));
        QCOMPARE(result.image.format(), QImage::Format_RGB888);
        QCOMPARE(result.windowMultiplier, multiplier);
        QCOMPARE(result.rawData, raw);
        QVERIFY(result.lifeDetectionImage.isNull());

        const Thermogram<float>& t = result.thermogram;
        QCOMPARE(t.width, cols);
        QCOMPARE(t.height, rows);
        QCOMPARE(t.firstHeaderWord, input.firstHeaderWord);
        QCOMPARE(t.pixels.size(), input.pixels.size());
        // Display unit: degrees Celsius, one pixel per input pixel.
        QVERIFY(std::fabs(t.pixels.back() - (input.pixels.back() / 10.0f - 273.15f)) < 1e-3f);
        QCOMPARE(t.header.size(), std::size_t(80));
        for (int k = 0; k < 80; ++k) {
            const float expected = k < headerWords ? float(input.header[k]) : 0.0f;
            QCOMPARE(t.header[k], expected);
        }
    }

    void defaultResult() {
        const ThermogramProcessorResult r;
        QVERIFY(r.image.isNull());
        QVERIFY(r.lifeDetectionImage.isNull());
        QVERIFY(std::isnan(r.displayMin));
        QVERIFY(std::isnan(r.displayMax));
        QVERIFY(std::isnan(r.sceneMin));
        QVERIFY(std::isnan(r.sceneMax));
        QVERIFY(std::isnan(r.frameMean));
        QCOMPARE(r.sceneMean, 0.0);
        QCOMPARE(r.temperatureUnit, int(DEGREE_C));
        QCOMPARE(r.windowMultiplier, 0);
        QVERIFY(!r.deadPixels.isDeadPixelMode);
        QCOMPARE(r.deadPixels.count, 0);
        QCOMPARE(r.thermogram.width, 0);
        QVERIFY(r.thermogram.header.empty());
        QVERIFY(r.contour.polygon.isEmpty());
        QCOMPARE(r.contour.pixelCount, 0);
        QVERIFY(QMetaType::type("libkivrelqt5::ThermogramProcessorResult") != 0 ||
                qRegisterMetaType<ThermogramProcessorResult>() != 0);
    }

    void firstFrameUsesItsOwnRange() {
        Run run(plainConfig());
        ThermogramProcessorResult result;
        QVERIFY(run.feed(makeThermogram(80, 62), &result));
        QVERIFY(result.isAutoscale);
        QCOMPARE(result.displayMin, result.sceneMin);
        QCOMPARE(result.displayMax, result.sceneMax);
    }

    // Right after connecting, with the defaults (network on, automatic
    // range): the first result shows the scene's temperatures and range,
    // not values pulled towards zero by smoothers without a history (which
    // read about -110 degrees C and saturated almost every pixel).
    void firstResultShowsTheScene_data() {
        QTest::addColumn<int>("geometry");
        QTest::addColumn<bool>("network");
        for (const auto& [g, name] : {std::pair(testsupport::Geometry::G80x62, "80x62"),
                                      std::pair(testsupport::Geometry::G160x120, "160x120"),
                                      std::pair(testsupport::Geometry::G50x50, "50x50")}) {
            QTest::newRow(qPrintable(QString("%1, network on").arg(name))) << int(g) << true;
            QTest::newRow(qPrintable(QString("%1, network off").arg(name))) << int(g) << false;
        }
    }
    void firstResultShowsTheScene() {
        QFETCH(int, geometry);
        QFETCH(bool, network);
        if (network && !NetworkDenoiser::hasAvx2())
            QSKIP("the network stage needs AVX2");
        testsupport::ThermogramScene scene(static_cast<testsupport::Geometry>(geometry), 11);
        const Thermogram<ushort> input(scene.render(40));
        QVERIFY(!input.pixels.empty());
        const auto [rawLow, rawHigh] =
            std::minmax_element(input.pixels.begin(), input.pixels.end());
        const double rawMin = *rawLow / 10.0 - 273.15;
        const double rawMax = *rawHigh / 10.0 - 273.15;
        const double rawMean = std::accumulate(input.pixels.begin(), input.pixels.end(), 0.0) /
                                   input.pixels.size() / 10.0 -
                               273.15;
        QVERIFY(rawMax - rawMin > 10.0); // warm objects on a room-temperature wall

        ThermogramProcessorConfig config(5); // the defaults
        QVERIFY(config.isAutoscale);
        config.isDnnNetdEnabled = network;
        Run run(config, GETTING_SINGLE);
        ThermogramProcessorResult result;
        QVERIFY(run.feed(input, &result));

        const std::vector<float>& t = result.thermogram.pixels;
        const double mean = std::accumulate(t.begin(), t.end(), 0.0) / double(t.size());
        const QString figures = QString("scene %1 .. %2 mean %3, result %4 .. %5 mean %6, "
                                        "display %7 .. %8")
                                    .arg(rawMin)
                                    .arg(rawMax)
                                    .arg(rawMean)
                                    .arg(result.sceneMin)
                                    .arg(result.sceneMax)
                                    .arg(mean)
                                    .arg(result.displayMin)
                                    .arg(result.displayMax);
        // The denoiser smooths the sensor noise and leaves the levels.
        const double tolerance = network ? 1.5 : 1e-3;
        QVERIFY2(std::fabs(mean - rawMean) < (network ? 0.5 : 1e-3), qPrintable(figures));
        QVERIFY2(std::fabs(result.sceneMin - rawMin) < tolerance, qPrintable(figures));
        QVERIFY2(std::fabs(result.sceneMax - rawMax) < tolerance, qPrintable(figures));
        // The display range is the scene's own from the first frame on.
        QCOMPARE(result.displayMin, result.sceneMin);
        QCOMPARE(result.displayMax, result.sceneMax);
        // Pixels that map to the top display level (98 % of them did).
        const double topLevel =
            result.displayMax - 0.5 * (result.displayMax - result.displayMin) / 255.0;
        const auto saturated =
            std::count_if(t.begin(), t.end(), [&](float v) { return v >= topLevel; });
        QVERIFY2(saturated < std::ptrdiff_t(t.size() / 20),
                 qPrintable(QString::number(saturated) + " pixels at the top level"));
    }

    // Fixed range 21..36 with known pixel values, coloured and enlarged;
    // checks the colour of each pixel's square in the final RGB image.
    void finalColours_data() {
        QTest::addColumn<int>("palette");
        QTest::newRow("heated iron") << int(HEATED_IRON);
        QTest::newRow("inferno") << int(INFERNO);
        QTest::newRow("bone") << int(BONE);
        QTest::newRow("summer") << int(SUMMER);
        QTest::newRow("unknown falls back to heated iron") << 42;
    }
    void finalColours() {
        QFETCH(int, palette);
        ThermogramProcessorConfig config = plainConfig(5);
        config.isAutoscale = false;
        config.colorPalette = static_cast<ColorPalette>(palette);
        // Half a deci-kelvin on every pixel, so that whole raw values land on
        // 40.0, 10.0 and 30.0 degrees Celsius at three known pixels.
        config.heatup.pw_heatup_compensation = true;
        config.heatup.pw_heatup_compensation_a0 = 0.05f;
        Run run(config);
        Thermogram<ushort> t = uniformThermogram(80, 62, 2981);
        t.pixels[0] = 3131;            // (0, 0): 40 -> 255
        t.pixels[80 * 10 + 20] = 2831; // (20, 10): 10 -> 0
        t.pixels[80 * 61 + 79] = 3031; // (79, 61): 30 -> 153
        ThermogramProcessorResult result;
        QVERIFY(run.feed(t, &result));
        QCOMPARE(result.displayMin, 21.0);
        QCOMPARE(result.displayMax, 36.0);

        // The expected colour of a level, in red-green-blue order.
        const PaletteBank bank;
        const PaletteChoice choice = paletteChoice(palette == 42 ? int(HEATED_IRON) : palette);
        auto colourOf = [&](int level) {
            cv::Mat one(1, 1, CV_8U, cv::Scalar(level));
            cv::Mat bgr;
            if (choice.bankIndex >= 0)
                cv::applyColorMap(one, bgr, bank.table(choice.bankIndex));
            else
                cv::applyColorMap(one, bgr, choice.opencvMap);
            const cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
            return qRgb(c[2], c[1], c[0]) & 0xFFFFFF;
        };
        struct Probe {
            int x, y, level;
        };
        for (const Probe& p : {Probe{0, 0, 255}, Probe{20, 10, 0}, Probe{79, 61, 153}}) {
            for (int dx : {0, 4})
                QCOMPARE(pixelOf(result.image, p.x * 5 + dx, p.y * 5 + dx), colourOf(p.level));
        }
        if (palette == INFERNO) // the bank's own table, not OpenCV's inferno
            QCOMPARE(pixelOf(result.image, 0, 0), qRgb(245, 255, 163) & 0xFFFFFF);
        if (palette == BONE)
            QCOMPARE(pixelOf(result.image, 100, 50), qRgb(0, 0, 0) & 0xFFFFFF);
    }

    void unitInResult_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("expectedUnit");
        QTest::addColumn<float>("expected");
        QTest::newRow("kelvin") << int(KELVIN) << int(KELVIN) << 298.15f;
        QTest::newRow("fahrenheit") << int(DEGREE_F) << int(DEGREE_F) << 77.0f;
        QTest::newRow("deci-kelvin") << int(DECI_KELVIN) << int(DECI_KELVIN) << 2981.5f;
        QTest::newRow("unknown shows celsius") << 9 << int(DEGREE_C) << 25.0f;
    }
    void unitInResult() {
        QFETCH(int, unit);
        QFETCH(int, expectedUnit);
        QFETCH(float, expected);
        ThermogramProcessorConfig config = plainConfig();
        config.temperatureUnit = static_cast<TemperatureUnit>(unit);
        config.heatup.pw_heatup_compensation = true;
        config.heatup.pw_heatup_compensation_a0 = 0.05f; // +0.5 dK on 2981
        Run run(config);
        ThermogramProcessorResult result;
        QVERIFY(run.feed(uniformThermogram(80, 62, 2981), &result));
        QCOMPARE(result.temperatureUnit, expectedUnit);
        QVERIFY2(std::fabs(result.thermogram.pixels[100] - expected) < 1e-2f,
                 qPrintable(QString::number(result.thermogram.pixels[100])));
    }

    // The band is set in degrees Celsius, whatever unit the frame is shown
    // in: a 35.05 degree disc of radius 4 (area 38) on a 22.05 degree scene,
    // in every unit and geometry. The narrow bands miss the disc by 0.05
    // degrees or take it by as little.
    void lifeDetectionBandInEveryUnit_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QSize>("geometry");
        QTest::addColumn<double>("minTemp");
        QTest::addColumn<double>("maxTemp");
        QTest::addColumn<bool>("found");
        const std::pair<TemperatureUnit, const char*> units[] = {
            {DEGREE_C, "C"}, {KELVIN, "K"}, {DEGREE_F, "F"}, {DECI_KELVIN, "dK"}};
        const std::tuple<double, double, bool, const char*> bands[] = {
            {28.0, 40.0, true, "default band"},
            {35.0, 35.1, true, "band 35.0 to 35.1"},
            {35.1, 40.0, false, "band from 35.1"},
            {20.0, 35.0, false, "band up to 35.0"}};
        for (const QSize& geometry : {QSize(80, 62), QSize(160, 120), QSize(50, 50)}) {
            for (const auto& [unit, unitName] : units) {
                for (const auto& [low, high, found, bandName] : bands) {
                    QTest::newRow(qPrintable(QStringLiteral("%1x%2 %3 %4")
                                                 .arg(geometry.width())
                                                 .arg(geometry.height())
                                                 .arg(unitName, bandName)))
                        << int(unit) << geometry << low << high << found;
                }
            }
        }
    }
    void lifeDetectionBandInEveryUnit() {
        QFETCH(int, unit);
        QFETCH(QSize, geometry);
        QFETCH(double, minTemp);
        QFETCH(double, maxTemp);
        QFETCH(bool, found);
        ThermogramProcessorConfig config = plainConfig();
        config.temperatureUnit = static_cast<TemperatureUnit>(unit);
        config.lifeDetection.enabled = true;
        config.lifeDetection.minTemp = minTemp;
        config.lifeDetection.maxTemp = maxTemp;
        Run run(config);

        Thermogram<ushort> input = uniformThermogram(geometry.width(), geometry.height(), 2952);
        cv::Mat pixels(geometry.height(), geometry.width(), CV_16U, input.pixels.data());
        const cv::Point centre(geometry.width() / 2, geometry.height() / 2);
        cv::circle(pixels, centre, 4, cv::Scalar(3082), cv::FILLED, cv::LINE_8);
        ThermogramProcessorResult result;
        QVERIFY(run.feed(input, &result));

        QString blobs;
        for (const BlobInfo& b : result.blobs)
            blobs += QStringLiteral(" %1x%2 at %3,%4 area %5")
                         .arg(b.boundingRect.width)
                         .arg(b.boundingRect.height)
                         .arg(b.boundingRect.x)
                         .arg(b.boundingRect.y)
                         .arg(b.area);
        const QString figures = QStringLiteral("%1 blobs:%2").arg(result.blobs.size()).arg(blobs);
        QVERIFY2(int(result.blobs.size()) == (found ? 1 : 0), qPrintable(figures));
        QVERIFY(!result.lifeDetectionImage.isNull());
        if (found) {
            QCOMPARE(result.blobs[0].boundingRect, cv::Rect(centre.x - 4, centre.y - 4, 9, 9));
            QCOMPARE(result.blobs[0].area, 38.0);
        }
    }

    void deadPixelsInResult_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("count");
        QTest::newRow("on") << true << 3;
        QTest::newRow("off") << false << 0;
    }
    void deadPixelsInResult() {
        QFETCH(bool, enabled);
        QFETCH(int, count);
        ThermogramProcessorConfig config = plainConfig();
        config.isDeadPixelMode = enabled;
        Run run(config);
        Thermogram<ushort> t = uniformThermogram(80, 62, 3000);
        t.pixels[5 * 80 + 7] = 2000;
        t.pixels[2 * 80 + 40] = 2000;
        t.pixels[1 * 80 + 1] = 4000;
        ThermogramProcessorResult result;
        QVERIFY(run.feed(t, &result));
        QCOMPARE(result.deadPixels.isDeadPixelMode, enabled);
        QCOMPARE(result.deadPixels.count, count);
        if (enabled) {
            const QVector<QPoint> expected{{40, 2}, {7, 5}, {1, 1}};
            QCOMPARE(result.deadPixels.points, expected);
        }
    }

    // History is cleared by changes of the filter or the history set-up,
    // and kept by display changes. A rolling average of length 4 shows
    // which frames it still holds.
    void historyRule_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("palette") << "palette" << false;
        QTest::newRow("range") << "range" << false;
        QTest::newRow("autoscale") << "autoscale" << false;
        QTest::newRow("history type only") << "type" << false;
        QTest::newRow("history length") << "length" << true;
        QTest::newRow("history off and on") << "toggle" << true;
        QTest::newRow("filter kernel") << "kernel" << true;
        QTest::newRow("filter type") << "filterType" << true;
        QTest::newRow("filter on and off") << "filterToggle" << true;
    }
    void historyRule() {
        QFETCH(QString, change);
        QFETCH(bool, cleared);
        ThermogramProcessorConfig config = plainConfig(1);
        config.temperatureUnit = DECI_KELVIN;
        config.isHistoryEnabled = true;
        config.historyType = HISTORY_AVERAGE_ROLLING;
        config.historyLength = 4;
        Run run(config);
        QVERIFY(run.feed(uniformThermogram(80, 62, 1000)));
        QVERIFY(run.feed(uniformThermogram(80, 62, 2000)));

        ThermogramProcessorConfig next = config;
        if (change == "palette")
            next.colorPalette = BONE;
        else if (change == "range")
            next.scaleMin = 1.0;
        else if (change == "autoscale")
            next.isAutoscale = false;
        else if (change == "type")
            next.historyType = HISTORY_AVERAGE_STANDARD;
        else if (change == "length")
            next.historyLength = 5;
        else if (change == "kernel")
            next.pixelFilter.kernelSize = 3;
        else if (change == "filterType")
            next.pixelFilter.filterType = PIXEL_FILTER_MEAN;
        if (change == "toggle") {
            ThermogramProcessorConfig off = config;
            off.isHistoryEnabled = false;
            run.processor->receiveNewConfig(off);
        } else if (change == "filterToggle") {
            ThermogramProcessorConfig on = config;
            on.pixelFilter.isEnabled = true;
            run.processor->receiveNewConfig(on);
        }
        run.processor->receiveNewConfig(next);

        ThermogramProcessorResult result;
        if (change == "type") {
            // A standard average of 4 now holds its result back until the
            // history (1000, 2000, 4000, ...) has four frames.
            QVERIFY(!run.feed(uniformThermogram(80, 62, 4000)));
            QVERIFY(run.feed(uniformThermogram(80, 62, 5000), &result));
            QVERIFY(std::fabs(result.thermogram.pixels[0] - 3000.0f) < 0.1f);
            return;
        }
        QVERIFY(run.feed(uniformThermogram(80, 62, 4000), &result));
        const float expected = cleared ? 4000.0f : (1000.0f + 2000.0f + 4000.0f) / 3.0f;
        QVERIFY2(std::fabs(result.thermogram.pixels[0] - expected) < 0.1f,
                 qPrintable(QString::number(result.thermogram.pixels[0])));
    }

    // A single-frame capture is never averaged and leaves the history alone.
    void singleFrameNotAveraged() {
        ThermogramProcessorConfig config = plainConfig(1);
        config.temperatureUnit = DECI_KELVIN;
        config.isHistoryEnabled = true;
        Run run(config, GETTING_CONTINUOUS);
        QVERIFY(run.feed(uniformThermogram(80, 62, 1000)));
        run.processor->handleKivRelEvkStateChanged(GETTING_SINGLE);
        ThermogramProcessorResult result;
        QVERIFY(run.feed(uniformThermogram(80, 62, 3000), &result));
        QCOMPARE(result.thermogram.pixels[0], 3000.0f);
        run.processor->handleKivRelEvkStateChanged(GETTING_CONTINUOUS);
        QVERIFY(run.feed(uniformThermogram(80, 62, 2000), &result));
        QCOMPARE(result.thermogram.pixels[0], 1500.0f);
    }

    // The per-pixel smoother follows the size of the frames it is given.
    void pixelSmootherFollowsFrameSize_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::newRow("80x62") << 80 << 62;
        QTest::newRow("160x120") << 160 << 120;
        QTest::newRow("50x50") << 50 << 50;
    }
    void pixelSmootherFollowsFrameSize() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        ThermogramProcessorConfig config = plainConfig(1);
        config.temperatureUnit = DECI_KELVIN;
        config.isPixelSmootherEnabled = true;
        Run run(config);
        ThermogramProcessorResult result;
        // The first frame is the estimate; with noise equal to the initial
        // covariance the next one moves it half way.
        QVERIFY(run.feed(uniformThermogram(cols, rows, 3000), &result));
        QCOMPARE(result.thermogram.width, cols);
        QCOMPARE(result.thermogram.pixels.back(), 3000.0f);
        QVERIFY(run.feed(uniformThermogram(cols, rows, 4000), &result));
        QCOMPARE(result.thermogram.pixels.back(), 3500.0f);
    }

    // The network stage runs on the raw deci-kelvin frame with the
    // processor's own range smoother, which takes the first frame's range as
    // it is: the first frame keeps the scene's values (a smoother started
    // from zero clamped it to half its maximum, 1524.5 dK). A frame whose
    // smoothed range is empty passes unchanged.
    void networkStage_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("uniform");
        QTest::addColumn<bool>("asReceived"); // else denoised within the scene's range
        QTest::newRow("on") << true << false << false;
        QTest::newRow("off") << false << false << true;
        QTest::newRow("on, empty range skipped") << true << true << true;
    }
    void networkStage() {
        QFETCH(bool, enabled);
        QFETCH(bool, uniform);
        QFETCH(bool, asReceived);
        if (enabled && !NetworkDenoiser::hasAvx2())
            QSKIP("the network stage needs AVX2");
        ThermogramProcessorConfig config = plainConfig(1);
        config.temperatureUnit = DECI_KELVIN;
        config.isDnnNetdEnabled = enabled;
        Run run(config);
        // 2950 .. 3049 dK, or 3000 everywhere.
        Thermogram<ushort> t = uniformThermogram(80, 62, 3000);
        if (!uniform) {
            for (std::size_t i = 0; i < t.pixels.size(); ++i)
                t.pixels[i] = static_cast<ushort>(2950 + (i * 7919) % 100);
            t.pixels[0] = 2950;
            t.pixels[1] = 3049;
        }
        ThermogramProcessorResult result;
        QVERIFY(run.feed(t, &result));
        const std::vector<float>& out = result.thermogram.pixels;
        QCOMPARE(out.size(), t.pixels.size());
        if (asReceived) {
            for (std::size_t i : {std::size_t(0), std::size_t(1), t.pixels.size() - 1})
                QVERIFY2(std::fabs(out[i] - float(t.pixels[i])) < 1.0f,
                         qPrintable(QString::number(out[i])));
            return;
        }
        // Denoised: the noise of +-50 dK is smoothed out, the level stays.
        const auto [lowest, highest] = std::minmax_element(out.begin(), out.end());
        const double mean = std::accumulate(out.begin(), out.end(), 0.0) / double(out.size());
        const QString figures = QString("%1 .. %2, mean %3").arg(*lowest).arg(*highest).arg(mean);
        QVERIFY2(*lowest >= 2950.0f - 10.0f && *highest <= 3049.0f + 10.0f, qPrintable(figures));
        QVERIFY2(std::fabs(mean - 2999.5) < 10.0, qPrintable(figures));
    }

    // A heat-up offset near the float limit is finite, but the frame's sums
    // overflow to infinity where pixels are added up in single precision: in
    // the side-window filter and in the history average. The test mode's
    // contour search must take such a frame without reading outside its
    // filter's tables; the first row is what the fuzzer found (offset
    // -2.5e38 deci-kelvin, shown in deci-kelvin, side-window filter,
    // standard average of four frames).
    void overflowingSumsInTestMode_data() {
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<int>("filterType");
        QTest::addColumn<int>("kernel");
        QTest::addColumn<bool>("averaged");
        QTest::addColumn<int>("historyType");

        QTest::newRow("side-window filter, standard average")
            << true << int(PIXEL_FILTER_SIDE_WINDOW_BILATERAL) << 7 << true
            << int(HISTORY_AVERAGE_STANDARD);
        QTest::newRow("side-window filter")
            << true << int(PIXEL_FILTER_SIDE_WINDOW_BILATERAL) << 1 << false << 0;
        QTest::newRow("rolling average") << false << 0 << 1 << true << int(HISTORY_AVERAGE_ROLLING);
    }
    void overflowingSumsInTestMode() {
        QFETCH(bool, filtered);
        QFETCH(int, filterType);
        QFETCH(int, kernel);
        QFETCH(bool, averaged);
        QFETCH(int, historyType);

        ThermogramProcessorConfig config = plainConfig();
        config.heatup.pw_heatup_compensation = true;
        config.heatup.pw_heatup_compensation_a0 = -2.5354e37f;
        config.heatup.pw_heatup_compensation_a1 = 0.0f;
        config.temperatureUnit = DECI_KELVIN;
        config.isTestMode = true;
        config.pixelFilter.isEnabled = filtered;
        config.pixelFilter.filterType = static_cast<PixelFilterType>(filterType);
        config.pixelFilter.kernelSize = kernel;
        config.isHistoryEnabled = averaged;
        config.historyType = static_cast<HistoryAverageType>(historyType);
        config.historyLength = 4;
        // and the later stages that read the values
        config.lifeDetection.enabled = true;
        config.isRemoveExtremeMinMax = true;
        config.sse.dnlce_enable = true;
        Run run(config);
        ThermogramProcessorResult result;
        int results = 0;
        for (int i = 0; i < 4; ++i)
            results += run.feed(makeThermogram(80, 62), &result) ? 1 : 0;
        QVERIFY(results > 0);
        QCOMPARE(result.image.size(), QSize(80 * 5, 62 * 5));
        QCOMPARE(result.thermogram.pixels.size(), std::size_t(80 * 62));
        // A frame whose sums overflowed holds values no target can be told
        // from: the contour is refused as for a frame without one. What the
        // contour reads is never infinite or not a number.
        const bool finite =
            std::all_of(result.thermogram.pixels.begin(), result.thermogram.pixels.end(),
                        [](float v) { return std::isfinite(v); });
        if (!finite) {
            QVERIFY(result.contour.polygon.isEmpty());
            QVERIFY(std::isnan(result.frameMean));
            QCOMPARE(result.contour.pixelCount, 0);
        }
        for (double v : {result.contour.meanTemperature, result.contour.minTemperature,
                         result.contour.maxTemperature, result.contour.centroid.x(),
                         result.contour.centroid.y()})
            QVERIFY2(std::isfinite(v), qPrintable(QString::number(v)));
    }

    // An OpenCV failure inside the pipeline drops that frame with a log
    // line; the processor goes on with the next one.
    // Heat-up coefficients come from the user's ini file; values that give
    // no finite offset must not reach the stages that cannot take NaN or
    // infinity (the test-mode contour's bilateral filter read out of bounds).
    void nonFiniteHeatupCoefficients_data() {
        QTest::addColumn<float>("a0");
        QTest::addColumn<float>("a1");
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("a0 nan") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
        QTest::newRow("a1 infinite") << 0.0f << inf;
        QTest::newRow("a0 minus infinite") << -inf << 0.0f;
        QTest::newRow("overflowing a0") << std::numeric_limits<float>::max() << 0.0f;
    }
    void nonFiniteHeatupCoefficients() {
        QFETCH(float, a0);
        QFETCH(float, a1);
        ThermogramProcessorConfig config = plainConfig();
        config.heatup.pw_heatup_compensation = true;
        config.heatup.pw_heatup_compensation_a0 = a0;
        config.heatup.pw_heatup_compensation_a1 = a1;
        config.isTestMode = true;
        config.isDeadPixelMode = true;
        config.lifeDetection.enabled = true;
        Run run(config);
        for (const auto& geometry : {QSize(80, 62), QSize(160, 120), QSize(50, 50)}) {
            ThermogramProcessorResult result;
            QVERIFY(run.feed(makeThermogram(geometry.width(), geometry.height()), &result));
            QVERIFY(std::all_of(result.thermogram.pixels.begin(), result.thermogram.pixels.end(),
                                [](float v) { return std::isfinite(v); }));
        }
    }

    // A finite but huge heat-up offset drives every smoother's gain to 1
    // and its covariance to 0 in float; a smoother in that state never moves
    // again, and the picture stayed black after a good configuration came.
    // After it, the range and the picture follow the scene within a few
    // frames, with every smoother in use.
    void hugeHeatupOffsetRecovers_data() {
        QTest::addColumn<float>("a0");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("pixelSmoother");
        QTest::newRow("1e9") << 1e9f << false << false;
        QTest::newRow("1e12") << 1e12f << false << false;
        QTest::newRow("1e30") << 1e30f << false << false;
        QTest::newRow("-1e12") << -1e12f << false << false;
        QTest::newRow("3e37") << 3e37f << false << false;
        QTest::newRow("1e12, pixel smoother") << 1e12f << false << true;
        QTest::newRow("1e12, network") << 1e12f << true << false;
        QTest::newRow("1e30, network and pixel smoother") << 1e30f << true << true;
    }
    void hugeHeatupOffsetRecovers() {
        QFETCH(float, a0);
        QFETCH(bool, network);
        QFETCH(bool, pixelSmoother);
        if (network && !NetworkDenoiser::hasAvx2())
            QSKIP("the network stage needs AVX2");
        ThermogramProcessorConfig good = plainConfig(1);
        good.isDnnNetdEnabled = network;
        good.isPixelSmootherEnabled = pixelSmoother;
        good.heatup.pw_heatup_compensation = true;
        ThermogramProcessorConfig bad = good;
        bad.heatup.pw_heatup_compensation_a0 = a0;
        // The same frames under the good configuration alone.
        Run reference(good);
        Run run(good);
        const Thermogram<ushort> frame = makeThermogram(80, 62);
        for (int i = 0; i < 5; ++i)
            QVERIFY(run.feed(frame));
        run.processor->receiveNewConfig(bad);
        for (int i = 0; i < 20; ++i)
            QVERIFY(run.feed(frame));
        run.processor->receiveNewConfig(good);
        ThermogramProcessorResult result;
        for (int i = 0; i < 5; ++i)
            QVERIFY(run.feed(frame, &result));
        ThermogramProcessorResult expected;
        for (int i = 0; i < 30; ++i)
            QVERIFY(reference.feed(frame, &expected));
        const QString shown = QStringLiteral("range %1 to %2, scene %3 to %4, expected %5 to %6")
                                  .arg(result.displayMin)
                                  .arg(result.displayMax)
                                  .arg(result.sceneMin)
                                  .arg(result.sceneMax)
                                  .arg(expected.displayMin)
                                  .arg(expected.displayMax);
        QVERIFY2(std::abs(result.displayMin - expected.displayMin) < 0.5 &&
                     std::abs(result.displayMax - expected.displayMax) < 0.5 &&
                     std::abs(result.sceneMin - expected.sceneMin) < 0.5 &&
                     std::abs(result.sceneMax - expected.sceneMax) < 0.5,
                 qPrintable(shown));
        std::set<QRgb> colours;
        for (int x = 0; x < result.image.width(); ++x)
            colours.insert(pixelOf(result.image, x, 0));
        QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
    }

    void openCvFailureDropsFrame() {
        ThermogramProcessorConfig config = plainConfig(INT_MAX); // no image that large
        Run run(config);
        testsupport::LogCapture log;
        QVERIFY(!run.feed(makeThermogram(80, 62)));
        QVERIFY(log.contains("[ThermogramProcessor::processNewThermogram] OpenCV error"));
        run.processor->receiveNewConfig(plainConfig(2));
        ThermogramProcessorResult result;
        QVERIFY(run.feed(makeThermogram(80, 62), &result));
        QCOMPARE(result.image.size(), QSize(160, 124));
    }

    void matToQImage_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("roi");
        QTest::newRow("grey") << CV_8UC1 << int(QImage::Format_Indexed8) << false;
        QTest::newRow("grey, part of a matrix") << CV_8UC1 << int(QImage::Format_Indexed8) << true;
        QTest::newRow("colour") << CV_8UC3 << int(QImage::Format_RGB888) << false;
        QTest::newRow("colour, part of a matrix") << CV_8UC3 << int(QImage::Format_RGB888) << true;
        QTest::newRow("four channels") << CV_8UC4 << int(QImage::Format_ARGB32) << false;
        QTest::newRow("16 bit") << CV_16UC1 << int(QImage::Format_Invalid) << false;
        QTest::newRow("float") << CV_32FC1 << int(QImage::Format_Invalid) << false;
        QTest::newRow("two channels") << CV_8UC2 << int(QImage::Format_Invalid) << false;
    }
    void matToQImage() {
        QFETCH(int, type);
        QFETCH(int, format);
        QFETCH(bool, roi);
        cv::Mat whole(40, 50, type, cv::Scalar(10, 20, 30, 255));
        cv::Mat mat = roi ? whole(cv::Rect(3, 2, 17, 11)) : whole;
        const cv::Mat before = whole.clone();

        const QImage image = ThermogramProcessor::matToQImage(mat);
        if (format == QImage::Format_Invalid) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(int(image.format()), format);
        QCOMPARE(image.size(), QSize(mat.cols, mat.rows));
        // The matrix is left as it was, and later changes to it do not
        // reach the image: the image owns its pixels.
        QCOMPARE(cv::norm(whole, before, cv::NORM_INF), 0.0);
        const QRgb expected = type == CV_8UC1   ? qRgb(10, 10, 10)
                              : type == CV_8UC3 ? qRgb(30, 20, 10)
                                                : qRgba(30, 20, 10, 255);
        whole.setTo(cv::Scalar(200, 200, 200, 200));
        for (int y : {0, mat.rows - 1}) {
            for (int x : {0, mat.cols - 1})
                QCOMPARE(image.pixel(x, y), expected);
        }
        if (type == CV_8UC1) {
            QCOMPARE(image.colorCount(), 256);
            QCOMPARE(image.color(77), qRgb(77, 77, 77));
        }
    }

    // The network is read and set up in the processor's own thread as soon
    // as that thread runs, before any frame: not in the thread that builds
    // the processor (the GUI thread, at connection), and not on the first
    // frame, which would then take several times as long as the next.
    void networkPreparedInItsThreadBeforeTheFirstFrame_data() {
        QTest::addColumn<bool>("network");
        QTest::newRow("network on") << true;
        QTest::newRow("network off") << false;
    }
    void networkPreparedInItsThreadBeforeTheFirstFrame() {
        QFETCH(bool, network);
        const QString loaded = NetworkDenoiser::hasAvx2()
                                   ? "SUPPORT CPU_AVX2! OpenVINO Inference Engine enable"
                                   : "NOT SUPPORT CPU_AVX2! OpenVINO Inference Engine disable";
        testsupport::LogCapture log;
        ThermogramProcessorConfig config = plainConfig();
        config.isDnnNetdEnabled = network;
        QThread thread;
        auto* processor = new ThermogramProcessor(config);
        processor->moveToThread(&thread);
        connect(&thread, &QThread::finished, processor, &QObject::deleteLater);
        QCoreApplication::processEvents(); // nothing of it runs here
        QVERIFY(!log.contains(loaded));
        thread.start();
        if (network) {
            QTRY_COMPARE_WITH_TIMEOUT(log.count(loaded), 1, 20000);
        }

        // Switched on later, the network is prepared then, still before a
        // frame arrives.
        Feeder feeder;
        connect(&feeder, &Feeder::config, processor, &ThermogramProcessor::receiveNewConfig);
        config.isDnnNetdEnabled = true;
        emit feeder.config(config);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(loaded), 1, 20000);
        thread.quit();
        QVERIFY(thread.wait(20000));
        QCOMPARE(log.count(loaded), 1);
    }

    // A board that names its frame size before sending a frame gets its
    // network set up for that size; once frames flow, their size rules.
    void networkPreparedForTheAnnouncedSize() {
        if (!NetworkDenoiser::hasAvx2())
            QSKIP("the network stage needs AVX2");
        testsupport::LogCapture log;
        ThermogramProcessorConfig config = plainConfig();
        config.isDnnNetdEnabled = true;
        QThread thread;
        auto* processor = new ThermogramProcessor(config);
        processor->moveToThread(&thread);
        connect(&thread, &QThread::finished, processor, &QObject::deleteLater);
        thread.start();
        QMetaObject::invokeMethod(
            processor, [processor] { processor->expectFrameSize(QSize(160, 120)); },
            Qt::QueuedConnection);
        const QString announced =
            "[ThermogramProcessor::prepareNetwork] network set up for 160 x 120";
        QTRY_COMPARE_WITH_TIMEOUT(log.count(announced), 1, 20000);
        thread.quit();
        QVERIFY(thread.wait(20000));
    }

    // The controller's road: moved to a worker thread, fed through queued
    // connections, results received in this thread.
    void workerThread() {
        QThread thread;
        auto* processor = new ThermogramProcessor(plainConfig(5));
        processor->moveToThread(&thread);
        connect(&thread, &QThread::finished, processor, &QObject::deleteLater);
        Feeder feeder;
        connect(&feeder, &Feeder::state, processor,
                &ThermogramProcessor::handleKivRelEvkStateChanged);
        connect(&feeder, &Feeder::config, processor, &ThermogramProcessor::receiveNewConfig);
        connect(&feeder, &Feeder::frame, processor, &ThermogramProcessor::processNewThermogram);
        QSignalSpy spy(processor, &ThermogramProcessor::resultReady);
        thread.start();

        emit feeder.frame("early", makeThermogram(80, 62)); // still inactive
        emit feeder.state(GETTING_CONTINUOUS);
        ThermogramProcessorConfig config = plainConfig(2);
        config.colorPalette = GRAYSCALE;
        emit feeder.config(config);
        emit feeder.frame("a", makeThermogram(80, 62));
        emit feeder.frame("b", makeThermogram(160, 120));
        QTRY_COMPARE(spy.count(), 2);

        const auto first = spy.at(0).at(0).value<ThermogramProcessorResult>();
        const auto second = spy.at(1).at(0).value<ThermogramProcessorResult>();
        QCOMPARE(first.rawData, QByteArray("a"));
        QCOMPARE(first.image.size(), QSize(160, 124));
        QCOMPARE(second.image.size(), QSize(320, 240));
        QCOMPARE(second.thermogram.header.size(), std::size_t(80));

        thread.quit();
        QVERIFY(thread.wait(5000));
    }
};

KIV_TEST_MAIN(TestThermogramProcessor)
#include "tst_thermogramprocessor.moc"
