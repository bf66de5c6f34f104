// The recorder alone: record lines, file names, directories, failures and the
// stopwatch tick, with temporary record directories.

#include "filedialog.h"
#include "guitestmain.h"
#include "linklessdevice.h"
#include "logcapture.h"
#include "smallfilesystem.h"
#include "viewerfixtures.h"

#include "viewer/recorder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <locale>

using libkivrelqt5::Thermogram;
using testsupport::readLines;

namespace {

/// A processed frame as the processor delivers it: width × height pixels
/// counting up from `firstPixel`, and always 80 header words (word i = 100 + i
/// unless overridden).
Thermogram<float> makeFrame(int width, int height, float firstPixel = 20.5f) {
    // Pixels repeat every 100: the value is 20.5 + (i % 100) * 0.25. Pixel 3 gives 21.25 and pixel
    // 99 gives 45.25, and with the defaults the header words run from 100 to 179.
    Thermogram<float> t;
    t.width = width;
    t.height = height;
    t.firstHeaderWord = 100;
    for (int i = 0; i < width * height; ++i)
        t.pixels.push_back(firstPixel + static_cast<float>(i % 100) * 0.25f);
    for (int i = 0; i < 80; ++i)
        t.header.push_back(100.0f + static_cast<float>(i));
    return t;
}

// Hidden entries are included, so any stray dot file the recorder leaves behind also shows up in
// the comparisons.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

/// Decimal separator ',' for the whole C++ library, as a user's locale might
/// have it.
struct CommaDecimal : std::numpunct<char> {
    // With this facet installed globally, std streams would print 1234.5 as "1.234,5". It is used
    // to show that formatLine ignores the global C++ locale.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

class TestRecorder : public QObject {
    Q_OBJECT
private slots:
    void frameLimitGivesThatManyLines_data();
    void frameLimitGivesThatManyLines();
    void fieldValues_data();
    void fieldValues();
    void numbersIgnoreTheUserLocale();
    void shortFrameWritesNothing();
    void timeField_data();
    void timeField();
    void stopwatchText_data();
    void stopwatchText();
    void boardName_data();
    void boardName();
    void hostileSerialStaysInsideTheDirectory();
    void missingDirectoryIsCreatedByTheFirstLine();
    void unwritableTarget_data();
    void unwritableTarget();
    void fillingDiskKeepsWholeLines_data();
    void fillingDiskKeepsWholeLines();
    void fileNamesSortInTimeOrder();
    void recordingsOfOneSecondGetFilesOfTheirOwn();
    void takenNameGetsTheNextSequence_data();
    void takenNameGetsTheNextSequence();
    void layoutIsFixedByTheFirstLine_data();
    void layoutIsFixedByTheFirstLine();
    void nameIsFixedForTheWholeRecording_data();
    void nameIsFixedForTheWholeRecording();
    void directoryChosenDuringARecordingIsForTheNext();
    void startStopAndTick();
    void browseDirectory_data();
    void browseDirectory();
};

// Each row gives a frame size, whether header words are written, and the frame count at which the
// slot stops the recording.
void TestRecorder::frameLimitGivesThatManyLines_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("addHeader");
    QTest::addColumn<int>("limit");
    QTest::newRow("80x62 plain") << 80 << 62 << false << 4;
    QTest::newRow("80x62 header") << 80 << 62 << true << 4;
    QTest::newRow("160x120 plain") << 160 << 120 << false << 3;
    QTest::newRow("160x120 header") << 160 << 120 << true << 3;
    QTest::newRow("50x50 plain") << 50 << 50 << false << 1;
    QTest::newRow("50x50 header") << 50 << 50 << true << 5;
}

void TestRecorder::frameLimitGivesThatManyLines() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, addHeader);
    QFETCH(int, limit);
    QTemporaryDir tmp;
    Recorder recorder(nullptr, tmp.path());
    // What the panel's stop by frames does: stop as soon as the count is
    // reached, from inside the signal.
    connect(&recorder, &Recorder::recordEmitPulseInFrames, &recorder, [&](uint frames) {
        if (frames >= static_cast<uint>(limit))
            recorder.stopRecording();
    });
    // Connected after the stop slot, yet it still receives the pulse that triggered the stop.
    QSignalSpy frames(&recorder, &Recorder::recordEmitPulseInFrames);

    recorder.startRecording();
    // The path can be asked for before the first frame is recorded.
    const QString path = recorder.recordFilePath(QStringLiteral("SN0A1B2C"));
    // The three frames after the limit arrive when the recording has already stopped, so they must
    // add no lines.
    for (int i = 0; i < limit + 3; ++i)
        recorder.record(QStringLiteral("SN0A1B2C"), makeFrame(width, height), addHeader, 3, 4,
                        25.0f);
    QVERIFY(!recorder.isRecording());
    // The pulse carries the running count starting at 1, so the last one equals the limit;
    // stopping then resets the counter to 0.
    QCOMPARE(frames.count(), limit);
    QCOMPARE(frames.last().at(0).toUInt(), static_cast<uint>(limit));
    QCOMPARE(recorder.frameCounter(), 0u);

    QCOMPARE(filesIn(tmp.path()), QStringList{QFileInfo(path).fileName()});
    QVERIFY(QFileInfo(path).fileName().startsWith(QLatin1String("SN0A1B2C ")));
    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), limit);
    // Eight leading fields, then width header fields when requested, then one field per pixel. For
    // example, 50 x 50 with a header gives 8 + 50 + 2500 = 2558 fields.
    const int expectedFields = 8 + (addHeader ? width : 0) + width * height;
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(','));
        QCOMPARE(fields.size(), expectedFields);
        QVERIFY(!fields.last().isEmpty());
        if (addHeader) {
            // The frame carries 80 header words; a wider frame's rest is 0.
            QCOMPARE(fields.at(8), QStringLiteral("100"));
            // Checks the last header word that exists. At width 50 this is field 57 with value
            // "149"; at width 80 it is field 87 with "179". At 160, fields beyond the 80 words are
            // "0", as field 167 shows.
            QCOMPARE(fields.at(8 + qMin(width, 80) - 1),
                     QString::number(100 + qMin(width, 80) - 1));
            if (width > 80)
                QCOMPARE(fields.at(8 + width - 1), QStringLiteral("0"));
        }
        // The first pixel (20.5) comes directly after the header fields, or after field 7 when
        // there are none.
        QCOMPARE(fields.at(8 + (addHeader ? width : 0)), QStringLiteral("20.5"));
    }
}

