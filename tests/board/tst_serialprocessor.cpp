/*
 * Checks how SerialProcessor cuts '#'-framed messages out of the board's byte stream and which
 * signals it emits for them. DispatchLog turns every emitted signal into one text line, so order
 * and arguments compare as string lists. The Stream helpers build byte streams together with the
 * expected lines and the offset at which each line becomes due. The same streams are fed whole,
 * split at every point, in fixed chunks and through the LinkBacklog, where appended bytes wait
 * until processBacklog drains them. Under the backlog, older thermograms are dropped when too many
 * wait. LogCapture holds the parser's log output so that rejections, which emit nothing, can be
 * checked by their log line.
 */
#include "testmain.h"

#include "board/frame.h"
#include "board/serialprocessor.h"
#include "definitions/framegeometry.h"
#include "logcapture.h"

#include <QCryptographicHash>
#include <QThread>
#include <QtTest>

#include <numeric>

using namespace libkivrelqt5;

namespace {

// An MD5 of the bytes cut to its first 12 hex characters gives a short fingerprint, so a log line
// can show that two buffers match without printing them in full.
QString shortHash(const void* data, int size) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromRawData(static_cast<const char*>(data), size),
                                 QCryptographicHash::Md5)
            .toHex()
            .left(12));
}

// Both the emitted thermogram and the expected one built in Stream::addThermogram pass through
// this summary. Any difference in size, dimensions, first header word, header, pixels or raw bytes
// therefore shows up as a differing line.
QString describeThermogram(const QByteArray& raw, const Thermogram<ushort>& t) {
    return QStringLiteral("GFRA %1 %2x%3 first=%4 header=%5 pixels=%6 %7 raw=%8")
        .arg(raw.size())
        .arg(t.width)
        .arg(t.height)
        .arg(t.firstHeaderWord)
        .arg(shortHash(t.header.data(), int(t.header.size() * sizeof(ushort))))
        .arg(t.pixels.size())
        .arg(shortHash(t.pixels.data(), int(t.pixels.size() * sizeof(ushort))))
        .arg(shortHash(raw.constData(), raw.size()));
}

/// Writes every signal of a parser, with its arguments, into one ordered list.
class DispatchLog : public QObject {
public:
    // The processor and this log always live in the same thread here, so the connections are
    // direct and each line is appended within the processNewDataPacket call that caused it.
    explicit DispatchLog(SerialProcessor* p) {
        connect(p, &SerialProcessor::newThermogramReady, this,
                [this](const QByteArray& raw, const Thermogram<ushort>& t) {
                    entries << describeThermogram(raw, t);
                });
        connect(p, &SerialProcessor::newSmartDeviceControl, this,
                [this](const QByteArray& input, int cmd, int value) {
                    entries << QStringLiteral("SMART %1 %2 %3")
                                   .arg(QString::fromLatin1(input))
                                   .arg(cmd)
                                   .arg(value);
                });
        connect(p, &SerialProcessor::newRREG, this,
                [this](int v) { entries << QStringLiteral("RREG %1").arg(v); });
        connect(p, &SerialProcessor::newWREG, this, [this] { entries << QStringLiteral("WREG"); });
        connect(p, &SerialProcessor::newWRSE, this, [this] { entries << QStringLiteral("WRSE"); });
        // The nine identity fields are joined with '|' in signal order, which is the order
        // identityDispatch spells out.
        connect(p, &SerialProcessor::newRRSE, this,
                [this](const QString& mt, const QString& sn, const QString& fv, const QString& gain,
                       const QString& emissivity, const QString& sensitivity,
                       const QString& tempOffset, const QString& kivrelType, const QString& otf) {
                    entries << QStringLiteral("RRSE ") +
                                   QStringList{mt,         sn,         fv,
                                               gain,       emissivity, sensitivity,
                                               tempOffset, kivrelType, otf}
                                       .join('|');
                });
        connect(p, &SerialProcessor::newKivRelType, this,
                [this](int v) { entries << QStringLiteral("KIVRELTYPE %1").arg(v); });
        connect(p, &SerialProcessor::readSerialCompleted, this,
                [this](const QString& s) { entries << QStringLiteral("SERIAL ") + s; });
        // The flag is written as text so it can be compared with the "TYPE true" and "TYPE false"
        // lines of the expected streams.
        connect(p, &SerialProcessor::kivrelTypeChange, this, [this](bool b) {
            entries << (b ? QStringLiteral("TYPE true") : QStringLiteral("TYPE false"));
        });
    }

