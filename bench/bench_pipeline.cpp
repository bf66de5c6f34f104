// The processing pipeline on realistic frames: the whole slot under three
// configurations, each stage on its own, and the network stage with OpenCV's
// default thread count and with one thread.

#include "benchframes.h"

#include "definitions/thermogram.h"
#include "processing/displaymapping.h"
#include "processing/heatup.h"
#include "processing/historyaverage.h"
#include "processing/kalmansmoother.h"
#include "processing/lifedetection.h"
#include "processing/networkdenoiser.h"
#include "processing/palettebank.h"
#include "processing/pixelfilter.h"
#include "processing/scenestatistics.h"
#include "processing/sidewindowfilter.h"
#include "processing/testmodecontour.h"
#include "processing/thermogramprocessor.h"
#include "processing/trelmfilter.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <deque>
#include <vector>

using namespace libkivrelqt5;

namespace {

// Enough distinct frames that the filters with memory see a moving scene.
constexpr int kFrameCount = 16;
// Handed to the processor's config and also used as the enlargement factor of the last two stages,
// whose names say x5; changing it changes both.
constexpr int kWindowMultiplier = 5;

// A payload and the thermogram decoded from it; the processor takes both, so each pair is built
// once and kept together.
struct DecodedFrame {
    QByteArray payload;
    Thermogram<ushort> thermogram;
};

// Builds kFrameCount frames with indexes 0 to 15, so every benchmark cycles through the same 16
// scenes; decoding happens here, outside any timed loop.
std::vector<DecodedFrame> decodedFrames(bench::Geometry g) {
    std::vector<DecodedFrame> frames;
    for (int i = 0; i < kFrameCount; ++i) {
        const QByteArray payload = bench::thermogramPayload(g, i);
        frames.push_back({payload, Thermogram<ushort>(payload)});
    }
    return frames;
}

// The second benchmark argument is cast to this enum, so the order here is what ArgsProduct's {0,
// 1, 2} selects.
enum class PipelineCase { Default, NetworkOff, AllStages };

const char* caseName(PipelineCase c) {
    switch (c) {
    case PipelineCase::NetworkOff:
        return "network off";
    case PipelineCase::AllStages:
        return "all stages, network off";
    default:
        return "default (network on)";
    }
}

// Default keeps the config as its constructor leaves it; NetworkOff only clears isDnnNetdEnabled;
// AllStages clears it too and switches on each optional stage below.
ThermogramProcessorConfig pipelineConfig(PipelineCase c) {
    ThermogramProcessorConfig config(kWindowMultiplier);
    if (c == PipelineCase::Default)
        return config;
    config.isDnnNetdEnabled = false;
    if (c == PipelineCase::AllStages) {
        config.isTrelmEnabled = true;
        config.isPixelSmootherEnabled = true;
        // The same side-window bilateral filter of size 3 that BM_Stage times alone, so the two
        // figures can be compared.
        config.pixelFilter = PixelFilterConfig(PIXEL_FILTER_SIDE_WINDOW_BILATERAL, true, 3);
        config.isHistoryEnabled = true;
        config.historyType = HISTORY_AVERAGE_ROLLING;
        config.lifeDetection.enabled = true;
        config.isTestMode = true;
        config.isDeadPixelMode = true;
        config.isRemoveExtremeMinMax = true;
        config.sse.dnlce_enable = true;
    }
    return config;
}

void BM_Pipeline(benchmark::State& state) {
    const bench::Geometry g = bench::geometryFromIndex(state.range(0));
    const auto c = static_cast<PipelineCase>(state.range(1));
    const std::vector<DecodedFrame> frames = decodedFrames(g);

    // Puts the processor in the GETTING_CONTINUOUS state before any frame is fed; that is the
    // state the whole run is measured in.
    ThermogramProcessor processor(pipelineConfig(c));
    processor.handleKivRelEvkStateChanged(GETTING_CONTINUOUS);
    std::int64_t results = 0;
    // A direct connection runs the lambda inside processNewThermogram, so the count is current as
    // soon as that call returns; no event loop runs here to deliver queued calls.
    QObject::connect(
        &processor, &ThermogramProcessor::resultReady, &processor,
        [&results](const ThermogramProcessorResult& r) {
            benchmark::DoNotOptimize(r.image.constBits());
            ++results;
        },
        Qt::DirectConnection);

    // Settle the smoothers and fill the history before timing.
    for (const DecodedFrame& f : frames)
        processor.processNewThermogram(f.payload, f.thermogram);
    // Drops the warm-up results so the check after the loop compares only timed frames with the
    // iteration count.
    results = 0;

    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps every 16 iterations: the 17th iteration reuses frame 0, so filters with
        // memory see a repeating but moving scene.
        const DecodedFrame& f = frames[i++ % frames.size()];
        processor.processNewThermogram(f.payload, f.thermogram);
    }
    // Each processed frame must give exactly one result; with 1000 iterations, any count other
    // than 1000 marks the run as an error.
    if (results != state.iterations())
        state.SkipWithError("not every frame gave a result");
    // kIsRate divides the iteration count by the run's time, wall-clock here because of
    // UseRealTime, giving frames per second.
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(bench::geometryInfo(g).name) + " " + caseName(c));
}

