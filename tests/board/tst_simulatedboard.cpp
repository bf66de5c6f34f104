// The simulated kit board, driven from the host's side over real loopback
// sockets and a real pseudo-terminal.

#include "simulatedboard.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;

// Registers Geometry with the meta-type system so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(testsupport::Geometry)

namespace {

// One frame as the host parser cuts it: the four-character command, the payload text or bytes
// between command and checksum, and the four checksum characters exactly as received.
struct HostFrame {
    QByteArray command;
    QByteArray payload;
    QByteArray checksum;
};

// Accepts only the characters 0-9 and A-F, so a length field in lower case or with a space counts
// as bad; an empty input passes.
bool isUpperHex(const QByteArray& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Sums every byte as unsigned, keeps the low 16 bits and writes them as four upper-case hex
// digits. Example: "000ARREGB2" sums to 629 = 0x275, giving "0275", the checksum in
// "#000ARREGB20275".
QByteArray expectedChecksum(const QByteArray& lengthCommandPayload) {
    quint32 sum = 0;
    for (char c : lengthCommandPayload)
        sum += quint8(c);
    return QByteArray::number(sum & 0xFFFF, 16).toUpper().rightJustified(4, '0');
}

/// Cuts complete frames out of `buffer` the way the host's parser does:
/// bytes before '#' are skipped, a bad length or an unknown command drops
/// what was read of that frame and the scan goes on after it. Incomplete
/// frames stay in the buffer. `skipped` counts bytes outside good frames.
QList<HostFrame> takeFrames(QByteArray& buffer, int* skipped = nullptr) {
    // Command names the parser accepts; a frame whose command is not in this list is dropped
    // unread.
    static const QList<QByteArray> known = {"WREG", "RREG", "WRSE", "RRSE", "GFRA", "OVEN", "HOST"};
    QList<HostFrame> frames;
    int i = 0;
    int outside = 0;
    while (i < buffer.size()) {
        if (buffer[i] != '#') {
            ++i;
            ++outside;
            continue;
        }
        // '#' plus the four length characters must all be present before anything is judged;
        // otherwise the scan stops and the partial frame stays for the next call.
        if (buffer.size() - i < 5)
            break;
        const QByteArray length = buffer.mid(i + 1, 4);
        const int n = isUpperHex(length) ? length.toInt(nullptr, 16) : -1;
        // The length counts command, payload and checksum, so anything under 8 cannot hold even an
        // empty payload; only the '#' and the four length bytes are dropped, and the scan resumes
        // right after them.
        if (n < 8) {
            i += 5;
            outside += 5;
            continue;
        }
        // The command needs four more bytes after the length field, nine from the '#' in all.
        if (buffer.size() - i < 9)
            break;
        // An unknown command drops '#', length and command (9 bytes); the payload and checksum
        // that follow are then scanned as loose bytes.
        if (!known.contains(buffer.mid(i + 5, 4))) {
            i += 9;
            outside += 9;
            continue;
        }
        // Waits for the whole frame: 1 for '#', 4 for the length, then n. With n = 10 ("000A") the
        // frame is 15 bytes.
        if (buffer.size() - i < 5 + n)
            break;
        // The payload is n - 8 bytes after the command; the checksum is the last four bytes,
        // starting at i + 1 + n.
        frames.append({buffer.mid(i + 5, 4), buffer.mid(i + 9, n - 8), buffer.mid(i + 1 + n, 4)});
        i += 5 + n;
    }
    // Only what was consumed is removed, so a frame cut off at the end of the buffer is completed
    // by the next chunk.
    buffer.remove(0, i);
    if (skipped)
        *skipped += outside;
    return frames;
}

/// The host end of a TCP link: every chunk the board sends, as it arrives.
class TcpHost : public QObject {
public:
    // The read handler is connected before the connection attempt, so no chunk is missed. Every
    // chunk is kept raw, timed and fed to the frame parser.
    explicit TcpHost(quint16 port) {
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            const QByteArray chunk = socket.readAll();
            chunks.append(chunk);
            // Milliseconds since this host was constructed; splitWritesArriveInPieces measures the
            // gaps between chunks with these.
            chunkTimes.append(clock.elapsed());
            received += chunk;
            // Holds only bytes not yet cut into frames, while received keeps everything ever read.
            pending += chunk;
            frames += takeFrames(pending, &skipped);
        });
        clock.start();
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Waits at most two seconds for the loopback connection.
    bool waitConnected() { return socket.waitForConnected(2000); }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        // Flushing pushes the bytes to the socket at once, so each send reaches the board as its
        // own write.
        socket.flush();
    }
    // Counts parsed frames with this command.
    int countOf(const QByteArray& command) const {
        int n = 0;
        for (const HostFrame& f : frames)
            n += f.command == command;
        return n;
    }

