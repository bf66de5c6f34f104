/*
 * Tests ThermogramProcessorConfig as a value type: the constructor's windowMultiplier, the default
 * of each field, float narrowing of percentile, independence of copies, and delivery across
 * threads through a queued signal. Echo lives in a worker thread, records which thread ran its
 * slot and re-emits what it received, while Sender only provides a signal to emit from the test
 * thread. initTestCase registers the config type before the queued test runs, since a queued
 * connection must copy its arguments through the meta-type system.
 */
#include "testmain.h"

#include "definitions/processorconfig.h"

#include <QThread>

#include <atomic>
#include <vector>

using libkivrelqt5::ThermogramProcessorConfig;

namespace {

// Lives in a worker thread and hands every record it gets straight back.
class Echo : public QObject {
    Q_OBJECT
public:
    // Atomic because the worker thread writes it and the test thread reads it.
    std::atomic<QThread*> receivedIn{nullptr};

signals:
    void echoed(libkivrelqt5::ThermogramProcessorConfig config);

public slots:
    // Under a queued connection this runs in the thread Echo was moved to; the config arrives by
    // value, so what is re-emitted is the copy that crossed threads.
    void receive(libkivrelqt5::ThermogramProcessorConfig config) {
        receivedIn = QThread::currentThread();
        emit echoed(config);
    }
};

class Sender : public QObject {
    Q_OBJECT
signals:
    void send(libkivrelqt5::ThermogramProcessorConfig config);
};

} // namespace

class TestProcessorConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowMultiplier();
    void defaults_data();
    void defaults();
    void percentileKeepsFloatPrecision_data();
    void percentileKeepsFloatPrecision();
    void copiesAreIndependent_data();
    void copiesAreIndependent();
    void crossesThreadsQueued();
};

void TestProcessorConfig::initTestCase() {
    // Registered under the namespaced spelling, the same text the signal and slot signatures use.
    qRegisterMetaType<libkivrelqt5::ThermogramProcessorConfig>(
        "libkivrelqt5::ThermogramProcessorConfig");
}

void TestProcessorConfig::windowMultiplier() {
    // A default-constructed config uses 1; the int argument sets windowMultiplier directly.
    QCOMPARE(ThermogramProcessorConfig().windowMultiplier, 1);
    QCOMPARE(ThermogramProcessorConfig(5).windowMultiplier, 5);
}

