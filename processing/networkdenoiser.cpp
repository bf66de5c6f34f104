#include "networkdenoiser.h"

#include "kalmansmoother.h"

#include <QDebug>
#include <QFile>

#include <cmath>
#include <mutex>

// The graphs are compiled into the static processing library, whose resource
// initialiser the linker would otherwise drop.
static void initDnnModelResources() {
    Q_INIT_RESOURCE(dnn_model);
}

namespace libkivrelqt5 {

namespace {

const char* const kModelPath = ":/dnn_model/VeLMO_v2_sigma_20_25_FLIR_ADAS.pb";
const char* const kConfigPath = ":/dnn_model/VeLMO_v2_sigma_20_25_FLIR_ADAS.pbtxt";

// OpenCV's TensorFlow reader fills a table of its own on first use without a
// lock; the processors of boards that connect at once would read their graphs
// together and lose or corrupt entries of it.
std::mutex graphReading;

} // namespace

NetworkDenoiser::NetworkDenoiser() {
    initDnnModelResources();
    QFile pbFile(QString::fromLatin1(kModelPath));
    QFile pbtxtFile(QString::fromLatin1(kConfigPath));
    QByteArray pb;
    QByteArray pbtxt;
    if (!pbFile.open(QIODevice::ReadOnly) || !pbtxtFile.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "error: " + pbFile.errorString();
    } else {
        pb = pbFile.readAll();
        pbtxt = pbtxtFile.readAll();
    }
    load(pb, pbtxt);
}

NetworkDenoiser::NetworkDenoiser(const QByteArray& pb, const QByteArray& pbtxt) {
    load(pb, pbtxt);
}

bool NetworkDenoiser::hasAvx2() {
    return cv::checkHardwareSupport(CV_CPU_AVX2);
}

void NetworkDenoiser::load(const QByteArray& pb, const QByteArray& pbtxt) {
    if (pb.isEmpty()) {
        // the reader would build an empty network without complaint
        qDebug() << "[NetworkDenoiser::load] no network graph to read";
    } else {
        try {
            const std::lock_guard<std::mutex> lock(graphReading);
            network = cv::dnn::readNetFromTensorflow(pb.constData(), size_t(pb.size()),
                                                     pbtxt.constData(), size_t(pbtxt.size()));
        } catch (const cv::Exception& e) {
            network = cv::dnn::Net();
            qDebug().noquote() << "[NetworkDenoiser::load] network graph not readable:"
                               << QString::fromStdString(e.msg);
        }
    }

    if (hasAvx2()) {
        qDebug() << "SUPPORT CPU_AVX2! OpenVINO Inference Engine enable";
        network.setPreferableBackend(cv::dnn::DNN_BACKEND_INFERENCE_ENGINE);
        network.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    } else {
        qDebug() << "NOT SUPPORT CPU_AVX2! OpenVINO Inference Engine disable";
        network.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    }
}

bool NetworkDenoiser::denoise(cv::Mat& frame, KalmanSmoother& networkRangeSmoother) {
    if (!isLoaded() || frame.empty() || frame.type() != CV_32FC1)
        return false;
    // A non-finite pixel would poison the range smoother for good.
    if (!cv::checkRange(frame, true))
        return false;
    if (networkRangeSmoother.rows() * networkRangeSmoother.cols() != 2)
        return false;

    try {
        // Whatever the constructor chose, only OpenCV's own backend is sure to run.
        network.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);

        double frameMin = 0.0;
        double frameMax = 0.0;
        cv::minMaxLoc(frame, &frameMin, &frameMax);
        cv::Mat measurement(networkRangeSmoother.rows(), networkRangeSmoother.cols(), CV_32F);
        measurement.at<float>(0) = static_cast<float>(frameMin);
        measurement.at<float>(1) = static_cast<float>(frameMax);
        const cv::Mat range = networkRangeSmoother.update(measurement);
        const float lo = range.at<float>(0);
        const float hi = range.at<float>(1);
        const double span = double(hi) - double(lo);
        // An empty (or inverted) range has no finite input scale.
        if (!std::isfinite(lo) || !std::isfinite(hi) || !(span > 0.0) || !std::isfinite(1.0 / span))
            return false;

        cv::Mat clamped;
        cv::min(frame, hi, clamped);
        cv::max(clamped, lo, clamped);
        const cv::Mat blob = cv::dnn::blobFromImage(clamped, 1.0 / span, clamped.size(),
                                                    cv::Scalar(lo), false, false, CV_32F);
        cv::Mat out;
        if (!runPass(blob, out))
            return false;
        const cv::Mat plane(frame.rows, frame.cols, CV_32F, const_cast<float*>(out.ptr<float>()));
        plane.convertTo(frame, CV_32F, span, lo);
        return true;
    } catch (const cv::Exception& e) {
        qDebug().noquote() << "[NetworkDenoiser::denoise] forward pass failed:"
                           << QString::fromStdString(e.msg);
        return false;
    }
}

bool NetworkDenoiser::prepare(cv::Size size) {
    if (!isLoaded() || size.width <= 0 || size.height <= 0)
        return false;
    if (size == lastPassSize)
        return true;
    try {
        network.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        // Mid-scale input: the values do not matter, only the size.
        const cv::Mat frame(size, CV_32F, cv::Scalar(0.5f));
        cv::Mat out;
        return runPass(cv::dnn::blobFromImage(frame), out);
    } catch (const cv::Exception& e) {
        qDebug().noquote() << "[NetworkDenoiser::prepare] forward pass failed:"
                           << QString::fromStdString(e.msg);
        return false;
    }
}

bool NetworkDenoiser::runPass(const cv::Mat& input, cv::Mat& output) {
    // A failed pass may leave the layers half set up.
    lastPassSize = cv::Size();
    network.setInput(input);
    output = network.forward();
    const int rows = input.size[2];
    const int cols = input.size[3];
    if (output.dims != 4 || output.size[0] != 1 || output.size[1] != 1 || output.size[2] != rows ||
        output.size[3] != cols) {
        qDebug() << "[NetworkDenoiser::denoise] unexpected network output shape";
        return false;
    }
    lastPassSize = cv::Size(cols, rows);
    return true;
}

} // namespace libkivrelqt5