    QTcpSocket socket;
    QElapsedTimer clock;
    // One entry per readyRead, so its size shows how many pieces the board's bytes arrived in.
    QList<QByteArray> chunks;
    QList<qint64> chunkTimes;
    QByteArray received;
    QByteArray pending;
    QList<HostFrame> frames;
    // Running total of bytes that fell outside good frames, taken from takeFrames.
    int skipped = 0;
};

// Reads a little-endian 16-bit word starting at byte offset `byte` of a payload.
quint16 wordAt(const QByteArray& payload, int byte) {
    return quint16(quint8(payload[byte]) | (quint8(payload[byte + 1]) << 8));
}

/// Reads what the pseudo-terminal delivers within `ms` while the event loop runs.
/// Returns false once the slave side reports end of file or an error.
bool readPty(int fd, QByteArray& into, int ms) {
    QElapsedTimer t;
    t.start();
    char buffer[65536];
    do {
        // Runs the event loop first: in these tests the board lives in the test thread and writes
        // to the terminal only while events are processed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (;;) {
            // The descriptor is opened non-blocking, so an empty terminal gives -1 with EAGAIN
            // instead of waiting.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                into.append(buffer, int(n));
                // Keeps reading until the terminal is drained, then sleeps a millisecond before
                // the next round.
                continue;
            }
            // A zero read or any error other than EAGAIN counts as the link being gone.
            if (n == 0 || errno != EAGAIN)
                return false;
            break;
        }
        QThread::msleep(1);
    } while (t.elapsed() < ms);
    return true;
}

// Length 0x28 = 40 is command (4) + payload (32) + checksum (4). The payload lists register
// addresses as hex pairs ending in FF, and "XXXX" stands in the checksum place; the expected
// replies show the board still answers.
const QByteArray IdentityRequest = "#0028RRSEBBE0E1E2E3E4E5B2B3B9CAC2CBBACDFFXXXX";
// Writes 01 to register B1 (length 0x0C = 12: WREG, "B101", checksum); StartStreaming writes 03
// and StopStreaming 00 to the same register.
const QByteArray SingleCapture = "#000CWREGB10102DC";
const QByteArray StartStreaming = "#000CWREGB10302DE";
const QByteArray StopStreaming = "#000CWREGB10002DB";

} // namespace

class TestSimulatedBoard : public QObject {
    Q_OBJECT

private slots:
    void answersRequests_data();
    void answersRequests();
    void capturesOneThermogram_data();
    void capturesOneThermogram();
    void streamsAtTheConfiguredRate_data();
    void streamsAtTheConfiguredRate();
    void followsTheRateDivider();
    void sendsRemoteControlFrames_data();
    void sendsRemoteControlFrames();
    void recordsReceivedFramesInOrder();
    void splitWritesArriveInPieces();
    void cutClosesTheSocketMidFrame();
    void garbageLeavesEveryFrameFindable();
    void wrongSizeReplies();
    void silentBoardAnswersNothing();
    void rawStreamLeavesOutFrameFields();
    void newClientReplacesOld();
    void pseudoTerminalCarriesBinaryFrames();
    void pseudoTerminalCutAndUnplug();
    void runsInAThreadOfItsOwn();
};

