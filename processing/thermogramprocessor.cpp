#include "thermogramprocessor.h"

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
#include "processing/trelmfilter.h"

#include "definitions/framegeometry.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QVector>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>

namespace libkivrelqt5 {

namespace {

// The result always carries this many header values, whatever the geometry.
constexpr int kResultHeaderWords = 80;

// Until the first frame of another size arrives the per-pixel smoother is
// sized for the largest sensor.
constexpr int kPixelSmootherCols = 160;
constexpr int kPixelSmootherRows = 120;

bool historyMustBeCleared(const ThermogramProcessorConfig& held,
                          const ThermogramProcessorConfig& next) {
    return held.pixelFilter.isEnabled != next.pixelFilter.isEnabled ||
           held.pixelFilter.kernelSize != next.pixelFilter.kernelSize ||
           held.pixelFilter.filterType != next.pixelFilter.filterType ||
           held.isHistoryEnabled != next.isHistoryEnabled ||
           held.historyLength != next.historyLength;
}

} // namespace

struct ThermogramProcessor::Private {
    QMutex configMutex;
    ThermogramProcessorConfig config; // guarded by configMutex
    QMutex historyMutex;
    std::deque<cv::Mat> history; // guarded by historyMutex
    QMutex stateMutex;
    KivRelEvkState state = DISCONNECTED; // guarded by stateMutex

    // Pipeline state below is touched by the processor's thread only.
    const PaletteBank paletteBank;
    KalmanSmoother pixelSmoother;
    KalmanSmoother displayRangeSmoother;
    KalmanSmoother networkRangeSmoother;
    KalmanSmoother centroidSmoother;
    SideWindowFilter sideWindowFilter; // resizes itself to each frame it filters
    // Read and set up in the processor's thread (prepareNetwork), not in the
    // thread that builds the processor; null until the stage is first wanted.
    std::unique_ptr<NetworkDenoiser> network;
    cv::Size lastFrameSize;     // of the last frame that reached the pipeline
    cv::Size expectedFrameSize; // announced by the board before its first frame
    DisplayRange lastDisplayRange;
    cv::Mat trelmBackground;
    bool isTrelmInitialised = false;

    // Frames counted in the parser's thread and not yet taken by the slot.
    const std::shared_ptr<FrameBacklog> backlog = std::make_shared<FrameBacklog>();
    // Processor thread only: drops are logged at most once a second.
    QElapsedTimer dropLogClock;
    quint64 dropsSinceLog = 0;

    explicit Private(const ThermogramProcessorConfig& initial)
        : config(initial)
        , pixelSmoother(kPixelSmootherCols, kPixelSmootherRows, initial.pixelSmootherNoise,
                        initial.pixelSmootherParamB, initial.pixelSmootherParamC)
        , displayRangeSmoother(1, 2, 4.0f, 4.0f, 0.1f)
        , networkRangeSmoother(1, 2, 0.5f, 0.5f, 0.5f)
        , centroidSmoother(1, 2, 1.0f, 1.0f, 0.1f)
        , sideWindowFilter(80, 62, 1, 3.0f, 3.0f) {}

    KivRelEvkState currentState() {
        QMutexLocker lock(&stateMutex);
        return state;
    }

    bool process(const QByteArray& rawdata, Thermogram<ushort>& tImg,
                 ThermogramProcessorResult& result);

    bool isNetworkWanted() {
        QMutexLocker lock(&configMutex);
        return config.isDnnNetdEnabled;
    }

    NetworkDenoiser& networkDenoiser() {
        if (!network)
            network = std::make_unique<NetworkDenoiser>();
        return *network;
    }

    // Loads the graph and sets it up for the size the next frame will most
    // likely have: this processor's last frame or, before its first, the
    // last frame that any board's parser decoded. Without AVX2 the stage
    // never runs; the graph is still read, which reports that.
    void prepareNetwork() {
        if (!isNetworkWanted())
            return;
        NetworkDenoiser& denoiser = networkDenoiser();
        if (!NetworkDenoiser::hasAvx2())
            return;
        cv::Size size = lastFrameSize;
        if (size.empty())
            size = expectedFrameSize;
        if (size.empty())
            size = cv::Size(frameCols.load(), frameRows.load());
        if (denoiser.prepare(size))
            qDebug() << "[ThermogramProcessor::prepareNetwork] network set up for" << size.width
                     << "x" << size.height;
    }