// The example rows bear out: field 1 is word0 unchanged; field 2 is word1 / 10000 (33012 gives
// 3.3012); field 3 is (word2 - 27315) / 100 (30215 gives 29, 0 gives -273.15); fields 5 and 6 are
// the two integer arguments; field 7 is the target to one decimal, with halves rounded away from
// zero (0.25 gives 0.3).
void TestRecorder::fieldValues_data() {
    QTest::addColumn<int>("word0");
    QTest::addColumn<int>("word1");
    QTest::addColumn<int>("word2");
    QTest::addColumn<int>("word3");
    QTest::addColumn<int>("word4");
    QTest::addColumn<float>("target");
    QTest::addColumn<float>("pixel");
    QTest::addColumn<QStringList>("expected"); // fields 2 to 8 and the first pixel

    QTest::newRow("examples") << 7 << 33012 << 30215 << 5 << 2 << 25.34f << 25.3f
                              << QStringList{"7",  "3.3012", "29",   "131075",
                                             "11", "22",     "25.3", "25.3"};
    QTest::newRow("negative half") << 0 << 0 << 27315 << 0 << 0 << -0.05f << 29.0f
                                   << QStringList{"0", "0", "0", "0", "11", "22", "-0.1", "29"};
    QTest::newRow("halves away from zero")
        << 1 << 1 << 0 << 65535 << 65535 << 0.25f << 1234567.0f
        << QStringList{"1", "0.0001", "-273.15", "4294901760", "11", "22", "0.3", "1.23457e+06"};
    QTest::newRow("negative half up")
        << 65535 << 65535 << 65535 << 0 << 1 << -0.25f << -12.75f
        << QStringList{"65535", "6.5535", "382.2", "65535", "11", "22", "-0.3", "-12.75"};
}

void TestRecorder::fieldValues() {
    QFETCH(int, word0);
    QFETCH(int, word1);
    QFETCH(int, word2);
    QFETCH(int, word3);
    QFETCH(int, word4);
    QFETCH(float, target);
    QFETCH(float, pixel);
    QFETCH(QStringList, expected);

    Thermogram<float> t = makeFrame(80, 62);
    t.pixels[0] = pixel;
    t.header[0] = static_cast<float>(word0);
    t.header[1] = static_cast<float>(word1);
    t.header[2] = static_cast<float>(word2);
    t.header[3] = static_cast<float>(word3);
    t.header[4] = static_cast<float>(word4);
    // The fixed +08:00 offset makes field 0 the same on every machine.
    const QDateTime at(QDate(2024, 11, 26), QTime(14, 3, 7, 123), Qt::OffsetFromUTC, 8 * 3600);
    const QStringList fields =
        QString::fromLatin1(
            recordfile::formatLine(at, t.pixels, t.header, false, 80, 62, 11, 22, target))
            .split(QLatin1Char(','));
    // Header words are off here, so there are 8 fields plus one per pixel.
    QCOMPARE(fields.size(), 8 + 80 * 62);
    QCOMPARE(fields.at(0), QStringLiteral("2024-11-26T14:03:07.123+08:00"));
    QCOMPARE(fields.mid(1, 8), expected);
}

void TestRecorder::numbersIgnoreTheUserLocale() {
    // std::locale::global returns the locale it replaces, which is kept so it can be put back.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Thermogram<float> t = makeFrame(50, 50);
    t.pixels[0] = 1234.5f;
    const QByteArray line = recordfile::formatLine(QDateTime::currentDateTime(), t.pixels, t.header,
                                                   true, 50, 50, 1234, 2, 25.34f);
    // Both locales are restored before any QCOMPARE, because a failing compare returns early and
    // would otherwise leave them set for later tests.
    std::locale::global(previous);
    QLocale::setDefault(QLocale::c());
    const QList<QByteArray> fields = line.split(',');
    QCOMPARE(fields.size(), 8 + 50 + 50 * 50);
    // Field 2 comes from header word 1, which makeFrame sets to 101, so 101 / 10000 gives "0.0101"
    // with a point. Field 5 is 1234 written with no grouping.
    QCOMPARE(fields.at(2), QByteArray("0.0101"));
    QCOMPARE(fields.at(5), QByteArray("1234"));
    QCOMPARE(fields.at(7), QByteArray("25.3"));
    // After 8 fields and 50 header fields, the first pixel shows 1234.5 with a point, not
    // "1.234,5".
    QCOMPARE(fields.at(8 + 50), QByteArray("1234.5"));
}