void TestSimulatedBoard::answersRequests_data() {
    QTest::addColumn<QByteArray>("request");
    // Chunked rows split the request into writes of this many bytes, two milliseconds apart, so
    // the board must join partial frames.
    QTest::addColumn<int>("chunk"); // 0: one write; n: n-byte writes with pauses
    QTest::addColumn<Geometry>("geometry");
    QTest::addColumn<QStringList>("replies"); // "COMMAND:payload" in order
    // Addresses are hex and values decimal; -1 is what registerValue reports for a register never
    // written, even when the identity series has a value for it.
    QTest::addColumn<QString>("registers");   // "address=value,..." as registerValue reports

    // Address/value pairs for every address in IdentityRequest except the closing FF, which gets
    // no entry.
    const QString identity = "RRSE:BB13E00AE11BE22CE33DE44EE55FB212B303B902CA61C264CBFBBA04CD00";
    QTest::newRow("identity series")
        << IdentityRequest << 0 << Geometry::G80x62 << QStringList{identity} << "BB=-1,CA=-1";
    QTest::newRow("identity series one byte per write")
        << IdentityRequest << 1 << Geometry::G80x62 << QStringList{identity} << "";
    QTest::newRow("160x120 board reports type 06")
        << QByteArray("#000ARREGBA0275") << 0 << Geometry::G160x120 << QStringList{"RREG:06"} << "";
    // Register CA gets 0x5F, which registerValue reports as 95 and RREG reads back as "5F"; the
    // write is answered by a WREG frame with an empty payload.
    QTest::newRow("write acknowledged, stored, read back")
        << QByteArray("#000CWREGCA5FXXXX#000ARREGCA0270") << 0 << Geometry::G80x62
        << QStringList{"WREG:", "RREG:5F"} << "CA=95";
    // The series request asks for CB, BA and the closing FF; CB comes back with the written 11, BA
    // with its identity value 04.
    QTest::newRow("written register overrides identity in series")
        << QByteArray("#000CWREGCB11XXXX#000ERRSECBBAFFXXXX") << 0 << Geometry::G80x62
        << QStringList{"WREG:", "RRSE:CB11BA04"} << "CB=17";
    QTest::newRow("never written register reads 00")
        << QByteArray("#000ARREGD00271") << 0 << Geometry::G80x62 << QStringList{"RREG:00"}
        << "D0=-1";
    // Length 0x1A = 26 leaves an 18-character payload: B4=03, CA=61, C2=5D, CB=11 and the closing
    // FF. In decimal that is 3, 97, 93 and 17, as the registers column says; sent in 3-byte
    // writes.
    QTest::newRow("series write acknowledged and stored")
        << QByteArray("#001AWRSEB403CA61C25DCB11FFXXXX#000ARREGC20269") << 3 << Geometry::G80x62
        << QStringList{"WRSE:", "RREG:5D"} << "B4=3,CA=97,C2=93,CB=17";
    QTest::newRow("garbage before and between requests skipped")
        << QByteArray("\x01zz#000ARREGB20275 #0A#000ARREGB30276") << 0 << Geometry::G80x62
        << QStringList{"RREG:12", "RREG:03"} << "";
    // "+1" and " 5" are not two-digit hex, so neither write lands: register 1 stays unwritten and
    // CA still reads 61 from the identity values.
    QTest::newRow("malformed register write ignored")
        << QByteArray("#000CWREG+1FFXXXX#000CWREGCA 5XXXX#000ARREGCA0270") << 0 << Geometry::G80x62
        << QStringList{"RREG:61"} << "1=-1,CA=-1";
    // RRAL is not a command the board knows, so only the following RREG is answered.
    QTest::newRow("unknown command gets no answer")
        << QByteArray("#0008RRAL01F9#000ARREGBB0275") << 0 << Geometry::G80x62
        << QStringList{"RREG:13"} << "";
}

void TestSimulatedBoard::answersRequests() {
    QFETCH(QByteArray, request);
    QFETCH(int, chunk);
    QFETCH(Geometry, geometry);
    QFETCH(QStringList, replies);
    QFETCH(QString, registers);

    SimulatedBoard board;
    board.setGeometry(geometry);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    if (chunk == 0) {
        host.send(request);
    } else {
        for (int i = 0; i < request.size(); i += chunk) {
            host.send(request.mid(i, chunk));
            QTest::qWait(2);
        }
    }
    // Waits for the expected count, then waits 50 ms more and compares again, so an extra reply
    // sent late also fails the row.
    QTRY_COMPARE(host.frames.size(), replies.size());
    QTest::qWait(50); // nothing more follows
    QCOMPARE(host.frames.size(), replies.size());
    for (int i = 0; i < replies.size(); ++i) {
        const HostFrame& f = host.frames[i];
        QCOMPARE(QString(f.command + ':' + f.payload), replies[i]);
        // Rebuilds the length field from the payload size (payload + 8, four upper-case hex
        // digits) to check the checksum over length, command and payload.
        const QByteArray length =
            QByteArray::number(f.payload.size() + 8, 16).toUpper().rightJustified(4, '0');
        QCOMPARE(f.checksum, expectedChecksum(length + f.command + f.payload));
    }
    for (const QString& pair : registers.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = pair.split('=');
        // The address is parsed as hex and the value as decimal, matching the registers column.
        QCOMPARE(board.registerValue(parts[0].toInt(nullptr, 16)), parts[1].toInt());
    }
}

void TestSimulatedBoard::capturesOneThermogram_data() {
    QTest::addColumn<Geometry>("geometry");
    QTest::addColumn<int>("payloadBytes");
    QTest::addColumn<QByteArray>("lengthField");
    QTest::addColumn<int>("headerOffset");
    QTest::addColumn<int>("pixelOffset");

    // Each length field is the payload plus 8: 0x2808 = 10248, 0x9B08 = 39688, 0x14D0 = 5328.
    // After pixelOffset the payload holds two bytes per pixel: (10240 - 320) / 2 = 4960 = 80 × 62,
    // (39680 - 1280) / 2 = 19200 = 160 × 120, (5320 - 320) / 2 = 2500 = 50 × 50.
    QTest::newRow("80x62") << Geometry::G80x62 << 10240 << QByteArray("2808") << 160 << 320;
    QTest::newRow("160x120") << Geometry::G160x120 << 39680 << QByteArray("9B08") << 960 << 1280;
    QTest::newRow("50x50") << Geometry::G50x50 << 5320 << QByteArray("14D0") << 160 << 320;
}

