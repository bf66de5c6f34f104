// The calibration run of the window: Start, the one-second tick and the end of a run.
#include "productcalibrationwidget.h"

#include <QDebug>

void ProductCalibrationWidget::on_button_start_clicked() {
    qDebug() << "on_button_start_clicked";
}

void ProductCalibrationWidget::getFrameFromThermogram() {}
