/*
 * Exercises the display helpers one stage at a time. The stages are unit conversion of deci-kelvin
 * frames, percentile index and value selection, automatic and fixed display ranges, mapping to
 * 8-bit levels, the contrast curve, palette colouring with its fallback, and block enlargement.
 * Each `_data` slot builds a table of rows, and its twin slot fetches one row at a time and checks
 * the result. automaticRange carries state through a smoother and an in-out last range, so each
 * test builds fresh ones; repeated calls let the smoother settle.
 */
#include "testmain.h"

#include "processing/displaymapping.h"
#include "processing/kalmansmoother.h"
#include "processing/palettebank.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

using namespace libkivrelqt5;

namespace {

// The display range smoother as the processor builds it.
KalmanSmoother displaySmoother() {
    // Each test builds its own smoother, so no state leaks between rows. An empty smoother takes
    // the first good frame's range as it stands, which the first-frame and non-finite tests rely
    // on.
    return KalmanSmoother(1, 2, 4.0f, 4.0f, 0.1f);
}

// A frame that is `lo` everywhere except its last pixel, which is `hi`.
cv::Mat twoLevelFrame(int cols, int rows, float lo, float hi) {
    cv::Mat frame(rows, cols, CV_32F, cv::Scalar(lo));
    // With the percentile cut off, this single pixel alone sets the frame's upper extreme. Tests
    // read it back at row 61, column 79 of an 80 by 62 frame.
    frame.at<float>(rows - 1, cols - 1) = hi;
    return frame;
}

} // namespace