void TestProcessorConfig::defaults_data() {
    QTest::addColumn<QVariant>("actual");
    QTest::addColumn<QVariant>("expected");

    const ThermogramProcessorConfig c;
    // Wraps each field and its expected value in QVariants so one test function checks them all;
    // the literal's type matters, as 0.001f, 36.0 and 23u name float, double and unsigned.
    const auto row = [](const char* name, const QVariant& actual, const QVariant& expected) {
        QTest::newRow(name) << actual << expected;
    };
    using namespace libkivrelqt5;
    row("temperatureUnit", int(c.temperatureUnit), int(DEGREE_C));
    row("colorPalette", int(c.colorPalette), int(HEATED_IRON));
    row("isAutoscale", c.isAutoscale, true);
    row("percentile", c.percentile, 0.001f);
    row("scaleMax", c.scaleMax, 36.0);
    row("scaleMin", c.scaleMin, 21.0);
    row("pixelFilter.filterType", int(c.pixelFilter.filterType),
        int(PIXEL_FILTER_SIDE_WINDOW_BILATERAL));
    row("pixelFilter.isEnabled", c.pixelFilter.isEnabled, false);
    row("pixelFilter.kernelSize", c.pixelFilter.kernelSize, 1);
    row("pixelFilter.params", QVariant::fromValue(c.pixelFilter.params),
        QVariant::fromValue(std::vector<double>{3.0, 3.0}));
    row("trelmType", int(c.trelmType), int(TRELMalone));
    row("isTrelmEnabled", c.isTrelmEnabled, false);
    row("trelmBlurKernel", c.trelmBlurKernel, 3);
    row("historyType", int(c.historyType), int(HISTORY_AVERAGE_ROLLING));
    row("isHistoryEnabled", c.isHistoryEnabled, false);
    row("historyLength", c.historyLength, 4);
    row("isDnnNetdEnabled", c.isDnnNetdEnabled, true);
    row("isReduceNETD", c.isReduceNETD, false);
    row("lifeDetection.enabled", c.lifeDetection.enabled, false);
    row("lifeDetection.minTemp", c.lifeDetection.minTemp, 28.0);
    row("lifeDetection.maxTemp", c.lifeDetection.maxTemp, 40.0);
    row("lifeDetection.isCheckArea", c.lifeDetection.isCheckArea, true);
    row("lifeDetection.minArea", c.lifeDetection.minArea, 15.0);
    row("lifeDetection.maxArea", c.lifeDetection.maxArea, 300.0);
    row("lifeDetection.isCheckCircularity", c.lifeDetection.isCheckCircularity, false);
    row("lifeDetection.minCircularity", c.lifeDetection.minCircularity, 0.8);
    row("lifeDetection.maxCircularity", c.lifeDetection.maxCircularity, 0.95);
    row("isPixelSmootherEnabled", c.isPixelSmootherEnabled, false);
    row("pixelSmootherNoise", c.pixelSmootherNoise, 0.5f);
    row("pixelSmootherParamB", c.pixelSmootherParamB, 0.5f);
    row("pixelSmootherParamC", c.pixelSmootherParamC, 0.5f);
    row("isTestMode", c.isTestMode, false);
    row("isDeadPixelMode", c.isDeadPixelMode, false);
    row("isFixedContourThreshold", c.isFixedContourThreshold, false);
    row("deadPixelBand", c.deadPixelBand, 100.0);
    row("bilateralDiameter", c.bilateralDiameter, 7);
    row("bilateralSigmaColor", c.bilateralSigmaColor, 23u);
    row("bilateralSigmaSpace", c.bilateralSigmaSpace, 23u);
    row("contourMedianKernel", c.contourMedianKernel, 3);
    row("adaptiveBlockSize", c.adaptiveBlockSize, 97);
    row("adaptiveC", c.adaptiveC, -29.0);
    row("contourAreaLimit", c.contourAreaLimit, -9.0);
    row("isAutoscaleSmoothingBypassed", c.isAutoscaleSmoothingBypassed, false);
    row("iniDeviceSettings.gain", c.iniDeviceSettings.gain, 1.0f);
    row("iniDeviceSettings.emissivity", c.iniDeviceSettings.emissivity, 0.97f);
    row("iniDeviceSettings.sensitivity", c.iniDeviceSettings.sensitivity, 1.0f);
    row("iniDeviceSettings.temp_offset", c.iniDeviceSettings.temp_offset, 0.0f);
    row("iniDeviceSettings.otf", c.iniDeviceSettings.otf, 0.0f);
    row("iniDeviceSettings.hasInitFile", c.iniDeviceSettings.hasInitFile, false);
    row("iniDeviceSettings.filter_level", c.iniDeviceSettings.filter_level, QStringLiteral("Low"));
    row("iniDeviceSettings.colormap", c.iniDeviceSettings.colormap, QStringLiteral("INFERNO"));
    row("iniDeviceSettings.recording_autostop_by_sec",
        c.iniDeviceSettings.recording_autostop_by_sec, 0);
    row("iniDeviceSettings.recording_autostop_by_frames",
        c.iniDeviceSettings.recording_autostop_by_frames, 0);

    // A sub-record built through its own constructor starts with the same
    // side-window sigmas.
    const PixelFilterConfig built(PIXEL_FILTER_MEDIAN, true, 5);
    row("PixelFilterConfig(type, enabled, kernel).params", QVariant::fromValue(built.params),
        QVariant::fromValue(std::vector<double>{3.0, 3.0}));
}

void TestProcessorConfig::defaults() {
    QFETCH(QVariant, actual);
    QFETCH(QVariant, expected);
    // Matching user types first catches a field whose C++ type differs from the expected
    // literal's, even where the values might still compare equal.
    QCOMPARE(actual.userType(), expected.userType());
    // std::vector<double> rows are unwrapped and compared as vectors; every other row uses
    // QVariant equality.
    if (expected.userType() == qMetaTypeId<std::vector<double>>())
        QCOMPARE(actual.value<std::vector<double>>(), expected.value<std::vector<double>>());
    else
        QCOMPARE(actual, expected);
}

void TestProcessorConfig::percentileKeepsFloatPrecision_data() {
    QTest::addColumn<double>("value");
    QTest::newRow("0.001") << 0.001;
    QTest::newRow("0.1") << 0.1;
    QTest::newRow("many digits") << 0.0123456789012345;
}

void TestProcessorConfig::percentileKeepsFloatPrecision() {
    QFETCH(double, value);
    ThermogramProcessorConfig c;
    // Assigning a double narrows it to float; the second check fails if percentile keeps the full
    // double, since none of these values is exact in float.
    c.percentile = value;
    QCOMPARE(c.percentile, static_cast<float>(value));
    QVERIFY(double(c.percentile) != value);
}

