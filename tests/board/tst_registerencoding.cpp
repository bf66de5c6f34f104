/*
 * Checks the helpers that turn settings into register bytes and build the text command frames for
 * the board. Every check is a QtTest data-driven pair: the _data slot fills a table, and the slot
 * of the same name runs once per row, fetching that row's columns. The tests cover four things.
 * Fixed frames are checked for their length field and checksum. Each encoder is checked for its
 * scaling, rounding and clamping at and beyond its range. Gain choices are checked against their
 * codes. Composed read and write frames are compared with literal frames byte for byte.
 */
#include "board/frame.h"
#include "board/registerencoding.h"

#include "testmain.h"

#include <limits>

using namespace libkivrelqt5;

// Each slot ending in _data feeds the slot of the same name; the two must keep matching column
// names and types for QFETCH to work.
class TestRegisterEncoding : public QObject {
    Q_OBJECT

private slots:
    void fixedFramesAreWellFormed_data();
    void fixedFramesAreWellFormed();
    void encoders_data();
    void encoders();
    void gainCodes_data();
    void gainCodes();
    void composedFrames_data();
    void composedFrames();
};

void TestRegisterEncoding::fixedFramesAreWellFormed_data() {
    QTest::addColumn<QByteArray>("frame");
    // A default-built CommandFrames holds every fixed frame as a member, so a new member must be
    // listed here to be checked at all.
    const CommandFrames f;
    const QList<QPair<const char*, QByteArray>> frames = {
        {"readIdentity", f.readIdentity},
        {"captureSingle", f.captureSingle},
        {"captureContinuous", f.captureContinuous},
        {"captureStop", f.captureStop},
        {"gainAuto", f.gainAuto},
        {"gainQuarter", f.gainQuarter},
        {"gainHalf", f.gainHalf},
        {"gainOne", f.gainOne},
        {"gainOff", f.gainOff},
        {"filterD0On", f.filterD0On},
        {"filterD0Off", f.filterD0Off},
        {"filter20On", f.filter20On},
        {"filter20Off", f.filter20Off},
        {"filter25Low", f.filter25Low},
        {"filter25High", f.filter25High},
        {"filter25Off", f.filter25Off},
        {"reduceNetd", f.reduceNetd},
        {"targetPixelCommit", f.targetPixelCommit},
        {"requestThermogram80", f.requestThermogram80},
        {"requestThermogram00", f.requestThermogram00},
        {"readRral", f.readRral},
        {"readShortSeries", f.readShortSeries},
        {"writeSeriesA", f.writeSeriesA},
        {"writeSeriesB", f.writeSeriesB},
        {"readB2", f.readB2},
        {"readB3", f.readB3},
        {"readE0", f.readE0},
        {"readE1", f.readE1},
        {"readE2", f.readE2},
        {"readE3", f.readE3},
        {"readE4", f.readE4},
        {"readE5", f.readE5},
        {"writeD301", f.writeD301},
        {"writeD002", f.writeD002},
        {"writeD164", f.writeD164},
        {"writeD400", f.writeD400},
        {"writeCA64", f.writeCA64},
        {"writeB404", f.writeB404},
    };
    // The row name is the member's name, so a failure report names the faulty frame.
    for (const auto& row : frames)
        QTest::newRow(row.first) << row.second;
}

// Every fixed frame must announce its own length and carry either the
// checksum of its text or the "XXXX" placeholder; a typo in one of them
// would make the board drop or misread it.
void TestRegisterEncoding::fixedFramesAreWellFormed() {
    QFETCH(QByteArray, frame);
    QCOMPARE(frame.left(1), QByteArray("#"));
    bool ok = false;
    // The four characters after '#' are the length in hexadecimal; toInt with base 16 reports
    // through ok whether they parsed.
    const int length = frame.mid(1, 4).toInt(&ok, 16);
    QVERIFY(ok);
    // The length counts every byte after the five-byte prefix: command, payload and checksum. For
    // "#000CWREGB41002DF", 17 bytes less 5 is 12, which is 0xC.
    QCOMPARE(length, frame.size() - 5);
    // The checksum is the last four characters and is computed over everything between '#' and
    // itself, length field included.
    const QByteArray checksum = frame.right(4);
    // Frames ending in the "XXXX" placeholder carry no checksum to compare, so only their length
    // is checked.
    if (checksum != "XXXX")
        QCOMPARE(checksum, frameChecksum(frame.mid(1, frame.size() - 5)));
}

