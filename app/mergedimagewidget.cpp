#include "mergedimagewidget.h"
#include "ui_mergedimagewidget.h"

#include "viewer/panoramicimagelabel.h"

#include <QDebug>
#include <QEvent>
#include <QResizeEvent>
#include <QTimerEvent>

#include <algorithm>

namespace viewgeometry {

int tileMultiplier(const QSize& windowSize, int tileCount, int turnedCount) {
    if (tileCount < 1)
        return 0;
    turnedCount = std::clamp(turnedCount, 0, tileCount);
    // The row is as wide as its tiles together and as tall as its tallest.
    const int rowCells = 80 * (tileCount - turnedCount) + 62 * turnedCount;
    const int a = (windowSize.width() - 10) / rowCells;
    const int b = (windowSize.height() - 10) / (turnedCount > 0 ? 80 : 62);
    return std::max(std::min(a, b), 0);
}

QSize tileRoom(const QSize& windowSize, int tileCount, int turnedCount) {
    if (tileCount < 1)
        return QSize();
    turnedCount = std::clamp(turnedCount, 0, tileCount);
    if (const int m = tileMultiplier(windowSize, tileCount, turnedCount); m > 0)
        return QSize(80, 62) * m;
    // Too small for a whole multiple: the tiles shrink together, keeping the
    // grid's proportions, so that every board still shows.
    const int rowCells = 80 * (tileCount - turnedCount) + 62 * turnedCount;
    const int rowHeight = turnedCount > 0 ? 80 : 62;
    const double scale = std::min(double(windowSize.width() - 10) / rowCells,
                                  double(windowSize.height() - 10) / rowHeight);
    return QSize(std::max(int(80 * scale), 1), std::max(int(62 * scale), 1));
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
    // The tiles are fixed at their picture's size; were the window held to
    // the row's size it could never be made smaller than its tiles, and the
    // re-layout that makes them fit would never start.
    ui->gridLayout->setSizeConstraint(QLayout::SetNoConstraint);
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
    // A tile changes its size by itself when its picture turns.
    label->installEventFilter(this);
    // A picture smaller than its tile's room (a board of other proportions
    // than the row's grid) sits in the middle of it.
    label->setAlignment(Qt::AlignCenter);
}

void MergedImageWidget::updateLabelSize() {
    const int n = ui->layout_Panoramic->count();
    const QSize room = fittingRoom();
    emit newImageLabelSize(room, room.width() / 80, n);
}

QSize MergedImageWidget::fittingRoom() const {
    const int n = ui->layout_Panoramic->count();
    int turned = 0;
    for (int i = 0; i < n; ++i) {
        const PanoramicImageLabel* tile = tileAt(i);
        if (tile && (tile->getRotation() == libkivrelqt5::ROTATION_90 ||
                     tile->getRotation() == libkivrelqt5::ROTATION_270))
            ++turned;
    }
    return viewgeometry::tileRoom(size(), n, turned);
}

void MergedImageWidget::setRelayoutDelay(int milliseconds) {
    relayoutDelayMs = std::max(milliseconds, 0);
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
    // Gone from the row at once, not when the event loop deletes it.
    disconnect(this, nullptr, tile, nullptr);
    static_cast<QWidget*>(tile)->hide();
    tile->deleteLater();
    // The tiles left may now have room for a larger size.
    updateLabelSize();
}

void MergedImageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Every size counts, larger ones too: the tiles follow the window both
    // ways, once it has rested.
    scheduleRelayout(relayoutDelayMs);
}

bool MergedImageWidget::eventFilter(QObject* watched, QEvent* event) {
    // A tile that turned (its next frame stands it on its side, or upright
    // again) may no longer fit the window, or may now fit a larger size.
    if (event->type() == QEvent::Resize) {
        auto* tile = qobject_cast<PanoramicImageLabel*>(watched);
        if (tile && indexOfTile(tile) >= 0 && tile->getTileSize() != fittingRoom())
            scheduleRelayout(0); // nothing to wait for: the turn is done
    }
    return QWidget::eventFilter(watched, event);
}

void MergedImageWidget::scheduleRelayout(int delayMs) {
    qDebug() << "timer2" << sizeTimerId;
    if (sizeTimerId != 0)
        killTimer(sizeTimerId);
    sizeTimerId = startTimer(delayMs, Qt::CoarseTimer);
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