    void noteDropped() {
        const quint64 total = backlog->noteDropped();
        ++dropsSinceLog;
        if (dropLogClock.isValid() && dropLogClock.elapsed() < 1000)
            return;
        qDebug() << "[ThermogramProcessor::processNewThermogram] Processing falls behind the "
                    "board: dropped"
                 << dropsSinceLog << "stale frames," << total << "in all";
        dropsSinceLog = 0;
        dropLogClock.start();
    }
};

ThermogramProcessor::ThermogramProcessor(const ThermogramProcessorConfig& config)
    : QObject(nullptr)
    , d(new Private(config)) {
    qRegisterMetaType<ThermogramProcessorResult>("libkivrelqt5::ThermogramProcessorResult");
    // Posted now, it moves with the processor to its thread and runs there
    // first, before any frame: the first result then takes no longer than
    // the ones after it.
    QMetaObject::invokeMethod(
        this, [this] { d->prepareNetwork(); }, Qt::QueuedConnection);
}

ThermogramProcessor::~ThermogramProcessor() {
    delete d;
}

void ThermogramProcessor::handleKivRelEvkStateChanged(KivRelEvkState newState) {
    QMutexLocker lock(&d->stateMutex);
    d->state = newState;
}

void ThermogramProcessor::receiveNewConfig(ThermogramProcessorConfig newConfig) {
    bool clearHistory = false;
    bool networkSwitchedOn = false;
    {
        QMutexLocker lock(&d->configMutex);
        clearHistory = historyMustBeCleared(d->config, newConfig);
        networkSwitchedOn = !d->config.isDnnNetdEnabled && newConfig.isDnnNetdEnabled;
        d->config = newConfig;
    }
    if (clearHistory) {
        QMutexLocker lock(&d->historyMutex);
        d->history.clear();
    }
    if (networkSwitchedOn)
        d->prepareNetwork();
}

void ThermogramProcessor::expectFrameSize(QSize size) {
    if (size.isEmpty())
        return;
    d->expectedFrameSize = cv::Size(size.width(), size.height());
    if (d->lastFrameSize.empty())
        d->prepareNetwork();
}

std::shared_ptr<FrameBacklog> ThermogramProcessor::frameBacklog() const {
    return d->backlog;
}

void ThermogramProcessor::noteFrameQueued() {
    d->backlog->noteQueued();
}

int ThermogramProcessor::queuedFrames() const {
    return d->backlog->queued();
}

quint64 ThermogramProcessor::droppedFrames() const {
    return d->backlog->dropped();
}

void ThermogramProcessor::processNewThermogram(QByteArray rawdata, Thermogram<ushort> tImg) {
    const int newerFramesWaiting = d->backlog->take();
    // Step 1: nothing to show.
    if (tImg.pixels.empty()) {
        qDebug() << "[ThermogramProcessor::processNewThermogram] tImg is empty()!";
        return;
    }
    // Step 2: the state gate.
    const KivRelEvkState state = d->currentState();
    if (state != GETTING_SINGLE && state != GETTING_CONTINUOUS) {
        qDebug() << "[ThermogramProcessor::processNewThermogram] Getting frames when it is "
                    "INACTIVE!";
        return;
    }
    // Every size below comes from the thermogram itself, so a record whose
    // pixel list does not fill its stated size would be read out of bounds.
    if (tImg.width <= 0 || tImg.height <= 0 ||
        tImg.pixels.size() != static_cast<std::size_t>(tImg.width) * tImg.height) {
        qDebug() << "[ThermogramProcessor::processNewThermogram] Pixel count" << tImg.pixels.size()
                 << "does not match" << tImg.width << "x" << tImg.height << "- frame dropped";
        return;
    }
    // Only the newest frames are worth the time when the board is ahead.
    if (newerFramesWaiting > kMaxNewerFramesWaiting) {
        d->noteDropped();
        return;
    }

    ThermogramProcessorResult result;
    try {
        if (!d->process(rawdata, tImg, result))
            return;
    } catch (const cv::Exception& e) {
        qDebug() << "[ThermogramProcessor::processNewThermogram] OpenCV error, frame dropped:"
                 << e.what();
        return;
    }
    emit resultReady(result);
}

bool ThermogramProcessor::Private::process(const QByteArray& rawdata, Thermogram<ushort>& tImg,
                                           ThermogramProcessorResult& result) {
    // Step 3: one configuration for the whole frame.
    ThermogramProcessorConfig snapshot;
    {
        QMutexLocker lock(&configMutex);
        snapshot = config;
    }

    // Step 4: the raw frame, deci-kelvin, over the slot's own copy of the
    // pixels (the TRELM stage writes into it).
    cv::Mat raw16(tImg.height, tImg.width, CV_16U, tImg.pixels.data());
    lastFrameSize = raw16.size();

    // Step 5: TRELM background filter (see trelmfilter.h).
    if (snapshot.isTrelmEnabled) {
        applyTrelmFilter(raw16, trelmBackground, isTrelmInitialised, snapshot.trelmBlurKernel);
    } else {
        isTrelmInitialised = false;
    }

    // Step 6: float frame plus the heat-up offset.
    cv::Mat frame;
    raw16.convertTo(frame, CV_32F);
    applyHeatupCompensation(frame, snapshot.heatup, tImg.header);

    // Step 7: dead-pixel search.
    DeadPixelInfo deadPixels;
    if (snapshot.isDeadPixelMode)
        deadPixels = findDeadPixels(frame, snapshot.deadPixelBand);

    // Step 8: network noise reduction; skipped without AVX2.
    if (snapshot.isDnnNetdEnabled && NetworkDenoiser::hasAvx2())
        networkDenoiser().denoise(frame, networkRangeSmoother);

    // Step 9: into the display unit.
    const TemperatureUnit unit = displayUnit(snapshot.temperatureUnit);
    convertFromDeciKelvin(frame, unit);

    // Step 10: per-pixel smoother, sized for the frame it receives.
    if (snapshot.isPixelSmootherEnabled) {
        if (pixelSmoother.cols() != frame.cols || pixelSmoother.rows() != frame.rows)
            pixelSmoother.reset(frame.cols, frame.rows);
        pixelSmoother.setNoise(snapshot.pixelSmootherNoise);
        if (cv::checkRange(frame))
            frame = pixelSmoother.update(frame);
    }

    // Step 11: pixel filter (see pixelfilter.h).
    if (snapshot.pixelFilter.isEnabled) {
        frame = applyPixelFilter(frame, snapshot.pixelFilter, sideWindowFilter);
    }

    // Step 12: history average (see historyaverage.h); only while capturing
    // continuously, and it may hold the frame back.
    if (snapshot.isHistoryEnabled && currentState() == GETTING_CONTINUOUS) {
        QMutexLocker lock(&historyMutex);
        if (!applyHistoryAverage(frame, history, snapshot.historyType, snapshot.historyLength))
            return false;
    }

    // Step 13: the display frame and its scene statistics (see
    // scenestatistics.h).
    cv::Mat display = frame.clone();
    const SceneStatistics scene = measureScene(display);
    const double sceneMin = scene.min;
    const double sceneMax = scene.max;
    const double sceneMean = scene.windowMean;

    // Step 14: life detection (see lifedetection.h).
    cv::Mat lifeBands;
    std::vector<BlobInfo> blobs;
    if (snapshot.lifeDetection.enabled) {
        lifeBands = detectLife(display, snapshot.lifeDetection, unit, blobs);
    }

    // Step 15: test-mode contour (see testmodecontour.h); may raise the
    // display frame inside the contour.
    ContourInfo contour;
    double frameMean = std::numeric_limits<double>::quiet_NaN();
    if (snapshot.isTestMode) {
        measureTestModeContour(display, snapshot, snapshot, tImg, centroidSmoother, contour,
                               frameMean);
    }

    // Step 16: display range, 8-bit levels and the contrast curve.
    cv::Mat scaled = display.clone();
    const DisplayRange range =
        snapshot.isAutoscale
            ? automaticRange(scaled, snapshot.isRemoveExtremeMinMax, snapshot.percentile,
                             snapshot.isAutoscaleSmoothingBypassed, displayRangeSmoother,
                             lastDisplayRange)
            : fixedRange(scaled, snapshot.scaleMin, snapshot.scaleMax);
    cv::Mat levels = mapToLevels(scaled, range);
    if (snapshot.sse.dnlce_enable)
        applyContrastCurve(levels);

    // Step 17: palette.
    const PaletteChoice choice = paletteChoice(displayPalette(snapshot.colorPalette));
    const cv::Mat colour = choice.bankIndex >= 0
                               ? colourWithTable(levels, paletteBank.table(choice.bankIndex))
                               : colourWithBuiltinMap(levels, choice.opencvMap);

    // Steps 18 and 19: enlarge and convert.
    const int multiplier = std::max(snapshot.windowMultiplier, 1);
    // Colour images take the one-pass route; it gives the same image.
    const auto toImage = [multiplier](const cv::Mat& m) {
        return m.type() == CV_8UC3 ? enlargeToRgbImage(m, multiplier)
                                   : matToQImage(enlarge(m, multiplier));
    };
    const QImage image = toImage(colour);
    QImage lifeImage;
    if (snapshot.lifeDetection.enabled && !lifeBands.empty())
        lifeImage = toImage(lifeBands);

    // Step 20: the result.
    Thermogram<float> thermogram;
    thermogram.width = display.cols;
    thermogram.height = display.rows;
    thermogram.firstHeaderWord = tImg.firstHeaderWord;
    thermogram.linkOffset = tImg.linkOffset;
    thermogram.linkReplies = tImg.linkReplies;
    thermogram.pixels.reserve(display.total());
    for (int r = 0; r < display.rows; ++r) {
        const float* row = display.ptr<float>(r);
        thermogram.pixels.insert(thermogram.pixels.end(), row, row + display.cols);
    }
    thermogram.header.assign(kResultHeaderWords, 0.0f);
    const std::size_t headerWords = std::min<std::size_t>(tImg.header.size(), kResultHeaderWords);
    std::copy_n(tImg.header.begin(), headerWords, thermogram.header.begin());

    result = ThermogramProcessorResult(
        image, range.min, range.max, sceneMin, sceneMax, frameMean, snapshot.isAutoscale,
        snapshot.isTestMode, deadPixels, rawdata, std::move(thermogram), snapshot.windowMultiplier,
        unit, lifeImage, std::move(blobs), sceneMean, std::move(contour));
    return true;
}

QImage ThermogramProcessor::matToQImage(const cv::Mat& mat) {
    if (mat.empty() || mat.depth() != CV_8U)
        return QImage();
    switch (mat.channels()) {
    case 1: {
        QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
        QVector<QRgb> greys(256);
        for (int i = 0; i < 256; ++i)
            greys[i] = qRgb(i, i, i);
        image.setColorTable(greys);
        for (int r = 0; r < mat.rows; ++r)
            std::copy_n(mat.ptr<uchar>(r), mat.cols, image.scanLine(r));
        return image;
    }
    case 3: {
        // A read-only view: swapping channels then always makes a new image
        // instead of rewriting the matrix's own buffer.
        const QImage view(static_cast<const uchar*>(mat.data), mat.cols, mat.rows,
                          static_cast<int>(mat.step), QImage::Format_RGB888);
        return view.rgbSwapped();
    }
    case 4: {
        const QImage view(static_cast<const uchar*>(mat.data), mat.cols, mat.rows,
                          static_cast<int>(mat.step), QImage::Format_ARGB32);
        return view.copy();
    }
    default:
        return QImage();
    }
}

} // namespace libkivrelqt5
