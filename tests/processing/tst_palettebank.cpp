/*
 * Checks PaletteBank's nine lookup tables, each with 256 BGR entries, and the paletteChoice
 * mapping from palette values to a bank table or an OpenCV map. The anonymous namespace holds
 * fixed reference data: sampled entries of seven tables, COOLWARM anchors, single further entries
 * and GRAYSCALE's dip positions. The data-driven slots turn these into one test row per entry. The
 * other slots check whole shapes: exact linear BEZIER segments, GRAYSCALE identity, IRON_GLOW's
 * inverted grey, and COOLWARM's interpolation between anchors. Every slot reads the one bank
 * member, except buildBezierPalette, which is called statically for degenerate point counts.
 */
#include "testmain.h"

#include "definitions/enums.h"
#include "processing/palettebank.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

using namespace libkivrelqt5;

namespace {

// These are the positions of the tables in the bank, in the same order as bankName's strings. The
// palette-choice rows expect the same indices.
enum Bank {
    B_INFERNO = 0,
    B_BEZIER = 1,
    B_HEATED_IRON = 2,
    B_BLACK_BODY = 3,
    B_PLASMA = 4,
    B_COOLWARM = 5,
    B_GRAYSCALE = 6,
    B_IRON_GLOW = 7,
    B_RAINBOW = 8,
};

// Callers pass only the indices 0 to 8, the size of names. The names label data rows and failure
// messages.
const char* bankName(int bank) {
    static const char* names[] = {"INFERNO",  "BEZIER",    "HEATED_IRON", "BLACK_BODY", "PLASMA",
                                  "COOLWARM", "GRAYSCALE", "IRON_GLOW",   "RAINBOW"};
    return names[bank];
}

// Channels are in the order cv::Vec3b holds them in a table, blue first. They are widened to int
// so they compare directly with the int data columns.
struct Bgr {
    int b, g, r;
};

// Every 16th entry and the last, for the seven stored tables, in the order
// of the columns below.
const int kStoredBanks[] = {B_INFERNO,  B_HEATED_IRON, B_BLACK_BODY, B_PLASMA,
                            B_COOLWARM, B_IRON_GLOW,   B_RAINBOW};
// colours[c] is this entry's colour in bank kStoredBanks[c].
struct TellingRow {
    int entry;
    Bgr colours[7];
};
// Seventeen rows (entries 0, 16, ..., 240 and 255) times seven banks give 119 data rows. BEZIER
// and GRAYSCALE have no column here; bezierSegments and grayscaleIsIdentityExceptListedDips check
// their shape instead.
const TellingRow kTellingRows[] = {
    {0,
     {{4, 0, 1}, {0, 0, 0}, {0, 0, 0}, {135, 0, 47}, {192, 76, 59}, {255, 255, 255}, {74, 3, 1}}},
    {16,
     {{36, 6, 15},
      {98, 1, 12},
      {9, 15, 33},
      {151, 0, 70},
      {215, 104, 77},
      {223, 223, 223},
      {106, 28, 0}}},
    {32,
     {{74, 9, 40},
      {142, 0, 63},
      {16, 21, 57},
      {162, 0, 92},
      {234, 130, 98},
      {191, 191, 191},
      {154, 61, 0}}},
    {48,
     {{102, 2, 68},
      {163, 0, 107},
      {21, 26, 83},
      {168, 0, 114},
      {247, 154, 119},
      {159, 159, 159},
      {200, 88, 0}}},
    {64,
     {{110, 8, 92},
      {165, 2, 145},
      {25, 29, 110},
      {168, 0, 135},
      {254, 176, 141},
      {126, 126, 126},
      {223, 113, 0}}},
    {80,
     {{111, 20, 115},
      {151, 17, 176},
      {30, 32, 139},
      {162, 0, 154},
      {255, 194, 163},
      {94, 94, 94},
      {172, 142, 8}}},
    {96,
     {{106, 31, 139},
      {125, 34, 202},
      {34, 33, 168},
      {150, 28, 172},
      {249, 208, 184},
      {62, 62, 62},
      {60, 171, 67}}},
    {112,
     {{98, 42, 162},
      {94, 58, 222},
      {32, 55, 187},
      {135, 50, 188},
      {238, 217, 204},
      {30, 30, 30},
      {6, 198, 146}}},
    {128,
     {{85, 54, 185},
      {61, 83, 239},
      {25, 78, 202},
      {120, 70, 202},
      {221, 221, 221},
      {9, 0, 0},
      {3, 215, 212}}},
    {144,
     {{69, 70, 206},
      {31, 110, 251},
      {12, 99, 217},
      {106, 89, 215},
      {197, 211, 236},
      {120, 0, 36},
      {8, 206, 239}}},
    {160,
     {{50, 90, 224},
      {8, 138, 254},
      {4, 125, 224},
      {92, 108, 226},
      {173, 196, 245},
      {136, 1, 116},
      {19, 174, 253}}},
    {176,
     {{29, 115, 236},
      {0, 165, 255},
      {3, 151, 227},
      {78, 129, 235},
      {148, 177, 247},
      {137, 10, 189},
      {34, 118, 255}}},
    {192,
     {{6, 143, 243},
      {0, 191, 255},
      {4, 177, 229},
      {64, 150, 242},
      {123, 154, 244},
      {49, 57, 224},
      {59, 33, 251}}},
    {208,
     {{10, 173, 244},
      {26, 215, 255},
      {5, 201, 229},
      {49, 173, 246},
      {99, 127, 236},
      {12, 112, 239},
      {83, 32, 247}}},
    {224,
     {{49, 205, 240},
      {74, 235, 255},
      {93, 221, 238},
      {35, 198, 245},
      {77, 96, 222},
      {13, 171, 247},
      {112, 101, 251}}},
    {240,
     {{103, 235, 233},
      {152, 249, 250},
      {179, 238, 250},
      {29, 225, 239},
      {56, 62, 203},
      {39, 227, 255},
      {155, 178, 255}}},
    {255,
     {{163, 255, 245},
      {254, 254, 254},
      {255, 255, 255},
      {21, 250, 228},
      {39, 11, 181},
      {249, 255, 255},
      {208, 233, 255}}},
};

// COOLWARM at 0, 8, ... 248.
const Bgr kCoolWarmEvery8th[] = {
    {192, 76, 59},   {204, 90, 68},   {215, 104, 77},  {225, 117, 87},  {234, 130, 98},
    {241, 142, 108}, {247, 154, 119}, {251, 165, 130}, {254, 176, 141}, {255, 185, 152},
    {255, 194, 163}, {253, 201, 174}, {249, 208, 184}, {244, 213, 194}, {238, 217, 204},
    {230, 219, 213}, {221, 221, 221}, {209, 216, 229}, {197, 211, 236}, {185, 204, 241},
    {173, 196, 245}, {160, 187, 247}, {148, 177, 247}, {135, 166, 247}, {123, 154, 244},
    {111, 141, 241}, {99, 127, 236},  {88, 112, 229},  {77, 96, 222},   {66, 80, 213},
    {56, 62, 203},   {47, 40, 192},
};

// One expected colour at one entry of one bank, for entries that the sampled rows skip.
struct ExtraEntry {
    int bank;
    int entry;
    Bgr colour;
};
// Several of these lie on boundaries that the shape tests also cover. BEZIER 31, 32 and 63 are
// segment ends. GRAYSCALE 15 is a dip and 16 is not. IRON_GLOW 127 is the last cold-half entry.
const ExtraEntry kFurtherEntries[] = {
    {B_HEATED_IRON, 8, {64, 0, 0}},      {B_HEATED_IRON, 56, {167, 0, 127}},
    {B_HEATED_IRON, 167, {0, 150, 255}}, {B_HEATED_IRON, 192, {0, 191, 255}},
    {B_BLACK_BODY, 149, {5, 105, 222}},  {B_BLACK_BODY, 214, {6, 211, 229}},
    {B_BLACK_BODY, 215, {17, 212, 229}}, {B_BLACK_BODY, 216, {32, 213, 230}},
    {B_IRON_GLOW, 127, {0, 0, 0}},       {B_RAINBOW, 64, {223, 113, 0}},
    {B_RAINBOW, 88, {120, 153, 22}},     {B_BEZIER, 0, {0, 0, 0}},
    {B_BEZIER, 31, {0, 0, 62}},          {B_BEZIER, 32, {16, 31, 72}},
    {B_BEZIER, 63, {16, 31, 103}},       {B_BEZIER, 255, {240, 232, 255}},
    {B_GRAYSCALE, 15, {14, 14, 14}},     {B_GRAYSCALE, 16, {16, 16, 16}},
    {B_GRAYSCALE, 127, {126, 126, 126}}, {B_GRAYSCALE, 128, {128, 128, 128}},
    {B_GRAYSCALE, 255, {255, 255, 255}}, {B_COOLWARM, 128, {221, 221, 221}},
};

// These are the entries where GRAYSCALE holds i - 1 instead of i, in ascending order. The
// grayscale test also pins their number at 53.
const int kGrayscaleDips[] = {
    15,  23,  27,  30,  46,  47,  53,  54,  60,  61,  85,  87,  92,  94,  99,  101, 106, 108,
    113, 115, 120, 122, 127, 165, 170, 174, 175, 179, 184, 188, 189, 193, 198, 202, 203, 207,
    211, 212, 216, 217, 221, 225, 226, 230, 231, 235, 239, 240, 244, 245, 249, 253, 254,
};

// Tables are a single column of 256 rows, so the entry is the row index.
Bgr entryOf(const cv::Mat& table, int entry) {
    const cv::Vec3b v = table.at<cv::Vec3b>(entry, 0);
    return {v[0], v[1], v[2]};
}

} // namespace