void TestSimulatedBoard::capturesOneThermogram() {
    QFETCH(Geometry, geometry);
    QFETCH(int, payloadBytes);
    QFETCH(QByteArray, lengthField);
    QFETCH(int, headerOffset);
    QFETCH(int, pixelOffset);

    SimulatedBoard board;
    board.setGeometry(geometry);
    QSignalSpy sent(&board, &SimulatedBoard::thermogramSent);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    host.send(SingleCapture);
    QTRY_COMPARE(host.countOf("GFRA"), 1);
    // The extra 150 ms makes sure a single capture sends one image and does not keep streaming.
    QTest::qWait(150);
    QCOMPARE(host.countOf("GFRA"), 1);
    QCOMPARE(host.countOf("WREG"), 1);
    QCOMPARE(host.frames.first().command, QByteArray("WREG")); // acknowledged before the image
    QCOMPARE(board.thermogramsSent(), 1);
    QCOMPARE(sent.size(), 1);
    QVERIFY(!board.isStreaming());

    const HostFrame& f = host.frames.last();
    QCOMPARE(f.payload.size(), payloadBytes);
    // Checks the raw bytes, since the parsed frame keeps neither the '#' nor the length field.
    QVERIFY(host.received.contains("#" + lengthField + "GFRA"));
    QCOMPARE(f.checksum, expectedChecksum(lengthField + "GFRA" + f.payload));
    // One header word may vary within ±10 of 33000; the other three must equal fixed values.
    QVERIFY(qAbs(wordAt(f.payload, headerOffset + 2) - 33000) <= 10);
    QCOMPARE(wordAt(f.payload, headerOffset + 4), quint16(30815));
    QCOMPARE(wordAt(f.payload, headerOffset + 10), quint16(2981));
    QCOMPARE(wordAt(f.payload, headerOffset + 12), quint16(2975));

    // A room-temperature scene with warm objects in it.
    int warm = 0;
    quint16 coolest = 0xFFFF, warmest = 0;
    // Walks every pixel word after the header rows, tracking the extremes and how many lie above
    // 3050.
    for (int b = pixelOffset; b < payloadBytes; b += 2) {
        const quint16 v = wordAt(f.payload, b);
        coolest = qMin(coolest, v);
        warmest = qMax(warmest, v);
        warm += v > 3050;
    }
    QVERIFY2(coolest > 2900 && warmest < 3300,
             qPrintable(QString("%1..%2").arg(coolest).arg(warmest)));
    // At least one pixel in fifty must be warm, e.g. more than 4960 / 50 = 99 pixels for 80x62.
    QVERIFY(warm > (payloadBytes - pixelOffset) / 2 / 50);
}

void TestSimulatedBoard::streamsAtTheConfiguredRate_data() {
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("frames"); // streamed before the stop

    QTest::newRow("25 fps") << 25.0 << 10;
    // A rate high enough that the link and the event loop, not the board's timer, set the pace.
    QTest::newRow("as fast as the link allows") << 2000.0 << 60;
}

// A busy machine delays the board's ticks and the link, so the board may send
// fewer frames than its rate allows, never more: the count is checked against
// the time this run measured. The rate of an idle machine is a figure of
// scripts/bench.
void TestSimulatedBoard::streamsAtTheConfiguredRate() {
    QFETCH(double, fps);
    QFETCH(int, frames);

    SimulatedBoard board;
    board.setFrameRate(fps);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    // Started before the start request and read after streaming has stopped, so the interval
    // contains the whole time the board streamed.
    QElapsedTimer span; // holds the board's streaming time within it
    span.start();
    host.send(StartStreaming);
    QTRY_VERIFY_WITH_TIMEOUT(board.thermogramsSent() >= frames, 20000);
    host.send(StopStreaming);
    QTRY_VERIFY(!board.isStreaming());
    const qint64 spanMs = span.elapsed();
    const int sent = board.thermogramsSent();
    qInfo().noquote() << QStringLiteral("%1 frames in at most %2 ms").arg(sent).arg(spanMs);
    // At 25 fps over, say, 400 ms the board may send at most 25 × 0.4 + 1 = 11 frames; the +1
    // allows for a frame sent right at the start.
    QVERIFY2(sent <= fps * spanMs / 1000.0 + 1,
             qPrintable(QStringLiteral("%1 frames in %2 ms").arg(sent).arg(spanMs)));
    // After the stop the host must still receive every frame the board counted, and 100 ms later
    // the count must not have grown.
    QTRY_COMPARE(host.countOf("GFRA"), sent);
    QTest::qWait(100);
    QCOMPARE(board.thermogramsSent(), sent);

    // The frames are numbered in their header and the scene moves.
    QList<QByteArray> images;
    for (const HostFrame& f : host.frames) {
        if (f.command == "GFRA")
            images.append(f.payload);
    }
    for (int i = 0; i < images.size(); ++i) {
        // The header row starts at byte 160; the words at +6 and +8 form a 32-bit frame number,
        // low word first, counting from 0 in this run.
        QCOMPARE(wordAt(images[i], 160 + 6) + 65536 * wordAt(images[i], 160 + 8), i);
    }
    // Compares only the pixel rows after byte 320, so the changing frame number alone cannot make
    // the images differ.
    QVERIFY(images.first().mid(320) != images.last().mid(320));
}

