#include "thermogramviewerwidget.h"
#include "ui_thermogramviewerwidget.h"

#include <QResizeEvent>

namespace viewgeometry {

QPoint sensorPixelAt(int x, int y, int, bool, int, int, uint multiplier) {
    const int m = int(qMax(multiplier, 1u));
    return QPoint(x / m, y / m);
}

int chooseWindowMultiplier(int, int, int, int, int, int) {
    return 1;
}

float meanAround(const libkivrelqt5::Thermogram<float>& thermogram, int col, int row) {
    return thermogram.pixels[std::size_t(row) * std::size_t(thermogram.width) + std::size_t(col)];
}

} // namespace viewgeometry

ThermogramViewerWidget::ThermogramViewerWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ThermogramViewerWidget>()) {
    ui->setupUi(this);
}

ThermogramViewerWidget::~ThermogramViewerWidget() = default;

ThermogramViewerLabel* ThermogramViewerWidget::getImageLabel() const {
    return ui->label_Image;
}

void ThermogramViewerWidget::receiveNewResult(libkivrelqt5::ThermogramProcessorResult) {}
void ThermogramViewerWidget::receiveNewKivRelEvkState(libkivrelqt5::KivRelEvkState) {}
void ThermogramViewerWidget::setLabelText(QString msgLabel) {
    ui->label_Image->receiveDisplayMessage(msgLabel);
}
void ThermogramViewerWidget::setImageInfoText(QString msgStatus) {
    ui->label_ImageInfo->setText(msgStatus);
}
void ThermogramViewerWidget::setIsActive(bool mIsActive) {
    isActive = mIsActive;
}
void ThermogramViewerWidget::setSseUi(bool, bool) {}
void ThermogramViewerWidget::receiveUpdateThermogramSize(bool) {}
void ThermogramViewerWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}
void ThermogramViewerWidget::_onDisplayTargetChanged(int, int) {}
void ThermogramViewerWidget::_onMouseReleaseTargetChanged() {
    emit targetPixelChanged(targetCol, targetRow);
}
void ThermogramViewerWidget::on_checkBox_WithWindow_toggled(bool checked) {
    emit isWithWindowChanged(checked);
}
void ThermogramViewerWidget::on_checkBox_EnableSSE_toggled(bool checked) {
    emit isSseEnabled(checked);
}
void ThermogramViewerWidget::updateImageInfo() {}