void TestRecorder::shortFrameWritesNothing() {
    QTemporaryDir tmp;
    Recorder recorder(nullptr, tmp.path());
    QSignalSpy frames(&recorder, &Recorder::recordEmitPulseInFrames);
    recorder.startRecording();
    Thermogram<float> t = makeFrame(80, 62);
    // The frame keeps its 80 x 62 size but holds only 100 pixels, fewer than it claims. Like the
    // empty Thermogram, it must produce no pulse and no file.
    t.pixels.resize(100);
    recorder.record(QStringLiteral("SN1"), t, true, 0, 0, 0.0f);
    recorder.record(QStringLiteral("SN1"), Thermogram<float>(), true, 0, 0, 0.0f);
    QCOMPARE(frames.count(), 0);
    QVERIFY(filesIn(tmp.path()).isEmpty());

    // Not recording: nothing either.
    recorder.stopRecording();
    recorder.record(QStringLiteral("SN1"), makeFrame(80, 62), true, 0, 0, 0.0f);
    QCOMPARE(frames.count(), 0);
    QVERIFY(filesIn(tmp.path()).isEmpty());
}

void TestRecorder::timeField_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");
    const QDate day(2024, 11, 26);
    const QTime time(14, 3, 7, 123);
    // Non-zero offsets are written as ±hh:mm. A zero offset and UTC are both written as Z, and
    // milliseconds always have three digits.
    QTest::newRow("east") << QDateTime(day, time, Qt::OffsetFromUTC, 8 * 3600)
                          << "2024-11-26T14:03:07.123+08:00";
    QTest::newRow("west") << QDateTime(day, time, Qt::OffsetFromUTC, -(3 * 3600 + 1800))
                          << "2024-11-26T14:03:07.123-03:30";
    QTest::newRow("zero offset") << QDateTime(day, time, Qt::OffsetFromUTC, 0)
                                 << "2024-11-26T14:03:07.123Z";
    QTest::newRow("utc") << QDateTime(day, time, Qt::UTC) << "2024-11-26T14:03:07.123Z";
    QTest::newRow("whole second") << QDateTime(day, QTime(0, 0), Qt::OffsetFromUTC, 3600)
                                  << "2024-11-26T00:00:00.000+01:00";
}

void TestRecorder::timeField() {
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);
    QCOMPARE(recordfile::timeField(time), expected);

    // Local time as the recorder takes it: the same wall clock, with the
    // machine's offset (or Z) after it.
    const QDateTime local(QDate(2024, 11, 26), QTime(14, 3, 7, 123), Qt::LocalTime);
    const QString text = recordfile::timeField(local);
    // Only the suffix may vary, as Z or ±hh:mm; the wall-clock part must be the one given.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^2024-11-26T14:03:07\.123(Z|[+-]\d\d:\d\d)$)"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    // Parsing the text back must give the same instant, which shows the offset written is the one
    // the machine applies to that local time.
    QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(),
             local.toMSecsSinceEpoch());
}

void TestRecorder::stopwatchText_data() {
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("expected");
    // Shows minutes and seconds in two digits each. Minutes do not wrap into hours, so 6000 s
    // gives "100:00".
    QTest::newRow("zero") << 0u << "00:00";
    QTest::newRow("five") << 5u << "00:05";
    QTest::newRow("minute") << 60u << "01:00";
    QTest::newRow("one hour less") << 3599u << "59:59";
    QTest::newRow("hundred minutes") << 6000u << "100:00";
}

void TestRecorder::stopwatchText() {
    QFETCH(uint, seconds);
    QFETCH(QString, expected);
    QCOMPARE(recordfile::stopwatchText(seconds), expected);
}

void TestRecorder::boardName_data() {
    QTest::addColumn<int>("interfaceIndex");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("expected");
    // Interface 0 uses the serial and ignores the port name. '/', '\' and ':' each become '_'
    // while dots stay, so "SN../../x\y:z" becomes one name with no separators.
    QTest::newRow("usb") << 0 << "SN0A1B2C3D4E5F"
                         << "/dev/ttyACM0"
                         << "SN0A1B2C3D4E5F";
    QTest::newRow("usb hostile") << 0 << "SN../../x\\y:z"
                                 << ""
                                 << "SN.._.._x_y_z";
    QTest::newRow("usb empty") << 0 << ""
                               << ""
                               << "";
    // Interface 1 gives "TCP" plus the port name. The colon before the port becomes '.', and other
    // path characters and colons become '_'; "::1:3333" gives "TCP__1.3333".
    QTest::newRow("tcp address") << 1 << "SN1"
                                 << "192.168.1.20:3333"
                                 << "TCP192.168.1.20.3333";
    QTest::newRow("tcp host name") << 1 << "SN1"
                                   << "kit-board_7:3333"
                                   << "TCPkit-board_7.3333";
    QTest::newRow("tcp typed path") << 1 << "SN1"
                                    << "../../etc/x:3333"
                                    << "TCP.._.._etc_x.3333";
    QTest::newRow("tcp ipv6") << 1 << "SN1"
                              << "::1:3333"
                              << "TCP__1.3333";
    // Any other interface index gives an empty name.
    QTest::newRow("other interface") << 2 << "SN1"
                                     << "x:1"
                                     << "";
}