BENCHMARK(BM_Pipeline)
    ->ArgNames({"geometry", "case"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// --- each stage alone ---------------------------------------------------------

enum class Stage {
    // Each value is a benchmark argument: CreateDenseRange below runs 0 to Count - 1, so Count
    // only marks the end, and the order must match the names in stageName.
    Trelm,
    Heatup,
    DeadPixels,
    UnitConversion,
    PixelSmoother,
    SideWindowFilter,
    MedianFilter,
    HistoryAverage,
    SceneStatistics,
    LifeDetection,
    TestModeContour,
    RangeMinMax,
    RangePercentile,
    Levels,
    ContrastCurve,
    Palette,
    EnlargeAndConvert,
    EnlargeToImage,
    Count
};

const char* stageName(Stage s) {
    static const char* const names[] = {"TRELM",
                                        "heat-up",
                                        "dead pixels",
                                        "unit conversion",
                                        "pixel smoother",
                                        "side-window",
                                        "median 3",
                                        "history (rolling 4)",
                                        "scene stats",
                                        "life detection",
                                        "test-mode contour",
                                        "range min/max",
                                        "range percentile",
                                        "8-bit levels",
                                        "contrast curve",
                                        "palette",
                                        "enlarge x5 + QImage (two copies)",
                                        "enlarge x5 to QImage (one pass)"};
    // Indexed by the enum's value, so a new stage needs its name at the same position.
    return names[int(s)];
}

/// The inputs that the stages see in the pipeline, for one geometry.
struct StageInputs {
    std::vector<DecodedFrame> frames;
    std::vector<cv::Mat> raw16;   // deci-kelvin, 16-bit
    std::vector<cv::Mat> deciK;   // deci-kelvin, float
    std::vector<cv::Mat> display; // degrees Celsius, float

    // For each frame, raw16 wraps the decoded pixels and clones them, deciK converts them to
    // float, and display converts a further copy from deci-kelvin to Celsius.
    explicit StageInputs(bench::Geometry g)
        : frames(decodedFrames(g)) {
        for (DecodedFrame& f : frames) {
            // This Mat points at the thermogram's pixel buffer without copying it, so it is only
            // valid while frames keeps that buffer.
            cv::Mat raw(f.thermogram.height, f.thermogram.width, CV_16U,
                        f.thermogram.pixels.data());
            raw16.push_back(raw.clone());
            cv::Mat k;
            raw.convertTo(k, CV_32F);
            deciK.push_back(k);
            // Cloned because convertFromDeciKelvin changes its argument in place; without the
            // copy, deciK would hold Celsius too.
            cv::Mat c = k.clone();
            convertFromDeciKelvin(c, DEGREE_C);
            display.push_back(c);
        }
    }
};

// Builds the inputs and the state of every stage once, outside the timed loop; each iteration then
// runs only the chosen stage on frame k, so the figure leaves out the set-up.
void BM_Stage(benchmark::State& state) {
    const bench::Geometry g = bench::geometryFromIndex(state.range(0));
    const auto stage = static_cast<Stage>(state.range(1));
    StageInputs in(g);
    const std::size_t n = in.frames.size();
    const int cols = in.display[0].cols;
    const int rows = in.display[0].rows;

    ThermogramProcessorConfig config(kWindowMultiplier);
    config.isTestMode = true;
    config.lifeDetection.enabled = true;
    const PaletteBank bank;
    const cv::Mat& table = bank.table(paletteChoice(HEATED_IRON).bankIndex);
    KalmanSmoother pixelSmoother(cols, rows, 0.5f, 0.5f, 0.5f);
    KalmanSmoother rangeSmoother(1, 2, 4.0f, 4.0f, 0.1f);
    KalmanSmoother centroidSmoother(1, 2, 1.0f, 1.0f, 0.1f);
    SideWindowFilter sideWindow(80, 62, 1, 3.0f, 3.0f);
    const PixelFilterConfig sideWindowConfig(PIXEL_FILTER_SIDE_WINDOW_BILATERAL, true, 3);
    const PixelFilterConfig medianConfig(PIXEL_FILTER_MEDIAN, true, 3);
    // History, TRELM background and last range carry over between iterations, so those stages run
    // with memory as they do across frames in the pipeline.
    std::deque<cv::Mat> history;
    cv::Mat trelmBackground;
    bool trelmInitialised = false;
    DisplayRange lastRange;
    // A fixed display range, used only to build the 8-bit levels and colours that the later stages
    // take as input.
    const DisplayRange range{20.0, 40.0, 20.0};
    std::vector<cv::Mat> levels;
    std::vector<cv::Mat> colours;
    // Levels and colours are made ahead of the loop so the contrast-curve, palette and enlarge
    // stages time only their own step.
    for (const cv::Mat& d : in.display) {
        levels.push_back(mapToLevels(d, range));
        colours.push_back(colourWithTable(levels.back(), table));
    }

    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % n;
        switch (stage) {
        case Stage::Trelm: {
            // Each iteration filters a fresh copy so the stored input stays unchanged; the
            // background and its flag persist across iterations.
            cv::Mat raw = in.raw16[k].clone();
            applyTrelmFilter(raw, trelmBackground, trelmInitialised, 3);
            benchmark::DoNotOptimize(raw.data);
            break;
        }
        case Stage::Heatup: {
            cv::Mat f = in.deciK[k].clone();
            applyHeatupCompensation(f, config.heatup, in.frames[k].thermogram.header);
            benchmark::DoNotOptimize(f.data);
            break;
        }
        case Stage::DeadPixels:
            benchmark::DoNotOptimize(findDeadPixels(in.deciK[k], 100.0).count);
            break;
        case Stage::UnitConversion: {
            cv::Mat f = in.deciK[k].clone();
            convertFromDeciKelvin(f, DEGREE_C);
            benchmark::DoNotOptimize(f.data);
            break;
        }
        case Stage::PixelSmoother:
            benchmark::DoNotOptimize(pixelSmoother.update(in.display[k]).data);
            break;
        case Stage::SideWindowFilter:
            benchmark::DoNotOptimize(
                applyPixelFilter(in.display[k], sideWindowConfig, sideWindow).data);
            break;
        case Stage::MedianFilter:
            benchmark::DoNotOptimize(
                applyPixelFilter(in.display[k], medianConfig, sideWindow).data);
            break;
        case Stage::HistoryAverage: {
            cv::Mat f = in.display[k];
            // A rolling average over 4, as the stage name says, with history kept across
            // iterations.
            applyHistoryAverage(f, history, HISTORY_AVERAGE_ROLLING, 4);
            benchmark::DoNotOptimize(f.data);
            break;
        }
        case Stage::SceneStatistics:
            benchmark::DoNotOptimize(measureScene(in.display[k]).windowMean);
            break;
        case Stage::LifeDetection: {
            std::vector<BlobInfo> blobs;
            benchmark::DoNotOptimize(
                detectLife(in.display[k], config.lifeDetection, DEGREE_C, blobs).data);
            break;
        }
        case Stage::TestModeContour: {
            cv::Mat d = in.display[k].clone();
            ContourInfo contour;
            double frameMean = 0.0;
            measureTestModeContour(d, config, config, in.frames[k].thermogram, centroidSmoother,
                                   contour, frameMean);
            benchmark::DoNotOptimize(frameMean);
            break;
        }
        case Stage::RangeMinMax:
            // The two range stages differ only in the second argument, false here and true below,
            // which the stage names tie to min/max and to percentile; both share the smoother and
            // lastRange.
            benchmark::DoNotOptimize(
                automaticRange(in.display[k], false, 0.001f, false, rangeSmoother, lastRange).min);
            break;
        case Stage::RangePercentile:
            benchmark::DoNotOptimize(
                automaticRange(in.display[k], true, 0.001f, false, rangeSmoother, lastRange).min);
            break;
        case Stage::Levels:
            benchmark::DoNotOptimize(mapToLevels(in.display[k], range).data);
            break;
        case Stage::ContrastCurve: {
            // Cloned so each iteration applies the curve to the original levels rather than to the
            // previous iteration's result.
            cv::Mat l = levels[k].clone();
            applyContrastCurve(l);
            benchmark::DoNotOptimize(l.data);
            break;
        }
        case Stage::Palette:
            benchmark::DoNotOptimize(colourWithTable(levels[k], table).data);
            break;
        // Enlarging and converting in two calls, against enlargeToRgbImage in one, on the same
        // colours so the two figures compare directly.
        case Stage::EnlargeAndConvert:
            benchmark::DoNotOptimize(
                ThermogramProcessor::matToQImage(enlarge(colours[k], kWindowMultiplier))
                    .constBits());
            break;
        case Stage::EnlargeToImage:
            benchmark::DoNotOptimize(enlargeToRgbImage(colours[k], kWindowMultiplier).constBits());
            break;
        // Never run: the dense range stops at Count - 1.
        case Stage::Count:
            break;
        }
    }
    state.SetLabel(std::string(bench::geometryInfo(g).name) + " " + stageName(stage));
}

BENCHMARK(BM_Stage)
    ->ArgNames({"geometry", "stage"})
    ->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, int(Stage::Count) - 1, 1)})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// --- the network stage ----------------------------------------------------------