// The panel's frame-rate buttons write the divider to B4: a smaller one
// makes the stream faster, a larger one slower. Faster is compared with the
// time the same run took at the first divider (a busy machine slows both);
// slower is bounded by the rate, which a busy machine never exceeds.
void TestSimulatedBoard::followsTheRateDivider() {
    SimulatedBoard board;
    board.setFrameRate(10);
    // 10 fps corresponds to divider 3: the three rate checks in this test (10 at 3, 30 at 1, 2.5
    // at 12) all match 30 divided by the divider.
    QCOMPARE(board.streamingRate(), 10.0);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    host.send(StartStreaming);
    // Waits for the first image so that the timings below measure steady streaming, not start-up.
    QTRY_VERIFY_WITH_TIMEOUT(board.thermogramsSent() >= 1, 20000);

    constexpr int frames = 6;
    // Times the next six images; -1 means they did not arrive within 20 s, which the check below
    // rejects.
    const auto timeFrames = [&board] {
        QElapsedTimer span;
        span.start();
        const int from = board.thermogramsSent();
        if (!QTest::qWaitFor([&] { return board.thermogramsSent() >= from + frames; }, 20000))
            return qint64(-1);
        return span.elapsed();
    };
    const qint64 atThree = timeFrames();
    // Payload "B401" writes divider 1 to B4; the checksum place is "XXXX" as in the other
    // requests.
    host.send("#000CWREGB401XXXX");
    QTRY_COMPARE_WITH_TIMEOUT(board.registerValue(0xB4), 1, 20000);
    QCOMPARE(board.streamingRate(), 30.0);
    const qint64 atOne = timeFrames();
    QVERIFY2(atThree > 0 && atOne > 0 && atOne < atThree,
             qPrintable(QStringLiteral("%1 frames in %2 ms at divider 3, %3 ms at divider 1")
                            .arg(frames)
                            .arg(atThree)
                            .arg(atOne)));

    // 0x0C sets divider 12, which gives 2.5 frames per second.
    host.send("#000CWREGB40CXXXX");
    QTRY_COMPARE_WITH_TIMEOUT(board.registerValue(0xB4), 12, 20000);
    QElapsedTimer span; // holds the board's time at divider 12 within it
    span.start();
    const int from = board.thermogramsSent();
    QTest::qWait(1200);
    const int sent = board.thermogramsSent() - from;
    const qint64 spanMs = span.elapsed();
    QCOMPARE(board.streamingRate(), 2.5);
    // Over 1200 ms at 2.5 fps at most 2.5 × 1.2 + 1 = 4 images may arrive.
    QVERIFY2(sent <= 2.5 * spanMs / 1000.0 + 1,
             qPrintable(QStringLiteral("%1 frames in %2 ms").arg(sent).arg(spanMs)));
    host.send(StopStreaming);
    QTRY_VERIFY(!board.isStreaming());
}

void TestSimulatedBoard::sendsRemoteControlFrames_data() {
    QTest::addColumn<bool>("oven");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("expected");

    // Each frame carries the command and the value as two hex digits each: 2 and 25 give "0219",
    // 0xAB and 0 give "AB00". The length 0x0C counts OVEN or HOST, four payload characters and the
    // checksum.
    QTest::newRow("oven") << true << 2 << 25
                          << QByteArray("#000COVEN0219") + expectedChecksum("000COVEN0219");
    QTest::newRow("host") << false << 0xAB << 0
                          << QByteArray("#000CHOSTAB00") + expectedChecksum("000CHOSTAB00");
}

void TestSimulatedBoard::sendsRemoteControlFrames() {
    QFETCH(bool, oven);
    QFETCH(int, cmd);
    QFETCH(int, value);
    QFETCH(QByteArray, expected);

    SimulatedBoard board;
    QSignalSpy connected(&board, &SimulatedBoard::clientConnected);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    // Waits for the board's own clientConnected, since the host's connect can finish before the
    // board has accepted the socket.
    QTRY_COMPARE(connected.size(), 1);
    if (oven)
        board.sendOven(cmd, value);
    else
        board.sendHost(cmd, value);
    // The whole received byte stream must equal one frame, so nothing else may be sent along with
    // it.
    QTRY_COMPARE(host.received, expected);
}

