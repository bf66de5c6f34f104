// The panel's recording: the record button, the stopwatch, the automatic
// stops, the record directory and the record line of each frame.

#include "kivrelevkviewerwidget.h"

#include "board/kivrelevk.h"
#include "messageboxtext.h"
#include "recorder.h"
#include "thermogramviewerwidget.h"
#include "ui_kivrelevkviewerwidget.h"

#include <QIcon>
#include <QMessageBox>

namespace {

const char* const kIdleIcon = ":/images/rec_black.png";
const char* const kRecordingIcon = ":/images/rec_red.png";

// Whether a recording has reached an automatic stop the board's settings
// give; a limit of 0 is none.
bool reachedAutostop(uint reached, int limit) {
    return limit != 0 && reached >= static_cast<uint>(limit);
}

} // namespace

void KivRelEvkViewerWidget::on_pushButton_directoryBrowser_clicked() {
    // A cancelled chooser keeps the record directory, so the shown one stays
    // true either way.
    showRecordDirectory(recorder->browseDirectory());
}

void KivRelEvkViewerWidget::on_pushButton_record_clicked() {
    // The button is checkable, so a click has already toggled it; the state
    // table and the automatic stops call this directly while recording.
    if (!ui->pushButton_record->isChecked() || recorder->isRecording()) {
        recorder->stopRecording();
        showRecordingIdle();
        return;
    }

    // The file is named once, here: a serial number that arrives later must
    // not split the recording over two files.
    QString name;
    if (device) {
        name = recordfile::boardName(ui->comboBox_Interface->currentIndex(),
                                     device->info().serialNumber, device->portName());
    }
    recorder->startRecording(name);
    // The file has no unit field: its unit is the one of its first line.
    recordingUnit = evk->temperatureUnit();
    setEnabledRecursive(ui->groupBox_DisplayTemperatureUnit, false);
    // Nor has it a field for the frame format: switched during a recording,
    // the TCP link would cut the stream into frames the board never sent.
    ui->checkBox_USBHeader->setEnabled(false);
    // The shown directory stays the one the lines go to.
    ui->pushButton_directoryBrowser->setEnabled(false);
    ui->pushButton_record->setIcon(QIcon(QString::fromLatin1(kRecordingIcon)));
    ui->label_recordstopwatch->setStyleSheet(QStringLiteral("QLabel { color : red; }"));
}

void KivRelEvkViewerWidget::showRecordingIdle() {
    ui->pushButton_record->setChecked(false);
    ui->pushButton_record->setIcon(QIcon(QString::fromLatin1(kIdleIcon)));
    ui->label_recordstopwatch->setText(QStringLiteral("00:00"));
    ui->label_recordstopwatch->setStyleSheet(QStringLiteral("QLabel { color : black; }"));
    ui->pushButton_directoryBrowser->setEnabled(true);
    // Its group decides again, as it does for the unit buttons below.
    ui->checkBox_USBHeader->setEnabled(true);
    // The unit buttons are back as the state table has them: while a board
    // streams or idles. The state table disables them itself on the way out,
    // and a panel being destroyed has no buttons to give back.
    if (isDestroying)
        return;
    const libkivrelqt5::KivRelEvkState state = evk->state();
    setEnabledRecursive(ui->groupBox_DisplayTemperatureUnit,
                        state == libkivrelqt5::CONNECTED_IDLE ||
                            state == libkivrelqt5::GETTING_CONTINUOUS);
}

void KivRelEvkViewerWidget::receiveRecordWriteFailure(const QString& message) {
    // The recorder has stopped already. The box does not block: it comes
    // from inside the frame delivery, which must go on for the view.
    showRecordingIdle();
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Critical Error"), QString(),
                                QMessageBox::Ok, this);
    messageboxtext::setText(*box, QStringLiteral("CRITICAL ERROR!\nThe recording has stopped.\n") +
                                      message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void KivRelEvkViewerWidget::receiveRecorderPulse(uint sec) {
    ui->label_recordstopwatch->setText(recordfile::stopwatchText(sec));
    if (device && reachedAutostop(sec, device->info().recordingAutostopBySec))
        on_pushButton_record_clicked();
}

void KivRelEvkViewerWidget::receiveRecorderFrames(uint frames) {
    if (device && reachedAutostop(frames, device->info().recordingAutostopByFrames))
        on_pushButton_record_clicked();
}

void KivRelEvkViewerWidget::calibration_triggered(bool status) {
    // A click, so a disabled button (no continuous capture) ignores it.
    if (status != ui->pushButton_record->isChecked())
        ui->pushButton_record->click();
}

void KivRelEvkViewerWidget::recordResult(const libkivrelqt5::ThermogramProcessorResult& result) {
    if (!recorder->isRecording() || !device || !thermogramView)
        return;
    const int interfaceIndex = ui->comboBox_Interface->currentIndex();
    if (interfaceIndex != 0 && interfaceIndex != 1)
        return;
    // A frame processed before a unit change that came just before the
    // recording started.
    if (result.temperatureUnit != recordingUnit)
        return;
    const QString name =
        recordfile::boardName(interfaceIndex, device->info().serialNumber, device->portName());
    // The view has not seen this result yet: the target is the previous
    // frame's, which may have been in another unit than this one's pixels.
    float target = thermogramView->getTargetTemperature();
    const int targetUnit = thermogramView->getTargetTemperatureUnit();
    if (targetUnit >= 0 && targetUnit != result.temperatureUnit)
        target = float(
            libkivrelqt5::convertTemperature(double(target), targetUnit, result.temperatureUnit));
    recorder->record(name, result.getThermogram(), recordAddHeader, thermogramView->getTargetCol(),
                     thermogramView->getTargetRow(), target);
}
