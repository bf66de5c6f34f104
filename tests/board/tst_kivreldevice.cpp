/*
 * Qt Test cases for KivRelDevice, each run on a fresh testsupport::LinklessDevice, checking how
 * the nine-text identity reply, single register values and ini parameters end up in the DeviceInfo
 * snapshot returned by info(). Data-driven cases pair a _data function that builds rows with a
 * test that reads them through QFETCH and compares fields with QTEST. A LogCapture is created
 * before the call under test so its captured lines can be searched afterwards, and QSignalSpy
 * counts the ready signal each call emits. The last case writes replies from a second thread while
 * the main thread keeps reading snapshots.
 */
#include "board/defaults.h"
#include "board/kivreldevice.h"

#include "linklessdevice.h"
#include "logcapture.h"
#include "testmain.h"

#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>

using namespace libkivrelqt5;

namespace {

// Passes fixed ini values with hasInitFile true, so the filter and colormap texts are the only
// inputs that vary between rows of the filterLevel and colormap tests.
void applyDefaultsOnly(KivRelDevice& device, const QString& filter, const QString& colormap) {
    device.applyIniParameters(true, 1.0f, 97.0f, 1.0f, 0.0f, 0.0f, filter, colormap, true, 0, 0);
}

} // namespace

// QTest runs the private slots as test cases, and each slot ending in _data supplies the rows for
// the slot with the same name minus that suffix.
class TestKivRelDevice : public QObject {
    Q_OBJECT

private slots:
    void freshDeviceHoldsTheInitialValues();
    void identityReply_data();
    void identityReply();
    void identityReplyLogsEveryValue();
    void serialNumberComesFromTheFirstReplyOnly();
    void iniParameters_data();
    void iniParameters();
    void iniParametersLogTheirArguments();
    void filterLevel_data();
    void filterLevel();
    void colormap_data();
    void colormap();
    void singleRegisterReadsBuildTheIdentity();
    void snapshotsAreConsistentWhileAnotherThreadWrites();
};

// A device that has received nothing reports module code 5 as unknown, a serial made of the SN
// prefix alone, empty firmware and module texts, and Low and INFERNO as display settings.
void TestKivRelDevice::freshDeviceHoldsTheInitialValues() {
    testsupport::LinklessDevice device;
    const DeviceInfo info = device.info();
    QVERIFY(info.isUnknownModule);
    QVERIFY(!info.useDeviceDefaults);
    QVERIFY(!info.isBrantex);
    QCOMPARE(info.serialNumber, QStringLiteral("SN"));
    QCOMPARE(info.firmwareVersion, QString());
    QCOMPARE(info.moduleType, QString());
    QCOMPARE(info.moduleTypeCode, 5);
    QCOMPARE(info.defaultGain, 1);
    QCOMPARE(info.defaultEmissivity, 97);
    QCOMPARE(info.defaultSensitivity, 100);
    QCOMPARE(info.defaultTempOffset, 0);
    QCOMPARE(info.defaultOtf, 0);
    QCOMPARE(info.filterLevel, QStringLiteral("Low"));
    QCOMPARE(info.colormap, QStringLiteral("INFERNO"));
    QCOMPARE(info.outputDir, defaultOutputDir());
    QVERIFY(info.isRecordAddHeader);
    QCOMPARE(info.recordingAutostopBySec, 0);
    QCOMPARE(info.recordingAutostopByFrames, 0);
}