void TestRecorder::boardName() {
    QFETCH(int, interfaceIndex);
    QFETCH(QString, serial);
    QFETCH(QString, portName);
    QFETCH(QString, expected);
    QCOMPARE(recordfile::boardName(interfaceIndex, serial, portName), expected);
}

void TestRecorder::hostileSerialStaysInsideTheDirectory() {
    // The serial number comes from the board's identity reply.
    testsupport::LinklessDevice device;
    device.readingKivrelInfoRRSE(QStringLiteral("13"), QStringLiteral("/../../../escaped\\x"),
                                 QStringLiteral("123"), QStringLiteral("02"), QStringLiteral("61"),
                                 QStringLiteral("64"), QStringLiteral("00"), QStringLiteral("04"),
                                 QStringLiteral("00"));
    const QString serial = device.info().serialNumber;
    // The serial taken from the reply must still contain "..", so the cleaning is left to
    // boardName and the recorder.
    QVERIFY(serial.contains(QLatin1String("..")));

    QTemporaryDir tmp;
    // The nested a/b does not exist yet; the first line creates both levels inside tmp.
    const QString records = tmp.filePath(QStringLiteral("a/b"));
    Recorder recorder(nullptr, records);
    recorder.startRecording();
    recorder.record(recordfile::boardName(0, serial, QString()), makeFrame(50, 50), false, 0, 0,
                    0.0f);
    QCOMPARE(filesIn(tmp.path()), QStringList{"a"});
    QCOMPARE(filesIn(tmp.filePath("a")), QStringList{"b"});
    const QStringList files = filesIn(records);
    QCOMPARE(files.size(), 1);
    // The cleaned name keeps the dots but has no separators, so the file is a single entry in
    // records.
    QVERIFY2(files.first().startsWith(QLatin1String("SN_.._.._.._escaped_x ")),
             qPrintable(files.first()));
    QCOMPARE(readLines(QDir(records).filePath(files.first())).size(), 1);

    // A caller handing the raw text straight to the line writer is no way out
    // either.
    QVERIFY(
        recorder.writeRecordLine(serial, makeFrame(50, 50).pixels, {}, false, 50, 50, 0, 0, 0.0f));
    QCOMPARE(filesIn(records).size(), 1);
    QCOMPARE(filesIn(tmp.path()), QStringList{"a"});
}

void TestRecorder::missingDirectoryIsCreatedByTheFirstLine() {
    QTemporaryDir tmp;
    const QString records = tmp.filePath(QStringLiteral("output/20241126/deeper"));
    Recorder recorder(nullptr, tmp.path());
    // Changing the directory does not create it, and neither does startRecording; the first
    // recorded line does, creating the whole chain.
    recorder.receiveFilePathChanged(records);
    QCOMPARE(recorder.recordDirectory(), records);
    QVERIFY(!QDir(records).exists());

    recorder.startRecording();
    QVERIFY(!QDir(records).exists()); // only a line creates it
    recorder.record(QStringLiteral("SN1"), makeFrame(80, 62), true, 0, 0, 0.0f);
    QVERIFY(QDir(records).exists());
    QCOMPARE(recorder.frameCounter(), 1u);
    QCOMPARE(readLines(recorder.recordFilePath(QStringLiteral("SN1"))).size(), 1);
}

void TestRecorder::unwritableTarget_data() {
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("failure"); // what the message says went wrong
    QTest::addColumn<QString>("reason");  // the system's reason it ends with
    QTest::addColumn<QString>("logLine"); // the one debug line of the failure
    // Each fails for root too: permission bits would not stop a test run as
    // root.
    QTest::newRow("directory through a plain file")
        << "plain/records"
        << "cannot be created: its directory cannot be made"
        << "Not a directory"
        << "Cannot create directory path...";
    QTest::newRow("directory under /proc") << "/proc/records"
                                           << "cannot be created: its directory cannot be made"
                                           << "No such file or directory"
                                           << "Cannot create directory path...";
    // The directory /proc exists, but no record file can be opened in it.
    QTest::newRow("file in /proc") << "/proc"
                                   << "cannot be opened"
                                   << "No such file or directory"
                                   << "Open record file failure : ";
    // The recording's file, once made, swapped for the device.
    QTest::newRow("full device") << "file is /dev/full"
                                 << "cannot be written"
                                 << "No space left on device"
                                 << "Write record file failure : ";
}

