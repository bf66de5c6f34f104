/*
 * Paints warm rectangles and discs onto an 80 by 62 Celsius scene at 20 degrees and runs
 * detectLife on it. The tests check which regions come back as blobs, with what bounding box,
 * area, score and circularity, and what band image is returned. Region and its two builders
 * describe the scene, and paint draws it. checks makes a config with chosen area and circularity
 * switches, and onOutline marks the border pixels that the band-image comparison skips. A last
 * test shows the 28 to 40 degree band is closed at both ends in every temperature unit.
 */
#include "testmain.h"

#include "processing/lifedetection.h"

#include <opencv2/imgproc.hpp>

#include <QRect>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using namespace libkivrelqt5;

namespace {

/// A warm region painted onto the test scene: a filled rectangle or disc.
struct Region {
    // disc selects which shape x, y, a and b describe; hole applies only to rectangles.
    bool disc = false;
    int x = 0; // rectangle: left column; disc: centre column
    int y = 0;
    int a = 0; // rectangle: width; disc: radius
    int b = 0; // rectangle: height
    float value = 34.0f;
    int hole = 0; // rectangle: side of a cool square hole in its middle
};

Region rect(int x, int y, int w, int h, float value = 34.0f) {
    Region r;
    r.x = x;
    r.y = y;
    r.a = w;
    r.b = h;
    r.value = value;
    return r;
}

Region disc(int cx, int cy, int radius) {
    Region r;
    r.disc = true;
    r.x = cx;
    r.y = cy;
    r.a = radius;
    return r;
}

// 20 lies below the band's lower end, so unpainted pixels never join a blob.
constexpr float kBackground = 20.0f;

cv::Mat paint(const QVector<Region>& regions) {
    cv::Mat frame(62, 80, CV_32F, cv::Scalar(kBackground));
    for (const Region& r : regions) {
        if (r.disc) {
            // A filled circle with LINE_8 fixes the exact pixel set of each disc, which the
            // expected boxes and areas depend on.
            cv::circle(frame, cv::Point(r.x, r.y), r.a, cv::Scalar(r.value), cv::FILLED,
                       cv::LINE_8);
        } else {
            // setTo on a submatrix view writes into frame itself.
            frame(cv::Rect(r.x, r.y, r.a, r.b)).setTo(r.value);
            // The hole is centred, (a - hole) / 2 in from the left and (b - hole) / 2 from the
            // top, and is reset to background.
            if (r.hole > 0)
                frame(cv::Rect(r.x + (r.a - r.hole) / 2, r.y + (r.b - r.hole) / 2, r.hole, r.hole))
                    .setTo(kBackground);
        }
    }
    return frame;
}

// Turns detection on and sets only the two check switches and the lower circularity bound. Every
// other field keeps its LifeDetectionConfig default.
LifeDetectionConfig checks(bool area, bool circularity, double minCircularity = 0.8) {
    LifeDetectionConfig config;
    config.enabled = true;
    config.isCheckArea = area;
    config.isCheckCircularity = circularity;
    config.minCircularity = minCircularity;
    return config;
}

// True only for pixels on the one-pixel border of r, where the band image carries coloured
// outlines.
bool onOutline(const cv::Rect& r, int x, int y) {
    const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    return inside && (x == r.x || x == r.x + r.width - 1 || y == r.y || y == r.y + r.height - 1);
}

} // namespace

// Lets regions and region lists travel through QTest data columns.
Q_DECLARE_METATYPE(Region)
Q_DECLARE_METATYPE(QVector<Region>)

/// Life detection: band mask, outer borders, area and circularity checks,
/// blobs and the band image.
class TestLifeDetection : public QObject {
    Q_OBJECT

private slots:
    void blobs_data();
    void blobs();
    void squareOfTen();
    void bandEndsInEveryUnit_data();
    void bandEndsInEveryUnit();
};