// The tag is stored as an int in the data table so one test slot can pick any of the six encoding
// functions without registering an enum type.
enum Encoder { Emissivity, Sensitivity, TempOffset, Otf, FpsDivider, RegisterByte };

void TestRegisterEncoding::encoders_data() {
    QTest::addColumn<int>("encoder");
    QTest::addColumn<double>("input");
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<bool>("clamped");

    // NaN and infinity must still yield a byte in range, and that byte must be reported as
    // clamped.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Emissivity is a whole percent that is truncated, not rounded: 96.9 becomes 96, which is
    // 0x60.
    QTest::newRow("emissivity 96.9 truncates")
        << int(Emissivity) << 96.9 << QByteArray("60") << false;
    QTest::newRow("emissivity 100") << int(Emissivity) << 100.0 << QByteArray("64") << false;
    QTest::newRow("emissivity 0") << int(Emissivity) << 0.0 << QByteArray("00") << false;
    // -0.5 truncates to 0, which is in range, so it is not clamped; -5 below is.
    QTest::newRow("emissivity -0.5 truncates to 0")
        << int(Emissivity) << -0.5 << QByteArray("00") << false;
    QTest::newRow("emissivity -5") << int(Emissivity) << -5.0 << QByteArray("00") << true;
    QTest::newRow("emissivity 300") << int(Emissivity) << 300.0 << QByteArray("FF") << true;
    QTest::newRow("emissivity inf") << int(Emissivity) << inf << QByteArray("FF") << true;
    QTest::newRow("emissivity nan") << int(Emissivity) << nan << QByteArray("00") << true;

    // Sensitivity is scaled by 100: 0.95 gives 95, which is 0x5F, and 2.55 gives 255, the largest
    // value that is not clamped.
    QTest::newRow("sensitivity 0.95") << int(Sensitivity) << 0.95 << QByteArray("5F") << false;
    QTest::newRow("sensitivity 1.0") << int(Sensitivity) << 1.0 << QByteArray("64") << false;
    // In binary floating point 0.29 times 100 comes out just below 29, so plain truncation would
    // give 28 (0x1C); the row demands 29 (0x1D).
    QTest::newRow("sensitivity 0.29 not 28")
        << int(Sensitivity) << 0.29 << QByteArray("1D") << false;
    QTest::newRow("sensitivity 2.55") << int(Sensitivity) << 2.55 << QByteArray("FF") << false;
    // 0.015 scales to 1.5, which is not a whole number; it must give 0 and still count as not
    // clamped.
    QTest::newRow("sensitivity 0.015 not whole")
        << int(Sensitivity) << 0.015 << QByteArray("00") << false;
    QTest::newRow("sensitivity 3.0") << int(Sensitivity) << 3.0 << QByteArray("FF") << true;
    QTest::newRow("sensitivity -0.1") << int(Sensitivity) << -0.1 << QByteArray("00") << true;
    // Beyond six digits the product would be written in exponent form.
    QTest::newRow("sensitivity 9999.99") << int(Sensitivity) << 9999.99 << QByteArray("FF") << true;
    QTest::newRow("sensitivity 10000") << int(Sensitivity) << 10000.0 << QByteArray("FF") << true;
    QTest::newRow("sensitivity 1e300") << int(Sensitivity) << 1e300 << QByteArray("FF") << true;
    QTest::newRow("sensitivity -10000") << int(Sensitivity) << -10000.0 << QByteArray("00") << true;
    QTest::newRow("sensitivity inf") << int(Sensitivity) << inf << QByteArray("FF") << true;
    QTest::newRow("sensitivity nan") << int(Sensitivity) << nan << QByteArray("00") << true;

    // The offset is scaled by 10, rounded half away from zero and stored as a two's-complement
    // byte: -0.05 gives -0.5, then -1, then 0xFF, while 0.05 gives 1.
    QTest::newRow("offset -0.05 half away")
        << int(TempOffset) << -0.05 << QByteArray("FF") << false;
    QTest::newRow("offset 0.04") << int(TempOffset) << 0.04 << QByteArray("00") << false;
    QTest::newRow("offset 0.05 half away") << int(TempOffset) << 0.05 << QByteArray("01") << false;
    QTest::newRow("offset -0.1") << int(TempOffset) << -0.1 << QByteArray("FF") << false;
    // -3.3 gives -33, stored as 256 - 33 = 223, which is 0xDF.
    QTest::newRow("offset -3.3") << int(TempOffset) << -3.3 << QByteArray("DF") << false;
    QTest::newRow("offset 1.5") << int(TempOffset) << 1.5 << QByteArray("0F") << false;
    QTest::newRow("offset 12.7") << int(TempOffset) << 12.7 << QByteArray("7F") << false;
    // 127 (0x7F) and -128 (0x80) are the two ends of the signed byte range, both reachable without
    // clamping.
    QTest::newRow("offset -12.8") << int(TempOffset) << -12.8 << QByteArray("80") << false;
    // 20 scales to 200, which as a raw byte would read 0xC8, a negative offset; the encoder must
    // stop at 0x7F instead.
    QTest::newRow("offset 20 does not wrap") << int(TempOffset) << 20.0 << QByteArray("7F") << true;
    QTest::newRow("offset -20 does not wrap")
        << int(TempOffset) << -20.0 << QByteArray("80") << true;
    QTest::newRow("offset huge") << int(TempOffset) << 1e300 << QByteArray("7F") << true;
    QTest::newRow("offset nan") << int(TempOffset) << nan << QByteArray("00") << true;

    // Otf takes a whole byte, 0 to 255, clamping on either side.
    QTest::newRow("otf 3") << int(Otf) << 3.0 << QByteArray("03") << false;
    QTest::newRow("otf 255") << int(Otf) << 255.0 << QByteArray("FF") << false;
    QTest::newRow("otf 256") << int(Otf) << 256.0 << QByteArray("FF") << true;
    QTest::newRow("otf -1") << int(Otf) << -1.0 << QByteArray("00") << true;

    // The divider stays within 1 to 100: 0 is raised to 1 and 101 is lowered to 100 (0x64), both
    // reported as clamped.
    QTest::newRow("divider 16") << int(FpsDivider) << 16.0 << QByteArray("10") << false;
    QTest::newRow("divider 15") << int(FpsDivider) << 15.0 << QByteArray("0F") << false;
    QTest::newRow("divider 1") << int(FpsDivider) << 1.0 << QByteArray("01") << false;
    QTest::newRow("divider 100") << int(FpsDivider) << 100.0 << QByteArray("64") << false;
    QTest::newRow("divider 0") << int(FpsDivider) << 0.0 << QByteArray("01") << true;
    QTest::newRow("divider 101") << int(FpsDivider) << 101.0 << QByteArray("64") << true;

    // A raw register byte spans 0 to 255.
    QTest::newRow("byte 160") << int(RegisterByte) << 160.0 << QByteArray("A0") << false;
    QTest::newRow("byte 300") << int(RegisterByte) << 300.0 << QByteArray("FF") << true;
    QTest::newRow("byte -3") << int(RegisterByte) << -3.0 << QByteArray("00") << true;
}

