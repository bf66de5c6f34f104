/*
 * Checks that a Thermogram<ushort> built from a raw byte payload recognises the payload size,
 * stores the matching frame geometry in the shared atomic geometry values, and splits the bytes
 * into a header run and a pixel block of little-endian words. patternPayload fills a payload so
 * each word's value follows from its index, and patternWord recomputes that value, so a test can
 * tell which payload word landed in each decoded field. geometryNow and setGeometry read and write
 * the seven geometry values in one fixed order, so a test can preset known values and see whether
 * decoding replaced them. SerialProcessor::readWordLE is also checked at edge offsets.
 */
#include "testmain.h"

#include "board/serialprocessor.h"
#include "definitions/framegeometry.h"
#include "definitions/thermogram.h"

#include <QtTest>

#include <climits>

using namespace libkivrelqt5;

namespace {

/// A payload whose word w holds a value unique to w, so every read shows
/// from where it came.
QByteArray patternPayload(int size) {
    QByteArray out(size, '\0');
    // The loop stops at the last complete byte pair, so an odd size leaves its final byte zero;
    // the & 0xFFFF wraps large indices the same way patternWord does, for example word 9321 gives
    // 65247 + 291 = 0x10002, masked to 0x0002.
    for (int i = 0; i + 1 < size; i += 2) {
        const int word = (i / 2 * 7 + 0x0123) & 0xFFFF;
        // Low byte first, matching the little-endian words the decoder reads: word 0 is 0x0123,
        // stored as 0x23 then 0x01.
        out[i] = static_cast<char>(word & 0xFF);
        out[i + 1] = static_cast<char>(word >> 8);
    }
    return out;
}

ushort patternWord(int wordIndex) {
    return static_cast<ushort>((wordIndex * 7 + 0x0123) & 0xFFFF);
}

// The order is rows, cols, header rows, footer rows, header bytes, footer bytes, total bytes;
// setGeometry and the expected lists in this file use the same order.
QList<int> geometryNow() {
    return {frameRows.load(),       frameCols.load(),        frameHeaderRows.load(),
            frameFooterRows.load(), frameHeaderBytes.load(), frameFooterBytes.load(),
            frameBytes.load()};
}

// Needs at least seven entries; a shorter list would index out of range.
void setGeometry(const QList<int>& g) {
    frameRows.store(g[0]);
    frameCols.store(g[1]);
    frameHeaderRows.store(g[2]);
    frameFooterRows.store(g[3]);
    frameHeaderBytes.store(g[4]);
    frameFooterBytes.store(g[5]);
    frameBytes.store(g[6]);
}

} // namespace

