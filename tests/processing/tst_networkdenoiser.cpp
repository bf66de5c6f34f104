/*
 * Tests the neural denoiser on deci-kelvin thermal frames in four ways: against a layer-by-layer
 * reference of the same network, against outputs stored by the training script, against tuned
 * bilateral and non-local-means filters, and on broken graphs or frames. A small CHW convolution
 * engine (Maps, convolve, concat, sum, block) recomputes the network on a frame already scaled to
 * 0..1. That scaling uses the range a twin KalmanSmoother returns after the one update the tests
 * expect denoise to make with the frame's minimum and maximum. Scene builders add Gaussian noise,
 * round to whole deci-kelvin and settle a smoother over several frames before judging a denoised
 * frame. Failure cases require denoise to return false and leave the frame bit for bit as it was.
 */
#include "processing/kalmansmoother.h"
#include "processing/networkdenoiser.h"

#include "denoisergraph.h"
#include "logcapture.h"
#include "testmain.h"
#include "weightsfile.h"

#include <QFile>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>

using libkivrelqt5::KalmanSmoother;
using libkivrelqt5::NetworkDenoiser;

namespace {

// Feature maps in CHW order.
struct Maps {
    int channels = 0;
    int rows = 0;
    int cols = 0;
    std::vector<float> v;
    // Channel c, row r, column col sits at (c*rows + r)*cols + col. With rows 4 and cols 5,
    // element (1, 2, 3) is at (4 + 2)*5 + 3 = 33; indices must lie inside the three dimensions.
    float& at(int c, int r, int col) { return v[(size_t(c) * rows + r) * cols + col]; }
    float at(int c, int r, int col) const { return v[(size_t(c) * rows + r) * cols + col]; }
};

// The element count is multiplied in size_t so that large maps do not overflow int; every value
// starts at zero.
Maps makeMaps(int channels, int rows, int cols) {
    Maps m;
    m.channels = channels;
    m.rows = rows;
    m.cols = cols;
    m.v.assign(size_t(channels) * rows * cols, 0.0f);
    return m;
}

// Stride 1, zero padding that keeps the size, kernel in HWIO order.
Maps convolve(const Maps& in, const tfgraph::Conv& c) {
    // The output keeps the input's rows and cols because the offsets below centre each kernel on
    // its pixel.
    Maps out = makeMaps(c.outChannels, in.rows, in.cols);
    // Half the kernel size, rounded down, is the centre tap's offset. A 3x3 kernel reaches one
    // pixel each way, and a 1x3 kernel reaches none vertically and one horizontally.
    const int pr = c.kernelRows / 2;
    const int pc = c.kernelCols / 2;
    for (int o = 0; o < c.outChannels; ++o) {
        for (int r = 0; r < in.rows; ++r) {
            for (int col = 0; col < in.cols; ++col) {
                // Sums in double from the channel's bias and rounds to float once at the end, so
                // the reference carries less rounding error than the network it checks.
                double sum = c.bias[size_t(o)];
                for (int kr = 0; kr < c.kernelRows; ++kr) {
                    const int y = r + kr - pr;
                    // Taps outside the frame are skipped, which gives the same result as reading
                    // zero padding.
                    if (y < 0 || y >= in.rows)
                        continue;
                    for (int kc = 0; kc < c.kernelCols; ++kc) {
                        const int x = col + kc - pc;
                        if (x < 0 || x >= in.cols)
                            continue;
                        for (int i = 0; i < c.inChannels; ++i) {
                            // HWIO index with the output channel varying fastest. For a 3x3 kernel
                            // with 64 inputs and 64 outputs, tap (1, 2), input 5, output 7 is
                            // ((1*3 + 2)*64 + 5)*64 + 7 = 20807.
                            const size_t k = ((size_t(kr) * c.kernelCols + kc) * c.inChannels + i) *
                                                 c.outChannels +
                                             o;
                            sum += double(c.kernel[k]) * in.at(i, y, x);
                        }
                    }
                }
                // ReLU, on layers that have it, is applied after the bias and after the sum is
                // rounded to float.
                out.at(o, r, col) = c.relu ? std::max(0.0f, float(sum)) : float(sum);
            }
        }
    }
    return out;
}

// Stacks maps along the channel axis in the order given. In CHW each part is one contiguous block,
// so it copies whole. parts must not be empty, and every part must share parts[0]'s rows and cols.
Maps concat(const std::vector<Maps>& parts) {
    int channels = 0;
    for (const Maps& p : parts)
        channels += p.channels;
    Maps out = makeMaps(channels, parts[0].rows, parts[0].cols);
    size_t offset = 0;
    for (const Maps& p : parts) {
        std::copy(p.v.begin(), p.v.end(), out.v.begin() + std::ptrdiff_t(offset));
        offset += p.v.size();
    }
    return out;
}

// Element-wise residual addition; b must hold at least as many values as a.
Maps sum(const Maps& a, const Maps& b) {
    Maps out = a;
    for (size_t i = 0; i < out.v.size(); ++i)
        out.v[i] += b.v[i];
    return out;
}

// One residual block of eight layers from index first. Layer first feeds layers first+1 and
// first+2; layers first+3..first+5 form a chain that feeds first+6 and first+7. The four results
// are concatenated in that order and added to x, so their channel count must equal x's.
Maps block(const Maps& x, const std::vector<tfgraph::Conv>& l, size_t first) {
    const Maps a = convolve(x, l[first]);
    const Maps e = convolve(convolve(convolve(x, l[first + 3]), l[first + 4]), l[first + 5]);
    return sum(x, concat({convolve(a, l[first + 1]), convolve(a, l[first + 2]),
                          convolve(e, l[first + 6]), convolve(e, l[first + 7])}));
}

// The network on a 0..1 frame, written out layer by layer.
cv::Mat referenceNetwork(const cv::Mat& scaled, const std::vector<tfgraph::Conv>& l) {
    // The single-channel frame becomes a one-channel map.
    Maps x = makeMaps(1, scaled.rows, scaled.cols);
    for (int r = 0; r < scaled.rows; ++r)
        for (int c = 0; c < scaled.cols; ++c)
            x.at(0, r, c) = scaled.at<float>(r, c);
    // Layers 0 and 1 are the stem, 2..9 and 10..17 the two blocks, and 18 the head, so the layer
    // list needs at least 19 entries.
    Maps y = convolve(convolve(x, l[0]), l[1]);
    y = block(y, l, 2);
    y = block(y, l, 10);
    // The head predicts noise, and the result is the input minus that noise. This subtraction is
    // what the reversed-subtraction case in matchesReferenceNetwork would expose.
    const Maps noise = convolve(y, l[18]);
    cv::Mat out(scaled.size(), CV_32F);
    for (int r = 0; r < scaled.rows; ++r)
        for (int c = 0; c < scaled.cols; ++c)
            out.at<float>(r, c) = x.at(0, r, c) - noise.at(0, r, c);
    return out;
}

// Wraps the std::string bytes for NetworkDenoiser's constructor; the size is narrowed to int
// because QByteArray takes an int.
QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), int(s.size()));
}

