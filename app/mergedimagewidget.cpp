#include "mergedimagewidget.h"
#include "ui_mergedimagewidget.h"

#include "viewer/panoramicimagelabel.h"

#include <QTimerEvent>

namespace viewgeometry {

int tileMultiplier(const QSize& windowSize, int tileCount) {
    if (tileCount < 1)
        return 0;
    return qMin(((windowSize.width() - 10) / 80) / tileCount, (windowSize.height() - 10) / 62);
}

} // namespace viewgeometry

MergedImageWidget::MergedImageWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::MergedImageWidget>()) {
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Merged Display"));
}

MergedImageWidget::~MergedImageWidget() = default;

void MergedImageWidget::appendLabel(QPointer<PanoramicImageLabel>) {}
void MergedImageWidget::prependLabel(QPointer<PanoramicImageLabel>) {}
void MergedImageWidget::connectLabel(QPointer<PanoramicImageLabel>) {}
void MergedImageWidget::updateLabelSize() {}

PanoramicImageLabel* MergedImageWidget::getDefaultLabel() const {
    return ui->label_Default;
}
int MergedImageWidget::tileCount() const {
    return ui->layout_Panoramic->count();
}
PanoramicImageLabel* MergedImageWidget::tileAt(int index) const {
    QLayoutItem* item = ui->layout_Panoramic->itemAt(index);
    return item ? qobject_cast<PanoramicImageLabel*>(item->widget()) : nullptr;
}

void MergedImageWidget::onImageLabelMoveLeft() {}
void MergedImageWidget::onImageLabelMoveRight() {}
void MergedImageWidget::onImageLabelRemoved() {}
void MergedImageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}
void MergedImageWidget::timerEvent(QTimerEvent* event) {
    QWidget::timerEvent(event);
}
int MergedImageWidget::indexOfTile(QObject*) const {
    return -1;
}