void TestRecorder::unwritableTarget() {
    QFETCH(QString, blocker);
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    QFETCH(QString, logLine);
    QTemporaryDir tmp;
    QFile plain(tmp.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    const bool blocksFile = blocker.startsWith(QLatin1String("file "));
    // A blocker starting with "file " records into tmp. An absolute blocker is used as it is, and
    // any other is taken relative to tmp.
    const QString dir = blocksFile                ? tmp.path()
                        : blocker.startsWith('/') ? blocker
                                                  : tmp.filePath(blocker);
    Recorder recorder(nullptr, dir);
    QSignalSpy frames(&recorder, &Recorder::recordEmitPulseInFrames);
    QSignalSpy failures(&recorder, &Recorder::recordWriteFailed);
    QSignalSpy state(&recorder, &Recorder::recordStateChanged);

    // A second recording checks that after a failure the recorder starts again and fails the same
    // way once more. Each round adds one start and one stop state change and one failure signal.
    for (int recording = 1; recording <= 2; ++recording) {
        // Created inside the loop, so the log count covers one recording only.
        testsupport::LogCapture log;
        recorder.startRecording();
        const QString file = recorder.recordFilePath(QStringLiteral("SN1"));
        if (blocksFile) {
            // This first frame succeeds, and the path stays the same after it.
            recorder.record(QStringLiteral("SN1"), makeFrame(80, 62), false, 0, 0, 0.0f);
            QCOMPARE(recorder.recordFilePath(QStringLiteral("SN1")), file);
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), file));
        }
        for (int i = 0; i < 3; ++i)
            recorder.record(QStringLiteral("SN1"), makeFrame(80, 62), false, 0, 0, 0.0f);

        // The first frame that fails ends the recording; the others find it
        // ended.
        QVERIFY(!recorder.isRecording());
        QCOMPARE(state.count(), 2 * recording);
        QCOMPARE(state.last().at(0).toBool(), false);
        QCOMPARE(failures.count(), recording);
        QCOMPARE(recorder.frameCounter(), 0u);
        // Three frames arrive after the failure, yet only one debug line is logged for it.
        QCOMPARE(log.count(logLine), 1);
        const QString message = failures.last().at(0).toString();
        // The message is built as "The record file", the native path, then the failure and the
        // system's reason after a colon, each on its own line.
        QCOMPARE(message, QStringLiteral("The record file\n%1\n%2: %3")
                              .arg(QDir::toNativeSeparators(file), failure, reason));
        if (blocksFile)
            QVERIFY(QFile::remove(file));
    }
    // Only the /dev/full case writes one good line per recording, so two pulses in total; the
    // other cases never write a line.
    QCOMPARE(frames.count(), blocksFile ? 2 : 0);
}

void TestRecorder::fillingDiskKeepsWholeLines_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Lines below and above the 16 KiB a buffered file holds back, and one
    // of half the disk.
    QTest::newRow("50 x 50") << 50 << 50;
    QTest::newRow("80 x 62") << 80 << 62;
    QTest::newRow("160 x 120") << 160 << 120;
}

void TestRecorder::fillingDiskKeepsWholeLines() {
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // A 200 KiB file system mounted over tmp. Each pixel takes about five to six bytes with its
    // comma, so a 160 x 120 line is around 100 KiB.
    const testsupport::SmallFileSystem disk(tmp.path(), 200 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(
            QStringLiteral("cannot mount a small file system here (%1)").arg(disk.whyNot())));

    Recorder recorder(nullptr, tmp.path());
    QSignalSpy frames(&recorder, &Recorder::recordEmitPulseInFrames);
    QSignalSpy failures(&recorder, &Recorder::recordWriteFailed);
    recorder.startRecording(QStringLiteral("SN1"));
    const QString file = recorder.recordFilePath(QStringLiteral("SN1"));
    // The loop ends when the recording does, so no frame is passed in after the failure. A hundred
    // lines of even the smallest size exceed 200 KiB.
    for (int i = 0; i < 100 && recorder.isRecording(); ++i)
        recorder.record(QStringLiteral("SN1"), makeFrame(width, height), false, 0, 0, 0.0f);
    QVERIFY(!recorder.isRecording());
    // Frames that arrive after the recording ended add no second failure signal.
    for (int i = 0; i < 3; ++i)
        recorder.record(QStringLiteral("SN1"), makeFrame(width, height), false, 0, 0, 0.0f);

    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.first().at(0).toString(),
             QStringLiteral("The record file\n%1\ncannot be written: No space left on device")
                 .arg(QDir::toNativeSeparators(file)));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY(!bytes.isEmpty());
    // The file must end in a newline: a line that did not fit is not left half written.
    QVERIFY2(bytes.endsWith('\n'), "the file ends in a part of a line");
    const QList<QByteArray> lines = bytes.left(bytes.size() - 1).split('\n');
    // There is one whole line per pulsed frame, and none for the frame that failed.
    QCOMPARE(lines.size(), frames.count());
    for (const QByteArray& line : lines)
        QCOMPARE(line.count(',') + 1, 8 + width * height);
}

