#include "processing/kalmansmoother.h"
#include "processing/networkdenoiser.h"

#include "denoisergraph.h"
#include "logcapture.h"
#include "testmain.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <limits>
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
    float& at(int c, int r, int col) { return v[(size_t(c) * rows + r) * cols + col]; }
    float at(int c, int r, int col) const { return v[(size_t(c) * rows + r) * cols + col]; }
};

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
    Maps out = makeMaps(c.outChannels, in.rows, in.cols);
    const int pr = c.kernelRows / 2;
    const int pc = c.kernelCols / 2;
    for (int o = 0; o < c.outChannels; ++o) {
        for (int r = 0; r < in.rows; ++r) {
            for (int col = 0; col < in.cols; ++col) {
                double sum = c.bias[size_t(o)];
                for (int kr = 0; kr < c.kernelRows; ++kr) {
                    const int y = r + kr - pr;
                    if (y < 0 || y >= in.rows)
                        continue;
                    for (int kc = 0; kc < c.kernelCols; ++kc) {
                        const int x = col + kc - pc;
                        if (x < 0 || x >= in.cols)
                            continue;
                        for (int i = 0; i < c.inChannels; ++i) {
                            const size_t k = ((size_t(kr) * c.kernelCols + kc) * c.inChannels + i) *
                                                 c.outChannels +
                                             o;
                            sum += double(c.kernel[k]) * in.at(i, y, x);
                        }
                    }
                }
                out.at(o, r, col) = c.relu ? std::max(0.0f, float(sum)) : float(sum);
            }
        }
    }
    return out;
}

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

Maps sum(const Maps& a, const Maps& b) {
    Maps out = a;
    for (size_t i = 0; i < out.v.size(); ++i)
        out.v[i] += b.v[i];
    return out;
}

Maps block(const Maps& x, const std::vector<tfgraph::Conv>& l, size_t first) {
    const Maps a = convolve(x, l[first]);
    const Maps e = convolve(convolve(convolve(x, l[first + 3]), l[first + 4]), l[first + 5]);
    return sum(x, concat({convolve(a, l[first + 1]), convolve(a, l[first + 2]),
                          convolve(e, l[first + 6]), convolve(e, l[first + 7])}));
}

// The network on a 0..1 frame, written out layer by layer.
cv::Mat referenceNetwork(const cv::Mat& scaled, const std::vector<tfgraph::Conv>& l) {
    Maps x = makeMaps(1, scaled.rows, scaled.cols);
    for (int r = 0; r < scaled.rows; ++r)
        for (int c = 0; c < scaled.cols; ++c)
            x.at(0, r, c) = scaled.at<float>(r, c);
    Maps y = convolve(convolve(x, l[0]), l[1]);
    y = block(y, l, 2);
    y = block(y, l, 10);
    const Maps noise = convolve(y, l[18]);
    cv::Mat out(scaled.size(), CV_32F);
    for (int r = 0; r < scaled.rows; ++r)
        for (int c = 0; c < scaled.cols; ++c)
            out.at<float>(r, c) = x.at(0, r, c) - noise.at(0, r, c);
    return out;
}

QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), int(s.size()));
}

KalmanSmoother rangeSmoother() {
    return KalmanSmoother(1, 2, 0.5f, 0.5f, 0.5f);
}

// Background near 2950 dK with a gentle slope and a soft warm patch, warm
// objects near 3200 dK with sharp edges, one of them cut by the frame's edge.
cv::Mat cleanScene(int rows, int cols, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    cv::Mat scene(rows, cols, CV_32F);
    const double cx = u(rng) * cols;
    const double cy = u(rng) * rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy);
            scene.at<float>(r, c) = float(2950.0 + 20.0 * c / cols - 15.0 * r / rows +
                                          12.0 * std::exp(-d2 / (0.1 * rows * cols)));
        }
    const int side = std::max(4, std::min(rows, cols) / 5);
    const cv::Point objects[] = {{cols / 4, rows / 3},
                                 {2 * cols / 3, rows / 2},
                                 {cols - side / 2, rows / 5}}; // the last one leaves the frame
    int n = 0;
    for (const cv::Point& p : objects) {
        const float level = float(3150.0 + 100.0 * u(rng));
        if (n++ % 2 == 0)
            cv::circle(scene, p, side / 2 + 1, cv::Scalar(level), cv::FILLED, cv::LINE_8);
        else
            cv::rectangle(scene, cv::Rect(p.x - side / 2, p.y - side, side, 2 * side),
                          cv::Scalar(level), cv::FILLED);
    }
    return scene;
}

cv::Mat withNoise(const cv::Mat& clean, double sigma, std::mt19937& rng) {
    std::normal_distribution<double> n(0.0, sigma);
    cv::Mat noisy = clean.clone();
    for (auto it = noisy.begin<float>(); it != noisy.end<float>(); ++it)
        *it += float(n(rng));
    return noisy;
}

double rms(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat()) {
    cv::Mat d = a - b;
    d = d.mul(d);
    return std::sqrt(cv::mean(d, mask)[0]);
}

cv::Mat borderRing(int rows, int cols, int width) {
    cv::Mat mask(rows, cols, CV_8U, cv::Scalar(255));
    mask(cv::Rect(width, width, cols - 2 * width, rows - 2 * width)).setTo(0);
    return mask;
}

bool sameBits(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

} // namespace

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
};