// Every smoother and twin comes from here, so two fresh ones start in the same state and their
// outputs can be compared bit for bit.
KalmanSmoother rangeSmoother() {
    return KalmanSmoother(1, 2, 0.5f, 0.5f, 0.5f);
}

// Background near 2950 dK with a gentle slope and a soft warm patch, warm
// objects near 3200 dK with sharp edges, one of them cut by the frame's edge.
cv::Mat cleanScene(int rows, int cols, unsigned seed) {
    // The scene depends only on seed, so equal seeds give equal scenes.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    cv::Mat scene(rows, cols, CV_32F);
    // Centre of the soft warm patch, anywhere in the frame.
    const double cx = u(rng) * cols;
    const double cy = u(rng) * rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy);
            // The slope adds +20 dK from left to right and -15 dK from top to bottom; the patch
            // adds up to 12 dK at its centre. For 80x62 the divisor is 0.1*62*80 = 496, so 22
            // pixels away (d2 484) the patch still adds about 12*e^-0.976 ≈ 4.5 dK.
            scene.at<float>(r, c) = float(2950.0 + 20.0 * c / cols - 15.0 * r / rows +
                                          12.0 * std::exp(-d2 / (0.1 * rows * cols)));
        }
    // Object size is a fifth of the shorter side and never below 4: 80x62 gives 12 and 50x50 gives
    // 10.
    const int side = std::max(4, std::min(rows, cols) / 5);
    const cv::Point objects[] = {{cols / 4, rows / 3},
                                 {2 * cols / 3, rows / 2},
                                 {cols - side / 2, rows / 5}}; // the last one leaves the frame
    int n = 0;
    for (const cv::Point& p : objects) {
        // Each object draws its own level between 3150 and 3250 dK, so the shapes stand 100 to 300
        // dK above the background.
        const float level = float(3150.0 + 100.0 * u(rng));
        // Objects 0 and 2 are circles and object 1 is a rectangle. The rectangle is side wide and
        // spans from side above to side below its point.
        if (n++ % 2 == 0)
            cv::circle(scene, p, side / 2 + 1, cv::Scalar(level), cv::FILLED, cv::LINE_8);
        else
            cv::rectangle(scene, cv::Rect(p.x - side / 2, p.y - side, side, 2 * side),
                          cv::Scalar(level), cv::FILLED);
    }
    return scene;
}

// The noise is additive Gaussian with standard deviation sigma. Drawing from the caller's
// generator means successive calls give different noise.
cv::Mat withNoise(const cv::Mat& clean, double sigma, std::mt19937& rng) {
    std::normal_distribution<double> n(0.0, sigma);
    cv::Mat noisy = clean.clone();
    for (auto it = noisy.begin<float>(); it != noisy.end<float>(); ++it)
        *it += float(n(rng));
    return noisy;
}

// Square root of the mean squared difference, taken only over the mask's nonzero pixels when a
// mask is given. a and b must match in size and type.
double rms(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat()) {
    cv::Mat d = a - b;
    d = d.mul(d);
    return std::sqrt(cv::mean(d, mask)[0]);
}

// 255 on the outer width pixels and 0 inside. rows and cols must exceed 2*width; for 80x62 with
// width 2 the ring holds 4960 - 76*58 = 552 pixels.
cv::Mat borderRing(int rows, int cols, int width) {
    cv::Mat mask(rows, cols, CV_8U, cv::Scalar(255));
    mask(cv::Rect(width, width, cols - 2 * width, rows - 2 * width)).setTo(0);
    return mask;
}