void TestRecorder::fileNamesSortInTimeOrder() {
    const QString stamp = QStringLiteral("2024-11-26 14-03-07");
    // With no sequence the name has no suffix. Sequences add "_" and two digits, so _09 sorts
    // before _10. The next second's stamp sorts after maxSequence of the previous second.
    QCOMPARE(recordfile::fileName(QStringLiteral("SN1"), stamp),
             QStringLiteral("SN1 2024-11-26 14-03-07.txt"));
    QCOMPARE(recordfile::fileName(QStringLiteral("SN1"), stamp, 2),
             QStringLiteral("SN1 2024-11-26 14-03-07_02.txt"));
    // Recordings of one second, then the first of the next second.
    const QStringList inTimeOrder{
        recordfile::fileName(QStringLiteral("SN1"), stamp, 1),
        recordfile::fileName(QStringLiteral("SN1"), stamp, 2),
        recordfile::fileName(QStringLiteral("SN1"), stamp, 9),
        recordfile::fileName(QStringLiteral("SN1"), stamp, 10),
        recordfile::fileName(QStringLiteral("SN1"), stamp, recordfile::maxSequence),
        recordfile::fileName(QStringLiteral("SN1"), QStringLiteral("2024-11-26 14-03-08"), 1),
    };
    QStringList sorted = inTimeOrder;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, inTimeOrder);
}

void TestRecorder::recordingsOfOneSecondGetFilesOfTheirOwn() {
    QTemporaryDir tmp;
    Recorder recorder(nullptr, tmp.path());
    // Begin early in a second, so that the three recordings most likely
    // share their start stamp; each gets a file of its own either way.
    QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime().msec() < 300, 2000);
    QStringList written;
    for (int k = 1; k <= 3; ++k) {
        recorder.startRecording();
        recorder.record(QStringLiteral("SN1"), makeFrame(50, 50), false, 0, 0, float(k));
        written << QFileInfo(recorder.recordFilePath(QStringLiteral("SN1"))).fileName();
        recorder.stopRecording();
    }
    // In the order they were recorded, by name too.
    QCOMPARE(filesIn(tmp.path()), written);
    for (int k = 1; k <= 3; ++k) {
        const QStringList lines = readLines(tmp.filePath(written[k - 1]));
        QCOMPARE(lines.size(), 1);
        // Section 7 is the target field, which carries k, so each file is checked to hold its own
        // recording.
        QCOMPARE(lines.at(0).section(QLatin1Char(','), 7, 7), QString::number(k));
    }
    // The stamp is the 19 characters "yyyy-MM-dd hh-mm-ss" after "SN1 ".
    const QString stamp = written[0].mid(4, 19);
    // Only when the first and third recordings fall in the same second can the exact names be
    // predicted.
    if (written[2].mid(4, 19) == stamp)
        QCOMPARE(written, (QStringList{recordfile::fileName("SN1", stamp, 1),
                                       recordfile::fileName("SN1", stamp, 2),
                                       recordfile::fileName("SN1", stamp, 3)}));
}

void TestRecorder::takenNameGetsTheNextSequence_data() {
    // Each row lists what occupies the names of sequence 1, 2 and so on: a regular file, a
    // directory, a dangling link, or a link to /dev/full.
    QTest::addColumn<QStringList>("taken"); // what holds the names of sequence 1, 2, ...
    QTest::addColumn<int>("sequence");      // the one the recording writes to
    QTest::newRow("file of an earlier run") << QStringList{"file"} << 2;
    QTest::newRow("two files") << QStringList{"file", "file"} << 3;
    QTest::newRow("directory") << QStringList{"directory"} << 2;
    QTest::newRow("dangling link") << QStringList{"link"} << 2;
    QTest::newRow("link to the full device") << QStringList{"full"} << 2;
}

void TestRecorder::takenNameGetsTheNextSequence() {
    QFETCH(QStringList, taken);
    QFETCH(int, sequence);
    QTemporaryDir tmp;
    Recorder recorder(nullptr, tmp.path());
    recorder.startRecording(QStringLiteral("SN1"));
    // Before anything occupies the names, the recording's path has no sequence suffix.
    const QString first = QFileInfo(recorder.recordFilePath(QStringLiteral("SN1"))).fileName();
    const QString stamp = first.mid(4, 19);
    QCOMPARE(first, recordfile::fileName("SN1", stamp));
    for (int k = 0; k < taken.size(); ++k) {
        const QString path = tmp.filePath(recordfile::fileName("SN1", stamp, k + 1));
        if (taken[k] == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier\n");
        } else if (taken[k] == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(path));
        } else if (taken[k] == QLatin1String("link")) {
            QVERIFY(QFile::link(tmp.filePath("nowhere"), path));
        } else {
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
        }
    }
    const QString expected = tmp.filePath(recordfile::fileName("SN1", stamp, sequence));
    // Asked for again after the names were occupied, the path already points past them. It then
    // stays the same once lines are written.
    QCOMPARE(recorder.recordFilePath(QStringLiteral("SN1")), expected);
    QSignalSpy failures(&recorder, &Recorder::recordWriteFailed);
    for (int i = 0; i < 2; ++i)
        recorder.record(QStringLiteral("SN1"), makeFrame(50, 50), false, 0, 0, 0.0f);
    QCOMPARE(failures.count(), 0);
    QCOMPARE(recorder.recordFilePath(QStringLiteral("SN1")), expected);
    QCOMPARE(readLines(expected).size(), 2);
    // What held the names is untouched.
    for (int k = 0; k < taken.size(); ++k) {
        const QString path = tmp.filePath(recordfile::fileName("SN1", stamp, k + 1));
        if (taken[k] == QLatin1String("file"))
            QCOMPARE(readLines(path), QStringList{"earlier"});
        else if (taken[k] == QLatin1String("directory"))
            QVERIFY(QDir(path).isEmpty());
        else
            QVERIFY(QFileInfo(path).isSymLink());
    }
    // The target of the dangling link was not created, so the recorder did not write through the
    // link.
    QVERIFY(!QFileInfo::exists(tmp.filePath("nowhere")));
    recorder.stopRecording();
}