void TestLifeDetection::blobs_data() {
    QTest::addColumn<QVector<Region>>("regions");
    QTest::addColumn<LifeDetectionConfig>("config");
    QTest::addColumn<QVector<QRect>>("rects"); // sorted by column
    QTest::addColumn<QVector<double>>("areas");

    // Disc r4 (area 38, circularity 0.77), disc r8 (174, 0.80), disc r12
    // (408: too large) and a 2 x 20 bar (area 19, circularity 0.15: too thin).
    const QVector<Region> four{disc(12, 10, 4), disc(30, 40, 8), disc(60, 30, 12),
                               rect(5, 30, 2, 20)};
    QTest::newRow("two discs kept, one too large, one too thin")
        << four << checks(true, true, 0.7) << QVector<QRect>{{8, 6, 9, 9}, {22, 32, 17, 17}}
        << QVector<double>{38, 174};
    // Areas here are one less than each side: the 2 by 20 bar gives 1 * 19 = 19.
    QTest::newRow("without checks every region")
        << four << checks(false, false)
        << QVector<QRect>{{5, 30, 2, 20}, {8, 6, 9, 9}, {22, 32, 17, 17}, {48, 18, 25, 25}}
        << QVector<double>{19, 38, 174, 408};
    // Of the four only the r12 disc (0.86) lies in 0.8 ... 0.95; r8 misses by 0.0001.
    QTest::newRow("default circularity bounds alone")
        << four << checks(false, true) << QVector<QRect>{{48, 18, 25, 25}} << QVector<double>{408};

    // A 3 by 4 rectangle covers 12 pixels, yet its area is 2 * 3 = 6, which the default area check
    // rejects.
    const QVector<Region> twelve{rect(40, 40, 3, 4)};
    QTest::newRow("12 pixels fail the default area check")
        << twelve << checks(true, false) << QVector<QRect>{} << QVector<double>{};
    QTest::newRow("12 pixels without area check")
        << twelve << checks(false, false) << QVector<QRect>{{40, 40, 3, 4}} << QVector<double>{6};

    // Only the outer border counts: a 12 by 12 square with a 6 by 6 hole has area 11 * 11 = 121,
    // as if solid.
    Region ring = rect(10, 10, 12, 12);
    ring.hole = 6;
    QTest::newRow("hole not examined") << QVector<Region>{ring} << checks(false, false)
                                       << QVector<QRect>{{10, 10, 12, 12}} << QVector<double>{121};

    // 45 lies above the band and 27.9 below it, so no pixel qualifies.
    QTest::newRow("nothing in the band")
        << QVector<Region>{rect(10, 10, 10, 10, 45.0f), rect(40, 30, 8, 8, 27.9f)}
        << checks(false, false) << QVector<QRect>{} << QVector<double>{};
    // Exactly 40 and 28 are kept, so both band ends are inclusive; the 10 by 10 and 8 by 8 squares
    // give areas 81 and 49.
    QTest::newRow("band ends included")
        << QVector<Region>{rect(10, 10, 10, 10, 40.0f), rect(40, 30, 8, 8, 28.0f)}
        << checks(false, false) << QVector<QRect>{{10, 10, 10, 10}, {40, 30, 8, 8}}
        << QVector<double>{81, 49};
    QTest::newRow("empty scene") << QVector<Region>{} << checks(true, true) << QVector<QRect>{}
                                 << QVector<double>{};
}

void TestLifeDetection::blobs() {
    QFETCH(QVector<Region>, regions);
    QFETCH(LifeDetectionConfig, config);
    QFETCH(QVector<QRect>, rects);
    QFETCH(QVector<double>, areas);

    const cv::Mat frame = paint(regions);
    std::vector<BlobInfo> blobs;
    const cv::Mat band = detectLife(frame, config, DEGREE_C, blobs);

    // Sorting by left column makes the comparison independent of the order in which detectLife
    // returns blobs.
    std::sort(blobs.begin(), blobs.end(), [](const BlobInfo& l, const BlobInfo& r) {
        return l.boundingRect.x < r.boundingRect.x;
    });
    QCOMPARE(int(blobs.size()), rects.size());
    for (int i = 0; i < rects.size(); ++i) {
        const cv::Rect& got = blobs[i].boundingRect;
        QCOMPARE(QRect(got.x, got.y, got.width, got.height), rects[i]);
        QCOMPARE(blobs[i].area, areas[i]);
        // Every kept blob is expected to carry a score of 1.0.
        QCOMPARE(blobs[i].score, 1.0);
    }

    // White in the band, black elsewhere, except on the outlines, whose
    // colours come from the program's random generator.
    QCOMPARE(band.type(), CV_8UC3);
    QCOMPARE(band.size(), frame.size());
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const bool outline = std::any_of(blobs.begin(), blobs.end(), [&](const BlobInfo& b) {
                return onOutline(b.boundingRect, x, y);
            });
            if (outline)
                continue;
            const float v = frame.at<float>(y, x);
            // Band pixels are expected white when the value lies in minTemp to maxTemp, ends
            // included, and black otherwise.
            const uchar expected = (v >= config.minTemp && v <= config.maxTemp) ? 255 : 0;
            QCOMPARE(band.at<cv::Vec3b>(y, x), cv::Vec3b(expected, expected, expected));
        }
    }
}

