#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QSize>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class PanoramicImageLabel;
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
/// Thread: GUI thread only. The main window creates it without a parent and
/// owns it for the whole run; closing it only hides it.
class ProductCalibrationWidget : public QWidget {
    Q_OBJECT

public:
    /// One board attached to the window: the panel it was handed to, its
    /// view, and the frame words taken from the view at the current tick.
    struct DeviceSlot {
        int index = 0;
        QPointer<QWidget> panel;
        PanoramicImageLabel* tile = nullptr;
        std::vector<uint16_t> words;
    };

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

    QVector<DeviceSlot*> deviceSlots; // owned; a null entry is a free slot
    QTimer* tickTimer;                // owned, no parent
    Ui::ProductCalibrationWidget* ui;
    QTableView* scheduleView;
    QStandardItemModel* scheduleModel; // owned, no parent
    int attachedCount = 0;
    QElapsedTimer stageTimer; // time spent in the current row
    int stage = 0;            // index of the current schedule row
    bool isSampling = false;
    bool isRunning = false;
};