void TestRegisterEncoding::encoders() {
    QFETCH(int, encoder);
    QFETCH(double, input);
    QFETCH(QByteArray, digits);
    QFETCH(bool, clamped);

    RegisterValue v;
    switch (encoder) {
    case Emissivity:
        v = encodeEmissivity(input);
        break;
    case Sensitivity:
        v = encodeSensitivity(input);
        break;
    case TempOffset:
        v = encodeTempOffset(input);
        break;
    case Otf:
        // The integer encoders take int; every input used for them in the table is whole, so the
        // conversion loses nothing.
        v = encodeOtf(int(input));
        break;
    case FpsDivider:
        v = encodeFpsDivider(int(input));
        break;
    case RegisterByte:
        v = encodeRegisterByte(int(input));
        break;
    }
    // The range is checked apart from the digits, so an out-of-range value cannot pass by the way
    // hexByte formats it.
    QVERIFY(v.value >= 0 && v.value <= 0xFF);
    // hexByte must give exactly two upper-case digits: 95 gives "5F", not "5f".
    QCOMPARE(hexByte(v.value), digits);
    QCOMPARE(v.clamped, clamped);
}

// Choices 0, 1 and 2 map to codes 2, 3 and 4. Any other index, whether above or below that range,
// turns the gain off with code 0.
void TestRegisterEncoding::gainCodes_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("code");
    QTest::newRow("0.25") << 0 << 0x02;
    QTest::newRow("0.5") << 1 << 0x03;
    QTest::newRow("1") << 2 << 0x04;
    QTest::newRow("3 is off") << 3 << 0x00;
    QTest::newRow("-1 is off") << -1 << 0x00;
}