void TestKivRelDevice::identityReply_data() {
    // The nine texts of the series reply.
    QTest::addColumn<QStringList>("reply"); // mt sn fv gain emis sens offset type otf
    QTest::addColumn<bool>("brantexBefore");
    QTest::addColumn<QString>("moduleType");
    QTest::addColumn<int>("moduleCode");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("gain");
    QTest::addColumn<int>("emissivity");
    QTest::addColumn<int>("sensitivity");
    QTest::addColumn<int>("tempOffset");
    QTest::addColumn<int>("otf");
    QTest::addColumn<bool>("brantexAfter");

    // Every row shares one serial, so identityReply can check that the serial is SN followed by
    // the second text.
    const QString sn = QStringLiteral("0A1B2C3D4E5F");
    // Builds a reply in the column order noted above with gain 02, emissivity 61 and sensitivity
    // 64 fixed; read as hex these give the 2, 97 and 100 expected in every parseable row.
    auto reply = [&](const char* mt, const char* fv, const char* offset, const char* type,
                     const char* otf = "00") {
        return QStringList{QString::fromLatin1(mt),     sn,
                           QString::fromLatin1(fv),     QStringLiteral("02"),
                           QStringLiteral("61"),        QStringLiteral("64"),
                           QString::fromLatin1(offset), QString::fromLatin1(type),
                           QString::fromLatin1(otf)};
    };

    // Texts are read as hex: module 13 gives TQ4410A1K with code 1, offset FB is the signed byte
    // -5 (251 - 256), and firmware 1203 splits into digit 1, digit 2 and byte 03, giving 1.2.3.
    QTest::newRow("TQ4410A1K, type 04 clears Brantex")
        << reply("13", "1203", "FB", "04") << true << "TQ4410A1K | " << 1 << "1.2.3" << 2 << 97
        << 100 << -5 << 0 << false;
    // Firmware 210A gives 2.1.10 because the last two digits form one build byte; otf 1E is 30.
    QTest::newRow("TQ6620XXX, type 06 sets Brantex, build 0A")
        << reply("0E", "210A", "05", "06", "1E") << false << "TQ6620XXX | " << 4 << "2.1.10" << 2
        << 97 << 100 << 5 << 30 << true;
    // Firmware 3f1b splits into 3, 15 and 27, and offset 7f is the largest signed byte, 127.
    QTest::newRow("TQ4410A2K, lower-case hex")
        << reply("14", "3f1b", "7f", "04") << false << "TQ4410A2K | " << 2 << "3.15.27" << 2 << 97
        << 100 << 127 << 0 << false;
    // Offset 80 is the smallest signed byte, -128 (128 - 256).
    QTest::newRow("TQ4410B3R, most negative offset")
        << reply("15", "1000", "80", "04") << false << "TQ4410B3R | " << 3 << "1.0.0" << 2 << 97
        << 100 << -128 << 0 << false;
    // Module 20 matches no known type, so the code is 5 and the module text is empty, while type
    // 05 leaves the Brantex flag as it was before the reply.
    QTest::newRow("unknown module, type 05 keeps Brantex set")
        << reply("20", "1203", "00", "05") << true << "" << 5 << "1.2.3" << 2 << 97 << 100 << 0 << 0
        << true;
    QTest::newRow("type 05 keeps Brantex clear")
        << reply("13", "1203", "FF", "05") << false << "TQ4410A1K | " << 1 << "1.2.3" << 2 << 97
        << 100 << -1 << 0 << false;
    // Each unparseable text becomes 0: firmware x1yy yields 0, 1 and 0, and the Brantex flag stays
    // clear.
    QTest::newRow("texts that do not parse count as 0")
        << QStringList{"zz", sn, "x1yy", "g", "", "--", "q", "", "?"} << false << "" << 5 << "0.1.0"
        << 0 << 0 << 0 << 0 << 0 << false;
}