void TestSimulatedBoard::recordsReceivedFramesInOrder() {
    SimulatedBoard board;
    QSignalSpy spy(&board, &SimulatedBoard::frameReceived);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    const QList<QByteArray> requests = {"#000ARREGB20275", "#000CWREGCA5FXXXX", IdentityRequest};
    for (int i = 0; i < requests.size(); ++i) {
        // Each request is sent as junk plus its first six bytes, then the rest after 30 ms; the
        // board must record the frame alone, without the junk.
        host.send("??" + requests[i].left(6));
        QTest::qWait(30);
        host.send(requests[i].mid(6));
        QTRY_COMPARE(spy.size(), i + 1);
        QTRY_COMPARE(host.frames.size(), i + 1);
        // Together with the 30 ms between halves this keeps consecutive frames at least about 60
        // ms apart, so the 40 ms check below has slack.
        QTest::qWait(30);
    }
    const QList<ReceivedFrame> got = board.receivedFrames();
    QCOMPARE(got.size(), requests.size());
    for (int i = 0; i < requests.size(); ++i) {
        QCOMPARE(got[i].frame, requests[i]);
        QCOMPARE(spy[i].at(0).toByteArray(), requests[i]);
        if (i > 0)
            QVERIFY(got[i].msecsSinceStart - got[i - 1].msecsSinceStart >= 40);
    }
    board.clearReceivedFrames();
    QVERIFY(board.receivedFrames().isEmpty());
}

void TestSimulatedBoard::splitWritesArriveInPieces() {
    SimulatedBoard board;
    // Four-byte pieces, 30 ms apart: the 15-byte reply "#000ARREGB20275" arrives as 4 + 4 + 4 + 3,
    // with three gaps of about 90 ms in all.
    board.setSplitWrites(4, 30);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    host.send("#000ARREGB20275");
    QTRY_COMPARE(host.frames.size(), 1);
    QCOMPARE(host.frames[0].payload, QByteArray("12"));
    QCOMPARE(host.received.size(), 15);
    QCOMPARE(host.chunks.size(), 4); // 4 + 4 + 4 + 3
    // Three 30 ms gaps make about 90 ms; 75 leaves room for timer jitter.
    QVERIFY(host.chunkTimes.last() - host.chunkTimes.first() >= 75);

    // Zero turns splitting off; the following image must then still arrive whole.
    board.setSplitWrites(0, 0);
    host.send(SingleCapture);
    QTRY_COMPARE(host.countOf("GFRA"), 1);
}

void TestSimulatedBoard::cutClosesTheSocketMidFrame() {
    SimulatedBoard board;
    QSignalSpy gone(&board, &SimulatedBoard::clientDisconnected);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    // Gives the board time to accept the client before the cut is armed.
    QTRY_VERIFY(board.receivedFrames().isEmpty());
    QTest::qWait(20);
    board.cutConnectionMidFrame();
    board.sendThermogram();
    QTRY_COMPARE(host.socket.state(), QAbstractSocket::UnconnectedState);
    // A full image frame is 10240 payload bytes plus 13 framing bytes ('#', length, command,
    // checksum); the cut closes the socket after half of that, 10253 / 2 = 5126 bytes.
    QCOMPARE(host.received.size(), (10240 + 13) / 2);
    QVERIFY(host.received.startsWith("#2808GFRA"));
    QVERIFY(host.frames.isEmpty());
    QTRY_COMPARE(gone.size(), 1);

    // The server keeps listening: the host can come back.
    TcpHost again(board.tcpPort());
    QVERIFY(again.waitConnected());
    again.send("#000ARREGB20275");
    QTRY_COMPARE(again.frames.size(), 1);
}

void TestSimulatedBoard::garbageLeavesEveryFrameFindable() {
    SimulatedBoard board;
    board.setGarbageBetweenFrames(true);
    // Frame rate 200 gets the 30 images needed with short waits.
    board.setFrameRate(200);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    host.send(StartStreaming);
    QTRY_VERIFY(board.thermogramsSent() >= 30);
    host.send(StopStreaming);
    QTRY_VERIFY(!board.isStreaming());
    QTRY_COMPARE(host.countOf("GFRA"), board.thermogramsSent());
    // Two WREG replies: one for the start request and one for the stop.
    QTRY_COMPARE(host.countOf("WREG"), 2);
    QVERIFY(host.skipped > 30);
    // More '#' characters than parsed frames means the garbage itself contains '#', so the
    // parser's resync after false starts is exercised.
    QVERIFY(host.received.contains("#") && host.received.count('#') > host.frames.size());
}