// Compares raw bytes, so a NaN pixel matches itself where == would fail. Both matrices are taken
// as continuous.
bool sameBits(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// --- the learned weights and the scenes they are judged on ------------------------

const char* const kWeightsFile = KIV_DENOISER_WEIGHTS;
// The weights and reference paths come from build-time definitions.
const char* const kReferenceFile = KIV_DENOISER_REFERENCE;

// On a read failure this logs the message and returns whatever the vector holds; callers check for
// an empty result.
std::vector<tfgraph::Conv> learnedLayers() {
    std::vector<tfgraph::Conv> layers;
    std::string error;
    if (!tfgraph::readDenoiserWeights(kWeightsFile, layers, error))
        qWarning("%s", error.c_str());
    return layers;
}

// One 0..1 input of the training script and the network's output there.
struct ReferenceCase {
    cv::Mat input;
    cv::Mat output;
};

// Layout: an 8-byte tag, an int32 count, then for each case int32 rows, int32 cols, rows*cols
// floats of input and as many of output, in native byte order. A wrong tag gives no cases. A bad
// size or short read in any case discards every case read so far.
std::vector<ReferenceCase> referenceCases() {
    std::vector<ReferenceCase> cases;
    std::ifstream in(kReferenceFile, std::ios::binary);
    char magic[8];
    int32_t count = 0;
    if (!in.read(magic, 8) || std::memcmp(magic, "KIVDNR1\n", 8) != 0 ||
        !in.read(reinterpret_cast<char*>(&count), 4))
        return cases;
    for (int32_t i = 0; i < count; ++i) {
        int32_t dims[2] = {0, 0};
        if (!in.read(reinterpret_cast<char*>(dims), 8) || dims[0] <= 0 || dims[1] <= 0 ||
            dims[0] > 1000 || dims[1] > 1000)
            return {};
        // Sizes are limited to 1..1000 on each axis before allocation, and each case gets buffers
        // of its own.
        ReferenceCase c{cv::Mat(dims[0], dims[1], CV_32F), cv::Mat(dims[0], dims[1], CV_32F)};
        const std::streamsize bytes = std::streamsize(c.input.total() * sizeof(float));
        if (!in.read(reinterpret_cast<char*>(c.input.data), bytes) ||
            !in.read(reinterpret_cast<char*>(c.output.data), bytes))
            return {};
        cases.push_back(c);
    }
    return cases;
}

enum class SceneKind { Flat, Gradient, WarmObjects, HotSpot };

// The text before the first comma serves as the scene-kind key in
// learnedGraphAgainstClassicalFilters. That prefix must differ between kinds and must not be
// changed lightly.
const char* sceneName(SceneKind kind) {
    switch (kind) {
    case SceneKind::Flat:
        return "flat background";
    case SceneKind::Gradient:
        return "50 dK gradient";
    case SceneKind::WarmObjects:
        return "warm objects, one cut by the edge";
    case SceneKind::HotSpot:
        return "1500 dK hot spot on 10 dK pattern";
    }
    return "";
}

struct Scene {
    cv::Mat clean;     // deci-kelvin
    // Stays (0, 0) for the other kinds.
    cv::Point hotSpot; // the spot's centre, HotSpot scenes only
};

// Scenes of the four kinds the network must handle; the seeds here are not
// the training run's.
Scene makeScene(SceneKind kind, int rows, int cols, unsigned seed) {
    // The base level is drawn first, so every kind uses the first draw for a base between 2850 and
    // 3050 dK.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Scene s;
    const double base = 2850.0 + 200.0 * u(rng);
    switch (kind) {
    case SceneKind::Flat:
        s.clean = cv::Mat(rows, cols, CV_32F, cv::Scalar(base));
        break;
    case SceneKind::Gradient: {
        // 50 dK from one corner of the frame to the opposite one, in any direction
        const double angle = 2.0 * M_PI * u(rng);
        const double dx = std::cos(angle), dy = std::sin(angle);
        // span is the length of the frame's diagonal projected on the direction, so t runs from
        // -0.5 to +0.5 between the extreme corners. At angle 0, span is cols - 1 and t goes from
        // -0.5 at column 0 to +0.5 at the last column.
        const double span = std::abs(dx) * (cols - 1) + std::abs(dy) * (rows - 1);
        s.clean = cv::Mat(rows, cols, CV_32F);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const double t = (dx * (c - (cols - 1) / 2.0) + dy * (r - (rows - 1) / 2.0)) / span;
                s.clean.at<float>(r, c) = float(base + 50.0 * t);
            }
        break;
    }
    case SceneKind::WarmObjects:
        s.clean = cleanScene(rows, cols, seed);
        break;
    case SceneKind::HotSpot: {
        // The pattern periods are 6 to 12 pixels along each axis.
        const double px = 6.0 + 6.0 * u(rng), py = 6.0 + 6.0 * u(rng);
        const double phase = 2.0 * M_PI * u(rng);
        // The spot's centre lies in the middle 60 % of each axis. For 50x50 that is columns
        // 10..39, so the 7x7 window in hotSpotKeepsItsHeight stays inside the frame.
        s.hotSpot = cv::Point(int(cols * (0.2 + 0.6 * u(rng))), int(rows * (0.2 + 0.6 * u(rng))));
        // The spot is a Gaussian 1 to 1.5 pixels wide that peaks 1500 dK above the base and
        // pattern at its centre.
        const double spread = 1.0 + 0.5 * u(rng);
        s.clean = cv::Mat(rows, cols, CV_32F);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const double pattern =
                    5.0 * std::sin(2.0 * M_PI * c / px + phase) * std::sin(2.0 * M_PI * r / py);
                const double d2 = double((c - s.hotSpot.x) * (c - s.hotSpot.x) +
                                         (r - s.hotSpot.y) * (r - s.hotSpot.y));
                s.clean.at<float>(r, c) =
                    float(base + pattern + 1500.0 * std::exp(-d2 / (2.0 * spread * spread)));
            }
        break;
    }
    }
    return s;
}

// The sensor delivers whole deci-kelvin.
cv::Mat sensorFrame(const cv::Mat& clean, double sigma, std::mt19937& rng) {
    // Rounding comes after the noise, which adds up to 0.5 dK of quantisation error on top of
    // sigma.
    cv::Mat noisy = withNoise(clean, sigma, rng);
    for (auto it = noisy.begin<float>(); it != noisy.end<float>(); ++it)
        *it = std::round(*it);
    return noisy;
}

// A range smoother as it stands after some frames of the same scene.
KalmanSmoother settledSmoother(const cv::Mat& clean, double sigma, std::mt19937& rng) {
    // Twelve min/max pairs taken from fresh noisy frames bring the smoother's output near the
    // range of noisy frames of this scene. Each call also advances rng, so the frames judged later
    // differ from these.
    KalmanSmoother smoother = rangeSmoother();
    for (int i = 0; i < 12; ++i) {
        double lo = 0.0, hi = 0.0;
        // With sigma 0 the clean, unrounded scene itself gives the range.
        cv::minMaxLoc(sigma > 0.0 ? sensorFrame(clean, sigma, rng) : clean, &lo, &hi);
        smoother.update((cv::Mat_<float>(2, 1) << float(lo), float(hi)));
    }
    return smoother;
}

// Takes v by value and sorts the copy. An empty vector gives 0, and an even count averages the
// middle two: {1, 3, 4, 9} gives 3.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct BilateralParams {
    int diameter;
    double spaceSigma;
    double colourFactor; // sigma of the value difference, in noise sigmas
};

// The value sigma is scaled by the noise level: a factor 4 at sigma 10 weighs value differences
// with sigma 40 dK.
cv::Mat bilateral(const cv::Mat& frame, const BilateralParams& p, double sigma) {
    cv::Mat out;
    cv::bilateralFilter(frame, out, p.diameter, p.colourFactor * sigma, p.spaceSigma);
    return out;
}