void BM_Network(benchmark::State& state) {
    // Times the network denoiser alone on the deci-kelvin frames, optionally with OpenCV limited
    // to one thread, after one untimed pass over every frame.
    const bench::Geometry g = bench::geometryFromIndex(state.range(0));
    const bool oneThread = state.range(1) == 1;
    StageInputs in(g);
    // OpenCV's thread count is process-wide, so it is saved here and set back after the loop for
    // the benchmarks that follow.
    const int threadsBefore = cv::getNumThreads();
    if (oneThread)
        cv::setNumThreads(1);

    NetworkDenoiser network;
    KalmanSmoother rangeSmoother(1, 2, 0.5f, 0.5f, 0.5f);
    if (!network.isLoaded()) {
        state.SkipWithError("network graph not loaded");
        return;
    }
    // One untimed pass over all 16 frames warms up the network and the smoother before timing.
    for (const cv::Mat& f : in.deciK) {
        cv::Mat warm = f.clone();
        network.denoise(warm, rangeSmoother);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // A fresh copy each iteration so denoise never works on the stored frames.
        cv::Mat f = in.deciK[i++ % in.deciK.size()].clone();
        benchmark::DoNotOptimize(network.denoise(f, rangeSmoother));
    }
    // Reports the thread count in effect during the run: 1 in the one-thread case.
    state.counters["threads"] = cv::getNumThreads();
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    cv::setNumThreads(threadsBefore);
    state.SetLabel(std::string(bench::geometryInfo(g).name) +
                   (oneThread ? " one thread" : " default threads"));
}

BENCHMARK(BM_Network)
    ->ArgNames({"geometry", "onethread"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