void TestSimulatedBoard::wrongSizeReplies() {
    SimulatedBoard board;
    board.setWrongSizeReplies(true);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    host.send("#000ARREGB20275" + IdentityRequest + SingleCapture);
    // One reply per request: RREG, RRSE, the WREG acknowledgement and the image, each with a size
    // other than the correct one (2, 60 and 10240 bytes).
    QTRY_COMPARE(host.frames.size(), 4);
    QCOMPARE(host.frames[0].payload.size(), 3);
    QCOMPARE(host.frames[1].payload.size(), 56);
    QCOMPARE(host.frames[2].command, QByteArray("WREG"));
    QCOMPARE(host.frames[3].payload.size(), 10000);
}

void TestSimulatedBoard::silentBoardAnswersNothing() {
    SimulatedBoard board;
    board.setSilent(true);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    host.send("#000ARREGB20275" + StartStreaming);
    // The board still records both requests; it just sends nothing and the start request does not
    // start streaming.
    QTRY_COMPARE(board.receivedFrames().size(), 2);
    QTest::qWait(200);
    QVERIFY(host.received.isEmpty());
    QVERIFY(!board.isStreaming());

    // Leaving silent mode makes the same connection answer again.
    board.setSilent(false);
    host.send("#000ARREGB20275");
    QTRY_COMPARE(host.frames.size(), 1);
}

void TestSimulatedBoard::rawStreamLeavesOutFrameFields() {
    SimulatedBoard board;
    board.setRawStream(true);
    QVERIFY(board.listenTcp());
    TcpHost host(board.tcpPort());
    QVERIFY(host.waitConnected());
    host.send(SingleCapture);
    // 13 bytes are the WREG acknowledgement ("#0008WREG" plus checksum). Then come 10080 image
    // bytes, 160 fewer than the 10240-byte payload, and the 4 checksum bytes, with no '#', length
    // or command in front.
    QTRY_COMPARE(host.received.size(), 13 + 10080 + 4);
    const QByteArray raw = host.received.mid(13);
    // Offset 4 here matches headerOffset + 4 in a full frame, so the raw bytes start at the header
    // row.
    QCOMPARE(wordAt(raw, 4), quint16(30815)); // the header row comes first

    // Exactly what the host's header insertion turns back into one frame.
    QByteArray restored = "#2808GFRA" + QByteArray(160, '0') + raw;
    const QList<HostFrame> frames = takeFrames(restored);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].payload.size(), 10240);
    // The parser consuming every byte shows the checksum sits exactly where the restored length
    // puts it.
    QVERIFY(restored.isEmpty());
}

void TestSimulatedBoard::newClientReplacesOld() {
    SimulatedBoard board;
    QSignalSpy connected(&board, &SimulatedBoard::clientConnected);
    QSignalSpy gone(&board, &SimulatedBoard::clientDisconnected);
    QVERIFY(board.listenTcp());
    QVERIFY(board.tcpAddress().startsWith("127.0.0.1:"));
    QCOMPARE(board.tcpAddress(), QString("127.0.0.1:%1").arg(board.tcpPort()));
    TcpHost first(board.tcpPort());
    QVERIFY(first.waitConnected());
    QTRY_COMPARE(connected.size(), 1);
    TcpHost second(board.tcpPort());
    QVERIFY(second.waitConnected());
    QTRY_COMPARE(connected.size(), 2);
    // A second client makes the board drop the first, with one clientDisconnected for it.
    QTRY_COMPARE(first.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(gone.size(), 1);
    second.send("#000ARREGB20275");
    QTRY_COMPARE(second.frames.size(), 1);

    // Closing the link drops the current client too, bringing disconnections to two.
    board.closeLink();
    QTRY_COMPARE(second.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(gone.size(), 2);
}

void TestSimulatedBoard::pseudoTerminalCarriesBinaryFrames() {
    SimulatedBoard board;
    QSignalSpy connected(&board, &SimulatedBoard::clientConnected);
    QSignalSpy gone(&board, &SimulatedBoard::clientDisconnected);
    QVERIFY(board.openPty());
    QVERIFY(QFileInfo::exists(board.ptyPath()));

    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal;
    // O_NONBLOCK is what readPty relies on.
    int fd = ::open(board.ptyPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QByteArray in;
    QList<HostFrame> frames;

    // A host that has only opened the port already gets what the board starts itself.
    board.sendOven(2, 25);
    for (int i = 0; i < 100 && frames.isEmpty(); ++i) {
        QVERIFY(readPty(fd, in, 20));
        frames += takeFrames(in);
    }
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].command + frames[0].payload, QByteArray("OVEN0219"));
    frames.clear();

    QCOMPARE(::write(fd, IdentityRequest.constData(), size_t(IdentityRequest.size())),
             ssize_t(IdentityRequest.size()));
    for (int i = 0; i < 100 && frames.isEmpty(); ++i) {
        QVERIFY(readPty(fd, in, 20));
        frames += takeFrames(in);
    }
    QCOMPARE(frames.size(), 1);
    // The same 60-character identity payload as over TCP.
    QCOMPARE(frames[0].payload.size(), 60);
    QCOMPARE(connected.size(), 1);

    // Every byte value of a thermogram passes: no CR/LF mapping, no echo.
    ::write(fd, SingleCapture.constData(), size_t(SingleCapture.size()));
    for (int i = 0; i < 100 && frames.size() < 3; ++i) {
        QVERIFY(readPty(fd, in, 20));
        frames += takeFrames(in);
    }
    QCOMPARE(frames.size(), 3);
    QCOMPARE(frames[2].payload.size(), 10240);
    // A checksum match over the whole image shows no byte was changed by terminal processing.
    QCOMPARE(frames[2].checksum, expectedChecksum("2808GFRA" + frames[2].payload));
    QCOMPARE(board.receivedFrames().size(), 2);

    // The host closes the port and comes back.
    ::close(fd);
    // Closing the host side counts as a disconnect; reopening the same path counts as a new
    // connection.
    QTRY_COMPARE(gone.size(), 1);
    fd = ::open(board.ptyPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QTRY_COMPARE(connected.size(), 2);
    ::write(fd, "#000ARREGB20275", 15);
    in.clear();
    frames.clear();
    for (int i = 0; i < 100 && frames.isEmpty(); ++i) {
        QVERIFY(readPty(fd, in, 20));
        frames += takeFrames(in);
    }
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].payload, QByteArray("12"));
    ::close(fd);
}