void TestRecorder::layoutIsFixedByTheFirstLine_data() {
    QTest::addColumn<QVector<bool>>("addHeader");
    QTest::addColumn<QVector<int>>("widths"); // 80 x 62, 50 x 50 or 160 x 120
    QTest::addColumn<int>("fields");
    QTest::addColumn<int>("lines");
    // Later frames that switch the header on or off are still written, but in the layout of the
    // first line.
    QTest::newRow("header words switched on")
        << QVector<bool>{false, true, true} << QVector<int>{80, 80, 80} << 8 + 80 * 62 << 3;
    QTest::newRow("header words switched off")
        << QVector<bool>{true, false, false} << QVector<int>{80, 80, 80} << 8 + 80 + 80 * 62 << 3;
    // Only the frames of the first line's size are written, here the two 50 x 50 ones. Each frame
    // that is dropped logs one line, which is why the log count is frames minus lines.
    QTest::newRow("frames of other sizes")
        << QVector<bool>{true, true, true, true} << QVector<int>{50, 80, 160, 50}
        << 8 + 50 + 50 * 50 << 2;
}

void TestRecorder::layoutIsFixedByTheFirstLine() {
    QFETCH(QVector<bool>, addHeader);
    QFETCH(QVector<int>, widths);
    QFETCH(int, fields);
    QFETCH(int, lines);
    const auto frameOf = [](int width) {
        // The width picks one of the three sizes: 80 gives 62 rows, 160 gives 120, and anything
        // else gives 50 x 50.
        return makeFrame(width, width == 80 ? 62 : width == 160 ? 120 : 50);
    };
    QTemporaryDir tmp;
    Recorder recorder(nullptr, tmp.path());
    testsupport::LogCapture log;
    recorder.startRecording(QStringLiteral("SN1"));
    const QString file = recorder.recordFilePath(QStringLiteral("SN1"));
    for (int i = 0; i < addHeader.size(); ++i)
        recorder.record(QStringLiteral("SN1"), frameOf(widths[i]), addHeader[i], 1, 2, 3.0f);
    recorder.stopRecording();
    QCOMPARE(log.count(QStringLiteral("[Recorder::record] A frame of ")), addHeader.size() - lines);
    const QStringList written = readLines(file);
    QCOMPARE(written.size(), lines);
    for (const QString& line : written)
        QCOMPARE(line.count(QLatin1Char(',')) + 1, fields);

    // The next recording takes the values of its own first line.
    recorder.startRecording(QStringLiteral("SN2"));
    const QString next = recorder.recordFilePath(QStringLiteral("SN2"));
    recorder.record(QStringLiteral("SN2"), frameOf(widths.last()), addHeader.last(), 1, 2, 3.0f);
    recorder.stopRecording();
    const int height = widths.last() == 80 ? 62 : widths.last() == 160 ? 120 : 50;
    QCOMPARE(readLines(next).value(0).count(QLatin1Char(',')) + 1,
             8 + (addHeader.last() ? widths.last() : 0) + widths.last() * height);
}

void TestRecorder::nameIsFixedForTheWholeRecording_data() {
    QTest::addColumn<QString>("startName");
    QTest::addColumn<QStringList>("frameNames");
    QTest::addColumn<QString>("fileName"); // the one file's name before its stamp
    // A name given at start wins over the names of every frame that follows.
    QTest::newRow("named at the start")
        << "SN" << QStringList{"SN", "SN0A1B", "SN0A1B2C3D4E5F"} << "SN";
    QTest::newRow("unnamed at the start") << "" << QStringList{"SNA", "SNB"} << "SNA";
    // A board whose number is not known yet when the first line is written.
    QTest::newRow("number arriving during the recording")
        << "" << QStringList{"", "", "SN0A1B2C3D4E5F", "SN0A1B2C3D4E5F"} << "";
}

void TestRecorder::nameIsFixedForTheWholeRecording() {
    QFETCH(QString, startName);
    QFETCH(QStringList, frameNames);
    QFETCH(QString, fileName);
    QTemporaryDir tmp;
    Recorder recorder(nullptr, tmp.path());

    recorder.startRecording(startName);
    for (const QString& name : frameNames)
        recorder.record(name, makeFrame(50, 50), false, 0, 0, 0.0f);
    const QStringList files = filesIn(tmp.path());
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().startsWith(fileName + QLatin1Char(' ')), qPrintable(files.first()));
    // During a recording, whatever name is passed in returns the recording's one file.
    QCOMPARE(recorder.recordFilePath(QStringLiteral("SNX")),
             QDir(tmp.path()).filePath(files.first()));
    QCOMPARE(readLines(recorder.recordFilePath(QString())).size(), frameNames.size());
    recorder.stopRecording();

    // The next recording is named anew.
    QDir(tmp.path()).removeRecursively();
    recorder.startRecording();
    recorder.record(QStringLiteral("SNC"), makeFrame(50, 50), false, 0, 0, 0.0f);
    QCOMPARE(filesIn(tmp.path()).size(), 1);
    QVERIFY(filesIn(tmp.path()).first().startsWith(QLatin1String("SNC ")));
    recorder.stopRecording();
}