void TestKivRelDevice::identityReply() {
    QFETCH(QStringList, reply);
    QFETCH(bool, brantexBefore);

    testsupport::LinklessDevice device;
    // The flag is set before the reply so the rows can tell keeping the flag apart from setting or
    // clearing it.
    device.setBrantexType(brantexBefore);
    QSignalSpy ready(&device, &KivRelDevice::kivRelInfoReady);
    device.readingKivrelInfoRRSE(reply[0], reply[1], reply[2], reply[3], reply[4], reply[5],
                                 reply[6], reply[7], reply[8]);
    // Each reply emits kivRelInfoReady exactly once.
    QCOMPARE(ready.count(), 1);

    const DeviceInfo info = device.info();
    QTEST(info.moduleType, "moduleType");
    QTEST(info.moduleTypeCode, "moduleCode");
    // The unknown-module flag must agree with code 5 in every row.
    QCOMPARE(info.isUnknownModule, info.moduleTypeCode == 5);
    // A fresh device takes its serial from this first reply, prefixed with SN.
    QCOMPARE(info.serialNumber, QStringLiteral("SN") + reply[1]);
    QTEST(info.firmwareVersion, "firmware");
    QTEST(info.defaultGain, "gain");
    QTEST(info.defaultEmissivity, "emissivity");
    QTEST(info.defaultSensitivity, "sensitivity");
    QTEST(info.defaultTempOffset, "tempOffset");
    QTEST(info.defaultOtf, "otf");
    QTEST(info.isBrantex, "brantexAfter");
}

void TestKivRelDevice::identityReplyLogsEveryValue() {
    testsupport::LinklessDevice device;
    testsupport::LogCapture log;
    // Same reply as the first identityReply row; each expected line may appear anywhere in the
    // captured log, and QVERIFY2 prints whichever line is missing.
    device.readingKivrelInfoRRSE("13", "0A1B2C3D4E5F", "1203", "02", "61", "64", "FB", "04", "00");
    const QStringList expected = {
        "readingKivrelInfo:: kivreltype = 04",
        "readingKivrelInfo:: mSerialNumber = SN0A1B2C3D4E5F",
        "Firmware Version = 1.2.3",
        "Module Type = TQ4410A1K | ",
        "mDefaultGain = 2",
        "mDefaultEmissivity = 97",
        "mDefaultSensitivity = 100",
        "mDefaultOtf = 0",
        "mDefaultTempOffset(readingKivrelInfoRRSE) = -5",
    };
    for (const QString& line : expected)
        QVERIFY2(log.lines().contains(line), qPrintable(line));
}

// Once a serial is stored, a later reply changes the other fields but not the serial: module 14
// gives code 2, firmware 2000 gives 2.0.0, and 5F and 78 give 95 and 120.
void TestKivRelDevice::serialNumberComesFromTheFirstReplyOnly() {
    testsupport::LinklessDevice device;
    device.readingKivrelInfoRRSE("13", "0A1B2C3D4E5F", "1203", "02", "61", "64", "FB", "04", "00");
    device.readingKivrelInfoRRSE("14", "FFEEDDCCBBAA", "2000", "03", "5F", "78", "00", "04", "00");
    const DeviceInfo info = device.info();
    QCOMPARE(info.serialNumber, QStringLiteral("SN0A1B2C3D4E5F"));
    // Everything else follows the latest reply.
    QCOMPARE(info.moduleTypeCode, 2);
    QCOMPARE(info.firmwareVersion, QStringLiteral("2.0.0"));
    QCOMPARE(info.defaultGain, 3);
    QCOMPARE(info.defaultEmissivity, 95);
    QCOMPARE(info.defaultSensitivity, 120);
}