void TestRegisterEncoding::gainCodes() {
    QFETCH(int, choice);
    QFETCH(int, code);
    QCOMPARE(encodeGain(choice), code);
}

// In these literals "#000C" announces 12 bytes: the 4-character command, 4 characters of register
// and value, and a 4-character checksum.
void TestRegisterEncoding::composedFrames_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    // The register comes first, then the value, each as two hex digits: register 0xB4 with value
    // 16 gives "B410".
    QTest::newRow("divider 16") << registerWriteFrame(0xB4, 16) << QByteArray("#000CWREGB41002DF");
    QTest::newRow("divider 15") << registerWriteFrame(0xB4, 15) << QByteArray("#000CWREGB40F02F4");
    QTest::newRow("divider 10") << registerWriteFrame(0xB4, 10) << QByteArray("#000CWREGB40A02EF");
    QTest::newRow("divider 3") << registerWriteFrame(0xB4, 3) << QByteArray("#000CWREGB40302E1");
    QTest::newRow("write B1 = 3") << registerWriteFrame(0xB1, 3) << QByteArray("#000CWREGB10302DE");
    // Register 5 is padded to "05". Here the expected checksum is computed with frameChecksum from
    // the text after '#' rather than written out.
    QTest::newRow("read 5") << registerReadFrame(5)
                            << QByteArray("#000ARREG05") + frameChecksum(QByteArray("000ARREG05"));
    QTest::newRow("read E5") << registerReadFrame(0xE5) << QByteArray("#000ARREGE5027B");
    // An unchecked write appends the value's two digits to a fixed prefix and ends in the "XXXX"
    // placeholder instead of a checksum.
    QTest::newRow("emissivity 60") << uncheckedRegisterWrite(CommandFrames().emissivityPrefix, 0x60)
                                   << QByteArray("#000CWREGCA60XXXX");
    QTest::newRow("column 0A") << uncheckedRegisterWrite(CommandFrames().targetColumnPrefix, 10)
                               << QByteArray("#000CWREGD60AXXXX");
}

void TestRegisterEncoding::composedFrames() {
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame, expected);
}

KIV_TEST_MAIN(TestRegisterEncoding)
#include "tst_registerencoding.moc"
