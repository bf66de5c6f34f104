#include "mergedimagewidget.h"
#include "ui_mergedimagewidget.h"

#include "viewer/panoramicimagelabel.h"

#include <QDebug>
#include <QResizeEvent>
#include <QTimerEvent>

#include <algorithm>

namespace viewgeometry {

int tileMultiplier(const QSize& windowSize, int tileCount) {
    if (tileCount < 1)
        return 0;
    const int a = ((windowSize.width() - 10) / 80) / tileCount;
    const int b = (windowSize.height() - 10) / 62;
    return std::max(std::min(a, b), 0);
}

} // namespace viewgeometry

MergedImageWidget::MergedImageWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::MergedImageWidget>()) {
    ui->setupUi(this);
    setWindowTitle(tr("Merged Display"));
    // Closing only hides the window; the main window shows it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setContentsMargins(0, 0, 0, 0);
    connectLabel(ui->label_Default);
    updateLabelSize();
}

MergedImageWidget::~MergedImageWidget() = default;

void MergedImageWidget::appendLabel(QPointer<PanoramicImageLabel> label) {
    if (!label)
        return;
    ui->layout_Panoramic->addWidget(label, 0, Qt::AlignTop);
    connectLabel(label);
    updateLabelSize();
}

void MergedImageWidget::prependLabel(QPointer<PanoramicImageLabel> label) {
    if (!label)
        return;
    ui->layout_Panoramic->insertWidget(0, label, 0, Qt::AlignTop);
    connectLabel(label);
    updateLabelSize();
}

void MergedImageWidget::connectLabel(QPointer<PanoramicImageLabel> label) {
    if (!label)
        return;
    // Unique, so a tile connected twice still moves and closes once.
    const auto kind = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    connect(label, &PanoramicImageLabel::closing, this, &MergedImageWidget::onImageLabelRemoved,
            kind);
    connect(label, &PanoramicImageLabel::movingLeft, this, &MergedImageWidget::onImageLabelMoveLeft,
            kind);
    connect(label, &PanoramicImageLabel::movingRight, this,
            &MergedImageWidget::onImageLabelMoveRight, kind);
    connect(this, &MergedImageWidget::newImageLabelSize, label.data(),
            &PanoramicImageLabel::receiveNewSize, kind);
}

void MergedImageWidget::updateLabelSize() {
    const int n = ui->layout_Panoramic->count();
    const int m = viewgeometry::tileMultiplier(size(), n);
    emit newImageLabelSize(QSize(80 * m, 62 * m), m, n);
}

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

int MergedImageWidget::indexOfTile(QObject* tile) const {
    QWidget* widget = qobject_cast<QWidget*>(tile);
    return widget ? ui->layout_Panoramic->indexOf(widget) : -1;
}

void MergedImageWidget::onImageLabelMoveLeft() {
    QBoxLayout* row = ui->layout_Panoramic;
    const int i = indexOfTile(sender());
    if (i < 1)
        return;
    row->insertItem(i, row->takeAt(i - 1));
}

void MergedImageWidget::onImageLabelMoveRight() {
    QBoxLayout* row = ui->layout_Panoramic;
    const int i = indexOfTile(sender());
    if (i < 0 || i + 1 >= row->count())
        return;
    row->insertItem(i + 1, row->takeAt(i));
}

void MergedImageWidget::onImageLabelRemoved() {
    QObject* tile = sender();
    const int i = indexOfTile(tile);
    if (i < 0)
        return;
    delete ui->layout_Panoramic->takeAt(i);
    tile->deleteLater();
}

void MergedImageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (width() >= 961 || height() >= 745)
        return;
    qDebug() << "timer2" << sizeTimerId;
    if (sizeTimerId != 0)
        killTimer(sizeTimerId);
    sizeTimerId = startTimer(5000, Qt::CoarseTimer);
}

void MergedImageWidget::timerEvent(QTimerEvent* event) {
    if (event->timerId() != sizeTimerId) {
        QWidget::timerEvent(event);
        return;
    }
    qDebug() << "width" << width();
    qDebug() << "height" << height();
    qDebug() << "timer" << event->timerId();
    updateLabelSize();
    killTimer(event->timerId());
    sizeTimerId = 0;
}