void TestKivRelDevice::iniParameters_data() {
    QTest::addColumn<bool>("hasInitFile");
    QTest::addColumn<float>("gain");
    QTest::addColumn<float>("emissivity");
    QTest::addColumn<float>("sensitivity");
    QTest::addColumn<float>("tempOffset");
    QTest::addColumn<float>("otf");
    QTest::addColumn<int>("gainCode");
    QTest::addColumn<int>("expEmissivity");
    QTest::addColumn<int>("expSensitivity");
    QTest::addColumn<int>("expOffset");
    QTest::addColumn<int>("expOtf");
    QTest::addColumn<bool>("clampLogged");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Gain maps to a code only for the exact values 0.25, 0.5 and 1; sensitivity and otf are
    // scaled by 100, emissivity is rounded, and the offset is scaled by 10 into a signed byte, so
    // -0.5 gives -5 and 0.03 gives 3.
    QTest::newRow("example values")
        << true << 0.5f << 95.0f << 1.2f << -0.5f << 0.03f << 3 << 95 << 120 << -5 << 3 << false;
    QTest::newRow("gain 0.25 is code 2")
        << true << 0.25f << 97.0f << 1.0f << 0.0f << 0.0f << 2 << 97 << 100 << 0 << 0 << false;
    QTest::newRow("gain 1 is code 4")
        << true << 1.0f << 97.0f << 1.0f << 0.0f << 0.0f << 4 << 97 << 100 << 0 << 0 << false;
    QTest::newRow("any other gain is code 1")
        << true << 0.3f << 97.0f << 1.0f << 0.0f << 0.0f << 1 << 97 << 100 << 0 << 0 << false;
    // Single-precision values just below the intended number must not lose
    // a unit to truncation.
    QTest::newRow("sensitivity 0.53 is 53")
        << true << 1.0f << 97.0f << 0.53f << 0.0f << 0.0f << 4 << 97 << 53 << 0 << 0 << false;
    QTest::newRow("sensitivity 1.17 is 117")
        << true << 1.0f << 97.0f << 1.17f << 0.0f << 0.0f << 4 << 97 << 117 << 0 << 0 << false;
    QTest::newRow("otf 0.07 is 7")
        << true << 1.0f << 97.0f << 1.0f << 0.0f << 0.07f << 4 << 97 << 100 << 0 << 7 << false;
    // 95.9 rounds to 96 rather than truncating to 95.
    QTest::newRow("emissivity rounds to nearest")
        << true << 1.0f << 95.9f << 1.0f << 0.0f << 0.0f << 4 << 96 << 100 << 0 << 0 << false;
    QTest::newRow("emissivity 95.4 rounds down")
        << true << 1.0f << 95.4f << 1.0f << 0.0f << 0.0f << 4 << 95 << 100 << 0 << 0 << false;
    QTest::newRow("offset limits fit the byte")
        << true << 1.0f << 97.0f << 1.0f << 12.7f << 0.0f << 4 << 97 << 100 << 127 << 0 << false;
    QTest::newRow("offset lower limit fits the byte")
        << true << 1.0f << 97.0f << 1.0f << -12.8f << 0.0f << 4 << 97 << 100 << -128 << 0 << false;
    // 20 scaled by 10 is 200, beyond a signed byte, so it is held at 127 and the clamp is logged
    // instead of wrapping to -56.
    QTest::newRow("offset 20 is clamped, not wrapped")
        << true << 1.0f << 97.0f << 1.0f << 20.0f << 0.0f << 4 << 97 << 100 << 127 << 0 << true;
    QTest::newRow("offset -13 is clamped")
        << true << 1.0f << 97.0f << 1.0f << -13.0f << 0.0f << 4 << 97 << 100 << -128 << 0 << true;
    // NaN gain falls to code 1, NaN emissivity and offset give 0, infinite sensitivity and
    // negative infinite otf saturate at the int limits, and the clamp message is logged.
    QTest::newRow("values that are not numbers")
        << true << nan << nan << inf << nan << -inf << 1 << 0 << std::numeric_limits<int>::max()
        << 0 << std::numeric_limits<int>::min() << true;
    // Without an ini file the numeric arguments are ignored, the fresh device's register values
    // remain, and useDeviceDefaults is set.
    QTest::newRow("no ini file keeps the register defaults")
        << false << 0.5f << 50.0f << 2.0f << 3.0f << 0.5f << 1 << 97 << 100 << 0 << 0 << false;
}