    QStringList entries;
};

/// A payload of little-endian words with a few '#' bytes among them.
QByteArray thermogramPayload(int size, int seed) {
    // Word i/2 is (i/2 * 13 + seed) & 0xFFFF, written low byte first: seed 5 gives 05 00, then 12
    // 00. For an odd size the last byte stays zero.
    QByteArray out(size, '\0');
    for (int i = 0; i + 1 < size; i += 2) {
        const int word = (i / 2 * 13 + seed) & 0xFFFF;
        out[i] = static_cast<char>(word & 0xFF);
        out[i + 1] = static_cast<char>(word >> 8);
    }
    // Every 97th byte from offset 3 is overwritten with '#', so the parser must treat '#' inside a
    // payload as data and not as a new frame.
    for (int i = 3; i < size; i += 97)
        out[i] = '#';
    return out;
}

/// A reply as a board sends it: the checksum field is never read, and the
/// computed one of a binary payload can run to five characters.
QByteArray reply(const QByteArray& command, const QByteArray& payload) {
    // As the literal "#0008WREGABCD" shows, the length field covers the command, the payload and
    // the four checksum characters; "XXXX" fills the checksum slot.
    return '#' + frameLengthField(payload.size()) + command + payload + "XXXX";
}

// The 60 characters are what the RRSE handler logs as dataBytes.length; the frames test below
// shows that 59 of them are rejected.
const QByteArray identityPayload("BB04E011E122E233E344E455E566B221B307B903CA5FC264CB0ABA06CD32");
const QString identityDispatch("RRSE 04|112233445566|2107|03|5F|64|0A|06|32");

/// A byte stream together with what it must dispatch and where each
/// dispatch becomes due (the offset just after the frame's last byte).
struct Stream {
    // All frames appended so far, back to back.
    QByteArray bytes;
    // Dispatch lines in the order the parser must emit them.
    QStringList expected;
    // One entry per line in expected: the byte count just after that line's frame. Since bytes
    // only grow, the list never decreases.
    QList<int> dueAt;

    // A frame with no dispatches, such as junk or a rejected frame, adds bytes only.
    void add(const QByteArray& frame, const QStringList& dispatches = {}) {
        bytes += frame;
        for (const QString& d : dispatches) {
            expected << d;
            dueAt << bytes.size();
        }
    }

    void addThermogram(int size, int seed) {
        const QByteArray payload = thermogramPayload(size, seed);
        const Thermogram<ushort> t(payload);
        // Each thermogram yields two lines, the thermogram and then its type; only the 39680-byte
        // size counts as the true type.
        add(reply("GFRA", payload),
            {describeThermogram(payload, t), size == 39680 ? "TYPE true" : "TYPE false"});
    }

    // Counts the lines whose frame ends at or before offset. Because dueAt never decreases, the
    // loop can stop at the first line not yet due.
    int dueBy(int offset) const {
        int n = 0;
        while (n < dueAt.size() && dueAt[n] <= offset)
            ++n;
        return n;
    }
};

/// Frames of every kind, rejections and stray bytes between them.
Stream smallStream() {
    Stream s;
    // Bytes before any '#' are skipped while the parser looks for a frame start.
    s.add("\x01z");
    s.add("#0008WREGABCD", {"WREG"});
    // The two-character read value "B2" is dispatched as 178.
    s.add("#000ARREGB20275", {"RREG 178"});
    s.add("noise#");          // a lone '#' swallows the next four bytes as length
    s.add("#000aRREGB20275"); // rejected length, resync on the next '#'
    s.add("#0004");           // length below 8
    s.add("#0008QQQQXXXX");   // unknown command
    s.add(buildFrame("WREG", "B101"), {"WREG"});
    s.add(buildFrame("RRSE", identityPayload), {identityDispatch});
    s.add("#000CWRSE#1#2QQQQ", {"WRSE"}); // '#' inside a payload is data
    // The remote-control value "0219" is split into two hex pairs: 0x02 gives 2 and 0x19 gives 25.
    s.add("#000COVEN0219XXXX", {"SMART 0219 2 25"});
    s.add("\r\n");
    // "FF" gives 255, and the second pair "1g" also comes out as 255, as the lower-case "1a" does
    // in the frames test.
    s.add("#000CHOSTFF1gXXXX", {"SMART FF1g 255 255"});
    s.addThermogram(5320, 5);
    s.add("#0008RRALXXXX"); // known but not handled
    // Unlike the length field, a read value in lower case is accepted: "0a" gives 10.
    s.add("#000ARREG0aXXXX", {"RREG 10"});
    return s;
}

