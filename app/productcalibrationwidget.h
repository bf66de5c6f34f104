#pragma once

#include "app/blackbodyanalyzer.h"

#include <QByteArray>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSize>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PanoramicImageLabel;
class QColor;
class QStandardItemModel;
class QTableView;
class QTimer;

namespace Ui {
class ProductCalibrationWidget;
}

/// The product-calibration window: steps up to four boards through a
/// schedule of ambient and black-body temperatures and hands each board panel
/// one of its four image views.
///
/// A run walks the schedule's rows on a one-second tick. During a test row it
/// makes every panel record (calibration_triggered), takes each view's latest
/// frame once a second for that board's black-body analyzer and logs the
/// sample (a board slower than the tick gives its next frame instead; one
/// that is not connected or has been quiet for longer than its own frame
/// interval and a margin is logged as sending nothing); at the end it logs
/// each board's fitted lines.
///
/// Thread: GUI thread only. The main window creates it without a parent and
/// owns it for the whole run; closing it only hides it. Showing the
/// analyzers' plots runs the event loop inside the tick (cv::waitKey), so the
/// tick copes with rows removed and buttons pressed meanwhile.
class ProductCalibrationWidget : public QWidget {
    Q_OBJECT

public:
    /// One board attached to the window: the panel it was handed to, its
    /// view, the frame words taken from the view at the current tick and the
    /// board's analyzer, which keeps its samples over every run.
    struct DeviceSlot {
        int index = 0;
        QPointer<QWidget> panel;
        PanoramicImageLabel* tile = nullptr;
        std::vector<uint16_t> words;
        BlackBodyAnalyzer analyzer;
        // The view's frame bytes last sampled or passed over: a frame still
        // sharing them is no new result.
        QByteArray lastRawData;
        // When the view's last frame came (stage clock, -1: none known) and
        // the board's frame interval, the longest of its recent ones (-1:
        // not known yet), which tell a slow board from one that is gone.
        qint64 lastFrameAt = -1;
        qint64 frameInterval = -1;
        // A tick found no new frame of a board that still streams: its next
        // frame is sampled for that tick's row and number.
        bool awaitingFrame = false;
        QPersistentModelIndex awaitedRow;
        int awaitedNumber = 0;
    };

    /// Milliseconds of a monotonic clock; a run measures each row's time with it.
    using StageClock = std::function<qint64()>;

    explicit ProductCalibrationWidget(QWidget* parent = nullptr);
    ~ProductCalibrationWidget() override;

    /// Hands the lowest free view to `panel`; null when `panel` is null or
    /// all four views are taken. A view stays taken until the window is
    /// destroyed.
    PanoramicImageLabel* attachView(QWidget* panel);
    /// Appends `text` to the run log as a paragraph of its own.
    void appendLog(const std::string& text);
    /// Appends a test row (ambient, black-body temperature, duration).
    void addTest(float Ta, float Tbb, unsigned seconds);
    /// Appends a rest row of `seconds`.
    void addRest(unsigned seconds);
    /// Stops the run's one-second tick; used when the program ends, so that
    /// no tick opens a window after the last one has closed.
    void stopTick();
    /// Replaces the clock that times the rows (a steady clock by default).
    void setStageClock(StageClock clock);
    /// Switches the analyzers' diagnostic windows on (the default) or off,
    /// for the boards attached now and later.
    void setShowPlots(bool on);

signals:
    void newImageLabelSize(QSize newSize, int multiplier);
    /// True when a test row starts being sampled, false when a sampled row
    /// ends and when a run finishes; every panel records while it is true.
    void calibration_triggered(bool status);

public slots:
    void onImageLabelRemoved();

private slots:
    void on_button_add_schedule_clicked();
    void on_button_remove_schedule_clicked();
    void on_button_insertRest_clicked();
    void on_button_start_clicked();
    void on_checkBox_manually_control_clicked();
    void getFrameFromThermogram();

private:
    void setUpScheduleView();
    QString cellText(int row, int column) const;
    void setRowBackground(int row, const QColor& colour);
    void clearRowBackgrounds();
    void restartStageTimer();
    qint64 stageElapsed() const;
    void setTriggered(bool status);
    void sampleDevices(const QPersistentModelIndex& row);
    void sampleFrame(DeviceSlot* slot, const QByteArray& raw, const QPersistentModelIndex& row,
                     int number);
    void frameArrived(PanoramicImageLabel* view);
    bool hasFallenSilent(const DeviceSlot& slot) const;
    void stopAwaitingFrames();
    void finishRun();

    QVector<DeviceSlot*> deviceSlots; // owned; a null entry is a free slot
    QTimer* tickTimer;                // owned, no parent
    Ui::ProductCalibrationWidget* ui;
    QTableView* scheduleView;
    QStandardItemModel* scheduleModel; // owned, no parent
    int attachedCount = 0;
    StageClock stageClock;
    qint64 stageStartedAt = -1; // stage clock at the start of the current row; -1 before a run
    int stage = 0;              // index of the current schedule row
    bool isSampling = false;
    bool isRunning = false;
    QPersistentModelIndex samplingRow; // the test row being sampled, followed through removals
    bool isTriggered = false;          // calibration_triggered(true) was the last emitted
    bool showPlots = true;
};