class TestPaletteBank : public QObject {
    Q_OBJECT

private slots:
    void everyTableIsAUserColourTable();
    void listedEntries_data();
    void listedEntries();
    void channelRanges_data();
    void channelRanges();
    void bezierSegments_data();
    void bezierSegments();
    void bezierDegeneratePointCounts_data();
    void bezierDegeneratePointCounts();
    void grayscaleIsIdentityExceptListedDips();
    void ironGlowColdHalfIsInvertedGrey();
    void coolWarmBetweenAnchorsStaysOnTheLine();
    void paletteChoiceOfEveryValue_data();
    void paletteChoiceOfEveryValue();

private:
    // One bank is built with the test object, and the slots only read from it, so every slot sees
    // the same tables.
    PaletteBank bank;
};

void TestPaletteBank::everyTableIsAUserColourTable() {
    QCOMPARE(bank.count(), 9);
    cv::Mat levels(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i)
        levels.at<uchar>(0, i) = static_cast<uchar>(i);
    for (int b = 0; b < bank.count(); ++b) {
        const cv::Mat& t = bank.table(b);
        // Each table must be 256 rows by one column of 8-bit BGR triples, which is the shape
        // cv::applyColorMap accepts as a user colour map.
        QVERIFY2(t.rows == 256 && t.cols == 1 && t.type() == CV_8UC3, bankName(b));
        // The form applyColorMap takes: level i must come out as entry i.
        cv::Mat coloured;
        cv::applyColorMap(levels, coloured, t);
        for (int i = 0; i < 256; ++i)
            QVERIFY2(coloured.at<cv::Vec3b>(0, i) == t.at<cv::Vec3b>(i, 0), bankName(b));
    }
    // Indices outside 0 to 8 give an empty Mat rather than a table.
    QVERIFY(bank.table(-1).empty());
    QVERIFY(bank.table(9).empty());
}

