#include "processing/displaymapping.h"
#include "processing/thermogramprocessor.h"

#include "testmain.h"

#include <opencv2/core.hpp>

using namespace libkivrelqt5;

// The one-pass enlargement must give exactly the image of the plain route:
// enlarge with OpenCV, then convert with its red-blue exchange.
class TestEnlargeToImage : public QObject {
    Q_OBJECT

private slots:
    void sameAsEnlargeThenConvert_data();
    void sameAsEnlargeThenConvert();
    void unusableInput();
    void contrastCurveForEveryMeanLevel();
};

void TestEnlargeToImage::sameAsEnlargeThenConvert_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("multiplier");
    QTest::addColumn<bool>("roi"); // a view into a wider image, rows not packed

    QTest::newRow("80x62 x5") << 80 << 62 << 5 << false;
    QTest::newRow("160x120 x5") << 160 << 120 << 5 << false;
    QTest::newRow("50x50 x3") << 50 << 50 << 3 << false;
    QTest::newRow("80x62 x1") << 80 << 62 << 1 << false;
    QTest::newRow("multiplier below 1 counts as 1") << 80 << 62 << 0 << false;
    QTest::newRow("odd width, rows padded in the image") << 7 << 3 << 8 << false;
    QTest::newRow("view into a wider matrix") << 33 << 20 << 4 << true;
}

void TestEnlargeToImage::sameAsEnlargeThenConvert() {
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, multiplier);
    QFETCH(bool, roi);

    cv::Mat whole(rows + (roi ? 5 : 0), cols + (roi ? 9 : 0), CV_8UC3);
    cv::randu(whole, cv::Scalar::all(0), cv::Scalar::all(256));
    const cv::Mat bgr = roi ? whole(cv::Rect(4, 2, cols, rows)) : whole;
    QCOMPARE(bgr.isContinuous(), !roi);

    const QImage expected = ThermogramProcessor::matToQImage(enlarge(bgr, multiplier));
    const QImage actual = enlargeToRgbImage(bgr, multiplier);
    QCOMPARE(actual.format(), QImage::Format_RGB888);
    QCOMPARE(actual.size(), expected.size());
    QVERIFY(actual == expected);
}

void TestEnlargeToImage::unusableInput() {
    QVERIFY(enlargeToRgbImage(cv::Mat(), 5).isNull());
    QVERIFY(enlargeToRgbImage(cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)), 5).isNull());
    QVERIFY(enlargeToRgbImage(cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(1)), 5).isNull());
    // A size that overflows is an OpenCV error, as with cv::resize, not a wrapped size.
    QVERIFY_EXCEPTION_THROWN(enlargeToRgbImage(cv::Mat(4, 4, CV_8UC3), INT_MAX), cv::Exception);
}

// The curves are made once; every mean level must still get its own curve.
void TestEnlargeToImage::contrastCurveForEveryMeanLevel() {
    for (int mean = 0; mean < 256; ++mean) {
        cv::Mat levels(2, 3, CV_8U, cv::Scalar(mean));
        levels.at<uchar>(0, 0) = 0;
        levels.at<uchar>(0, 1) = 255;
        // Two extreme pixels move the mean; put it back where it should be.
        const int actualMean = int(cv::mean(levels)[0]);
        cv::Mat expected;
        cv::LUT(levels, contrastCurve(actualMean), expected);
        applyContrastCurve(levels);
        QVERIFY2(cv::countNonZero(levels != expected) == 0, qPrintable(QString::number(mean)));
    }
}

KIV_TEST_MAIN(TestEnlargeToImage)
#include "tst_enlargetoimage.moc"