// Non-local means works on 8 bits: the frame is mapped to its own range.
cv::Mat nonLocalMeans(const cv::Mat& frame, double hFactor, double sigma) {
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(frame, &lo, &hi);
    // Maps lo..hi onto 0..255. A frame with no spread keeps scale 1 rather than dividing by zero.
    const double scale = hi > lo ? 255.0 / (hi - lo) : 1.0;
    cv::Mat eight;
    // convertTo saturates, so every value of the frame fits after the lo shift.
    frame.convertTo(eight, CV_8U, scale, -lo * scale);
    cv::Mat denoised;
    // h is converted into 8-bit units. For a 400 dK range, scale is 0.6375; at sigma 10 and factor
    // 1.5, h is 15*0.6375 ≈ 9.56. The template window is 7 and the search window 21.
    cv::fastNlMeansDenoising(eight, denoised, float(hFactor * sigma * scale), 7, 21);
    cv::Mat out;
    // The mapping back adds 8-bit quantisation of up to half a step, about 0.78 dK for a 400 dK
    // range.
    denoised.convertTo(out, CV_32F, 1.0 / scale, lo);
    return out;
}

} // namespace

// QTest runs each private slot in turn, and a slot with a _data partner once per row that partner
// adds.
class TestNetworkDenoiser : public QObject {
    Q_OBJECT
private slots:
    void matchesReferenceNetwork_data();
    void matchesReferenceNetwork();
    void embeddedGraphDenoises_data();
    void embeddedGraphDenoises();
    void skipsFramesWithoutUsableRange_data();
    void skipsFramesWithoutUsableRange();
    void unreadableGraphIsNotLoaded_data();
    void unreadableGraphIsNotLoaded();
    void failingForwardPassLeavesFrame();
    void prepareChangesNoResult_data();
    void prepareChangesNoResult();
    void learnedGraphMatchesTraining_data();
    void learnedGraphMatchesTraining();
    void embeddedGraphsAreBuiltFromLearnedWeights_data();
    void embeddedGraphsAreBuiltFromLearnedWeights();
    void learnedGraphAgainstClassicalFilters();
    void noiseFreeSceneComesOutUnchanged_data();
    void noiseFreeSceneComesOutUnchanged();
    void hotSpotKeepsItsHeight_data();
    void hotSpotKeepsItsHeight();
};

void TestNetworkDenoiser::matchesReferenceNetwork_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<uint>("seed");
    // Odd, non-square sizes make transposed rows and columns show.
    QTest::newRow("13x9, taller than wide") << 13 << 9 << 1u;
    QTest::newRow("7x20, wider than tall") << 7 << 20 << 2u;
    // The row name gives width x height, while the values are rows 62 and cols 80.
    QTest::newRow("80x62") << 62 << 80 << 3u;
}

// Random weights make every tap matter: a transposed kernel, a 1x3 taken for
// a 3x1, a concatenation out of order or a reversed subtraction all show.
void TestNetworkDenoiser::matchesReferenceNetwork() {
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(uint, seed);
    const std::vector<tfgraph::Conv> layers = tfgraph::randomDenoiser(seed);
    const tfgraph::Graph graph = tfgraph::denoiserGraph(layers);
    NetworkDenoiser denoiser(bytes(graph.binary()), bytes(graph.text()));
    QVERIFY(denoiser.isLoaded());

    std::mt19937 rng(seed);
    // Each pixel is drawn on its own between 2900 and 3300 dK, so neighbours are unrelated and
    // every kernel tap affects the result.
    std::uniform_real_distribution<float> u(2900.0f, 3300.0f);
    cv::Mat frame(rows, cols, CV_32F);
    for (auto it = frame.begin<float>(); it != frame.end<float>(); ++it)
        *it = u(rng);
    // denoise writes in place, so the untouched input is kept for the reference.
    const cv::Mat input = frame.clone();

    KalmanSmoother smoother = rangeSmoother();
    // The twin receives the single update denoise is expected to make, so its output is the range
    // denoise scales by.
    KalmanSmoother twin = rangeSmoother();
    double lo = 0.0;
    double hi = 0.0;
    cv::minMaxLoc(input, &lo, &hi);
    const cv::Mat range = twin.update((cv::Mat_<float>(2, 1) << float(lo), float(hi)));
    const float smoothedLo = range.at<float>(0);
    const float smoothedHi = range.at<float>(1);

    QVERIFY(denoiser.denoise(frame, smoother));
    QCOMPARE(frame.size(), input.size());
    QCOMPARE(frame.type(), CV_32F);

    cv::Mat scaled;
    // The input is clamped to the smoothed range and then scaled to 0..1, the form
    // referenceNetwork expects.
    cv::min(input, smoothedHi, scaled);
    cv::max(scaled, smoothedLo, scaled);
    scaled = (scaled - smoothedLo) / (smoothedHi - smoothedLo);
    const cv::Mat expected = referenceNetwork(scaled, layers);
    // The result is mapped back into 0..1 units so the tolerance is relative to the network's own
    // scale.
    const cv::Mat actual = (frame - smoothedLo) / (smoothedHi - smoothedLo);

    double expectedMin = 0.0;
    double expectedMax = 0.0;
    cv::minMaxLoc(expected, &expectedMin, &expectedMax);
    // The floor of 1 keeps the tolerance at 1e-4 or more when the outputs are small.
    const double magnitude = std::max({1.0, std::abs(expectedMin), std::abs(expectedMax)});
    const double worst = cv::norm(actual, expected, cv::NORM_INF);
    QVERIFY2(
        worst < 1e-4 * magnitude,
        qPrintable(QString("largest difference %1 at magnitude %2").arg(worst).arg(magnitude)));
    // the noise estimate is not trivially zero, or the comparison proves nothing
    QVERIFY(cv::norm(expected, scaled, cv::NORM_INF) > 0.1);
}

void TestNetworkDenoiser::embeddedGraphDenoises_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<double>("sigma");
    QTest::newRow("80x62, sigma 5") << 62 << 80 << 5.0;
    QTest::newRow("80x62, sigma 10") << 62 << 80 << 10.0;
    QTest::newRow("160x120, sigma 8") << 120 << 160 << 8.0;
    QTest::newRow("50x50, sigma 7") << 50 << 50 << 7.0;
}

