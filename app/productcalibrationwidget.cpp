/*
 * Runs a calibration window that pairs up to four panels with its four image views, keeps a
 * schedule of tests (ambient Ta, blackbody Tbb, seconds) and rests in an item model shown by a
 * table, and writes each change to a text log. attachView hands out the first free view by filling
 * a DeviceSlot, and onImageLabelRemoved frees that slot again; attachedCount follows both. A timer
 * calls getFrameFromThermogram at each tick. The stage clock, which setStageClock can replace,
 * gives the milliseconds that each slot's frame times are taken on.
 */
#include "productcalibrationwidget.h"
#include "ui_productcalibrationwidget.h"

#include "viewer/panoramicimagelabel.h"

#include <QDoubleValidator>
#include <QHeaderView>
#include <QIntValidator>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

// The text a view shows again once its slot is freed.
const QString defaultViewText = QStringLiteral("Default Image Label");

// Numbers in the log read as a standard stream writes them (10, 22.5).
template <typename T> std::string streamed(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A steady clock never goes back when the wall clock is set, so differences of its readings stay
// valid; it is the stage clock unless another is given.
qint64 steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Rest rows use these for their Ta and Tbb cells, so that a rest's "-" cannot be edited in the
// table.
QStandardItem* fixedCell(const QString& text) {
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

} // namespace

ProductCalibrationWidget::ProductCalibrationWidget(QWidget* parent)
    : QWidget(parent)
    , tickTimer(new QTimer)
    , ui(new Ui::ProductCalibrationWidget)
    , scheduleModel(new QStandardItemModel)
    , stageClock(steadyMilliseconds) {
    connect(tickTimer, &QTimer::timeout, this, &ProductCalibrationWidget::getFrameFromThermogram);

    scheduleModel->setHorizontalHeaderLabels(
        {QStringLiteral("Ta"), QStringLiteral("Tbb"), QStringLiteral("Time(sec)")});
    ui->setupUi(this);
    // Ta and Tbb accept -50 to 500 with two decimals, the time 0 to 99999 seconds; each validator
    // is parented to its input, which deletes it.
    ui->input_Ta->setValidator(new QDoubleValidator(-50, 500, 2, ui->input_Ta));
    ui->input_Tbb->setValidator(new QDoubleValidator(-50, 500, 2, ui->input_Tbb));
    ui->input_Time->setValidator(new QIntValidator(0, 99999, ui->input_Time));

    scheduleView = ui->schedule_view;
    setUpScheduleView();
    // Every frame's arrival is timed, also before a run, so that a run knows
    // each board's frame interval from its first tick.
    for (PanoramicImageLabel* view :
         {ui->label_Image_1, ui->label_Image_2, ui->label_Image_3, ui->label_Image_4})
        connect(view, &PanoramicImageLabel::frameReceived, this,
                [this, view] { frameArrived(view); });

    // The starting schedule has ten rows: tests at Ta 10, 20, 30, 40 and 50 with Tbb 30 for the
    // first two and 60 for the rest, each lasting 5 s and followed by a 1 s rest.
    for (int i = 0; i < 5; ++i) {
        const float ambient = 10.0f * float(i + 1);
        addTest(ambient, i < 2 ? 30.0f : 60.0f, 5);
        addRest(1);
    }

    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Product Calibration"));
    // One slot per view, in the views' order; null while that view is free.
    deviceSlots = QVector<DeviceSlot*>(4, nullptr);
    attachedCount = 0;
    stage = 0;
}

// The timer and the schedule model were made without a parent, so nothing but this destructor
// deletes them.
ProductCalibrationWidget::~ProductCalibrationWidget() {
    tickTimer->stop();
    delete tickTimer;
    qDeleteAll(deviceSlots);
    delete ui;
    scheduleView->setModel(nullptr);
    delete scheduleModel;
}

void ProductCalibrationWidget::setUpScheduleView() {
    scheduleView->setModel(scheduleModel);
    scheduleView->setSelectionBehavior(QAbstractItemView::SelectRows);
    scheduleView->horizontalHeader()->setDefaultSectionSize(70);
    scheduleView->verticalHeader()->setMinimumSectionSize(20);
    scheduleView->verticalHeader()->setDefaultSectionSize(25);
    scheduleView->setSortingEnabled(false);
    scheduleView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    scheduleView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Dragging a row header reorders the rows on screen only; a run follows
    // the model's order. Cells are not dragged: dropped onto a cell of the
    // item model, a row would become that cell's invisible child and leave an
    // empty row behind, which a run takes for a test at 0 degrees.
    scheduleView->verticalHeader()->setSectionsMovable(true);
    scheduleView->setDragEnabled(false);
    scheduleView->setDragDropMode(QAbstractItemView::NoDragDrop);
}

PanoramicImageLabel* ProductCalibrationWidget::attachView(QWidget* panel) {
    if (!panel)
        return nullptr;
    PanoramicImageLabel* const views[] = {ui->label_Image_1, ui->label_Image_2, ui->label_Image_3,
                                          ui->label_Image_4};
    PanoramicImageLabel* view = nullptr;
    // The first free slot chooses the view of the same number: with slots [a, null, b, null] the
    // new slot takes index 1 and label_Image_2. With all four taken, null is returned and the
    // logged count stays as it was.
    const auto free = std::find(deviceSlots.begin(), deviceSlots.end(), nullptr);
    if (free != deviceSlots.end()) {
        const int index = int(free - deviceSlots.begin());
        auto* slot = new DeviceSlot;
        slot->index = index;
        slot->panel = panel;
        slot->tile = views[index];
        // A new slot takes the current plot setting, so setShowPlots called before attaching still
        // applies.
        slot->analyzer.setShowPlots(showPlots ? 1 : 0);
        *free = slot;
        ++attachedCount;
        view = slot->tile;
    }
    appendLog("Connected view = " + std::to_string(attachedCount));
    return view;
}

void ProductCalibrationWidget::onImageLabelRemoved() {
    auto* view = qobject_cast<PanoramicImageLabel*>(sender());
    if (!view)
        return;
    // Only the first slot showing this view is freed; the view is cleared and gets its default
    // text back.
    for (DeviceSlot*& slot : deviceSlots) {
        if (slot && slot->tile == view) {
            view->clear();
            view->setText(defaultViewText);
            delete slot;
            slot = nullptr;
            --attachedCount;
            appendLog("Connected view = " + std::to_string(attachedCount));
            return;
        }
    }
}

void ProductCalibrationWidget::appendLog(const std::string& text) {
    ui->log_view->append(QString::fromStdString(text));
}

void ProductCalibrationWidget::addTest(float Ta, float Tbb, unsigned seconds) {
    const int row = scheduleModel->rowCount();
    // Up to six significant digits, so 22.5 shows as "22.5" and 10 as "10".
    scheduleModel->appendRow({new QStandardItem(QStringLiteral("%1").arg(double(Ta), 0, 'g', 6)),
                              new QStandardItem(QStringLiteral("%1").arg(double(Tbb), 0, 'g', 6)),
                              new QStandardItem(QString::number(seconds))});
    // The number is the row's place among all rows, rests included: the starting schedule logs
    // tests #1, #3, #5, #7 and #9.
    appendLog("Added Test #" + std::to_string(row + 1) + " {" + streamed(Ta) + "," + streamed(Tbb) +
              "," + streamed(seconds) + "}");
}

void ProductCalibrationWidget::addRest(unsigned seconds) {
    const int row = scheduleModel->rowCount();
    scheduleModel->appendRow({fixedCell(QStringLiteral("-")), fixedCell(QStringLiteral("-")),
                              new QStandardItem(QString::number(seconds))});
    appendLog("Added Rest #" + std::to_string(row + 1) + " " + streamed(seconds));
}

void ProductCalibrationWidget::stopTick() {
    tickTimer->stop();
}

void ProductCalibrationWidget::on_button_add_schedule_clicked() {
    // Only Ta and Tbb must be filled; the time is not checked here.
    if (ui->input_Ta->text().isEmpty() || ui->input_Tbb->text().isEmpty()) {
        QMessageBox box;
        box.setInformativeText(QStringLiteral("Ta or Tbb is empty. Please check."));
        box.setStandardButtons(QMessageBox::Close);
        box.exec();
        return;
    }
    // An empty or unreadable time converts to 0 seconds.
    const unsigned seconds = ui->input_Time->text().toUInt(nullptr, 10);
    const float Tbb = ui->input_Tbb->text().toFloat();
    const float Ta = ui->input_Ta->text().toFloat();
    addTest(Ta, Tbb, seconds);
}

void ProductCalibrationWidget::on_button_insertRest_clicked() {
    addRest(ui->input_Time->text().toUInt(nullptr, 10));
}

void ProductCalibrationWidget::on_button_remove_schedule_clicked() {
    // Highest row first, whatever order the rows were selected in, so that
    // removing one row never shifts a row still to be removed.
    QList<int> rows;
    // Only rows whose every column is selected count.
    for (const QModelIndex& index : scheduleView->selectionModel()->selectedRows(0))
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    // Selected rows 4, 1 and 7 sort to 1, 4, 7 and are removed as 7, 4, 1.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        const auto cell = [&](int column) {
            return scheduleModel->item(*row, column)->text().toStdString();
        };
        appendLog("Removed Test {" + cell(0) + "," + cell(1) + "," + cell(2) + "}");
        scheduleModel->removeRow(*row);
    }
}

void ProductCalibrationWidget::setStageClock(StageClock clock) {
    // A null clock falls back to the steady one, so a clock is always set.
    stageClock = clock ? std::move(clock) : StageClock(steadyMilliseconds);
    // Frame times of another clock say nothing on this one.
    for (DeviceSlot* slot : deviceSlots) {
        if (slot) {
            // -1 marks a frame time and interval as not known yet.
            slot->lastFrameAt = -1;
            slot->frameInterval = -1;
        }
    }
}

void ProductCalibrationWidget::setShowPlots(bool on) {
    showPlots = on;
    for (DeviceSlot* slot : deviceSlots) {
        if (slot)
            slot->analyzer.setShowPlots(on ? 1 : 0);
    }
}

void ProductCalibrationWidget::on_checkBox_manually_control_clicked() {
    // Checking the box changes nothing here; only unchecking it does.
    if (ui->checkBox_manually_control->isChecked())
        return;
    // Drops any style sheet that Start has been given.
    ui->button_start->setStyleSheet(QString());
    // A run waiting for the operator goes on by itself at its next tick. An
    // idle window keeps Start, or no run could be started again.
    if (isRunning)
        ui->button_start->setEnabled(false);
}