void TestLifeDetection::squareOfTen() {
    const cv::Mat frame = paint({rect(30, 20, 10, 10)});
    std::vector<BlobInfo> blobs;
    LifeDetectionConfig config;
    config.enabled = true;
    // Only enabled is set; the other fields keep their defaults.
    detectLife(frame, config, DEGREE_C, blobs);

    QCOMPARE(int(blobs.size()), 1);
    QCOMPARE(blobs[0].boundingRect, cv::Rect(30, 20, 10, 10));
    QCOMPARE(blobs[0].area, 81.0);
    // 0.785 matches 4 * pi * 81 / 36 squared for a 9 by 9 contour, which is pi / 4.
    QVERIFY(std::abs(blobs[0].circularity - 0.785) < 0.001);
}

void TestLifeDetection::bandEndsInEveryUnit_data() {
    QTest::addColumn<int>("unit");
    QTest::newRow("degrees Celsius") << int(DEGREE_C);
    QTest::newRow("kelvin") << int(KELVIN);
    QTest::newRow("degrees Fahrenheit") << int(DEGREE_F);
    QTest::newRow("deci-kelvin") << int(DECI_KELVIN);
}

void TestLifeDetection::bandEndsInEveryUnit() {
    // The band 28 to 40 degrees Celsius on a frame shown in another unit:
    // a region at either end, as the frame holds that temperature, lies in
    // the band; a region one step of the frame's precision outside does not.
    QFETCH(int, unit);
    // Converts a Celsius value into the unit under test, cast to float like the frame values.
    const auto inUnit = [unit](double celsius) {
        return static_cast<float>(convertTemperature(celsius, DEGREE_C, unit));
    };
    const float low = inUnit(28.0);
    const float high = inUnit(40.0);
    const float infinity = std::numeric_limits<float>::infinity();
    cv::Mat frame(62, 80, CV_32F, cv::Scalar(inUnit(20.0)));
    frame(cv::Rect(5, 5, 10, 10)).setTo(low);
    frame(cv::Rect(25, 5, 10, 10)).setTo(high);
    // nextafter moves one float step outside each end, the smallest difference the frame can hold.
    frame(cv::Rect(5, 30, 10, 10)).setTo(std::nextafter(low, -infinity));
    frame(cv::Rect(25, 30, 10, 10)).setTo(std::nextafter(high, infinity));
    // A mid-band region confirms ordinary detection in the same unit.
    frame(cv::Rect(50, 30, 10, 10)).setTo(inUnit(35.0));

    // The area check is on, and every 10 by 10 region must pass it; circularity is not checked.
    LifeDetectionConfig config = checks(true, false);
    std::vector<BlobInfo> blobs;
    detectLife(frame, config, static_cast<TemperatureUnit>(unit), blobs);
    // Sorting by row, then column, gives the order asserted below.
    std::sort(blobs.begin(), blobs.end(), [](const BlobInfo& l, const BlobInfo& r) {
        return std::make_pair(l.boundingRect.y, l.boundingRect.x) <
               std::make_pair(r.boundingRect.y, r.boundingRect.x);
    });
    QCOMPARE(int(blobs.size()), 3);
    QCOMPARE(blobs[0].boundingRect, cv::Rect(5, 5, 10, 10));
    QCOMPARE(blobs[1].boundingRect, cv::Rect(25, 5, 10, 10));
    QCOMPARE(blobs[2].boundingRect, cv::Rect(50, 30, 10, 10));
}

KIV_TEST_MAIN(TestLifeDetection)
#include "tst_lifedetection.moc"
