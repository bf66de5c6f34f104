// The calibration run of the window: Start, the one-second tick, the samples
// taken from the views and the end of a run.
#include "productcalibrationwidget.h"
#include "ui_productcalibrationwidget.h"

#include "board/serialprocessor.h"
#include "definitions/thermogram.h"
#include "viewer/panoramicimagelabel.h"

#include <QColor>
#include <QDebug>
#include <QStandardItemModel>
#include <QTimer>

#include <opencv2/highgui.hpp>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int tickMilliseconds = 1000;
// The frame interval taken for a board that has sent one frame only: that of
// a slow board, so that a run started just after its first frame does not
// count it as gone.
constexpr qint64 unknownInterval = 4 * tickMilliseconds;
// A board's frames come a little early or late (the link, a busy GUI
// thread): one that has been quiet for its interval and this much longer
// has stopped sending. A tick at the least, half the interval for a slow board.
qint64 silenceMargin(qint64 interval) {
    return std::max<qint64>(tickMilliseconds, interval / 2);
}
const QString restCell = QStringLiteral("-");
const QString waitingStyle = QStringLiteral("background-color: rgb(255,0,0);");

std::string twoDecimals(float value) {
    return QString::number(double(value), 'f', 2).toStdString();
}

std::string printed(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    return text;
}

// A row's duration from its Time cell in seconds, truncated to whole
// milliseconds; an edited cell may hold anything, and what is not a positive
// number runs out at once.
qint64 rowDuration(float seconds) {
    const float milliseconds = seconds * 1000.0f;
    if (!(milliseconds > 0.0f))
        return 0;
    constexpr float longest = 1.0e15f;
    return qint64(std::min(milliseconds, longest));
}

// The words of a kept payload that the analyzer reads: the header-word row,
// cut to the frame's width, then the pixels, each at its own offset in the
// payload's layout.
std::vector<uint16_t> frameWords(const QByteArray& raw, const libkivrelqt5::ThermogramLayout& g) {
    std::vector<uint16_t> words;
    const int headerWords = g.cols;
    const int pixelWords = g.rows * g.cols;
    words.reserve(std::size_t(headerWords + pixelWords));
    for (int k = 0; k < headerWords; ++k) {
        const bool inRow = 2 * k < g.footerBytes;
        words.push_back(
            inRow ? uint16_t(libkivrelqt5::SerialProcessor::readWordLE(raw, g.headerBytes + 2 * k))
                  : uint16_t(0));
    }
    const int pixelStart = g.headerBytes + g.footerBytes;
    for (int k = 0; k < pixelWords; ++k)
        words.push_back(
            uint16_t(libkivrelqt5::SerialProcessor::readWordLE(raw, pixelStart + 2 * k)));
    return words;
}

} // namespace

QString ProductCalibrationWidget::cellText(int row, int column) const {
    const QStandardItem* item = scheduleModel->item(row, column);
    return item ? item->text() : QString();
}

void ProductCalibrationWidget::setRowBackground(int row, const QColor& colour) {
    for (int column = 0; column < scheduleModel->columnCount(); ++column) {
        if (QStandardItem* item = scheduleModel->item(row, column))
            item->setData(colour, Qt::BackgroundRole);
    }
}

void ProductCalibrationWidget::clearRowBackgrounds() {
    scheduleView->selectAll();
    for (int row = 0; row < scheduleModel->rowCount(); ++row)
        setRowBackground(row, QColor(Qt::transparent));
    scheduleView->clearSelection();
}

void ProductCalibrationWidget::restartStageTimer() {
    stageStartedAt = stageClock();
}

qint64 ProductCalibrationWidget::stageElapsed() const {
    return stageStartedAt < 0 ? 0 : stageClock() - stageStartedAt;
}

void ProductCalibrationWidget::setTriggered(bool status) {
    isTriggered = status;
    emit calibration_triggered(status);
}