void TestNetworkDenoiser::embeddedGraphDenoises() {
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(double, sigma);
    std::unique_ptr<NetworkDenoiser> loaded;
    {
        // Only construction is captured. It must log the AVX2 message that matches hasAvx2 exactly
        // once and no error line.
        testsupport::LogCapture log;
        loaded = std::make_unique<NetworkDenoiser>();
        QCOMPARE(log.count(NetworkDenoiser::hasAvx2()
                               ? "SUPPORT CPU_AVX2! OpenVINO Inference Engine enable"
                               : "NOT SUPPORT CPU_AVX2! OpenVINO Inference Engine disable"),
                 1);
        QVERIFY(!log.contains("error: "));
    }
    NetworkDenoiser& denoiser = *loaded;
    QVERIFY(denoiser.isLoaded());

    // The seed comes from the frame area, so each geometry gets its own scene.
    const cv::Mat clean = cleanScene(rows, cols, unsigned(rows * cols));
    const cv::Mat ring = borderRing(rows, cols, 2);
    std::mt19937 rng(7);
    KalmanSmoother smoother = rangeSmoother();
    // the range smoother starts from zero: let it settle as over a live stream
    for (int i = 0; i < 10; ++i) {
        cv::Mat frame = withNoise(clean, sigma, rng);
        // Warm-up results are ignored; only the smoother's state matters here.
        denoiser.denoise(frame, smoother);
    }
    double before = 0.0, after = 0.0, ringBefore = 0.0, ringAfter = 0.0;
    const int frames = 4;
    for (int i = 0; i < frames; ++i) {
        const cv::Mat noisy = withNoise(clean, sigma, rng);
        cv::Mat frame = noisy.clone();
        QVERIFY(denoiser.denoise(frame, smoother));
        QCOMPARE(frame.size(), clean.size());
        QCOMPARE(frame.type(), CV_32F);
        // still deci-kelvin
        QVERIFY(std::abs(cv::mean(frame)[0] - cv::mean(clean)[0]) < sigma);
        // Each frame contributes a quarter, giving the mean RMS over the four frames.
        before += rms(noisy, clean) / frames;
        after += rms(frame, clean) / frames;
        ringBefore += rms(noisy, clean, ring) / frames;
        ringAfter += rms(frame, clean, ring) / frames;
    }
    qInfo("%dx%d sigma %.0f: rms %.2f -> %.2f dK, 2-pixel border %.2f -> %.2f dK", cols, rows,
          sigma, before, after, ringBefore, ringAfter);
    // The network must remove more than 40 % of the RMS noise, both over the whole frame and on
    // the ring.
    QVERIFY(after < 0.6 * before);
    QVERIFY(ringAfter < 0.6 * ringBefore);
}

void TestNetworkDenoiser::skipsFramesWithoutUsableRange_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<bool>("smootherUpdated");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A uniform frame has equal minimum and maximum, so there is nothing to scale by. The smoother
    // is still fed its range. A non-finite pixel makes the frame be declined before the smoother
    // is touched.
    QTest::newRow("uniform frame: hi equals lo") << 2950.0f << true;
    QTest::newRow("NaN pixel") << nan << false;
    QTest::newRow("infinite pixel") << inf << false;
    QTest::newRow("negative infinite pixel") << -inf << false;
}

void TestNetworkDenoiser::skipsFramesWithoutUsableRange() {
    QFETCH(float, value);
    QFETCH(bool, smootherUpdated);
    NetworkDenoiser denoiser;
    QVERIFY(denoiser.isLoaded());
    cv::Mat frame(62, 80, CV_32F, cv::Scalar(2950.0f));
    // In the uniform row the pixel gets the background value, so the whole frame stays flat.
    frame.at<float>(10, 20) = value;
    const cv::Mat before = frame.clone();

    KalmanSmoother smoother = rangeSmoother();
    QVERIFY(!denoiser.denoise(frame, smoother));
    // The byte comparison also holds when the frame contains NaN.
    QVERIFY(sameBits(frame, before));

    // compare the smoother's state with an untouched twin through one more update
    KalmanSmoother twin = rangeSmoother();
    const cv::Mat probe = (cv::Mat_<float>(2, 1) << 2900.0f, 3200.0f);
    // If denoise fed the smoother, its state differs from the twin's and one shared probe update
    // shows it.
    const cv::Mat next = smoother.update(probe);
    const cv::Mat untouched = twin.update(probe);
    // No non-finite value may have entered the smoother's state.
    QVERIFY(cv::checkRange(next));
    QCOMPARE(!sameBits(next, untouched), smootherUpdated);
}

void TestNetworkDenoiser::unreadableGraphIsNotLoaded_data() {
    // One valid graph is built and damaged in different ways per row.
    const tfgraph::Graph graph = tfgraph::denoiserGraph(tfgraph::randomDenoiser(5));
    const QByteArray pb = bytes(graph.binary());
    const QByteArray pbtxt = bytes(graph.text());
    QTest::addColumn<QByteArray>("pb");
    QTest::addColumn<QByteArray>("pbtxt");
    QTest::newRow("no bytes") << QByteArray() << QByteArray();
    // Half of the binary model, with intact text.
    QTest::newRow("truncated model") << pb.left(pb.size() / 2) << pbtxt;
    // The text put where the binary model belongs.
    QTest::newRow("model that is text") << pbtxt << pbtxt;
    // The first third of the text with unbalanced closing braces appended.
    QTest::newRow("damaged structure") << pb << pbtxt.left(pbtxt.size() / 3) + "}}}";
}

void TestNetworkDenoiser::unreadableGraphIsNotLoaded() {
    QFETCH(QByteArray, pb);
    QFETCH(QByteArray, pbtxt);
    testsupport::LogCapture log;
    NetworkDenoiser denoiser(pb, pbtxt);
    QVERIFY(!denoiser.isLoaded());
    // The load failure must be logged with this tag.
    QVERIFY(log.contains("[NetworkDenoiser::load]"));

    cv::Mat frame = cleanScene(62, 80, 3);
    const cv::Mat before = frame.clone();
    KalmanSmoother smoother = rangeSmoother();
    // A denoiser that did not load declines every frame.
    QVERIFY(!denoiser.denoise(frame, smoother));
    QVERIFY(sameBits(frame, before));
}