void TestPaletteBank::listedEntries_data() {
    QTest::addColumn<int>("bankIndex");
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("blue");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("red");

    // Row names join the bank name and the entry, such as "PLASMA 16". The colour columns are
    // pushed in blue, green, red order, as Bgr stores them.
    for (const TellingRow& row : kTellingRows) {
        for (int c = 0; c < 7; ++c) {
            const Bgr& v = row.colours[c];
            QTest::addRow("%s %d", bankName(kStoredBanks[c]), row.entry)
                << kStoredBanks[c] << row.entry << v.b << v.g << v.r;
        }
    }
    // Pinning the anchors here gives coolWarmBetweenAnchorsStaysOnTheLine fixed ends, since that
    // test reads its anchors from the table itself.
    for (int i = 0; i < 32; ++i) {
        const Bgr& v = kCoolWarmEvery8th[i];
        QTest::addRow("COOLWARM every 8th %d", 8 * i)
            << int(B_COOLWARM) << 8 * i << v.b << v.g << v.r;
    }
    for (const ExtraEntry& e : kFurtherEntries) {
        QTest::addRow("%s further %d", bankName(e.bank), e.entry)
            << e.bank << e.entry << e.colour.b << e.colour.g << e.colour.r;
    }
}

void TestPaletteBank::listedEntries() {
    QFETCH(int, bankIndex);
    QFETCH(int, entry);
    QFETCH(int, blue);
    QFETCH(int, green);
    QFETCH(int, red);
    const Bgr v = entryOf(bank.table(bankIndex), entry);
    QCOMPARE(v.b, blue);
    QCOMPARE(v.g, green);
    QCOMPARE(v.r, red);
}