void TestSimulatedBoard::pseudoTerminalCutAndUnplug() {
    SimulatedBoard board;
    QVERIFY(board.openPty());
    const QString path = board.ptyPath();
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    ::write(fd, "#000ARREGB20275", 15);
    QByteArray in;
    for (int i = 0; i < 100 && in.size() < 15; ++i)
        QVERIFY(readPty(fd, in, 10));
    QCOMPARE(in.size(), 15);

    // The half frame reaches the host before the device vanishes.
    in.clear();
    // Over the pseudo-terminal the cut sends half the image and then removes the device, so reads
    // end in failure and the path disappears.
    board.cutConnectionMidFrame();
    board.sendThermogram();
    bool open = true;
    for (int i = 0; i < 200 && open; ++i)
        open = readPty(fd, in, 10);
    QVERIFY(!open);
    // Half of 10240 + 13 framing bytes: 5126 bytes of "#2808GFRA" and image data get through
    // before the end.
    QCOMPARE(in.size(), (10240 + 13) / 2);
    QVERIFY(in.startsWith("#2808GFRA"));
    QVERIFY(board.ptyPath().isEmpty());
    QVERIFY(!QFileInfo::exists(path));
    ::close(fd);

    // Unplugging a fresh terminal makes the port fail the same way.
    QVERIFY(board.openPty());
    const int fd2 =
        ::open(board.ptyPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd2 >= 0);
    // closeLink on an open terminal also ends the host's reads within 50 ms.
    board.closeLink();
    QByteArray none;
    QVERIFY(!readPty(fd2, none, 50));
    ::close(fd2);
}

void TestSimulatedBoard::runsInAThreadOfItsOwn() {
    QThread thread;
    auto* board = new SimulatedBoard;
    board->setFrameRate(100);
    board->moveToThread(&thread);
    // The board is deleted in its own thread once the thread's event loop ends.
    connect(&thread, &QThread::finished, board, &QObject::deleteLater);
    thread.start();

    // The board is driven straight from the test thread while its events run in the other thread.
    QVERIFY(board->listenTcp());
    TcpHost host(board->tcpPort());
    QVERIFY(host.waitConnected());
    host.send(IdentityRequest + StartStreaming);
    QTRY_VERIFY(host.countOf("GFRA") >= 10);
    board->sendOven(1, 2);
    host.send(StopStreaming);
    QTRY_VERIFY(!board->isStreaming());
    QTRY_COMPARE(host.countOf("OVEN"), 1);
    // Only the single identity request was answered with RRSE; B1 reads 0 after the stop.
    QCOMPARE(host.countOf("RRSE"), 1);
    QCOMPARE(board->registerValue(0xB1), 0);
    // Three requests were recorded: the identity, the start and the stop.
    QTRY_COMPARE(board->receivedFrames().size(), 3);

    thread.quit();
    // Waits up to two seconds for the thread to finish, which also triggers the board's
    // deleteLater.
    QVERIFY(thread.wait(2000));
}

KIV_TEST_MAIN(TestSimulatedBoard)
#include "tst_simulatedboard.moc"
