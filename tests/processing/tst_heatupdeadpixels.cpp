/*
 * Checks two steps on deci-kelvin frames. Heat-up compensation adds an offset to the frame,
 * computed from a die temperature word in the header. Dead-pixel detection reports pixels outside
 * a band around the frame mean. The offset must reach every pixel, and must be zero when
 * compensation is off, when another algorithm is chosen, when the die word is missing, or when the
 * coefficients give no finite result. Detection is checked at its band edges, for the order of
 * points and their log lines, and for leaving the frame untouched.
 */
#include "testmain.h"

#include "logcapture.h"
#include "processing/heatup.h"

#include <cmath>
#include <limits>

using namespace libkivrelqt5;

// Lets QTest carry point lists in data columns.
Q_DECLARE_METATYPE(QVector<QPoint>)

namespace {

// Builds a zeroed header and puts the die word at index 2 only when the header is long enough to
// hold it. Shorter headers model the missing-word case.
std::vector<ushort> headerWithDieWord(std::size_t words, ushort dieWord) {
    std::vector<ushort> header(words, 0);
    if (words > 2)
        header[2] = dieWord;
    return header;
}

} // namespace

class TestHeatupDeadPixels : public QObject {
    Q_OBJECT

private slots:
    void heatupOffset_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("algo");
        QTest::addColumn<float>("a1");
        QTest::addColumn<float>("a0");
        QTest::addColumn<int>("headerWords");
        QTest::addColumn<int>("dieWord");
        QTest::addColumn<float>("expected");
        // 30815 centi-kelvin is 35.0 degrees: 0.5 * 35 - 10 = 7.5 degrees.
        QTest::newRow("algorithm 0") << true << 0 << 0.5f << -10.0f << 80 << 30815 << 75.0f;
        // A longer header must still yield the die word from index 2.
        QTest::newRow("160-word header") << true << 0 << 0.5f << -10.0f << 160 << 30815 << 75.0f;
        // 27315 centi-kelvin is 0 degrees, so with a1 = 1 and a0 = 0 the offset is 0.
        QTest::newRow("die at 0 degrees") << true << 0 << 1.0f << 0.0f << 50 << 27315 << 0.0f;
        QTest::newRow("negative offset") << true << 0 << 0.0f << -2.5f << 80 << 30815 << -25.0f;
        QTest::newRow("algorithm 1 adds nothing")
            << true << 1 << 0.5f << -10.0f << 80 << 30815 << 0.0f;
        QTest::newRow("off adds nothing") << false << 0 << 0.5f << -10.0f << 80 << 30815 << 0.0f;
        // Two words end just before index 2, so there is no die word to read.
        QTest::newRow("header without die word")
            << true << 0 << 0.5f << -10.0f << 2 << 30815 << 0.0f;
        QTest::newRow("no header") << true << 0 << 0.5f << -10.0f << 0 << 30815 << 0.0f;
        // Ini coefficients that give no finite offset leave the frame alone.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        const float huge = std::numeric_limits<float>::max();
        QTest::newRow("a0 nan") << true << 0 << 0.5f << nan << 80 << 30815 << 0.0f;
        QTest::newRow("a1 infinite") << true << 0 << inf << 0.0f << 80 << 30815 << 0.0f;
        QTest::newRow("a0 minus infinite") << true << 0 << 0.5f << -inf << 80 << 30815 << 0.0f;
        // 0 * 35 + the float maximum is finite in degrees, but times ten for deci-kelvin it
        // overflows. The row expects nothing to be added.
        QTest::newRow("offset overflows") << true << 0 << 0.0f << huge << 80 << 30815 << 0.0f;
    }
    void heatupOffset() {
        QFETCH(bool, enabled);
        QFETCH(int, algo);
        QFETCH(float, a1);
        QFETCH(float, a0);
        QFETCH(int, headerWords);
        QFETCH(int, dieWord);
        QFETCH(float, expected);
        HeatupCompensation heatup;
        heatup.pw_heatup_compensation = enabled;
        heatup.pw_heatup_compensation_algo = algo;
        heatup.pw_heatup_compensation_a1 = a1;
        heatup.pw_heatup_compensation_a0 = a0;
        const auto header = headerWithDieWord(headerWords, static_cast<ushort>(dieWord));

        cv::Mat frame(62, 80, CV_32F, cv::Scalar(3000.0f));
        // A second pixel at another level shows the offset is added to each value, not written
        // over it.
        frame.at<float>(61, 79) = 2500.0f;
        applyHeatupCompensation(frame, heatup, header);
        QVERIFY2(std::fabs(frame.at<float>(0, 0) - (3000.0f + expected)) < 1e-2f,
                 qPrintable(QString::number(frame.at<float>(0, 0))));
        QVERIFY(std::fabs(frame.at<float>(61, 79) - (2500.0f + expected)) < 1e-2f);
    }

    void deadPixelClass_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("isHot");
        QTest::addColumn<bool>("isCold");
        // With mean 3000 and band 100, hot means above 3100 and cold means at or below 2900, so
        // the two edges behave differently.
        QTest::newRow("just above the band is hot") << 3101.0f << true << false;
        QTest::newRow("on the upper edge is not") << 3100.0f << false << false;
        QTest::newRow("on the lower edge is cold") << 2900.0f << false << true;
        QTest::newRow("just inside the lower edge") << 2900.5f << false << false;
        QTest::newRow("at the mean") << 3000.0f << false << false;
    }
    void deadPixelClass() {
        QFETCH(float, value);
        QFETCH(bool, isHot);
        QFETCH(bool, isCold);
        // Two balancing pixels keep the mean at exactly 3000 and stay well
        // inside the band themselves.
        cv::Mat frame(62, 80, CV_32F, cv::Scalar(3000.0f));
        // Two pixels each take half of the opposite deviation; for 3101 each is 2949.5. The total
        // stays 3000 * 4960, so the mean is unchanged.
        const float balance = 3000.0f - (value - 3000.0f) / 2.0f;
        frame.at<float>(10, 20) = value;
        frame.at<float>(30, 0) = balance;
        frame.at<float>(30, 1) = balance;
        QCOMPARE(cv::mean(frame)[0], 3000.0);

        // The second argument is the band's half-width around the mean, as the edge rows show.
        const DeadPixelInfo info = findDeadPixels(frame, 100.0);
        QVERIFY(info.isDeadPixelMode);
        const bool found = info.points.contains(QPoint(20, 10));
        QCOMPARE(found, isHot || isCold);
        QCOMPARE(info.count, found ? 1 : 0);
        QCOMPARE(info.points.size(), info.count);
    }

    void deadPixelOrder_data() {
        QTest::addColumn<QVector<QPoint>>("cold");
        QTest::addColumn<QVector<QPoint>>("hot");
        QTest::addColumn<QVector<QPoint>>("expected");
        // QPoint(column, row).
        QTest::newRow("cold before hot, each row-major")
            << QVector<QPoint>{{7, 5}, {40, 2}} << QVector<QPoint>{{1, 1}}
            << QVector<QPoint>{{40, 2}, {7, 5}, {1, 1}};
        // Row-major means by row first, then column. {60, 3} and {2, 3} share row 3, so column 2
        // comes first, and all cold points come before hot ones.
        QTest::newRow("same row, left to right")
            << QVector<QPoint>{{60, 3}, {2, 3}} << QVector<QPoint>{{79, 61}, {0, 61}}
            << QVector<QPoint>{{2, 3}, {60, 3}, {0, 61}, {79, 61}};
        QTest::newRow("none") << QVector<QPoint>{} << QVector<QPoint>{} << QVector<QPoint>{};
    }
    void deadPixelOrder() {
        QFETCH(QVector<QPoint>, cold);
        QFETCH(QVector<QPoint>, hot);
        QFETCH(QVector<QPoint>, expected);
        // 2000 and 4000 lie about 1000 from a mean that a few marked pixels barely move, well
        // outside the 100 band.
        cv::Mat frame(62, 80, CV_32F, cv::Scalar(3000.0f));
        for (const QPoint& p : cold)
            frame.at<float>(p.y(), p.x()) = 2000.0f;
        for (const QPoint& p : hot)
            frame.at<float>(p.y(), p.x()) = 4000.0f;
        const cv::Mat before = frame.clone();

        testsupport::LogCapture log;
        const DeadPixelInfo info = findDeadPixels(frame, 100.0);
        QCOMPARE(info.points, expected);
        QCOMPARE(info.count, expected.size());
        // Each dead pixel must produce exactly one log line.
        QCOMPARE(log.count("DeadPixelFound at ("), expected.size());
        // One line per pixel, in the reported order.
        const QStringList lines = log.lines().filter("DeadPixelFound at (");
        for (int i = 0; i < expected.size(); ++i) {
            const QString line = lines.at(i);
            // The log prints column before row, with this exact spacing.
            QVERIFY2(
                line.contains(QString("( %1 ,  %2 )").arg(expected[i].x()).arg(expected[i].y())),
                qPrintable(line));
        }
        // Reported, not repaired.
        QCOMPARE(cv::norm(frame, before, cv::NORM_INF), 0.0);
    }
};

KIV_TEST_MAIN(TestHeatupDeadPixels)
#include "tst_heatupdeadpixels.moc"