void TestKivRelDevice::iniParameters() {
    QFETCH(bool, hasInitFile);
    QFETCH(float, gain);
    QFETCH(float, emissivity);
    QFETCH(float, sensitivity);
    QFETCH(float, tempOffset);
    QFETCH(float, otf);
    QFETCH(bool, clampLogged);

    testsupport::LinklessDevice device;
    QSignalSpy ready(&device, &KivRelDevice::kivRelIniReady);
    testsupport::LogCapture log;
    // The colormap is passed in lower case so the test can show it is stored upper case.
    device.applyIniParameters(hasInitFile, gain, emissivity, sensitivity, tempOffset, otf, "Low",
                              "plasma", false, 30, 900);

    QCOMPARE(ready.count(), 1);
    // The signal's first argument repeats hasInitFile.
    QCOMPARE(ready.at(0).at(0).toBool(), hasInitFile);
    const DeviceInfo info = device.info();
    QTEST(info.defaultGain, "gainCode");
    QTEST(info.defaultEmissivity, "expEmissivity");
    QTEST(info.defaultSensitivity, "expSensitivity");
    QTEST(info.defaultTempOffset, "expOffset");
    QTEST(info.defaultOtf, "expOtf");
    QCOMPARE(info.useDeviceDefaults, !hasInitFile);
    // The clamp message names temp_offset, so whether it appears tells whether the offset had to
    // be limited.
    QCOMPARE(log.contains("[KivRelDevice::applyIniParameters] temp_offset"), clampLogged);
    // The display and recording values are taken with or without an ini file.
    QCOMPARE(info.filterLevel, QStringLiteral("Low"));
    QCOMPARE(info.colormap, QStringLiteral("PLASMA"));
    QCOMPARE(info.isRecordAddHeader, false);
    QCOMPARE(info.recordingAutostopBySec, 30);
    QCOMPARE(info.recordingAutostopByFrames, 900);
}

void TestKivRelDevice::iniParametersLogTheirArguments() {
    testsupport::LinklessDevice device;
    testsupport::LogCapture log;
    // Arguments are logged as passed, before any conversion: the float 95.0 prints as 95 and the
    // colormap keeps its lower case.
    device.applyIniParameters(true, 0.5f, 95.0f, 1.2f, -0.5f, 0.03f, "High", "bone", true, 10, 20);
    const QStringList expected = {
        "hasInitFile: true",
        "is_record_add_header: true",
        "gain: 0.5",
        "emissivity: 95",
        "sensitivity: 1.2",
        "temp_offset: -0.5",
        "filter_level: High",
        "colormap: bone",
        "recording_autostop_by_sec: 10",
        "recording_autostop_by_frames: 20",
    };
    for (const QString& line : expected)
        QVERIFY2(log.lines().contains(line), qPrintable(line));
}

void TestKivRelDevice::filterLevel_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("level");
    QTest::newRow("none") << "none"
                          << "None";
    QTest::newRow("NONE") << "NONE"
                          << "None";
    QTest::newRow("LOW") << "LOW"
                         << "Low";
    QTest::newRow("high") << "high"
                          << "High";
    // Matching ignores case; any text other than none or low, including empty text, falls back to
    // High.
    QTest::newRow("unlisted") << "medium"
                              << "High";
    QTest::newRow("empty") << ""
                           << "High";
}

void TestKivRelDevice::filterLevel() {
    QFETCH(QString, text);
    testsupport::LinklessDevice device;
    applyDefaultsOnly(device, text, "inferno");
    QTEST(device.info().filterLevel, "level");
}