void TestPaletteBank::channelRanges_data() {
    QTest::addColumn<int>("bankIndex");
    QTest::addColumn<int>("channel"); // 0 blue, 1 green, 2 red
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");

    QTest::newRow("HEATED_IRON blue held at its first peak")
        << int(B_HEATED_IRON) << 0 << 53 << 57 << 167 << 167;
    QTest::newRow("HEATED_IRON blue below its first peak before it")
        << int(B_HEATED_IRON) << 0 << 0 << 52 << 0 << 166;
    QTest::newRow("HEATED_IRON blue off over orange")
        << int(B_HEATED_IRON) << 0 << 167 << 192 << 0 << 0;
    QTest::newRow("BLACK_BODY blue almost off") << int(B_BLACK_BODY) << 0 << 149 << 214 << 0 << 6;
    QTest::newRow("RAINBOW blue peak") << int(B_RAINBOW) << 0 << 62 << 64 << 223 << 223;
    QTest::newRow("RAINBOW blue never above its peak")
        << int(B_RAINBOW) << 0 << 0 << 255 << 0 << 223;
}

void TestPaletteBank::channelRanges() {
    QFETCH(int, bankIndex);
    QFETCH(int, channel);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, low);
    QFETCH(int, high);
    const cv::Mat& t = bank.table(bankIndex);
    // The range from..to is inclusive at both ends, and channel indexes the Vec3b directly, with 0
    // being blue. The first entry outside [low, high] fails with its index and value.
    for (int i = from; i <= to; ++i) {
        const int v = t.at<cv::Vec3b>(i, 0)[channel];
        if (v < low || v > high)
            QFAIL(qPrintable(QStringLiteral("entry %1 is %2").arg(i).arg(v)));
    }
}

// Segment s covers entries 32 s to 32 s + 31, and each channel there is start + step * i.
void TestPaletteBank::bezierSegments_data() {
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addColumn<int>("redStep");
    QTest::addColumn<int>("greenStep");
    QTest::addColumn<int>("blueStep");

    // Start value and whole-number step of each 32-entry segment.
    QTest::newRow("0-31") << 0 << 0 << 0 << 0 << 2 << 0 << 0;
    QTest::newRow("32-63") << 1 << 72 << 31 << 16 << 1 << 0 << 0;
    QTest::newRow("64-95") << 2 << 133 << 47 << 16 << 1 << 1 << 0;
    QTest::newRow("96-127") << 3 << 191 << 91 << 20 << 0 << 1 << 0;
    QTest::newRow("128-159") << 4 << 222 << 124 << 28 << 0 << 1 << 0;
    QTest::newRow("160-191") << 5 << 252 << 172 << 56 << 0 << 0 << 1;
    QTest::newRow("192-223") << 6 << 255 << 201 << 94 << 0 << 0 << 1;
    QTest::newRow("224-255") << 7 << 255 << 232 << 147 << 0 << 0 << 3;
}

void TestPaletteBank::bezierSegments() {
    QFETCH(int, segment);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QFETCH(int, redStep);
    QFETCH(int, greenStep);
    QFETCH(int, blueStep);
    const cv::Mat& t = bank.table(B_BEZIER);
    // Every channel must be exactly linear within the segment. For 224-255, blue reaches 147 + 3 *
    // 31 = 240 at entry 255, the value kFurtherEntries also lists. For 0-31, red reaches 2 * 31 =
    // 62 at entry 31.
    for (int i = 0; i < 32; ++i) {
        const Bgr v = entryOf(t, 32 * segment + i);
        QCOMPARE(v.r, red + redStep * i);
        QCOMPARE(v.g, green + greenStep * i);
        QCOMPARE(v.b, blue + blueStep * i);
    }
}

void TestPaletteBank::bezierDegeneratePointCounts_data() {
    QTest::addColumn<int>("n");
    QTest::newRow("no points") << 0;
    QTest::newRow("one point") << 1;
    QTest::newRow("more points than entries") << 300;
}

void TestPaletteBank::bezierDegeneratePointCounts() {
    QFETCH(int, n);
    // The vector keeps at least one element so that data() points at storage even when n is 0. The
    // function is still told n itself.
    std::vector<int> points(static_cast<std::size_t>(std::max(n, 1)), 200);
    const cv::Mat t =
        PaletteBank::buildBezierPalette(points.data(), points.data(), points.data(), n);
    QCOMPARE(t.rows, 256);
    QCOMPARE(t.cols, 1);
    QCOMPARE(t.type(), CV_8UC3);
    // reshape(1) views the three channels as one, so countNonZero, which takes single-channel
    // input, sees every byte. All bytes must be zero.
    QCOMPARE(cv::countNonZero(t.reshape(1)), 0);
}