// A graph that reads well but whose channels do not fit fails only when run.
void TestNetworkDenoiser::failingForwardPassLeavesFrame() {
    std::vector<tfgraph::Conv> layers = tfgraph::randomDenoiser(9);
    tfgraph::Conv& second = layers[1];
    second.inChannels = 48; // conv2d_1 delivers 64
    // The kernel is resized to the new shape so the layer is consistent in itself and the graph
    // loads. The mismatch with the previous layer's 64 channels only appears when data flows.
    second.kernel.resize(second.kernelSize());
    const tfgraph::Graph graph = tfgraph::denoiserGraph(layers);
    NetworkDenoiser denoiser(bytes(graph.binary()), bytes(graph.text()));
    QVERIFY(denoiser.isLoaded());

    // Capture starts after loading, so it sees only what denoise logs.
    testsupport::LogCapture log;
    cv::Mat frame = cleanScene(62, 80, 4);
    const cv::Mat before = frame.clone();
    KalmanSmoother smoother = rangeSmoother();
    QVERIFY(!denoiser.denoise(frame, smoother));
    QVERIFY(sameBits(frame, before));
    QVERIFY(log.contains("[NetworkDenoiser::denoise] forward pass failed:"));
}

void TestNetworkDenoiser::prepareChangesNoResult_data() {
    QTest::addColumn<QSize>("prepared");
    QTest::addColumn<bool>("ok");
    // QSize is width, height, so this is the 62x80 frame used below.
    QTest::newRow("the frame's size") << QSize(80, 62) << true;
    QTest::newRow("another size") << QSize(160, 120) << true;
    // A zero size makes prepare return false.
    QTest::newRow("no size") << QSize(0, 0) << false;
}

// Setting the network up ahead is a pass of its own: the frame that follows
// comes out as it would without it, and the range smoother is not touched.
void TestNetworkDenoiser::prepareChangesNoResult() {
    QFETCH(QSize, prepared);
    QFETCH(bool, ok);
    const tfgraph::Graph graph = tfgraph::denoiserGraph(tfgraph::randomDenoiser(12));
    NetworkDenoiser plain(bytes(graph.binary()), bytes(graph.text()));
    NetworkDenoiser ready(bytes(graph.binary()), bytes(graph.text()));
    QCOMPARE(ready.prepare(cv::Size(prepared.width(), prepared.height())), ok);

    KalmanSmoother plainSmoother = rangeSmoother();
    KalmanSmoother readySmoother = rangeSmoother();
    // Neither smoother has been updated yet, so prepare must not have fed readySmoother anything.
    QVERIFY(readySmoother.isEmpty());
    // A second scene checks that prepare left no state that changes later frames. Agreement is to
    // 1e-3 dK, not bit for bit.
    for (unsigned seed : {1u, 2u}) {
        cv::Mat a = cleanScene(62, 80, seed);
        cv::Mat b = a.clone();
        QVERIFY(plain.denoise(a, plainSmoother));
        QVERIFY(ready.denoise(b, readySmoother));
        QVERIFY(cv::norm(a, b, cv::NORM_INF) < 1e-3);
    }

    NetworkDenoiser unreadable{QByteArray(), QByteArray()};
    // prepare also refuses on a denoiser with no usable graph.
    QVERIFY(!unreadable.prepare(cv::Size(80, 62)));
}

void TestNetworkDenoiser::learnedGraphMatchesTraining_data() {
    QTest::addColumn<int>("index");
    const std::vector<ReferenceCase> cases = referenceCases();
    // At least three cases must be present; the file path is the failure message.
    QVERIFY2(cases.size() >= 3, kReferenceFile);
    for (size_t i = 0; i < cases.size(); ++i)
        QTest::addRow("%dx%d", cases[i].input.cols, cases[i].input.rows) << int(i);
}

// OpenCV's pass over the graph that the writer makes from the weights file
// gives what the training script's own network gave on the same inputs: the
// padding, kernel orientation, concatenation order and scaling all agree.
void TestNetworkDenoiser::learnedGraphMatchesTraining() {
    QFETCH(int, index);
    // Cases are re-read in each row because the data function passes only the index.
    const ReferenceCase c = referenceCases()[size_t(index)];
    const std::vector<tfgraph::Conv> layers = learnedLayers();
    QVERIFY(!layers.empty());
    const tfgraph::Graph graph = tfgraph::denoiserGraph(layers);
    const std::string pb = graph.binary();
    const std::string pbtxt = graph.text();
    cv::dnn::Net net =
        cv::dnn::readNetFromTensorflow(pb.data(), pb.size(), pbtxt.data(), pbtxt.size());
    // Pins OpenCV's own backend for this direct pass over the graph.
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    // Makes a 1x1xHxW blob from the 0..1 input with no scaling or mean.
    net.setInput(cv::dnn::blobFromImage(c.input));
    const cv::Mat out = net.forward();
    QCOMPARE(out.total(), c.input.total());
    // The single-channel output is viewed as rows x cols without copying. The total checked above
    // ensures the view covers exactly the output.
    const cv::Mat plane(c.input.rows, c.input.cols, CV_32F, const_cast<float*>(out.ptr<float>()));
    const double worst = cv::norm(plane, c.output, cv::NORM_INF);
    QVERIFY2(worst < 2e-5, qPrintable(QString("largest difference %1").arg(worst)));
    // the network does change its input, or the comparison proves little
    QVERIFY(cv::norm(c.output, c.input, cv::NORM_INF) > 1e-3);
    // and so does the layer-by-layer reference (on the small frames: it is slow)
    if (c.input.total() <= 2500)
        QVERIFY(cv::norm(referenceNetwork(c.input, layers), c.output, cv::NORM_INF) < 2e-5);
}

void TestNetworkDenoiser::embeddedGraphsAreBuiltFromLearnedWeights_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("loaded graph") << "VeLMO_v2_sigma_20_25_FLIR_ADAS";
    QTest::newRow("second pair") << "VeLMO_v2_2_thermal_sigma25_depth5";
    QTest::newRow("third pair") << "VeLMO_v2_sigma_20_70_SSE_perceptual_loss_VGG19_44_alpha_300";
}

// The embedded files are what make_denoiser_graph writes from the weights file.
void TestNetworkDenoiser::embeddedGraphsAreBuiltFromLearnedWeights() {
    QFETCH(QString, name);
    NetworkDenoiser loaded; // registers the embedded resources
    const std::vector<tfgraph::Conv> layers = learnedLayers();
    QVERIFY(!layers.empty());
    const tfgraph::Graph graph = tfgraph::denoiserGraph(layers);
    // Resource paths as the loaded denoiser registers them.
    QFile pb(":/dnn_model/" + name + ".pb");
    QFile pbtxt(":/dnn_model/" + name + ".pbtxt");
    QVERIFY(pb.open(QIODevice::ReadOnly));
    QVERIFY(pbtxt.open(QIODevice::ReadOnly));
    // Every embedded file must match the writer's output byte for byte.
    QVERIFY(pb.readAll() == bytes(graph.binary()));
    QVERIFY(pbtxt.readAll() == bytes(graph.text()));
}