void TestRecorder::directoryChosenDuringARecordingIsForTheNext() {
    QTemporaryDir first;
    QTemporaryDir next;
    Recorder recorder(nullptr, first.path());
    recorder.startRecording(QStringLiteral("SN1"));
    recorder.record(QStringLiteral("SN1"), makeFrame(50, 50), false, 0, 0, 0.0f);
    recorder.receiveFilePathChanged(next.path());
    recorder.record(QStringLiteral("SN1"), makeFrame(50, 50), false, 0, 0, 0.0f);
    // Everything before the last '/' is the directory, which is still the first one while the
    // recording runs.
    QCOMPARE(recorder.recordFilePath(QStringLiteral("SN1")).section(QLatin1Char('/'), 0, -2),
             first.path());
    recorder.stopRecording();
    QCOMPARE(filesIn(next.path()), QStringList());
    QCOMPARE(filesIn(first.path()).size(), 1);
    QCOMPARE(readLines(first.filePath(filesIn(first.path()).first())).size(), 2);

    // The directory chosen mid-recording is taken by the next recording.
    recorder.startRecording(QStringLiteral("SN1"));
    recorder.record(QStringLiteral("SN1"), makeFrame(50, 50), false, 0, 0, 0.0f);
    recorder.stopRecording();
    QCOMPARE(filesIn(next.path()).size(), 1);
}

void TestRecorder::startStopAndTick() {
    QTemporaryDir tmp;
    Recorder recorder(nullptr, tmp.path());
    QSignalSpy state(&recorder, &Recorder::recordStateChanged);
    QSignalSpy seconds(&recorder, &Recorder::recordEmitPulseInSec);
    QVERIFY(!recorder.isRecording());

    recorder.startRecording();
    QVERIFY(recorder.isRecording());
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), true);
    // The state change carries true and 0 at start. A second start while running emits nothing
    // more.
    QCOMPARE(state.at(0).at(1).toLongLong(), 0LL);
    recorder.startRecording(); // already running: no second tick
    QCOMPARE(state.count(), 1);

    // Seconds are pulsed as 1, 2 and so on from the start. The wide timeout allows for a busy
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(seconds.count() >= 2, 20000);
    QCOMPARE(seconds.at(0).at(0).toUInt(), 1u);
    QCOMPARE(seconds.at(1).at(0).toUInt(), 2u);
    recorder.record(QStringLiteral("SN1"), makeFrame(50, 50), false, 0, 0, 0.0f);
    QCOMPARE(recorder.frameCounter(), 1u);

    recorder.stopRecording();
    QVERIFY(!recorder.isRecording());
    QCOMPARE(state.count(), 2);
    QCOMPARE(state.at(1).at(0).toBool(), false);
    QCOMPARE(recorder.frameCounter(), 0u);
    // Stopping resets the frame counter and the elapsed time. The 1.5 s wait shows the tick stops
    // too.
    QCOMPARE(recorder.elapsedSeconds(), 0u);
    const int ticks = seconds.count();
    QTest::qWait(1500);
    QCOMPARE(seconds.count(), ticks);

    // The next recording counts from 0 again.
    recorder.startRecording();
    QTRY_VERIFY_WITH_TIMEOUT(seconds.count() > ticks, 20000);
    // The first tick of the new recording is at index ticks, and it counts from 1 again.
    QCOMPARE(seconds.at(ticks).at(0).toUInt(), 1u);
    recorder.stopRecording();
}

void TestRecorder::browseDirectory_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestRecorder::browseDirectory() {
    QFETCH(bool, accept);
    QTemporaryDir tmp;
    const QString before = tmp.filePath(QStringLiteral("before"));
    const QString chosen = tmp.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(chosen));
    // The starting directory "before" is never created; only "chosen" exists.
    Recorder recorder(nullptr, before);

    QString result;
    // The helper answers the dialog with the chosen path, or with an empty answer that cancels it,
    // and reports whether a dialog appeared.
    const bool seen = testsupport::answerFileDialog(accept ? chosen : QString(),
                                                    [&] { result = recorder.browseDirectory(); });
    QVERIFY(seen);
    const QString expected = accept ? chosen : before;
    // Compared as absolute paths so that different spellings of the same directory match. A cancel
    // keeps the earlier directory.
    QCOMPARE(QDir(result).absolutePath(), QDir(expected).absolutePath());
    QCOMPARE(QDir(recorder.recordDirectory()).absolutePath(), QDir(expected).absolutePath());
}

KIV_TEST_GUI_MAIN(TestRecorder)
#include "tst_recorder.moc"