void TestKivRelDevice::colormap_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("palette");
    // Case and underscores are ignored when names are matched; a name that matches nothing, or
    // empty text, gives INFERNO.
    const char* rows[][2] = {
        {"heated_iron", "HEATED_IRON"},
        {"HeatedIron", "HEATED_IRON"},
        {"BLACK_BODY", "BLACK_BODY"},
        {"blackbody", "BLACK_BODY"},
        {"Plasma", "PLASMA"},
        {"coolwarm", "COOLWARM"},
        {"Cool_Warm", "COOLWARM"},
        {"iron_glow", "IRON_GLOW"},
        {"IronGlow", "IRON_GLOW"},
        {"grayscale", "GRAYSCALE"},
        {"gray_scale", "GRAYSCALE"},
        {"bone", "BONE"},
        {"bezier", "BEZIER"},
        {"ocean", "OCEAN"},
        {"rainbow", "RAINBOW"},
        {"SUMMER", "SUMMER"},
        {"inferno", "INFERNO"},
        {"viridis", "INFERNO"},
        {"", "INFERNO"},
    };
    // The empty text would give a row with an empty name, so that row is named empty instead.
    for (const auto& row : rows)
        QTest::newRow(*row[0] ? row[0] : "empty") << row[0] << row[1];
}

void TestKivRelDevice::colormap() {
    QFETCH(QString, text);
    testsupport::LinklessDevice device;
    applyDefaultsOnly(device, "low", text);
    QTEST(device.info().colormap, "palette");
}

void TestKivRelDevice::singleRegisterReadsBuildTheIdentity() {
    testsupport::LinklessDevice device;
    // The first two values form the firmware: 0x12 gives 1 and 2 from its two hex digits and 3 is
    // the build; the next six become the serial digits. Only these two fields are checked.
    for (int value : {0x12, 3, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x99})
        device.readingKivrelInfo(value);
    const DeviceInfo info = device.info();
    QCOMPARE(info.firmwareVersion, QStringLiteral("1.2.3"));
    QCOMPARE(info.serialNumber, QStringLiteral("SN0A1B2C3D4E5F"));
}

void TestKivRelDevice::snapshotsAreConsistentWhileAnotherThreadWrites() {
    // The identity slot runs in the transport's thread while the panel reads
    // in the GUI thread: a snapshot never mixes two replies.
    testsupport::LinklessDevice device;
    // readingKivrelInfoRRSE logs every value, so the writer's many calls would flood the output; a
    // no-op handler silences them until the previous one is restored.
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Atomic so the writer thread sees the flag that the main thread sets.
    std::atomic<bool> stop{false};
    QThread* writer = QThread::create([&] {
        for (int i = 0; !stop; ++i) {
            // The two replies alternate and differ in module code, firmware and gain, so a
            // snapshot holding fields from both can be detected.
            if (i % 2)
                device.readingKivrelInfoRRSE("13", "0A1B2C3D4E5F", "1203", "02", "61", "64", "FB",
                                             "04", "00");
            else
                device.readingKivrelInfoRRSE("0E", "0A1B2C3D4E5F", "210A", "03", "5F", "78", "05",
                                             "06", "1E");
        }
    });
    writer->start();
    int mixed = 0;
    // Snapshots taken before the first write still show code 5 and are skipped; codes 1 and 4 are
    // each checked against the fields of their own reply.
    for (int i = 0; i < 20000; ++i) {
        const DeviceInfo info = device.info();
        if (info.moduleTypeCode == 1)
            mixed += info.moduleType != QLatin1String("TQ4410A1K | ") ||
                     info.firmwareVersion != QLatin1String("1.2.3") || info.defaultGain != 2;
        else if (info.moduleTypeCode == 4)
            mixed += info.moduleType != QLatin1String("TQ6620XXX | ") ||
                     info.firmwareVersion != QLatin1String("2.1.10") || info.defaultGain != 3;
    }
    // The writer must be stopped and joined before the QThread is deleted and before device and
    // stop go out of scope, because the lambda uses both by reference.
    stop = true;
    writer->wait();
    delete writer;
    // The handler is restored before QCOMPARE so that a failure message is printed normally.
    qInstallMessageHandler(previous);
    QCOMPARE(mixed, 0);
}

// The test class is declared in this source file, so its moc output is included below.
KIV_TEST_MAIN(TestKivRelDevice)
#include "tst_kivreldevice.moc"