// Noise left (RMS after / before) by the network, a bilateral filter tuned for
// each noise level and non-local means, on every kind of scene, noise level and
// geometry, over the whole frame and its 2-pixel border ring. The network, not
// told the noise level, leaves at most half the noise on every row, less than
// the tuned bilateral filter on flat ground, gradients and hot spots, and less
// over all rows. Along the sharp edges of warm objects the bilateral filter,
// told the noise level, still does better.
void TestNetworkDenoiser::learnedGraphAgainstClassicalFilters() {
    NetworkDenoiser denoiser;
    QVERIFY(denoiser.isLoaded());
    const SceneKind kinds[] = {SceneKind::Flat, SceneKind::Gradient, SceneKind::WarmObjects,
                               SceneKind::HotSpot};
    const double sigmas[] = {5.0, 10.0, 20.0};
    // Sizes are width x height.
    const cv::Size geometries[] = {{80, 62}, {160, 120}, {50, 50}};
    std::vector<BilateralParams> bilaterals;
    // 3 diameters x 3 space sigmas x 3 value factors give 27 bilateral settings.
    for (int d : {5, 7, 9})
        for (double space : {1.5, 2.5, 4.0})
            for (double colour : {2.5, 4.0, 6.0})
                bilaterals.push_back({d, space, colour});
    const double nlmFactors[] = {1.0, 1.5, 2.0, 3.0};
    // Each row judges two frames per filter.
    const int frames = 2;

    // per row: squared errors summed over the frames, whole frame and ring
    struct Row {
        QString name;
        double sigma;
        // Index 0 is the whole frame and 1 the border ring.
        double before[2] = {0, 0};
        double network[2] = {0, 0};
        std::vector<std::array<double, 2>> bilateral;
        std::vector<std::array<double, 2>> nlm;
    };
    // 4 kinds x 3 noise levels x 3 geometries give 36 rows.
    std::vector<Row> rows;
    // The seed advances per row, so each row gets its own scene and, through seed*7919, its own
    // noise.
    unsigned seed = 90001;
    for (SceneKind kind : kinds)
        for (double sigma : sigmas)
            for (const cv::Size& g : geometries) {
                Row row;
                row.name = QString("%1, %2 dK, %3x%4")
                               .arg(sceneName(kind))
                               .arg(sigma)
                               .arg(g.width)
                               .arg(g.height);
                row.sigma = sigma;
                row.bilateral.assign(bilaterals.size(), {0.0, 0.0});
                row.nlm.assign(std::size(nlmFactors), {0.0, 0.0});
                const Scene scene = makeScene(kind, g.height, g.width, seed++);
                const cv::Mat ring = borderRing(g.height, g.width, 2);
                std::mt19937 rng(seed * 7919u);
                KalmanSmoother smoother = settledSmoother(scene.clean, sigma, rng);
                // Squared RMS values are summed. Every frame has the same pixel count, so the
                // square root of a ratio of sums is the ratio of RMS pooled over the frames.
                auto add = [&](double* to, const cv::Mat& out) {
                    to[0] += std::pow(rms(out, scene.clean), 2.0);
                    to[1] += std::pow(rms(out, scene.clean, ring), 2.0);
                };
                for (int i = 0; i < frames; ++i) {
                    // All filters receive copies of the same noisy frame, so their errors are
                    // compared on equal input.
                    const cv::Mat noisy = sensorFrame(scene.clean, sigma, rng);
                    add(row.before, noisy);
                    cv::Mat frame = noisy.clone();
                    QVERIFY(denoiser.denoise(frame, smoother));
                    add(row.network, frame);
                    for (size_t b = 0; b < bilaterals.size(); ++b)
                        add(row.bilateral[b].data(), bilateral(noisy, bilaterals[b], sigma));
                    for (size_t n = 0; n < std::size(nlmFactors); ++n)
                        add(row.nlm[n].data(), nonLocalMeans(noisy, nlmFactors[n], sigma));
                }
                rows.push_back(row);
            }

    // If after sums to 8 and before to 32, the ratio is sqrt(0.25) = 0.5, meaning half the noise
    // is left.
    auto ratio = [](const double* after, const double* before, int part) {
        return std::sqrt(after[part] / before[part]);
    };
    // each filter gets, per noise level, the parameters with the lowest median
    auto tuned = [&](auto member, size_t choices) {
        std::map<double, size_t> best;
        for (double sigma : sigmas) {
            double bestMedian = std::numeric_limits<double>::max();
            for (size_t k = 0; k < choices; ++k) {
                std::vector<double> v;
                for (const Row& r : rows)
                    if (r.sigma == sigma)
                        for (int part : {0, 1})
                            v.push_back(ratio((r.*member)[k].data(), r.before, part));
                if (median(v) < bestMedian) {
                    bestMedian = median(v);
                    best[sigma] = k;
                }
            }
        }
        return best;
    };
    // The classical filters are tuned on the same rows they are then judged on.
    const std::map<double, size_t> bestBilateral = tuned(&Row::bilateral, bilaterals.size());
    const std::map<double, size_t> bestNlm = tuned(&Row::nlm, std::size(nlmFactors));
    for (double sigma : sigmas) {
        const BilateralParams& b = bilaterals[bestBilateral.at(sigma)];
        qInfo("noise %.0f dK: bilateral d %d, space sigma %.1f, value sigma %.1f x noise; "
              "non-local means h %.1f x noise",
              sigma, b.diameter, b.spaceSigma, b.colourFactor, nlmFactors[bestNlm.at(sigma)]);
    }

    qInfo("RMS after / before, whole frame | 2-pixel border: network, bilateral, non-local means");
    std::vector<double> networkAll, bilateralAll, nlmAll;
    std::map<QString, std::vector<double>> networkByKind, bilateralByKind;
    // Each row pushes two ratios, whole frame then ring, so row i, part p sits at 2*i + p in the
    // All vectors.
    for (const Row& r : rows) {
        double n[2], b[2], m[2];
        for (int part : {0, 1}) {
            n[part] = ratio(r.network, r.before, part);
            b[part] = ratio(r.bilateral[bestBilateral.at(r.sigma)].data(), r.before, part);
            m[part] = ratio(r.nlm[bestNlm.at(r.sigma)].data(), r.before, part);
            networkAll.push_back(n[part]);
            bilateralAll.push_back(b[part]);
            nlmAll.push_back(m[part]);
        }
        // The text before the first comma is sceneName's prefix, since the row name starts with
        // sceneName. For example, the warm-objects rows group under "warm objects".
        const QString kind = r.name.section(',', 0, 0);
        networkByKind[kind].push_back(n[0]);
        bilateralByKind[kind].push_back(b[0]);
        qInfo("%-58s %.3f %.3f %.3f | %.3f %.3f %.3f", qPrintable(r.name), n[0], b[0], m[0], n[1],
              b[1], m[1]);
    }
    qInfo("median over all rows: network %.4f, bilateral %.4f, non-local means %.4f",
          median(networkAll), median(bilateralAll), median(nlmAll));
    // Every row must leave at most half the noise in both parts.
    for (size_t i = 0; i < rows.size(); ++i)
        for (int part : {0, 1})
            QVERIFY2(networkAll[2 * i + size_t(part)] <= 0.5,
                     qPrintable(rows[i].name + (part ? " (border ring)" : " (whole frame)")));
    // Warm objects are left out of this comparison, as the comment above the test explains.
    for (SceneKind kind : {SceneKind::Flat, SceneKind::Gradient, SceneKind::HotSpot}) {
        // The key is derived the same way as the row keys above, so the lookup finds the same
        // group.
        const QString name = QString(sceneName(kind)).section(',', 0, 0);
        QVERIFY2(median(networkByKind[name]) < median(bilateralByKind[name]), qPrintable(name));
    }
    QVERIFY(median(networkAll) < median(bilateralAll));
}

