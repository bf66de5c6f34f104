// The image pipeline fed frames of arbitrary pixel and header words (what a
// board's firmware or a noisy cable delivers) under settings taken from an
// ini file of arbitrary numbers (through the controller's own ini hand-over)
// and from panel controls within their ranges. Every stage must survive NaN,
// infinite and huge ini values and every pixel value, and a result's image
// must match its thermogram.

#include "board/iniparameters.h"
#include "board/kivrelevk.h"
#include "definitions/thermogram.h"
#include "processing/thermogramprocessor.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

using namespace libkivrelqt5;

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

/// A float of an ini file: mostly ordinary, sometimes NaN, infinite or huge,
/// as QString::toFloat reads "nan", "inf" or "1e38".
float iniFloat(FuzzedDataProvider& in) {
    static const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(),
                                    0.0f,
                                    1e-30f};
    if (in.ConsumeIntegralInRange(0, 3) == 0)
        return in.PickValueInArray(special);
    return in.ConsumeFloatingPoint<float>();
}

template <typename E> int anyValue(FuzzedDataProvider& in) {
    const std::vector<E> values = enumValues<E>();
    return int(values[in.ConsumeIntegralInRange<std::size_t>(0, values.size() - 1)]);
}

/// The settings of one run: ini values of any kind, controls within the
/// ranges the panel offers.
ThermogramProcessorConfig configFrom(FuzzedDataProvider& in, KivRelEvk& evk) {
    IniParameters ini;
    ini.pw_heatup_compensation = in.ConsumeBool();
    ini.pw_heatup_compensation_algo = in.ConsumeIntegralInRange(-1, 2);
    ini.pw_heatup_compensation_a0 = iniFloat(in);
    ini.pw_heatup_compensation_a1 = iniFloat(in);
    ini.sse_enable = in.ConsumeBool();
    ini.with_window = in.ConsumeBool();
    ini.dnlce_enable = in.ConsumeBool();
    ini.temp_offset = iniFloat(in);
    ini.otf = iniFloat(in);
    ini.test_mode_contour_threshold = in.ConsumeIntegral<int>();
#define KIV_FUZZ_COEFFICIENT(type, key, defaultValue)                                              \
    if (in.ConsumeBool())                                                                          \
        ini.key = iniFloat(in);
    KIV_INI_MODULE_COEFFICIENTS(KIV_FUZZ_COEFFICIENT)
#undef KIV_FUZZ_COEFFICIENT
    evk.applyHeatupCompensation(ini);
    evk.applySseIni(ini);

    evk.setTemperatureUnit(anyValue<TemperatureUnit>(in));
    evk.setColorPaletteType(anyValue<ColorPalette>(in));
    evk.setAutoscaleEnabled(in.ConsumeBool());
    evk.setRemoveExtremeMinMax(in.ConsumeBool());
    evk.setPercentile(in.ConsumeFloatingPointInRange(0.0, 0.2));
    const double low = in.ConsumeFloatingPointInRange(-100.0, 200.0);
    evk.setScaleRange(low, low + in.ConsumeFloatingPointInRange(0.1, 300.0));
    LifeDetectionConfig life;
    life.enabled = in.ConsumeBool();
    life.minTemp = in.ConsumeFloatingPointInRange(-40.0, 100.0);
    life.maxTemp = life.minTemp + in.ConsumeFloatingPointInRange(0.0, 100.0);
    life.isCheckArea = in.ConsumeBool();
    life.minArea = in.ConsumeFloatingPointInRange(0.0, 500.0);
    life.maxArea = life.minArea + in.ConsumeFloatingPointInRange(0.0, 5000.0);
    life.isCheckCircularity = in.ConsumeBool();
    life.minCircularity = in.ConsumeFloatingPointInRange(0.0, 1.0);
    life.maxCircularity = in.ConsumeFloatingPointInRange(life.minCircularity, 1.0);
    evk.setLifeDetectionConfig(life);
    evk.setTestMode(in.ConsumeBool());
    evk.setDeadPixelMode(in.ConsumeBool());
    evk.setPixelFilterEnabled(in.ConsumeBool());
    evk.setPixelFilterType(anyValue<PixelFilterType>(in));
    evk.setPixelFilterKernel(1 + 2 * in.ConsumeIntegralInRange(0, 3));
    evk.setHistoryEnabled(in.ConsumeBool());
    evk.setHistoryType(anyValue<HistoryAverageType>(in));
    evk.setHistoryLength(in.ConsumeIntegralInRange(1, 10));
    // The network stage is slow enough to starve the search; it gets a
    // small share of the runs.
    evk.setDnnNetdEnabled(in.ConsumeIntegralInRange(0, 15) == 0);
    evk.setSmootherNoise(in.ConsumeFloatingPointInRange(0.01f, 10.0f));
    evk.setTempOffset(in.ConsumeFloatingPointInRange(-12.8, 12.7));
    ThermogramProcessorConfig config = evk.processorConfig();
    config.isPixelSmootherEnabled = in.ConsumeBool();
    config.isTrelmEnabled = in.ConsumeBool();
    config.moduleType = in.ConsumeIntegralInRange(1, 5);
    config.windowMultiplier = in.ConsumeIntegralInRange(1, 3);
    return config;
}

/// A payload of one of the three sizes (or, now and then, another size),
/// filled with words from the input, repeated when the input runs short.
QByteArray payloadFrom(FuzzedDataProvider& in) {
    static const int sizes[] = {10240, 39680, 5320, 10000};
    const int size = in.PickValueInArray(sizes);
    const std::string words = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 4096));
    QByteArray payload(size, '\0');
    if (!words.empty()) {
        for (int i = 0; i < size; ++i)
            payload[i] = words[std::size_t(i) % words.size()];
    }
    return payload;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One controller and one processor for the whole run: the processor
    // loads its network once, and history carried between inputs is what a
    // long stream produces too.
    static KivRelEvk evk(1);
    static ThermogramProcessor processor(evk.processorConfig());
    static ThermogramProcessorResult last;
    static bool connected = false;
    if (!connected) {
        QObject::connect(&processor, &ThermogramProcessor::resultReady,
                         [](ThermogramProcessorResult result) { last = std::move(result); });
        connected = true;
    }

    FuzzedDataProvider in(data, size);
    const ThermogramProcessorConfig config = configFrom(in, evk);
    processor.receiveNewConfig(config);
    processor.handleKivRelEvkStateChanged(in.ConsumeBool() ? GETTING_CONTINUOUS : GETTING_SINGLE);

    const int frames = in.ConsumeIntegralInRange(1, 3);
    for (int f = 0; f < frames; ++f) {
        const QByteArray payload = payloadFrom(in);
        const Thermogram<ushort> thermogram(payload);
        last = ThermogramProcessorResult();
        processor.processNewThermogram(payload, thermogram);
        if (last.image.isNull())
            continue;
        // The median and mean filters cut their border away, so a result may
        // be smaller than its frame, never larger; the image is the result
        // enlarged.
        const int multiplier = std::max(config.windowMultiplier, 1);
        const Thermogram<float>& out = last.thermogram;
        if (out.width <= 0 || out.height <= 0 || out.width > thermogram.width ||
            out.height > thermogram.height ||
            out.pixels.size() != std::size_t(out.width) * std::size_t(out.height) ||
            last.image.width() != out.width * multiplier ||
            last.image.height() != out.height * multiplier)
            __builtin_trap();
    }
    return 0;
}
