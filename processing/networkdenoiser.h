#pragma once

#include <QByteArray>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace libkivrelqt5 {

class KalmanSmoother;

/// The network noise-reduction stage: the embedded residual denoising graph
/// and the scaling of a deci-kelvin frame into and out of it.
///
/// Thread: built by the thermogram processor and then used only by the
/// processor's worker thread (cv::dnn::Net is not safe to share); it holds no
/// mutex of its own, but graphs are read one at a time in the whole process,
/// under a mutex of the source file. It leaves OpenCV's global thread count
/// alone.
class NetworkDenoiser {
public:
    /// Loads ":/dnn_model/VeLMO_v2_sigma_20_25_FLIR_ADAS.pb" / ".pbtxt" and
    /// chooses the preferred backend by the processor's AVX2 support.
    NetworkDenoiser();
    /// Loads a graph from the given model and structure bytes.
    NetworkDenoiser(const QByteArray& pb, const QByteArray& pbtxt);

    /// False when the graph could not be read; denoise() then does nothing.
    bool isLoaded() const { return !network.empty(); }

    /// True when the processor supports AVX2 (OpenCV's hardware query).
    static bool hasAvx2();

    /// Denoises a single-channel CV_32F frame in deci-kelvin in place. The frame
    /// is clamped to the range smoothed by `networkRangeSmoother` (a 1 x 2
    /// smoother fed with the frame's minimum and maximum) and scaled to 0..1
    /// for the network. Returns false, leaving the frame unchanged, when the
    /// stage is skipped: no graph, a frame that is not finite, an empty
    /// smoothed range, or an OpenCV failure during the pass.
    bool denoise(cv::Mat& frame, KalmanSmoother& networkRangeSmoother);

    /// Runs one pass on a frame of `size` unless the last pass already had
    /// that size. OpenCV sets up every layer's buffers on the first pass and
    /// again whenever the input size changes, several times the cost of a
    /// later pass; done ahead, the first real frame of that size runs at the
    /// speed of every later one. No smoother is touched. False when there is
    /// no graph or the pass fails.
    bool prepare(cv::Size size);

private:
    void load(const QByteArray& pb, const QByteArray& pbtxt);
    bool runPass(const cv::Mat& input, cv::Mat& output);

    cv::dnn::Net network;
    cv::Size lastPassSize; // the input size the network is set up for
};

} // namespace libkivrelqt5
