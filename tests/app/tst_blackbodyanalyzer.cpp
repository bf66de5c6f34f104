// The black-body analysis on synthetic frames: the two histogram peaks, the
// sample built from them, the frames that give none, the peak search itself
// and the line fits.
#include "testmain.h"

#include "app/blackbodyanalyzer.h"

#include <cmath>
#include <vector>

namespace {

// A frame of `cols` x `rows` deci-kelvin pixels as the analyzer takes it: the
// header-word row (word 2 the sensor temperature in centi-kelvin), then the
// pixels row by row. Pixels are filled in order from `plateaus`: each entry
// is a value and how many pixels have it; the rest get the last value.
struct Plateau {
    uint16_t value;
    int count;
};

std::vector<uint16_t> frame(int cols, int rows, const std::vector<Plateau>& plateaus,
                            uint16_t sensorWord = 30815) {
    std::vector<uint16_t> words(std::size_t(cols) * std::size_t(rows + 1), 0);
    words[2] = sensorWord;
    std::size_t at = std::size_t(cols);
    for (const Plateau& p : plateaus) {
        for (int k = 0; k < p.count && at < words.size(); ++k)
            words[at++] = p.value;
    }
    while (at < words.size())
        words[at++] = plateaus.back().value;
    return words;
}

cv::Mat histogramOf(const std::vector<std::pair<int, float>>& bins, int binCount = 800) {
    cv::Mat histogram = cv::Mat::zeros(binCount, 1, CV_32F);
    for (const auto& [bin, count] : bins)
        histogram.at<float>(bin, 0) = count;
    return histogram;
}

} // namespace

using Bins = std::vector<std::pair<int, float>>;
Q_DECLARE_METATYPE(std::vector<Plateau>)
Q_DECLARE_METATYPE(Bins)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<uint16_t>)

class TestBlackBodyAnalyzer : public QObject {
    Q_OBJECT

private slots:
    void sampleOfTwoTemperatures_data() {
        QTest::addColumn<std::vector<Plateau>>("plateaus");
        QTest::addColumn<float>("Ta");
        QTest::addColumn<float>("Tbb");
        QTest::addColumn<float>("ambient");
        QTest::addColumn<float>("blackBody");
        QTest::addColumn<float>("sigma");
        QTest::addColumn<float>("delta");
        // 2952 and 3082 dK are 22.05 and 35.05 degrees C: bins 220 and 350,
        // read at their lower edges.
        QTest::newRow("background and black body")
            << std::vector<Plateau>{{2952, 3960}, {3082, 1000}} << 22.0f << 35.0f << 22.0f << 35.0f
            << 1.0f << 0.0f;
        QTest::newRow("other references") << std::vector<Plateau>{{2952, 3960}, {3082, 1000}}
                                          << 10.0f << 30.0f << 22.0f << 35.0f << 0.65f << 15.5f;
        QTest::newRow("equal counts") << std::vector<Plateau>{{2952, 2480}, {3082, 2480}} << 22.0f
                                      << 35.0f << 22.0f << 35.0f << 1.0f << 0.0f;
        // The background spread evenly over two neighbouring bins is one peak.
        QTest::newRow("flat top") << std::vector<Plateau>{{2952, 1650}, {2953, 1650}, {3082, 1660}}
                                  << 22.0f << 35.0f << 22.0f << 35.0f << 1.0f << 0.0f;
        // 10, 30 and 50 degrees C: the coldest and the hottest peak count.
        QTest::newRow("three peaks")
            << std::vector<Plateau>{{2832, 1500}, {3032, 2000}, {3232, 1460}} << 10.0f << 50.0f
            << 10.0f << 50.0f << 1.0f << 0.0f;
        // A few pixels out of the histogram's range widen the span only.
        QTest::newRow("pixels out of range")
            << std::vector<Plateau>{{2731, 3}, {3532, 3}, {2952, 3954}, {3082, 1000}} << 22.0f
            << 35.0f << 22.0f << 35.0f << 1.0f << 0.0f;
        // 2731 dK lies just below the histogram: more such pixels than the
        // coldest plateau has, counted in the first bin, would hide that
        // plateau's peak.
        QTest::newRow("below the range's end")
            << std::vector<Plateau>{{2731, 2000}, {2740, 1960}, {3082, 1000}} << 0.8f << 35.0f
            << 0.8f << 35.0f << 1.0f << 0.0f;
        QTest::newRow("wide span")
            << std::vector<Plateau>{{2952, 3960}, {3532, 0}, {3400, 1000}} << 22.0f << 60.0f
            << 22.0f << 66.8f << 44.8f / 38.0f << 44.4f - 41.0f * (44.8f / 38.0f);
    }