/// Decoding thermogram payloads and the geometry values they set.
class TestThermogram : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs slots in declaration order, so this sees the geometry before any later test
    // overwrites it.
    void startGeometry() { QCOMPARE(geometryNow(), QList<int>({62, 80, 1, 1, 160, 160, 10240})); }

    void decode_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("geometry");
        QTest::addColumn<int>("headerWords");

        // rows, cols, header rows, footer rows, header bytes, footer bytes, bytes
        QTest::newRow("80 x 62") << 10240 << QList<int>({62, 80, 1, 1, 160, 160, 10240}) << 80;
        // Each size is rows*cols*2 plus header and footer bytes: 120*160*2 = 38400, plus 960 and
        // 320, gives 39680.
        QTest::newRow("160 x 120") << 39680 << QList<int>({120, 160, 3, 1, 960, 320, 39680}) << 160;
        QTest::newRow("50 x 50") << 5320 << QList<int>({50, 50, 1, 1, 160, 160, 5320}) << 50;
    }

    void decode() {
        QFETCH(int, size);
        QFETCH(QList<int>, geometry);
        QFETCH(int, headerWords);

        // Junk values go in first, so the comparison below can only pass if the constructor stored
        // the geometry for this size.
        setGeometry({1, 2, 3, 4, 5, 6, 7});
        const Thermogram<ushort> t(patternPayload(size));
        QCOMPARE(geometryNow(), geometry);

        const int rows = geometry[0];
        const int cols = geometry[1];
        // Word offsets are half the byte counts: for 80 x 62 the header run starts at byte 160
        // (word 80) and the pixels at byte 320 (word 160), so the cols header words end exactly
        // where the pixels begin.
        const int headerWord0 = geometry[4] / 2;
        const int pixelWord0 = (geometry[4] + geometry[5]) / 2;
        QCOMPARE(t.width, cols);
        QCOMPARE(t.height, rows);
        QCOMPARE(t.firstHeaderWord, std::uint32_t(patternWord(headerWord0)));

        QCOMPARE(int(t.header.size()), cols);
        QCOMPARE(t.header.front(), patternWord(headerWord0));
        QCOMPARE(t.header[std::size_t(headerWords - 1)],
                 patternWord(headerWord0 + headerWords - 1));

        QCOMPARE(int(t.pixels.size()), rows * cols);
        QCOMPARE(t.pixels.front(), patternWord(pixelWord0));
        QCOMPARE(t.pixels[std::size_t(cols)], patternWord(pixelWord0 + cols)); // second row
        // The last pixel is the payload's last word: for 80 x 62, 160 + 62*80 - 1 = 5119 = 10240/2
        // - 1, so no bytes trail the pixels.
        QCOMPARE(t.pixels.back(), patternWord(size / 2 - 1));                  // fills the end
    }

    void highByteIsUnsigned() {
        QByteArray payload(10240, '\0');
        // Bytes at or above 0x80 must not sign-extend: 0xFF and 0xFE read through a signed char
        // would make the 32-bit firstHeaderWord 0xFFFFFEFF instead of 0xFEFF.
        payload[160] = char(0xFF);
        payload[161] = char(0xFE);
        payload[10238] = char(0x81);
        payload[10239] = char(0x80);
        const Thermogram<ushort> t(payload);
        QCOMPARE(t.firstHeaderWord, std::uint32_t(0xFEFF));
        QCOMPARE(t.pixels.back(), ushort(0x8081));
    }

    void unknownSize_data() {
        QTest::addColumn<int>("size");
        // None of these sizes is in the geometry table: 10239 and 5321 miss a known size by one
        // byte, and 320 is just 160 header plus 160 footer bytes.
        QTest::newRow("empty") << 0;
        QTest::newRow("10000") << 10000;
        QTest::newRow("one byte short") << 10239;
        QTest::newRow("one byte over") << 5321;
        QTest::newRow("header only") << 320;
    }

    void unknownSize() {
        QFETCH(int, size);
        const QList<int> sentinel{11, 12, 13, 14, 15, 16, 17};
        // A rejected payload must leave the shared geometry untouched and produce an empty
        // thermogram with zero sizes.
        setGeometry(sentinel);
        const Thermogram<ushort> t(patternPayload(size));
        QCOMPARE(geometryNow(), sentinel);
        QCOMPARE(t.width, 0);
        QCOMPARE(t.height, 0);
        QCOMPARE(t.firstHeaderWord, std::uint32_t(0));
        QVERIFY(t.pixels.empty());
        QVERIFY(t.header.empty());
    }

    void readWordLE_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expected");

        // The index is a byte offset, not a word index, so at 1 the word is bytes 0x12 and 0xFF; a
        // word needs both of its bytes in range, so index 4 with one byte left reads 0, as do
        // negative, extreme and empty-input cases.
        const QByteArray bytes("\x34\x12\xFF\xFE\x01", 5);
        QTest::newRow("first") << bytes << 0 << 0x1234;
        QTest::newRow("odd index") << bytes << 1 << 0xFF12;
        QTest::newRow("high bytes unsigned") << bytes << 2 << 0xFEFF;
        QTest::newRow("last full word") << bytes << 3 << 0x01FE;
        QTest::newRow("second byte past the end") << bytes << 4 << 0;
        QTest::newRow("past the end") << bytes << 5 << 0;
        QTest::newRow("far past the end") << bytes << INT_MAX << 0;
        QTest::newRow("negative") << bytes << -1 << 0;
        QTest::newRow("most negative") << bytes << INT_MIN << 0;
        QTest::newRow("empty") << QByteArray() << 0 << 0;
    }

    void readWordLE() {
        QFETCH(QByteArray, data);
        QFETCH(int, index);
        QFETCH(int, expected);
        QCOMPARE(SerialProcessor::readWordLE(data, index), expected);
    }

    void copyable() {
        // 5320 bytes decode as 50 x 50; assignment into a default-constructed object must carry
        // every field shown across.
        const Thermogram<ushort> t(patternPayload(5320));
        Thermogram<ushort> copy;
        copy = t;
        QCOMPARE(copy.width, 50);
        QVERIFY(copy.pixels == t.pixels);
        QVERIFY(copy.header == t.header);
        QCOMPARE(copy.firstHeaderWord, t.firstHeaderWord);
    }
};

// KIV_TEST_MAIN(TestThermogram)
KIV_TEST_MAIN(TestThermogram)
#include "tst_thermogram.moc"