void TestNetworkDenoiser::matchesReferenceNetwork_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<uint>("seed");
    QTest::newRow("13x9, taller than wide") << 13 << 9 << 1u;
    QTest::newRow("7x20, wider than tall") << 7 << 20 << 2u;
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
    std::uniform_real_distribution<float> u(2900.0f, 3300.0f);
    cv::Mat frame(rows, cols, CV_32F);
    for (auto it = frame.begin<float>(); it != frame.end<float>(); ++it)
        *it = u(rng);
    const cv::Mat input = frame.clone();

    KalmanSmoother smoother = rangeSmoother();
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
    cv::min(input, smoothedHi, scaled);
    cv::max(scaled, smoothedLo, scaled);
    scaled = (scaled - smoothedLo) / (smoothedHi - smoothedLo);
    const cv::Mat expected = referenceNetwork(scaled, layers);
    const cv::Mat actual = (frame - smoothedLo) / (smoothedHi - smoothedLo);

    double expectedMin = 0.0;
    double expectedMax = 0.0;
    cv::minMaxLoc(expected, &expectedMin, &expectedMax);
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

    const cv::Mat clean = cleanScene(rows, cols, unsigned(rows * cols));
    const cv::Mat ring = borderRing(rows, cols, 2);
    std::mt19937 rng(7);
    KalmanSmoother smoother = rangeSmoother();
    // the range smoother starts from zero: let it settle as over a live stream
    for (int i = 0; i < 10; ++i) {
        cv::Mat frame = withNoise(clean, sigma, rng);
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
        before += rms(noisy, clean) / frames;
        after += rms(frame, clean) / frames;
        ringBefore += rms(noisy, clean, ring) / frames;
        ringAfter += rms(frame, clean, ring) / frames;
    }
    qInfo("%dx%d sigma %.0f: rms %.2f -> %.2f dK, 2-pixel border %.2f -> %.2f dK", cols, rows,
          sigma, before, after, ringBefore, ringAfter);
    QVERIFY(after < 0.6 * before);
    QVERIFY(ringAfter < 0.6 * ringBefore);
}

void TestNetworkDenoiser::skipsFramesWithoutUsableRange_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<bool>("smootherUpdated");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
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
    frame.at<float>(10, 20) = value;
    const cv::Mat before = frame.clone();

    KalmanSmoother smoother = rangeSmoother();
    QVERIFY(!denoiser.denoise(frame, smoother));
    QVERIFY(sameBits(frame, before));

    // compare the smoother's state with an untouched twin through one more update
    KalmanSmoother twin = rangeSmoother();
    const cv::Mat probe = (cv::Mat_<float>(2, 1) << 2900.0f, 3200.0f);
    const cv::Mat next = smoother.update(probe);
    const cv::Mat untouched = twin.update(probe);
    QVERIFY(cv::checkRange(next));
    QCOMPARE(!sameBits(next, untouched), smootherUpdated);
}

void TestNetworkDenoiser::unreadableGraphIsNotLoaded_data() {
    const tfgraph::Graph graph = tfgraph::denoiserGraph(tfgraph::randomDenoiser(5));
    const QByteArray pb = bytes(graph.binary());
    const QByteArray pbtxt = bytes(graph.text());
    QTest::addColumn<QByteArray>("pb");
    QTest::addColumn<QByteArray>("pbtxt");
    QTest::newRow("no bytes") << QByteArray() << QByteArray();
    QTest::newRow("truncated model") << pb.left(pb.size() / 2) << pbtxt;
    QTest::newRow("model that is text") << pbtxt << pbtxt;
    QTest::newRow("damaged structure") << pb << pbtxt.left(pbtxt.size() / 3) + "}}}";
}

void TestNetworkDenoiser::unreadableGraphIsNotLoaded() {
    QFETCH(QByteArray, pb);
    QFETCH(QByteArray, pbtxt);
    testsupport::LogCapture log;
    NetworkDenoiser denoiser(pb, pbtxt);
    QVERIFY(!denoiser.isLoaded());
    QVERIFY(log.contains("[NetworkDenoiser::load]"));

    cv::Mat frame = cleanScene(62, 80, 3);
    const cv::Mat before = frame.clone();
    KalmanSmoother smoother = rangeSmoother();
    QVERIFY(!denoiser.denoise(frame, smoother));
    QVERIFY(sameBits(frame, before));
}

// A graph that reads well but whose channels do not fit fails only when run.
void TestNetworkDenoiser::failingForwardPassLeavesFrame() {
    std::vector<tfgraph::Conv> layers = tfgraph::randomDenoiser(9);
    tfgraph::Conv& second = layers[1];
    second.inChannels = 48; // conv2d_1 delivers 64
    second.kernel.resize(second.kernelSize());
    const tfgraph::Graph graph = tfgraph::denoiserGraph(layers);
    NetworkDenoiser denoiser(bytes(graph.binary()), bytes(graph.text()));
    QVERIFY(denoiser.isLoaded());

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
    QTest::newRow("the frame's size") << QSize(80, 62) << true;
    QTest::newRow("another size") << QSize(160, 120) << true;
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
    QVERIFY(readySmoother.isEmpty());
    for (unsigned seed : {1u, 2u}) {
        cv::Mat a = cleanScene(62, 80, seed);
        cv::Mat b = a.clone();
        QVERIFY(plain.denoise(a, plainSmoother));
        QVERIFY(ready.denoise(b, readySmoother));
        QVERIFY(cv::norm(a, b, cv::NORM_INF) < 1e-3);
    }

    NetworkDenoiser unreadable{QByteArray(), QByteArray()};
    QVERIFY(!unreadable.prepare(cv::Size(80, 62)));
}

KIV_TEST_MAIN(TestNetworkDenoiser)
#include "tst_networkdenoiser.moc"
