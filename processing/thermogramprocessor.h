#pragma once

#include "definitions/enums.h"
#include "definitions/processorconfig.h"
#include "definitions/thermogram.h"
#include "processing/thermogramprocessorresult.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>

namespace libkivrelqt5 {

/// The number of frames on their way to one processor, and how many of them
/// it dropped. The parser counts a frame up in its own thread when it hands the
/// frame on; the processor counts it down when the frame arrives. Shared, so
/// that a frame announced while the processor's thread is already ending never
/// touches a deleted processor, and the drop count outlives the processor.
class FrameBacklog {
public:
    void noteQueued() { count.fetch_add(1); }
    /// Counts one dropped frame; returns the count so far.
    quint64 noteDropped() { return ++drops; }
    quint64 dropped() const { return drops.load(); }
    /// Takes one frame off the count; returns how many are still queued
    /// behind it. A frame handed in directly (never counted) finds the count
    /// at zero and leaves it there.
    int take() {
        int queued = count.load();
        while (queued > 0 && !count.compare_exchange_weak(queued, queued - 1)) {
        }
        return queued > 0 ? queued - 1 : 0;
    }
    int queued() const { return count.load(); }

private:
    std::atomic<int> count{0};
    std::atomic<quint64> drops{0};
};

/// Turns each decoded thermogram of one board into a processed result: the
/// coloured display image, its range, scene statistics and measurements.
///
/// Thread: built in the GUI thread by the controller, then moved to the
/// board's processor thread, where all its slots run one after another. The
/// denoising network is read and set up there too, as the first event of that
/// thread, before any frame arrives.
/// configMutex guards config, historyMutex guards history, stateMutex guards
/// state; no two are ever held at once. The count of queued frames (a shared
/// FrameBacklog, counted up in the parser's thread) and the drop count are
/// atomics.
///
/// A processor slower than its board would let frames pile up in its event
/// queue without bound; a frame that finds more than
/// kMaxNewerFramesWaiting newer frames queued behind it is dropped instead.
class ThermogramProcessor : public QObject {
    Q_OBJECT
public:
    explicit ThermogramProcessor(const ThermogramProcessorConfig& config);
    ~ThermogramProcessor() override;

    /// Converts an 8-bit matrix of one, three or four channels into an image
    /// that owns its data; any other type gives a null image.
    static QImage matToQImage(const cv::Mat& mat);

    /// Stale frames are dropped while more than this many newer ones wait.
    static constexpr int kMaxNewerFramesWaiting = 2;

    /// The count of frames on their way to processNewThermogram; the
    /// controller counts each frame up from the parser's thread, ahead of the
    /// queued delivery.
    std::shared_ptr<FrameBacklog> frameBacklog() const;
    /// Counts one more frame on its way to processNewThermogram. Thread-safe.
    void noteFrameQueued();
    /// Frames counted by noteFrameQueued() that processNewThermogram has not
    /// taken yet. Thread-safe.
    int queuedFrames() const;
    /// Frames dropped because newer ones were waiting. Thread-safe.
    quint64 droppedFrames() const;

signals:
    void resultReady(libkivrelqt5::ThermogramProcessorResult result);
    void debugReady(QImage dbgImage, QString windowTitle);

public slots:
    void processNewThermogram(QByteArray rawdata, libkivrelqt5::Thermogram<ushort> tImg);
    void receiveNewConfig(libkivrelqt5::ThermogramProcessorConfig newConfig);
    void handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState newState);
    /// The board said which frames it sends before sending one: the network
    /// is set up for that size now rather than on the first frame.
    void expectFrameSize(QSize size);

private:
    // Filled in by the pipeline implementation.
    struct Private;
    Private* d;
};

} // namespace libkivrelqt5