Stream fullStream() {
    Stream s = smallStream();
    // The three thermogram sizes (10240, 39680 and 5320) are interleaved with junk and other
    // frames, so size and type changes happen mid-stream.
    s.addThermogram(10240, 1);
    s.add("garbage");
    s.addThermogram(39680, 2);
    s.add(buildFrame("OVEN", "0102"), {"SMART 0102 1 2"});
    s.addThermogram(5320, 3);
    s.addThermogram(39680, 4);
    s.add(buildFrame("RREG", "E5"), {"RREG 229"});
    return s;
}

/// Frames named by tokens: T<n> a thermogram of seed n, S one of no known
/// size, R a register reply, W a write acknowledgement, O a remote-control
/// request. A token ending in '/' is split in half there.
QByteArray tokenFrame(const QString& token) {
    // A trailing '/' only marks where backlog() splits the frame; the frame itself is the same.
    const QString name = token.endsWith('/') ? token.chopped(1) : token;
    if (name.startsWith('T'))
        return reply("GFRA", thermogramPayload(10240, name.mid(1).toInt()));
    if (name == "S")
        return reply("GFRA", thermogramPayload(100, 0));
    if (name == "R")
        return "#000ARREGB20275";
    if (name == "W")
        return "#0008WREGABCD";
    // Every other token, including "O", gives the OVEN request.
    return "#000COVEN0219XXXX";
}

QStringList tokenDispatches(const QString& token) {
    if (token.startsWith('T')) {
        const QByteArray payload = thermogramPayload(10240, token.mid(1).toInt());
        // At 10240 bytes the type line is always "TYPE false". Tokens taken from the kept column
        // never carry '/', so mid(1) parses the seed cleanly.
        return {describeThermogram(payload, Thermogram<ushort>(payload)), "TYPE false"};
    }
    if (token == "R")
        return {"RREG 178"};
    if (token == "W")
        return {"WREG"};
    if (token == "O")
        return {"SMART 0219 2 25"};
    // "S" has no known size and is rejected, so it dispatches nothing.
    return {};
}

QStringList parseAll(const QByteArray& stream) {
    // A new processor for each call, so no partial frame or state carries over between streams.
    SerialProcessor p;
    DispatchLog log(&p);
    testsupport::LogCapture quiet;
    p.processNewDataPacket(stream);
    return log.entries;
}

} // namespace

