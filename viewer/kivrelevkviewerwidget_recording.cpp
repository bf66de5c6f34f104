// The panel's recording: the record button, the stopwatch, the automatic
// stops, the record directory and the record line of each frame.

#include "kivrelevkviewerwidget.h"

void KivRelEvkViewerWidget::on_pushButton_directoryBrowser_clicked() {}

void KivRelEvkViewerWidget::on_pushButton_record_clicked() {}

void KivRelEvkViewerWidget::receiveRecorderPulse(uint sec) {
    Q_UNUSED(sec)
}

void KivRelEvkViewerWidget::receiveRecorderFrames(uint frames) {
    Q_UNUSED(frames)
}

void KivRelEvkViewerWidget::calibration_triggered(bool status) {
    Q_UNUSED(status)
}

void KivRelEvkViewerWidget::recordResult(const libkivrelqt5::ThermogramProcessorResult& result) {
    Q_UNUSED(result)
}