class TestDisplayMapping : public QObject {
    Q_OBJECT

private slots:
    void unitConversion_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<float>("deciKelvin");
        QTest::addColumn<float>("expected");
        // 2981.5 deci-kelvin is 298.15 K. Then 298.15 - 273.15 = 25 degrees Celsius, and 25 * 9 /
        // 5 + 32 = 77 Fahrenheit.
        QTest::newRow("kelvin") << int(KELVIN) << 2981.5f << 298.15f;
        QTest::newRow("celsius") << int(DEGREE_C) << 2981.5f << 25.0f;
        QTest::newRow("fahrenheit") << int(DEGREE_F) << 2981.5f << 77.0f;
        QTest::newRow("deci-kelvin") << int(DECI_KELVIN) << 2981.5f << 2981.5f;
        // Units outside the known ones, 7 and -1 here, fall back to Celsius, so 2731.5 deci-kelvin
        // shows as 0.
        QTest::newRow("unknown unit shows celsius") << 7 << 2981.5f << 25.0f;
        QTest::newRow("negative unit shows celsius") << -1 << 2731.5f << 0.0f;
    }
    void unitConversion() {
        QFETCH(int, unit);
        QFETCH(float, deciKelvin);
        QFETCH(float, expected);
        cv::Mat frame(62, 80, CV_32F, cv::Scalar(deciKelvin));
        convertFromDeciKelvin(frame, unit);
        // Conversion works in place: the frame keeps its float type and size, and the centre pixel
        // is compared with a 1e-3 tolerance.
        QCOMPARE(frame.type(), CV_32F);
        QCOMPARE(frame.size(), cv::Size(80, 62));
        QVERIFY2(std::fabs(frame.at<float>(30, 40) - expected) < 1e-3f,
                 qPrintable(QString::number(frame.at<float>(30, 40))));
    }

    void percentileIndices_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<float>("p");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        // The rows follow one pattern: the low index is one below floor(n * p) and the high index
        // sits ceil(n * p) below the last. For example, 4960 * 0.001 = 4.96 gives 3 and 4959 - 5 =
        // 4954.
        QTest::newRow("80x62") << 4960 << 0.001f << 3 << 4954;
        QTest::newRow("160x120") << 19200 << 0.001f << 18 << 19179;
        QTest::newRow("50x50") << 2500 << 0.001f << 1 << 2496;
        QTest::newRow("panel maximum") << 4960 << 0.1f << 495 << 4463;
        // A p of zero or below, or NaN, trims nothing. A p above one half makes both indices meet
        // at (4960 - 1) / 2 = 2479.
        QTest::newRow("zero keeps the extremes") << 4960 << 0.0f << 0 << 4959;
        QTest::newRow("negative keeps the extremes") << 4960 << -0.3f << 0 << 4959;
        QTest::newRow("NaN keeps the extremes")
            << 4960 << std::numeric_limits<float>::quiet_NaN() << 0 << 4959;
        QTest::newRow("above one half meets in the middle") << 4960 << 0.9f << 2479 << 2479;
        QTest::newRow("one value") << 1 << 0.001f << 0 << 0;
    }
    void percentileIndices() {
        QFETCH(int, n);
        QFETCH(float, p);
        QFETCH(int, low);
        QFETCH(int, high);
        const auto indices = libkivrelqt5::percentileIndices(n, p);
        QCOMPARE(indices.first, low);
        QCOMPARE(indices.second, high);
    }

    // The partial selection must pick exactly the values a full sort would.
    void percentileValues_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("removeExtremes");
        QTest::newRow("80x62 cut") << 80 << 62 << true;
        QTest::newRow("160x120 cut") << 160 << 120 << true;
        QTest::newRow("50x50 cut") << 50 << 50 << true;
        QTest::newRow("80x62 plain") << 80 << 62 << false;
    }
    void percentileValues() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(bool, removeExtremes);
        // Shuffled values with repeats, so order and ties both matter.
        std::vector<float> values(static_cast<std::size_t>(cols) * rows);
        // Integer division by 3 makes every value appear three times, so ties exist. The fixed
        // seed 7 makes the shuffle the same on every run.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = 20.0f + static_cast<float>(i / 3) * 0.01f;
        std::mt19937 random(7);
        std::shuffle(values.begin(), values.end(), random);
        // This constructor wraps the vector's buffer without copying, so values must outlive frame
        // and must not be sorted in place; the sort below uses a copy.
        cv::Mat frame(rows, cols, CV_32F, values.data());

        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // The reference positions are the trimmed pair from percentileIndices, or the plain first
        // and last positions when extremes are kept.
        const auto [low, high] =
            removeExtremes
                ? libkivrelqt5::percentileIndices(static_cast<int>(sorted.size()), 0.001f)
                : std::pair<int, int>(0, static_cast<int>(sorted.size()) - 1);

        // frameExtremes must return exactly the values found at those positions of the fully
        // sorted copy.
        const auto [lo, hi] = frameExtremes(frame, removeExtremes, 0.001f);
        QCOMPARE(lo, sorted[low]);
        QCOMPARE(hi, sorted[high]);
    }

    void automaticRange_data() {
        QTest::addColumn<float>("lo");
        QTest::addColumn<float>("hi");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("expectedMin");
        QTest::addColumn<double>("expectedMax");
        QTest::addColumn<int>("coldLevel");
        QTest::addColumn<int>("warmLevel");
        // The first frame's own range: not pulled towards zero, which would
        // saturate the whole image.
        QTest::newRow("first frame") << 20.0f << 30.0f << 1 << 20.0 << 30.0 << 0 << 255;
        // A uniform frame has no width. The range stays at 25 to 25 while the span is widened, so
        // every pixel, including the last, maps to level 0.
        QTest::newRow("uniform frame") << 25.0f << 25.0f << 2000 << 25.0 << 25.0 << 0 << 0;
        // 20 to 23 is 3 degrees wide, and the span is widened to 5 from the lower end, so the 23
        // pixel maps to 3 / 5 * 255 = 153.
        QTest::newRow("three degrees span five")
            << 20.0f << 23.0f << 2000 << 20.0 << 23.0 << 0 << 153;
        QTest::newRow("wide scene") << 10.0f << 40.0f << 2000 << 10.0 << 40.0 << 0 << 255;
    }
    void automaticRange() {
        QFETCH(float, lo);
        QFETCH(float, hi);
        QFETCH(int, frames);
        QFETCH(double, expectedMin);
        QFETCH(double, expectedMax);
        QFETCH(int, coldLevel);
        QFETCH(int, warmLevel);
        KalmanSmoother smoother = displaySmoother();
        DisplayRange last;
        const cv::Mat frame = twoLevelFrame(80, 62, lo, hi);
        DisplayRange range;
        // 2000 calls on the same frame let the smoother settle on its constant range. The
        // first-frame row checks the result of a single call.
        for (int i = 0; i < frames; ++i)
            range = libkivrelqt5::automaticRange(frame, false, 0.001f, false, smoother, last);
        QVERIFY(std::fabs(range.min - expectedMin) < 0.01);
        QVERIFY(std::fabs(range.max - expectedMax) < 0.01);
        // The span, not max - min, is what the level mapping uses here, so its lower bound is
        // checked separately.
        QVERIFY(range.span >= kMinimumAutoSpan);
        const cv::Mat levels = mapToLevels(frame, range);
        QCOMPARE(int(levels.at<uchar>(0, 0)), coldLevel);
        QCOMPARE(int(levels.at<uchar>(61, 79)), warmLevel);
    }

    // The widened span keeps the lower end and the reported upper end.
    void minimumSpanKeepsReportedRange() {
        KalmanSmoother smoother = displaySmoother();
        DisplayRange last;
        const cv::Mat frame = twoLevelFrame(80, 62, 20.0f, 23.0f);
        // With the fourth argument true, one 20 to 23 frame reports min 20 and max 23 but span
        // 5.0: the span widens while the reported ends stay as measured.
        const DisplayRange range =
            libkivrelqt5::automaticRange(frame, false, 0.001f, true, smoother, last);
        QCOMPARE(range.min, 20.0);
        QCOMPARE(range.max, 23.0);
        QCOMPARE(range.span, 5.0);
    }

    void nonFiniteFrameLeavesSmootherAlone_data() {
        QTest::addColumn<float>("bad");
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity();
        QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity();
    }
    void nonFiniteFrameLeavesSmootherAlone() {
        QFETCH(float, bad);
        KalmanSmoother smoother = displaySmoother();
        DisplayRange last;
        last.min = 1.0;
        last.max = 2.0;
        last.span = 5.0;
        cv::Mat broken = twoLevelFrame(80, 62, 20.0f, 30.0f);
        // A single non-finite pixel must make the call return last unchanged, with extremes both
        // kept and cut.
        broken.at<float>(3, 3) = bad;
        for (bool cut : {false, true}) {
            const DisplayRange kept =
                libkivrelqt5::automaticRange(broken, cut, 0.001f, false, smoother, last);
            QCOMPARE(kept.min, 1.0);
            QCOMPARE(kept.max, 2.0);
        }
        // The smoother is still at its start: the next good frame's range is
        // taken as it stands.
        QVERIFY(smoother.isEmpty());
        const DisplayRange next = libkivrelqt5::automaticRange(
            twoLevelFrame(80, 62, 20.0f, 30.0f), false, 0.001f, false, smoother, last);
        QCOMPARE(next.min, 20.0);
        QCOMPARE(next.max, 30.0);
        // last is written back with the good frame's range, so it also serves as the next
        // fallback.
        QCOMPARE(last.min, 20.0);
    }

    void fixedRange_data() {
        QTest::addColumn<double>("scaleMin");
        QTest::addColumn<double>("scaleMax");
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("level");
        QTest::newRow("above the range") << 21.0 << 36.0 << 40.0f << 255;
        QTest::newRow("below the range") << 21.0 << 36.0 << 10.0f << 0;
        // (30 - 21) / (36 - 21) * 255 = 153.
        QTest::newRow("inside the range") << 21.0 << 36.0 << 30.0f << 153;
        QTest::newRow("at the top") << 21.0 << 36.0 << 36.0f << 255;
        QTest::newRow("at the bottom") << 21.0 << 36.0 << 21.0f << 0;
        // An empty or inverted scale must still report a positive span. Both rows expect level 0
        // for a 30 degree frame.
        QTest::newRow("empty range") << 25.0 << 25.0 << 30.0f << 0;
        QTest::newRow("inverted range") << 36.0 << 21.0 << 30.0f << 0;
    }
    void fixedRange() {
        QFETCH(double, scaleMin);
        QFETCH(double, scaleMax);
        QFETCH(float, value);
        QFETCH(int, level);
        cv::Mat frame(62, 80, CV_32F, cv::Scalar(value));
        // fixedRange also clamps the frame in place, which the checks on pixel (0, 0) below
        // confirm.
        const DisplayRange range = libkivrelqt5::fixedRange(frame, scaleMin, scaleMax);
        QCOMPARE(range.min, scaleMin);
        QCOMPARE(range.max, scaleMax);
        QVERIFY(range.span > 0.0);
        QCOMPARE(int(mapToLevels(frame, range).at<uchar>(10, 10)), level);
        // The frame itself is clamped into the range.
        const double top = std::max(scaleMin, scaleMax);
        QVERIFY(frame.at<float>(0, 0) <= top);
        QVERIFY(frame.at<float>(0, 0) >= scaleMin);
    }

    void contrastCurve_data() {
        QTest::addColumn<int>("meanLevel");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("expected");
        for (int m : {0, 37, 128, 200, 255})
            QTest::addRow("mean %d at the mean", m) << m << m << 127;
        // 255 / (1 + exp(0.02 * 128)) is about 18.3, and 255 / (1 + exp(-0.02 * 127)) is about
        // 236.3; both are truncated.
        QTest::newRow("bottom, mean 128") << 128 << 0 << 18;
        QTest::newRow("top, mean 128") << 128 << 255 << 236;
    }
    void contrastCurve() {
        QFETCH(int, meanLevel);
        QFETCH(int, level);
        QFETCH(int, expected);
        const cv::Mat curve = libkivrelqt5::contrastCurve(meanLevel);
        // The curve is a lookup table with one entry per 8-bit level.
        QCOMPARE(curve.total(), std::size_t(256));
        QCOMPARE(int(curve.at<uchar>(level)), expected);
    }

    // The curve follows the image's own, truncated mean level.
    void contrastCurveFromImageMean() {
        cv::Mat levels(62, 80, CV_8U, cv::Scalar(100));
        levels.at<uchar>(0, 0) = 200; // mean 100.02, truncated to 100
        applyContrastCurve(levels);
        QCOMPARE(int(levels.at<uchar>(5, 5)), 127);
        // The 200 pixel sits 100 above the truncated mean, which gives 255 / (1 + exp(-2)),
        // truncated to an int.
        QCOMPARE(int(levels.at<uchar>(0, 0)), int(255.0 / (1.0 + std::exp(-0.02 * 100))));
    }

    void palette_data() {
        QTest::addColumn<int>("palette");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("blue");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("red");
        QTest::newRow("heated iron bottom") << int(HEATED_IRON) << 0 << 0 << 0 << 0;
        QTest::newRow("heated iron 128") << int(HEATED_IRON) << 128 << 61 << 83 << 239;
        QTest::newRow("inferno top, not OpenCV's") << int(INFERNO) << 255 << 163 << 255 << 245;
        QTest::newRow("coolwarm middle") << int(COOLWARM) << 128 << 221 << 221 << 221;
        QTest::newRow("bone bottom") << int(BONE) << 0 << 0 << 0 << 0;
        QTest::newRow("bone top") << int(BONE) << 255 << 255 << 255 << 255;
    }
    void palette() {
        QFETCH(int, palette);
        QFETCH(int, level);
        QFETCH(int, blue);
        QFETCH(int, green);
        QFETCH(int, red);
        const PaletteBank bank;
        // A bankIndex of 0 or more selects a table from PaletteBank; otherwise the OpenCV builtin
        // map in opencvMap is used.
        const PaletteChoice choice = paletteChoice(displayPalette(palette));
        const cv::Mat levels(62, 80, CV_8U, cv::Scalar(level));
        const cv::Mat colour = choice.bankIndex >= 0
                                   ? colourWithTable(levels, bank.table(choice.bankIndex))
                                   : colourWithBuiltinMap(levels, choice.opencvMap);
        QCOMPARE(colour.type(), CV_8UC3);
        QCOMPARE(colour.size(), levels.size());
        // Expected colours are given in OpenCV's blue, green, red channel order.
        QCOMPARE(colour.at<cv::Vec3b>(7, 9), cv::Vec3b(blue, green, red));
    }

    void paletteFallback_data() {
        QTest::addColumn<int>("palette");
        QTest::addColumn<int>("expected");
        QTest::newRow("known") << int(SUMMER) << int(SUMMER);
        // Ids outside the palette list, 12 and -1 here, fall back to HEATED_IRON.
        QTest::newRow("one past the end") << 12 << int(HEATED_IRON);
        QTest::newRow("negative") << -1 << int(HEATED_IRON);
    }
    void paletteFallback() {
        QFETCH(int, palette);
        QFETCH(int, expected);
        QCOMPARE(int(displayPalette(palette)), expected);
    }

    void enlarge_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("multiplier");
        QTest::addColumn<int>("factor");
        QTest::newRow("80x62 by 5") << 80 << 62 << 5 << 5;
        QTest::newRow("160x120 by 5") << 160 << 120 << 5 << 5;
        QTest::newRow("50x50 by 3") << 50 << 50 << 3 << 3;
        QTest::newRow("by 1") << 80 << 62 << 1 << 1;
        // Multipliers below 1 are treated as 1, so the image keeps its size.
        QTest::newRow("zero counts as 1") << 80 << 62 << 0 << 1;
        QTest::newRow("negative counts as 1") << 80 << 62 << -4 << 1;
    }
    void enlarge() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(int, multiplier);
        QFETCH(int, factor);
        cv::Mat colour(rows, cols, CV_8UC3);
        cv::randu(colour, 0, 256);
        const cv::Mat big = libkivrelqt5::enlarge(colour, multiplier);
        QCOMPARE(big.size(), cv::Size(cols * factor, rows * factor));
        // Every frame pixel becomes a square of identical pixels.
        for (int y : {0, rows / 2, rows - 1}) {
            for (int x : {0, cols / 3, cols - 1}) {
                const cv::Vec3b expected = colour.at<cv::Vec3b>(y, x);
                QCOMPARE(big.at<cv::Vec3b>(y * factor, x * factor), expected);
                QCOMPARE(big.at<cv::Vec3b>(y * factor + factor - 1, x * factor + factor - 1),
                         expected);
            }
        }
    }
};

KIV_TEST_MAIN(TestDisplayMapping)
#include "tst_displaymapping.moc"