    void sampleOfTwoTemperatures() {
        QFETCH(std::vector<Plateau>, plateaus);
        QFETCH(float, Ta);
        QFETCH(float, Tbb);
        QFETCH(float, ambient);
        QFETCH(float, blackBody);
        QFETCH(float, sigma);
        QFETCH(float, delta);
        BlackBodyAnalyzer analyzer;
        analyzer.setShowPlots(0);
        analyzer.setTemperatureRange(Ta, Tbb);
        analyzer.analyzeFrames(frame(80, 62, plateaus), 80, 62);
        QCOMPARE(analyzer.samples.size(), std::size_t(1));
        const CalibrationSample& s = analyzer.samples.front();
        QVERIFY(std::abs(s.sensorTemperature - 35.0f) < 1e-3f);
        QVERIFY2(std::abs(s.ambientPeak - ambient) < 1e-3f,
                 qPrintable(QString::number(s.ambientPeak)));
        QVERIFY2(std::abs(s.blackBodyPeak - blackBody) < 1e-3f,
                 qPrintable(QString::number(s.blackBodyPeak)));
        QVERIFY2(std::abs(s.sigma - sigma) < 1e-4f, qPrintable(QString::number(s.sigma)));
        QVERIFY2(std::abs(s.delta - delta) < 1e-3f, qPrintable(QString::number(s.delta)));
    }

    void everyWholeFrame() {
        // Three frames and part of a fourth: one sample per whole frame, in
        // order, each with its own sensor temperature.
        BlackBodyAnalyzer analyzer;
        analyzer.setShowPlots(0);
        std::vector<uint16_t> words;
        for (uint16_t sensor : {29815, 30315, 30815}) {
            const auto one = frame(50, 50, {{2952, 2000}, {3082, 500}}, sensor);
            words.insert(words.end(), one.begin(), one.end());
        }
        words.resize(words.size() + 2549, 2952);
        analyzer.analyzeFrames(words, 50, 50);
        QCOMPARE(analyzer.samples.size(), std::size_t(3));
        QVERIFY(std::abs(analyzer.samples[0].sensorTemperature - 25.0f) < 1e-3f);
        QVERIFY(std::abs(analyzer.samples[2].sensorTemperature - 35.0f) < 1e-3f);

        // The samples stay: a later call adds to them.
        analyzer.analyzeFrames(frame(50, 50, {{2952, 2000}, {3082, 500}}), 50, 50);
        QCOMPARE(analyzer.samples.size(), std::size_t(4));
    }

    void noSample_data() {
        QTest::addColumn<std::vector<uint16_t>>("words");
        QTest::addColumn<float>("Ta");
        QTest::addColumn<float>("Tbb");
        // 295 and 298 whole kelvins: a span of 15 steps, too small to search.
        QTest::newRow("small span")
            << frame(80, 62, {{2952, 3000}, {2989, 1960}}) << 22.0f << 35.0f;
        QTest::newRow("one temperature") << frame(80, 62, {{2952, 4960}}) << 22.0f << 35.0f;
        QTest::newRow("less than a frame")
            << std::vector<uint16_t>(frame(80, 62, {{2952, 3960}, {3082, 1000}}).size() - 1, 2952)
            << 22.0f << 35.0f;
        // Equal references give no gain; the sample would make every fit nan.
        QTest::newRow("equal references")
            << frame(80, 62, {{2952, 3960}, {3082, 1000}}) << 30.0f << 30.0f;
        // Twenty peaks, each higher than those below it: more than eight at
        // every width, and not two at the narrowest.
        std::vector<Plateau> rising;
        for (int k = 0; k < 20; ++k)
            rising.push_back({uint16_t(2752 + 20 * k), 200 + 4 * k});
        QTest::newRow("many peaks") << frame(80, 62, rising) << 22.0f << 35.0f;
    }

    void noSample() {
        QFETCH(std::vector<uint16_t>, words);
        QFETCH(float, Ta);
        QFETCH(float, Tbb);
        BlackBodyAnalyzer analyzer;
        analyzer.setShowPlots(0);
        analyzer.setTemperatureRange(Ta, Tbb);
        analyzer.analyzeFrames(words, 80, 62);
        QVERIFY(analyzer.samples.empty());
    }