void TestNetworkDenoiser::noiseFreeSceneComesOutUnchanged_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    // Flat is left out: a noise-free flat scene has equal minimum and maximum, and denoise
    // declines such a frame.
    for (SceneKind kind : {SceneKind::Gradient, SceneKind::WarmObjects, SceneKind::HotSpot})
        for (const cv::Size& g : {cv::Size(80, 62), cv::Size(160, 120), cv::Size(50, 50)})
            QTest::addRow("%s, %dx%d", sceneName(kind), g.width, g.height)
                << int(kind) << g.height << g.width;
}

// Without noise the network has nothing to remove: no pixel, edges and border
// included, moves by more than 1 % of the scene's range, not even next to the
// sharp 200 to 300 dK steps of the warm objects.
void TestNetworkDenoiser::noiseFreeSceneComesOutUnchanged() {
    QFETCH(int, kind);
    QFETCH(int, rows);
    QFETCH(int, cols);
    NetworkDenoiser denoiser;
    // The seed differs per kind, and geometry does not change it.
    const Scene scene = makeScene(SceneKind(kind), rows, cols, 777u + unsigned(kind));
    std::mt19937 rng(1);
    // Sigma 0 settles the smoother on the clean scene's exact range.
    KalmanSmoother smoother = settledSmoother(scene.clean, 0.0, rng);
    cv::Mat frame = scene.clean.clone();
    QVERIFY(denoiser.denoise(frame, smoother));
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(scene.clean, &lo, &hi);
    const double worst = cv::norm(frame, scene.clean, cv::NORM_INF);
    qInfo("largest change %.2f dK, %.3f %% of the range", worst, 100.0 * worst / (hi - lo));
    // For a 50 dK gradient the limit is 0.5 dK; for a hot spot about 1500 dK above its base it is
    // near 15 dK.
    QVERIFY(worst <= 0.01 * (hi - lo));
}

void TestNetworkDenoiser::hotSpotKeepsItsHeight_data() {
    QTest::addColumn<double>("sigma");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    for (double sigma : {5.0, 10.0, 20.0})
        for (const cv::Size& g : {cv::Size(80, 62), cv::Size(160, 120), cv::Size(50, 50)})
            QTest::addRow("noise %.0f dK, %dx%d", sigma, g.width, g.height)
                << sigma << g.height << g.width;
}

// The peak of a small hot spot is signal, not noise: its height over the
// background, taken over a few frames so that the noise on the peak pixel
// itself averages out, stays within 2 %.
void TestNetworkDenoiser::hotSpotKeepsItsHeight() {
    QFETCH(double, sigma);
    QFETCH(int, rows);
    QFETCH(int, cols);
    NetworkDenoiser denoiser;
    // The seed mixes rows and sigma: rows 62 at sigma 10 gives 4242 + 72 = 4314.
    const Scene scene = makeScene(SceneKind::HotSpot, rows, cols, 4242u + unsigned(rows + sigma));
    std::mt19937 rng{static_cast<unsigned>(sigma)};
    KalmanSmoother smoother = settledSmoother(scene.clean, sigma, rng);
    // 7x7 window centred on the spot; its maximum is taken as the peak.
    const cv::Rect around(scene.hotSpot.x - 3, scene.hotSpot.y - 3, 7, 7);
    double cleanPeak = 0.0, background = 0.0;
    cv::minMaxLoc(scene.clean(around), nullptr, &cleanPeak);
    // The background is the clean scene's minimum, so the height includes the pattern's trough
    // below the base.
    cv::minMaxLoc(scene.clean, &background);
    const int frames = 4;
    double peak = 0.0;
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame = sensorFrame(scene.clean, sigma, rng);
        QVERIFY(denoiser.denoise(frame, smoother));
        double framePeak = 0.0;
        // The maximum of each frame's window is averaged over the frames. Noise can push a single
        // maximum up, and averaging reduces that.
        cv::minMaxLoc(frame(around), nullptr, &framePeak);
        peak += framePeak / frames;
    }
    const double height = cleanPeak - background;
    qInfo("peak %.1f dK over the background for %.1f dK", peak - background, height);
    // 2 % of the height: for a height of 1505 dK the peak may move by 30.1 dK.
    QVERIFY(std::abs(peak - cleanPeak) <= 0.02 * height);
}

KIV_TEST_MAIN(TestNetworkDenoiser)
#include "tst_networkdenoiser.moc"
