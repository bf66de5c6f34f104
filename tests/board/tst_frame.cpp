/*
 * Checks frame building against fixed byte strings. A frame is '#', then a four-hex-digit length
 * field, the four-letter command, the payload and a hex checksum. The length counts the length
 * field, the command and the payload, so it equals the payload size plus 8. The checksum is the
 * unsigned byte sum of everything between '#' and the checksum, in upper-case hex padded to at
 * least four digits. Both the QByteArray and the QString overload of frameChecksum are compared.
 */
#include "testmain.h"

#include "board/frame.h"

#include <QtTest>

using namespace libkivrelqt5;

/// Building the command frames and their checksums.
class TestFrame : public QObject {
    Q_OBJECT
private slots:
    void buildFrame_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("frame");

        // Traced: "000AGFRA80" sums to 601 = 0x259, giving "0259"; the length 0x000A = 10 = 4
        // (length field) + 4 (command) + 2 (payload).
        QTest::newRow("thermogram request 80")
            << QByteArray("GFRA") << QByteArray("80") << QByteArray("#000AGFRA800259");
        QTest::newRow("thermogram request 00")
            << QByteArray("GFRA") << QByteArray("00") << QByteArray("#000AGFRA000251");
        QTest::newRow("read B2") << QByteArray("RREG") << QByteArray("B2")
                                 << QByteArray("#000ARREGB20275");
        QTest::newRow("read E5") << QByteArray("RREG") << QByteArray("E5")
                                 << QByteArray("#000ARREGE5027B");
        // With an empty payload the length is 4 + 4 = 8, so "0008".
        QTest::newRow("empty payload")
            << QByteArray("RRAL") << QByteArray() << QByteArray("#0008RRAL01F9");
        QTest::newRow("write B1") << QByteArray("WREG") << QByteArray("B101")
                                  << QByteArray("#000CWREGB10102DC");
    }

    void buildFrame() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, frame);
        QCOMPARE(libkivrelqt5::buildFrame(command, payload), frame);

        // The checksum field covers length, command and payload, never the '#'.
        const QByteArray covered = frame.mid(1, frame.size() - 5);
        QCOMPARE(frameChecksum(covered), frame.right(4));
        QCOMPARE(frameChecksum(QString::fromLatin1(covered)), QString::fromLatin1(frame.right(4)));
    }

    void lengthField_data() {
        QTest::addColumn<int>("payloadSize");
        QTest::addColumn<QByteArray>("field");

        QTest::newRow("empty") << 0 << QByteArray("0008");
        QTest::newRow("register read") << 2 << QByteArray("000A");
        QTest::newRow("fifteen-register series") << 32 << QByteArray("0028");
        QTest::newRow("four-register series") << 10 << QByteArray("0012");
        QTest::newRow("write series") << 18 << QByteArray("001A");
        // 10240 + 8 = 10248 = 0x2808.
        QTest::newRow("80 x 62") << 10240 << QByteArray("2808");
        QTest::newRow("160 x 120") << 39680 << QByteArray("9B08");
        QTest::newRow("50 x 50") << 5320 << QByteArray("14D0");
        // 65527 + 8 = 65535, the largest length that fits in four hex digits.
        QTest::newRow("largest") << 65527 << QByteArray("FFFF");
    }

    void lengthField() {
        QFETCH(int, payloadSize);
        QFETCH(QByteArray, field);
        QCOMPARE(frameLengthField(payloadSize), field);
    }

    void checksum_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("checksum");

        QTest::newRow("empty") << QByteArray() << QByteArray("0000");
        QTest::newRow("example") << QByteArray("000AGFRA80") << QByteArray("0259");
        // The byte '0' is 0x30, padded to four digits.
        QTest::newRow("small sum padded") << QByteArray("0") << QByteArray("0030");
        // 0xFF + 0x80 = 255 + 128 = 383 = 0x17F; a sum of signed chars would come out negative
        // instead.
        QTest::newRow("byte above 7F counts unsigned")
            << QByteArray("\xFF\x80") << QByteArray("017F");
        // 600 x 'z' = 73200 = 0x11DF0: wider than four digits, never cut.
        QTest::newRow("sum above FFFF") << QByteArray(600, 'z') << QByteArray("11DF0");
    }

    void checksum() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, checksum);
        QCOMPARE(frameChecksum(text), checksum);
        QCOMPARE(frameChecksum(QString::fromLatin1(text)), QString::fromLatin1(checksum));
    }
};

KIV_TEST_MAIN(TestFrame)
#include "tst_frame.moc"