    void peaks_data() {
        QTest::addColumn<Bins>("bins");
        QTest::addColumn<int>("window");
        QTest::addColumn<std::vector<int>>("peaks");
        QTest::newRow("two peaks")
            << Bins{{220, 300}, {350, 120}} << 60 << std::vector<int>{220, 350};
        QTest::newRow("separate peaks of equal count")
            << Bins{{220, 300}, {350, 300}} << 60 << std::vector<int>{220, 350};
        QTest::newRow("flat top") << Bins{{220, 300}, {221, 300}, {222, 300}, {350, 300}} << 60
                                  << std::vector<int>{220, 350};
        // Closer than the window, the lower of two peaks is no peak.
        QTest::newRow("shadowed") << Bins{{220, 300}, {250, 100}} << 60 << std::vector<int>{220};
        QTest::newRow("a shoulder on a slope")
            << Bins{{200, 10}, {201, 20}, {202, 30}, {203, 40}, {204, 50}, {400, 60}} << 30
            << std::vector<int>{204, 400};
        QTest::newRow("window as wide as the histogram")
            << Bins{{220, 300}, {350, 120}} << 799 << std::vector<int>{};
        QTest::newRow("window wider than the histogram")
            << Bins{{220, 300}, {350, 120}} << 5000 << std::vector<int>{};
    }

    void peaks() {
        QFETCH(Bins, bins);
        QFETCH(int, window);
        QFETCH(std::vector<int>, peaks);
        QCOMPARE(BlackBodyAnalyzer::findHistogramPeaks(histogramOf(bins), window, 800), peaks);
    }

    void fits_data() {
        QTest::addColumn<std::vector<float>>("x");
        QTest::addColumn<std::vector<float>>("y");
        QTest::addColumn<float>("slope");
        QTest::addColumn<float>("intercept");
        std::vector<float> x, y;
        for (int k = 0; k < 8; ++k) {
            x.push_back(25.0f + 2.5f * float(k));
            y.push_back(0.0125f * x.back() + 0.98f);
        }
        QTest::newRow("known line") << x << y << 0.0125f << 0.98f;
        // Sensor temperatures a hundredth of a kelvin apart, far from zero:
        // plain single-precision sums of squares cancel to noise there.
        x.clear();
        y.clear();
        for (int k = 0; k < 10; ++k) {
            x.push_back(30.0f + 0.01f * float(k));
            y.push_back(-0.05f * x.back() + 1.5f);
        }
        QTest::newRow("close together") << x << y << -0.05f << 1.5f;
        QTest::newRow("two points")
            << std::vector<float>{20.0f, 40.0f} << std::vector<float>{1.0f, 2.0f} << 0.05f << 0.0f;
    }

    void fits() {
        QFETCH(std::vector<float>, x);
        QFETCH(std::vector<float>, y);
        QFETCH(float, slope);
        QFETCH(float, intercept);
        float fittedSlope = 0, fittedIntercept = 0;
        BlackBodyAnalyzer::fitLine(x, y, fittedSlope, fittedIntercept);
        QVERIFY2(std::abs(fittedSlope - slope) < 2e-3f * std::max(1.0f, std::abs(slope)),
                 qPrintable(QString::number(fittedSlope, 'g', 9)));
        QVERIFY2(std::abs(fittedIntercept - intercept) < 5e-3f,
                 qPrintable(QString::number(fittedIntercept, 'g', 9)));
    }

    void fitsOverSamples() {
        BlackBodyAnalyzer analyzer;
        // Gain rising and offset falling with the sensor temperature.
        for (int k = 0; k < 6; ++k) {
            CalibrationSample s;
            s.sensorTemperature = 25.0f + 3.0f * float(k);
            s.sigma = 0.01f * s.sensorTemperature + 0.7f;
            s.delta = -0.2f * s.sensorTemperature + 4.0f;
            analyzer.samples.push_back(s);
        }
        analyzer.computeFits();
        QVERIFY(std::abs(analyzer.sigmaSlope - 0.01f) < 1e-5f);
        QVERIFY(std::abs(analyzer.sigmaIntercept - 0.7f) < 1e-4f);
        QVERIFY(std::abs(analyzer.deltaSlope + 0.2f) < 1e-5f);
        QVERIFY(std::abs(analyzer.deltaIntercept - 4.0f) < 1e-4f);
    }

    void fitsWithoutASlope_data() {
        QTest::addColumn<std::vector<float>>("sensorTemperatures");
        QTest::newRow("no samples") << std::vector<float>{};
        QTest::newRow("one temperature") << std::vector<float>{30.5f, 30.5f, 30.5f};
    }

    void fitsWithoutASlope() {
        // Nothing to fit a slope to: the values say so instead of a number.
        QFETCH(std::vector<float>, sensorTemperatures);
        BlackBodyAnalyzer analyzer;
        for (float t : sensorTemperatures) {
            CalibrationSample s;
            s.sensorTemperature = t;
            s.sigma = 1.0f;
            analyzer.samples.push_back(s);
        }
        analyzer.computeFits();
        QVERIFY(!std::isfinite(analyzer.sigmaSlope));
        QVERIFY(!std::isfinite(analyzer.deltaIntercept));
    }
};

KIV_TEST_MAIN(TestBlackBodyAnalyzer)

#include "tst_blackbodyanalyzer.moc"