/// Cutting frames out of the byte stream and the signals they produce.
class TestSerialProcessor : public QObject {
    Q_OBJECT
private slots:
    void parseUpperHex_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");
        // Empty text gives 0, while any character other than 0-9 and A-F gives -1, including
        // lower-case letters, signs, blanks and a "0x" prefix.
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("zero") << QByteArray("0000") << 0;
        QTest::newRow("80 x 62") << QByteArray("2808") << 0x2808;
        QTest::newRow("160 x 120") << QByteArray("9B08") << 0x9B08;
        QTest::newRow("50 x 50") << QByteArray("14D0") << 0x14D0;
        QTest::newRow("largest") << QByteArray("FFFF") << 0xFFFF;
        QTest::newRow("two digits") << QByteArray("1A") << 26;
        QTest::newRow("lower case") << QByteArray("000a") << -1;
        QTest::newRow("letter past F") << QByteArray("00G0") << -1;
        QTest::newRow("prefix") << QByteArray("0x10") << -1;
        QTest::newRow("blank") << QByteArray(" 123") << -1;
        QTest::newRow("sign") << QByteArray("-1") << -1;
    }

    void parseUpperHex() {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        QCOMPARE(SerialProcessor::parseUpperHex(text), expected);
    }

    void wholeStream() {
        const Stream s = fullStream();
        // All bytes in one call must yield exactly the expected lines, in order.
        QCOMPARE(parseAll(s.bytes), s.expected);
    }

    // Every split into two chunks gives the same dispatches, and each frame
    // is dispatched in the very call that delivers its last byte.
    void everySplit() {
        const Stream s = smallStream();
        testsupport::LogCapture quiet;
        // The cut runs from 0 to the full size inclusive, so a split that leaves either half empty
        // is covered too.
        for (int cut = 0; cut <= s.bytes.size(); ++cut) {
            SerialProcessor p;
            DispatchLog log(&p);
            p.processNewDataPacket(s.bytes.left(cut));
            // After the first half, exactly the frames whose last byte it holds must have been
            // dispatched, none of the rest.
            QCOMPARE(log.entries, s.expected.mid(0, s.dueBy(cut)));
            p.processNewDataPacket(s.bytes.mid(cut));
            QCOMPARE(log.entries, s.expected);
            quiet.clear();
        }
    }

    void chunked_data() {
        QTest::addColumn<int>("chunkSize");
        QTest::newRow("1") << 1;
        QTest::newRow("7") << 7;
        QTest::newRow("64") << 64;
        QTest::newRow("4096") << 4096;
        QTest::newRow("65536") << 65536;
    }

    void chunked() {
        QFETCH(int, chunkSize);
        const Stream s = fullStream();
        SerialProcessor p;
        DispatchLog log(&p);
        testsupport::LogCapture quiet;
        // At chunk size 1 this checks that no frame is held back one byte past its end.
        for (int pos = 0; pos < s.bytes.size(); pos += chunkSize) {
            p.processNewDataPacket(s.bytes.mid(pos, chunkSize));
            // The last chunk can be shorter than chunkSize, so its end is capped at the stream's
            // size.
            const int end = std::min(pos + chunkSize, int(s.bytes.size()));
            QCOMPARE(log.entries.size(), s.dueBy(end));
        }
        QCOMPARE(log.entries, s.expected);
    }

    void emptyChunkKeepsState() {
        SerialProcessor p;
        DispatchLog log(&p);
        testsupport::LogCapture quiet;
        p.processNewDataPacket("#000ARR");
        // An empty packet in the middle of the command must neither dispatch nor reset the
        // partially read frame.
        p.processNewDataPacket(QByteArray());
        p.processNewDataPacket("EGB20275");
        QCOMPARE(log.entries, QStringList{"RREG 178"});
    }

    // Each case is one chunk: what it dispatches and the log lines that must
    // appear (for a rejection, the log line is all that shows it).
    void frames_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("dispatches");
        QTest::addColumn<QStringList>("logs");

        const QString lengthError = "[SerialProcessor::processNewDataPacket] Length Parse Error!";
        const QString negative =
            "[SerialProcessor::processNewDataPacket] Parsed data length is negative!";
        const QString badCommand =
            "[SerialProcessor::processNewDataPacket] Parsed bad command. Buffer: ";
        const QString handler = "[SerialProcessor::handleReceivedMessage]";

        // The size is given because the embedded NUL would otherwise end the literal: 2 stray
        // bytes plus the 15-byte frame make 17.
        QTest::newRow("stray bytes before a read reply")
            << QByteArray("\x7F\x00#000ARREGB20275", 17) << QStringList{"RREG 178"}
            << QStringList{};
        QTest::newRow("two frames in one chunk")
            << QByteArray("#000ARREGB20275#0008WREGXXXX") << QStringList{"RREG 178", "WREG"}
            << QStringList{};
        QTest::newRow("lower-case length digit, then resync")
            << QByteArray("#000aRREGB20275#000ARREGE5XXXX") << QStringList{"RREG 229"}
            << QStringList{lengthError};
        // The length field "00#0" is rejected, and its four bytes, the second '#' among them, are
        // consumed. The search for a new start therefore finds no further '#'.
        QTest::newRow("'#' inside a rejected length is not seen again")
            << QByteArray("#00#0008WREGXXXX") << QStringList{} << QStringList{lengthError};
        // A length below 8 leaves no room for the command and checksum; the parser logs this as a
        // negative data length.
        QTest::newRow("length 0007")
            << QByteArray("#0007WREGXXXX") << QStringList{} << QStringList{negative};
        // After the rejected length, the search for a start resumes at the next '#', which begins
        // a valid WREG frame.
        QTest::newRow("length 0000")
            << QByteArray("#0000#0008WREGXXXX") << QStringList{"WREG"} << QStringList{negative};
        QTest::newRow("empty write reply")
            << QByteArray("#0008WREGABCD") << QStringList{"WREG"}
            << QStringList{"WREG received: ", handler + " Got WREG (Empty)"};
        QTest::newRow("write reply with text")
            << QByteArray("#000CWREGB101XXXX") << QStringList{"WREG"}
            << QStringList{"WREG received:  B101", handler + " Got WREG B101"};
        QTest::newRow("empty series write reply")
            << QByteArray("#0008WRSEXXXX") << QStringList{"WRSE"}
            << QStringList{"WRSE received: ", handler + " Got WRSE (Empty)"};
        QTest::newRow("unknown command")
            << QByteArray("#0008ABCDXXXX") << QStringList{} << QStringList{badCommand + " ABCD"};
        QTest::newRow("lower-case command")
            << QByteArray("#000AgfraB2XXXX#000ARREGB2XXXX") << QStringList{"RREG 178"}
            << QStringList{badCommand + " gfra"};
        // The checksum characters are never validated, so even letters outside hex still dispatch.
        QTest::newRow("non-hexadecimal checksum")
            << QByteArray("#000ARREGB2QRST") << QStringList{"RREG 178"} << QStringList{};
        QTest::newRow("read reply, lower case value")
            << QByteArray("#000ARREGb2XXXX") << QStringList{"RREG 178"} << QStringList{};
        // A read value that is not hex is dispatched as 0 rather than rejected.
        QTest::newRow("read reply, not hexadecimal")
            << QByteArray("#000ARREG-5XXXX") << QStringList{"RREG 0"} << QStringList{};
        // A read reply must carry exactly two value characters; three or none are logged and
        // dropped.
        QTest::newRow("read reply too long") << QByteArray("#000BRREGB20XXXX") << QStringList{}
                                             << QStringList{handler + " Wrong length for RREG"};
        QTest::newRow("read reply empty") << QByteArray("#0008RREGXXXX") << QStringList{}
                                          << QStringList{handler + " Wrong length for RREG"};
        QTest::newRow("identity series")
            << buildFrame("RRSE", identityPayload) << QStringList{identityDispatch}
            << QStringList{"dataBytes.length:  60", "SN:  112233445566", "FV:  2107", "mt:  04",
                           "otf:  32"};
        QTest::newRow("identity series one short")
            << buildFrame("RRSE", identityPayload.left(59)) << QStringList{}
            << QStringList{"dataBytes.length:  59", handler + " Wrong length for RRSE"};
        // 10000 bytes is not one of the sizes the thermogram decoder knows, so nothing is emitted
        // and only the log line shows the rejection.
        QTest::newRow("thermogram of an unknown size")
            << reply("GFRA", QByteArray(10000, '\x11')) << QStringList{}
            << QStringList{handler + " Got empty thermogram after parsing!"};
        QTest::newRow("remote control")
            << QByteArray("#000COVEN0219XXXX") << QStringList{"SMART 0219 2 25"}
            << QStringList{handler + " Got OVEN, length =  4"};
        QTest::newRow("remote control, lower-case value")
            << QByteArray("#000COVEN021aXXXX") << QStringList{"SMART 021a 2 255"} << QStringList{};
        // Only the first two pairs are read ("0A" gives 10, "0B" gives 11); the extra characters
        // stay in the input string.
        QTest::newRow("remote control, extra characters ignored")
            << QByteArray("#000FHOST0A0BxyzXXXX") << QStringList{"SMART 0A0Bxyz 10 11"}
            << QStringList{handler + " Got HOST, length =  7"};
        // A missing second pair gives 0, as do both pairs of an empty request.
        QTest::newRow("remote control, value missing")
            << QByteArray("#000AHOST07XXXX") << QStringList{"SMART 07 7 0"} << QStringList{};
        QTest::newRow("remote control, empty")
            << QByteArray("#0008OVENXXXX") << QStringList{"SMART  0 0"} << QStringList{};
        QTest::newRow("known but unsupported command")
            << QByteArray("#0008RRALXXXX") << QStringList{}
            << QStringList{handler + " Received cmd ( RRAL ) not currenty supported/recognised"};
    }

    void frames() {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, dispatches);
        QFETCH(QStringList, logs);

        // None of these cases carries a thermogram of a known size, so the shared frame geometry
        // must be the same before and after.
        const QList<int> geometryBefore{frameRows.load(), frameCols.load(), frameBytes.load()};
        SerialProcessor p;
        DispatchLog log(&p);
        testsupport::LogCapture capture;
        p.processNewDataPacket(stream);
        QCOMPARE(log.entries, dispatches);
        // On failure the message lists every captured line, so a changed log text is easy to spot.
        for (const QString& line : logs)
            QVERIFY2(capture.contains(line),
                     qPrintable(line + "\n in:\n" + capture.lines().join('\n')));
        QCOMPARE(QList<int>({frameRows.load(), frameCols.load(), frameBytes.load()}),
                 geometryBefore);
    }

    void backlog_data() {
        QTest::addColumn<QString>("frames"); // '|' ends a backlog, so does a split
        QTest::addColumn<bool>("bytewise");  // appended one byte at a time
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("dropped");

        QTest::newRow("one thermogram a backlog")
            << "T1 | T2 | T3 | T4 | T5" << false << "T1 T2 T3 T4 T5" << 0;
        QTest::newRow("three waiting: all kept") << "T1 T2 T3" << false << "T1 T2 T3" << 0;
        // With ten thermograms waiting in one backlog, only the newest three are decoded and the
        // other seven are counted as dropped.
        QTest::newRow("ten waiting: the newest three kept")
            << "T1 T2 T3 T4 T5 T6 T7 T8 T9 T10" << false << "T8 T9 T10" << 7;
        // Appended byte by byte in a single round, five thermograms still form one backlog: the
        // newest three are kept and two are dropped.
        QTest::newRow("appended byte by byte") << "T1 T2 T3 T4 T5" << true << "T3 T4 T5" << 2;
        // Only thermograms are dropped: five of them leave T1 and T2 out, while R, W and O all
        // stay in place.
        QTest::newRow("other frames keep their order")
            << "T1 R T2 W T3 T4 O T5 R" << false << "R W T3 T4 O T5 R" << 2;
        // S frames are not counted toward the limit: of the four thermograms only T1 is dropped,
        // and each S is rejected with its usual log line.
        QTest::newRow("no known size: never dropped, rejected as always")
            << "S T1 S T2 T3 T4 S" << false << "T2 T3 T4" << 1;
        // T2 finishes in the second backlog together with T3, T4 and T5. That makes four complete
        // thermograms there, so T2 is dropped.
        QTest::newRow("a frame ends in the next backlog")
            << "T1 T2/ T3 T4 T5 | T6" << false << "T1 T3 T4 T5 T6" << 1;
        // A thermogram cut in half counts only in the backlog where it completes: three complete
        // in the first, two in the second, so nothing is dropped.
        QTest::newRow("only complete frames count")
            << "T1 T2 T3 T4/ T5" << false << "T1 T2 T3 T4 T5" << 0;
        // The first backlog drops one (T1) and the second drops two (T5 and T6); the dropped
        // counter totals them.
        QTest::newRow("drops add up over backlogs")
            << "T1 T2 T3 T4 | T5 T6 T7 T8 T9 | R" << false << "T2 T3 T4 T7 T8 T9 R" << 3;
    }

    // The bytes in front of the parser: of each backlog taken at once only
    // the newest thermograms are decoded; nothing is cut or reordered.
    void backlog() {
        QFETCH(QString, frames);
        QFETCH(bool, bytewise);
        QFETCH(QString, kept);
        QFETCH(int, dropped);

        // Each entry is one round of bytes appended before one processBacklog call. "|" starts a
        // new round, and a token ending in '/' puts its second half into a new round.
        QList<QByteArray> rounds{QByteArray()};
        for (const QString& token : frames.split(' ', Qt::SkipEmptyParts)) {
            if (token == "|") {
                rounds << QByteArray();
                continue;
            }
            const QByteArray frame = tokenFrame(token);
            if (token.endsWith('/')) {
                rounds.last() += frame.left(frame.size() / 2);
                rounds << frame.mid(frame.size() / 2);
            } else {
                rounds.last() += frame;
            }
        }
        QStringList expected;
        for (const QString& token : kept.split(' ', Qt::SkipEmptyParts))
            expected << tokenDispatches(token);

        SerialProcessor p;
        DispatchLog log(&p);
        testsupport::LogCapture capture;
        const std::shared_ptr<LinkBacklog> backlog = p.linkBacklog();
        for (const QByteArray& round : rounds) {
            const int step = bytewise ? 1 : round.size();
            for (int i = 0; i < round.size(); i += step) {
                // Only the chunk that finds the backlog empty wakes the parser.
                QCOMPARE(backlog->append(round.mid(i, step)), i == 0);
            }
            // All bytes of the round must still be waiting before the parser runs.
            QCOMPARE(backlog->size(), round.size());
            p.processBacklog();
            // processBacklog must drain everything, partial frames included, so the next round
            // starts from an empty backlog.
            QCOMPARE(backlog->size(), 0);
        }
        QCOMPARE(log.entries, expected);
        QCOMPARE(backlog->dropped(), quint64(dropped));
        // The "falls behind" log line must appear exactly when something was dropped.
        QCOMPARE(capture.contains("Parsing falls behind the board: dropped"), dropped > 0);
        // Each 'S' in the frames string is an S token, and each must be rejected once with the
        // empty-thermogram log line.
        QCOMPARE(capture.lines()
                     .filter("[SerialProcessor::handleReceivedMessage] Got empty thermogram")
                     .size(),
                 frames.count('S'));
    }

    // Each thermogram carries where its '#' lay in the link's bytes, across
    // backlogs and rejected starts, whatever is fed to the parser besides,
    // and how many register replies came before it.
    void linkOffsets_data() {
        QTest::addColumn<QList<QByteArray>>("backlogs");
        QTest::addColumn<QList<quint64>>("thermogramAt");
        QTest::addColumn<QList<quint64>>("repliesBefore");
        const QByteArray t1 = tokenFrame("T1");
        const QByteArray t2 = tokenFrame("T2");
        const QByteArray w = tokenFrame("W");
        const QByteArray r = tokenFrame("R");
        // The '#' in the junk begins a start whose length "zq1!" is rejected, so the junk adds
        // only to the offset.
        const QByteArray junk = "ab#zq1!c";
        QTest::newRow("one thermogram")
            << QList<QByteArray>{t1} << QList<quint64>{0} << QList<quint64>{0};
        // The thermogram's '#' lies after the junk and the W reply; that one write acknowledgement
        // counts as one reply before it.
        QTest::newRow("after rejected bytes and a reply")
            << QList<QByteArray>{junk + w + t1} << QList<quint64>{quint64(junk.size() + w.size())}
            << QList<quint64>{1};
        // T2's '#' comes after W, the whole of T1, R and W, although T1 straddles the two
        // backlogs. The replies before each are W for T1 and then W, R and W for T2.
        QTest::newRow("split over two backlogs")
            << QList<QByteArray>{w + t1.left(100), t1.mid(100) + r + w + t2}
            << QList<quint64>{quint64(w.size()),
                              quint64(w.size() + t1.size() + r.size() + w.size())}
            << QList<quint64>{1, 3};
    }

    void linkOffsets() {
        QFETCH(QList<QByteArray>, backlogs);
        QFETCH(QList<quint64>, thermogramAt);
        QFETCH(QList<quint64>, repliesBefore);
        testsupport::LogCapture quiet;
        SerialProcessor p;
        QList<quint64> offsets;
        QList<quint64> replies;
        // The lambda has p as its context and runs in p's thread, so the lists fill during
        // processBacklog.
        connect(&p, &SerialProcessor::newThermogramReady, &p,
                [&](const QByteArray&, const Thermogram<ushort>& t) {
                    offsets << t.linkOffset;
                    replies << t.linkReplies;
                });
        const std::shared_ptr<LinkBacklog> backlog = p.linkBacklog();
        for (const QByteArray& bytes : backlogs) {
            backlog->append(bytes);
            p.processBacklog();
            // Bytes that are not the link's shift no offset.
            p.processNewDataPacket(tokenFrame("O"));
        }
        // received() must equal the sum of all appended bytes; the O frames fed outside the
        // backlog are not included.
        QCOMPARE(backlog->received(),
                 quint64(std::accumulate(backlogs.begin(), backlogs.end(), 0,
                                         [](int n, const QByteArray& b) { return n + b.size(); })));
        QCOMPARE(offsets, thermogramAt);
        QCOMPARE(replies, repliesBefore);
    }

    // What bytes that make no thermogram look like: temperatures as a board
    // sends them without frame fields, or framed thermograms behind the TCP
    // transport's inserted header; a whole thermogram forgets it. Replies
    // dropped for their size are not counted.
    void whatBytesLookLike_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<bool>("framed");
        QTest::addColumn<quint64>("replies");
        // 5042 words between 2900 and 3199, written low byte first: i = 0 gives 2900 = 0x0B54, so
        // 54 0B. That makes 10084 bytes.
        QByteArray temperatures;
        for (int i = 0; i < 5042; ++i) {
            const int word = 2900 + (i * 37) % 300;
            temperatures += char(word & 0xFF);
            temperatures += char(word >> 8);
        }
        QByteArray noise;
        quint32 seed = 1;
        // A linear congruential generator gives the same bytes on every run; the top byte of each
        // state is used.
        for (int i = 0; i < 10084; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Any '#' is replaced with '~', so the noise never contains a frame start.
            noise += char(seed >> 24) == '#' ? '~' : char(seed >> 24);
        }
        // The header-like start is followed by 160 '0' characters of filler.
        const QByteArray inserted = "#2808GFRA" + QByteArray(160, '0');
        QTest::newRow("noise") << noise << false << false << quint64(0);
        QTest::newRow("temperatures without frame fields")
            << temperatures + "ABCD" << true << false << quint64(0);
        QTest::newRow("inserted header alone")
            << inserted + noise.left(200) << false << false << quint64(0);
        // A second "#2808GFRA" start inside the data after the inserted header is what makes the
        // bytes look framed.
        QTest::newRow("a board's framed thermogram behind the inserted header")
            << inserted + noise.left(50) + "#2808GFRA" + QByteArray(4, '\0') + noise.left(500)
            << false << true << quint64(0);
        // A whole thermogram after the raw temperatures resets the observation, so they no longer
        // look raw.
        QTest::newRow("temperatures, then a whole thermogram")
            << temperatures + tokenFrame("T1") << false << false << quint64(0);
        // The three-character read reply is dropped for its size and not counted; only the valid
        // one that follows counts as a reply.
        QTest::newRow("a register reply of the wrong size, then one of the right size")
            << QByteArray("#000BRREGB20XXXX#000ARREGB20275") << false << false << quint64(1);
    }

    void whatBytesLookLike() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, raw);
        QFETCH(bool, framed);
        QFETCH(quint64, replies);
        testsupport::LogCapture quiet;
        SerialProcessor p;
        const std::shared_ptr<LinkBacklog> backlog = p.linkBacklog();
        backlog->append(bytes);
        p.processBacklog();
        QCOMPARE(backlog->looksRawSinceThermogram(), raw);
        QCOMPARE(backlog->looksFramedSinceThermogram(), framed);
        QCOMPARE(backlog->replies(), replies);
    }

    // The thermogram and its type reach a receiver in another thread, as they
    // do between the parser's worker thread and the controller.
    void queuedAcrossThreads() {
        QThread thread;
        auto* p = new SerialProcessor(nullptr);
        p->moveToThread(&thread);
        // The processor has no parent, so it is deleted with deleteLater when the thread finishes,
        // in its own thread.
        connect(&thread, &QThread::finished, p, &QObject::deleteLater);

        QList<Thermogram<ushort>> received;
        QList<bool> types;
        QObject receiver;
        // The receiver stays in the test's thread, so these connections are queued and the
        // Thermogram must be a registered meta type.
        connect(p, &SerialProcessor::newThermogramReady, &receiver,
                [&received](const QByteArray&, const Thermogram<ushort>& t) { received << t; });
        connect(p, &SerialProcessor::kivrelTypeChange, &receiver, [&types](bool b) { types << b; });
        thread.start();

        testsupport::LogCapture quiet;
        const QByteArray frame = reply("GFRA", thermogramPayload(39680, 9));
        // The queued call makes the processor parse the frame in the worker thread rather than in
        // the test's thread.
        QMetaObject::invokeMethod(p, "processNewDataPacket", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, frame));
        // QTRY_COMPARE runs the event loop until the type arrives. The type is emitted after the
        // thermogram, and queued events from one thread arrive in order, so the thermogram is
        // already there.
        QTRY_COMPARE(types.size(), 1);
        QCOMPARE(received.size(), 1);
        // This size gives 160 by 120 pixels: 960 header bytes plus 320 footer bytes plus 160 * 120
        // * 2 pixel bytes make 39680.
        QCOMPARE(received.first().width, 160);
        QCOMPARE(received.first().height, 120);
        QCOMPARE(types.first(), true);
        // The shared geometry values must have been updated by the parse in the worker thread.
        QCOMPARE(frameHeaderBytes.load(), 960);
        QCOMPARE(frameFooterBytes.load(), 320);
        QCOMPARE(frameBytes.load(), 39680);
        QVERIFY(QMetaType::type("libkivrelqt5::Thermogram<ushort>") != QMetaType::UnknownType);

        thread.quit();
        // The wait has an upper bound, so a stuck worker fails the test instead of blocking it.
        QVERIFY(thread.wait(5000));
    }
};

KIV_TEST_MAIN(TestSerialProcessor)
#include "tst_serialprocessor.moc"
