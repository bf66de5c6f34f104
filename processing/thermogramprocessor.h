#pragma once

#include "board/enums.h"
#include "board/processorconfig.h"
#include "board/thermogram.h"
#include "processing/thermogramprocessorresult.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>

#include <opencv2/core.hpp>

namespace libkivrelqt5 {

/// Turns each decoded thermogram of one board into a processed result: the
/// coloured display image, its range, scene statistics and measurements.
///
/// Thread: built in the GUI thread by the controller, then moved to the
/// board's processor thread, where all its slots run one after another.
/// configMutex guards config, historyMutex guards history, stateMutex guards
/// state; no two are ever held at once. The count of queued frames and the
/// drop count are atomics: noteFrameQueued() runs in the parser's thread.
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

    /// Counts one more frame on its way to processNewThermogram. Thread-safe;
    /// connected directly to the parser's thermogram signal, ahead of the
    /// queued connection that delivers the frame.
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

private:
    // Filled in by the pipeline implementation.
    struct Private;
    Private* d;
};

} // namespace libkivrelqt5