void TestPaletteBank::grayscaleIsIdentityExceptListedDips() {
    const cv::Mat& t = bank.table(B_GRAYSCALE);
    for (int i = 0; i < 256; ++i) {
        const bool dip = std::find(std::begin(kGrayscaleDips), std::end(kGrayscaleDips), i) !=
                         std::end(kGrayscaleDips);
        // For example, entry 15 is a dip and must be 14 in all three channels, while entry 16 is
        // not a dip and stays 16.
        const int expected = dip ? i - 1 : i;
        const Bgr v = entryOf(t, i);
        QVERIFY2(v.b == expected && v.g == expected && v.r == expected,
                 qPrintable(QString::number(i)));
    }
    QCOMPARE(int(std::size(kGrayscaleDips)), 53);
}

void TestPaletteBank::ironGlowColdHalfIsInvertedGrey() {
    const cv::Mat& t = bank.table(B_IRON_GLOW);
    for (int i = 0; i < 128; ++i) {
        // The two halves are offset by one. i = 0 gives 255, i = 63 gives 129, i = 64 gives 126
        // and i = 127 gives 0, so the values 128 and 127 never appear.
        const int expected = i < 64 ? 255 - 2 * i : 254 - 2 * i;
        const Bgr v = entryOf(t, i);
        QVERIFY2(v.b == expected && v.g == expected && v.r == expected,
                 qPrintable(QString::number(i)));
    }
}

void TestPaletteBank::coolWarmBetweenAnchorsStaysOnTheLine() {
    const cv::Mat& t = bank.table(B_COOLWARM);
    for (int i = 0; i < 255; ++i) {
        const int left = i / 8 * 8;
        // Entries 248 to 254 have no anchor at 256, so their right end is entry 255 and the span
        // is 7, not 8. Entry 255 itself is only used as an end and is never checked here.
        const int right = std::min(left + 8, 255);
        const Bgr a = entryOf(t, left);
        const Bgr b = entryOf(t, right);
        const Bgr v = entryOf(t, i);
        const double f = double(i - left) / (right - left);
        const auto onLine = [f](int x, int y, int got) {
            // Each channel may be off the straight line by at most 1. For example, i = 4 lies
            // halfway from entry 0 to entry 8, so blue must be within 1 of (192 + 204) / 2 = 198.
            return std::abs(got - (x + (y - x) * f)) <= 1.0;
        };
        QVERIFY2(onLine(a.b, b.b, v.b) && onLine(a.g, b.g, v.g) && onLine(a.r, b.r, v.r),
                 qPrintable(QString::number(i)));
    }
}

void TestPaletteBank::paletteChoiceOfEveryValue_data() {
    QTest::addColumn<int>("palette");
    QTest::addColumn<int>("bankIndex");
    QTest::addColumn<int>("opencvMap");

    // A bankIndex of -1 means the palette comes from an OpenCV map; an opencvMap of -1 means it
    // comes from the bank.
    QTest::newRow("INFERNO") << int(INFERNO) << 0 << -1;
    QTest::newRow("HEATED_IRON") << int(HEATED_IRON) << 2 << -1;
    QTest::newRow("BLACK_BODY") << int(BLACK_BODY) << 3 << -1;
    QTest::newRow("PLASMA") << int(PLASMA) << 4 << -1;
    QTest::newRow("COOLWARM") << int(COOLWARM) << 5 << -1;
    QTest::newRow("IRON_GLOW") << int(IRON_GLOW) << 7 << -1;
    QTest::newRow("GRAYSCALE") << int(GRAYSCALE) << 6 << -1;
    QTest::newRow("BONE") << int(BONE) << -1 << int(cv::COLORMAP_BONE);
    QTest::newRow("BEZIER") << int(BEZIER) << 1 << -1;
    QTest::newRow("OCEAN") << int(OCEAN) << -1 << int(cv::COLORMAP_OCEAN);
    QTest::newRow("RAINBOW") << int(RAINBOW) << 8 << -1;
    QTest::newRow("SUMMER") << int(SUMMER) << -1 << int(cv::COLORMAP_SUMMER);
    // Values outside the enumeration select neither a bank table nor an OpenCV map, so both fields
    // are -1.
    QTest::newRow("below the values") << -1 << -1 << -1;
    QTest::newRow("past the values") << 12 << -1 << -1;
}

void TestPaletteBank::paletteChoiceOfEveryValue() {
    QFETCH(int, palette);
    QFETCH(int, bankIndex);
    QFETCH(int, opencvMap);
    const PaletteChoice choice = paletteChoice(palette);
    QCOMPARE(choice.bankIndex, bankIndex);
    QCOMPARE(choice.opencvMap, opencvMap);
}

// The Q_OBJECT class is declared in this source file, so the moc output included after this line
// has to be compiled together with it.
KIV_TEST_MAIN(TestPaletteBank)
#include "tst_palettebank.moc"