void TestProcessorConfig::copiesAreIndependent_data() {
    QTest::addColumn<bool>("byAssignment");
    QTest::newRow("copy construction") << false;
    QTest::newRow("copy assignment") << true;
}

void TestProcessorConfig::copiesAreIndependent() {
    QFETCH(bool, byAssignment);
    ThermogramProcessorConfig original(5);
    ThermogramProcessorConfig copy;
    // The copy-construction row builds a temporary from original and assigns that, so the
    // temporary is what exercises the copy constructor.
    if (byAssignment)
        copy = original;
    else
        copy = ThermogramProcessorConfig(original);
    QCOMPARE(copy.windowMultiplier, 5);

    // Changing the copy's vector and strings, including an in-place append, must not show through
    // in original; QString's shared data has to detach on write.
    copy.pixelFilter.params[0] = 9.0;
    copy.pixelFilter.params.push_back(1.0);
    copy.iniDeviceSettings.colormap.append(QStringLiteral("_X"));
    copy.iniDeviceSettings.filter_level = QStringLiteral("High");

    // original must still hold the defaults checked in defaults_data.
    QCOMPARE(original.pixelFilter.params, (std::vector<double>{3.0, 3.0}));
    QCOMPARE(original.iniDeviceSettings.colormap, QStringLiteral("INFERNO"));
    QCOMPARE(original.iniDeviceSettings.filter_level, QStringLiteral("Low"));
}

void TestProcessorConfig::crossesThreadsQueued() {
    QThread thread;
    // Heap-allocated because deleteLater deletes it in its own thread once the thread finishes.
    auto* echo = new Echo;
    echo->moveToThread(&thread);
    connect(&thread, &QThread::finished, echo, &QObject::deleteLater);
    thread.start();

    Sender sender;
    // Explicitly queued, so receive runs in the worker thread's event loop rather than inside the
    // emit.
    connect(&sender, &Sender::send, echo, &Echo::receive, Qt::QueuedConnection);
    QSignalSpy spy(echo, &Echo::echoed);

    // Fields across several nested sub-records, sse and heatup included, get non-default values so
    // each is seen to survive the queued copy.
    ThermogramProcessorConfig sent(3);
    sent.temperatureUnit = libkivrelqt5::DEGREE_F;
    sent.colorPalette = libkivrelqt5::SUMMER;
    sent.percentile = 0.05f;
    sent.scaleMax = 99.5;
    sent.pixelFilter.params = {1.0, 2.0, 4.0};
    sent.lifeDetection.minTemp = 31.5;
    sent.sse.b3r_with_window_p5 = -7.25f;
    sent.heatup.pw_heatup_compensation_a1 = 0.125f;
    sent.iniDeviceSettings.colormap = QStringLiteral("coolwarm");
    sent.iniDeviceSettings.recording_autostop_by_frames = 42;
    sent.isAutoscaleSmoothingBypassed = true;
    emit sender.send(sent);

    // QTRY_COMPARE keeps processing events until the count matches or its timeout expires.
    QTRY_COMPARE(spy.count(), 1);
    // Proves the slot ran in the worker thread, not in the test thread.
    QCOMPARE(echo->receivedIn.load(), &thread);
    const auto got = spy.at(0).at(0).value<ThermogramProcessorConfig>();
    QCOMPARE(got.windowMultiplier, 3);
    QCOMPARE(got.temperatureUnit, libkivrelqt5::DEGREE_F);
    QCOMPARE(got.colorPalette, libkivrelqt5::SUMMER);
    QCOMPARE(got.percentile, 0.05f);
    QCOMPARE(got.scaleMax, 99.5);
    QCOMPARE(got.pixelFilter.params, (std::vector<double>{1.0, 2.0, 4.0}));
    QCOMPARE(got.lifeDetection.minTemp, 31.5);
    QCOMPARE(got.sse.b3r_with_window_p5, -7.25f);
    QCOMPARE(got.heatup.pw_heatup_compensation_a1, 0.125f);
    QCOMPARE(got.iniDeviceSettings.colormap, QStringLiteral("coolwarm"));
    QCOMPARE(got.iniDeviceSettings.recording_autostop_by_frames, 42);
    QCOMPARE(got.isAutoscaleSmoothingBypassed, true);

    // The thread must stop before the QThread on the stack is destroyed at scope end; finishing
    // also triggers deleteLater for echo.
    thread.quit();
    QVERIFY(thread.wait(5000));
}

KIV_TEST_MAIN(TestProcessorConfig)
#include "tst_processorconfig.moc"