void ProductCalibrationWidget::on_button_start_clicked() {
    qDebug() << "on_button_start_clicked";
    if (isRunning) {
        // The operator's go-ahead after a rest.
        ui->button_start->setStyleSheet(QString());
        ++stage;
        ui->button_start->setEnabled(false);
        restartStageTimer();
        return;
    }

    stage = 0;
    clearRowBackgrounds();
    appendLog("==== Calibration begin ====");
    if (scheduleModel->rowCount() == 0) {
        appendLog("Error on Test case setup");
        return;
    }
    for (DeviceSlot* slot : deviceSlots) {
        if (!slot)
            continue;
        slot->words.clear();
        // Only results that arrive during the run are sampled.
        slot->lastRawData = slot->tile->getRawData();
        slot->awaitingFrame = false;
    }
    ui->progressBar->reset();
    tickTimer->start(tickMilliseconds);
    restartStageTimer();
    ui->button_start->setEnabled(false);
    isSampling = false;
    samplingRow = QPersistentModelIndex();
    isRunning = true;
}

void ProductCalibrationWidget::getFrameFromThermogram() {
    if (!isRunning)
        return;
    const int rows = scheduleModel->rowCount();
    // The run ends past its last row, also when rows were removed during it.
    if (ui->progressBar->value() == 100 || stage >= rows) {
        finishRun();
        return;
    }

    const QModelIndex taCell = scheduleModel->index(stage, 0);
    scheduleView->selectionModel()->select(taCell, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
    const QPersistentModelIndex row(taCell);
    const float seconds = cellText(stage, 2).toFloat();
    const qint64 duration = rowDuration(seconds);

    if (stageElapsed() > duration) {
        setRowBackground(stage, QColor(Qt::green));
        if (isSampling) {
            setTriggered(false);
            ++stage;
        } else {
            if (ui->checkBox_manually_control->isChecked()) {
                ui->button_start->setEnabled(true);
                ui->button_start->setStyleSheet(waitingStyle);
            } else {
                ++stage;
            }
            for (int i = 0; i < attachedCount && i < deviceSlots.size(); ++i) {
                if (deviceSlots[i])
                    deviceSlots[i]->words.clear();
            }
        }
        restartStageTimer();
    }

    // Whole-number divisions: with seven rows each row moves the bar by 14.
    const float span = seconds * 1000.0f;
    const float fraction =
        span > 0.0f ? std::min(1.0f, float(stageElapsed()) / span) : 1.0f; // Time 0 is over at once
    const float progress = float(100 / rows) * fraction + float((stage * 100) / rows);
    if (progress >= 0.0f && progress <= 100.0f)
        ui->progressBar->setValue(int(progress));

    if (cellText(row.row(), 0) != restCell) {
        // A test row starts its own sampling, also right after another test
        // row, so that the panels record it.
        if (!isSampling || samplingRow != row) {
            if (isTriggered)
                setTriggered(false);
            isSampling = true;
            samplingRow = row;
            setTriggered(true);
            appendLog("Sampling for Test #" + std::to_string(stage + 1));
        }
        sampleDevices(row);
    } else {
        stopAwaitingFrames();
        for (DeviceSlot* slot : deviceSlots) {
            if (slot)
                slot->lastRawData = slot->tile->getRawData();
        }
        if (isSampling) {
            isSampling = false;
            if (isTriggered)
                setTriggered(false);
            appendLog("\n#" + std::to_string(stage) + " resting...\n");
        }
    }
}

void ProductCalibrationWidget::sampleDevices(const QPersistentModelIndex& row) {
    for (int i = 0; i < deviceSlots.size(); ++i) {
        DeviceSlot* slot = deviceSlots[i];
        if (!slot)
            continue;
        const QByteArray raw = slot->tile->getRawData();
        // A plot shown for the board before runs the event loop, which may
        // have removed the row.
        if (!row.isValid())
            continue;
        slot->awaitingFrame = false;
        if (raw.isEmpty()) {
            // Disconnected, or connected anew: what came before says nothing
            // about the board's rate now.
            slot->lastFrameAt = -1;
            slot->frameInterval = -1;
        }
        if (!slot->panel || !libkivrelqt5::thermogramLayout(raw.size())) {
            slot->lastRawData = raw;
            appendLog("No data received on device #" + std::to_string(i));
            continue;
        }
        // Sharing its bytes with the frame looked at last, a frame is no new
        // result; one that came before the last tick was sampled or passed
        // over then.
        if (raw.constData() != slot->lastRawData.constData()) {
            sampleFrame(slot, raw, row, stage + 1);
            continue;
        }
        if (hasFallenSilent(*slot)) {
            appendLog("No data received on device #" + std::to_string(i));
            continue;
        }
        // A board slower than the tick still streams: its next frame is
        // this tick's sample.
        slot->awaitingFrame = true;
        slot->awaitedRow = row;
        slot->awaitedNumber = stage + 1;
    }
}

bool ProductCalibrationWidget::hasFallenSilent(const DeviceSlot& slot) const {
    if (slot.lastFrameAt < 0)
        return true;
    // One frame alone tells no rate: until the next one it is given the
    // interval of a slow board.
    const qint64 interval = slot.frameInterval > 0 ? slot.frameInterval : unknownInterval;
    return stageClock() - slot.lastFrameAt > interval + silenceMargin(interval);
}

void ProductCalibrationWidget::frameArrived(PanoramicImageLabel* view) {
    DeviceSlot* slot = nullptr;
    for (DeviceSlot* s : deviceSlots) {
        if (s && s->tile == view)
            slot = s;
    }
    if (!slot)
        return;
    const qint64 now = stageClock();
    if (slot->lastFrameAt >= 0) {
        // The longest recent interval, let go of slowly: frames that queued
        // up and came together do not make a slow board look fast.
        const qint64 interval = now - slot->lastFrameAt;
        slot->frameInterval = std::max(interval, slot->frameInterval * 3 / 4);
    }
    slot->lastFrameAt = now;

    if (!slot->awaitingFrame)
        return;
    slot->awaitingFrame = false;
    const QPersistentModelIndex row = slot->awaitedRow;
    // The row may have gone, or have been made a rest, since the tick.
    if (!isRunning || !row.isValid() || cellText(row.row(), 0) == restCell)
        return;
    const QByteArray raw = view->getRawData();
    if (!slot->panel || !libkivrelqt5::thermogramLayout(raw.size()))
        return;
    sampleFrame(slot, raw, row, slot->awaitedNumber);
}

void ProductCalibrationWidget::stopAwaitingFrames() {
    for (DeviceSlot* slot : deviceSlots) {
        if (slot)
            slot->awaitingFrame = false;
    }
}

void ProductCalibrationWidget::sampleFrame(DeviceSlot* slot, const QByteArray& raw,
                                           const QPersistentModelIndex& row, int number) {
    slot->lastRawData = raw;
    const libkivrelqt5::ThermogramLayout& layout = *libkivrelqt5::thermogramLayout(raw.size());
    const std::vector<uint16_t> words = frameWords(raw, layout);
    slot->words.insert(slot->words.end(), words.begin(), words.end());
    slot->analyzer.setTemperatureRange(cellText(row.row(), 0).toFloat(),
                                       cellText(row.row(), 1).toFloat());
    slot->analyzer.analyzeFrames(slot->words, layout.cols, layout.rows);
    slot->words.clear();
    appendLog("\n[Device" + std::to_string(slot->index) + " #" + std::to_string(number) +
              " result]");
    if (!slot->analyzer.samples.empty()) {
        const CalibrationSample& s = slot->analyzer.samples.back();
        appendLog("TKivRel = " + twoDecimals(s.sensorTemperature));
        appendLog("Tm_a = " + twoDecimals(s.ambientPeak) +
                  ", Tm_bb = " + twoDecimals(s.blackBodyPeak));
        appendLog("sigma = " + twoDecimals(s.sigma) + ", delta = " + twoDecimals(s.delta));
    }
}

void ProductCalibrationWidget::finishRun() {
    stopAwaitingFrames();
    clearRowBackgrounds();
    appendLog("==== Calibration finish ====");
    for (int i = 0; i < attachedCount && i < deviceSlots.size(); ++i) {
        DeviceSlot* slot = deviceSlots[i];
        if (!slot)
            continue;
        BlackBodyAnalyzer& analyzer = slot->analyzer;
        analyzer.computeFits();
        appendLog("\n[Info of device #" + std::to_string(i) + "]");
        appendLog("sigma = " + printed(analyzer.sigmaSlope) + "x + " +
                  printed(analyzer.sigmaIntercept));
        appendLog("delta = " + printed(analyzer.deltaSlope) + "x + " +
                  printed(analyzer.deltaIntercept));
    }

    ui->progressBar->setValue(100);
    tickTimer->stop();
    ui->button_start->setEnabled(true);
    isSampling = false;
    isRunning = false;
    samplingRow = QPersistentModelIndex();
    setTriggered(false);
    ui->button_start->setStyleSheet(QString());
    cv::destroyAllWindows();
}
