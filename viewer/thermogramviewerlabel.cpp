#include "thermogramviewerlabel.h"

#include <QCloseEvent>
#include <QMouseEvent>

namespace viewgeometry {

QTransform displayTransform(int rotation, bool flip) {
    QTransform transform;
    if (flip)
        transform.scale(-1, 1);
    if (rotation >= 1 && rotation <= 3)
        transform.rotate(90.0 * rotation);
    return transform;
}

QPoint clampTarget(int x, int y, int width, int height) {
    return QPoint(x < -1 ? 0 : qMin(x, width), y < -1 ? 0 : qMin(y, height));
}

QPoint centroidTarget(int, bool, const QPointF& centroid, int, int) {
    return centroid.toPoint();
}

uint rescaleCoordinate(int value, uint oldMulti, int newMulti) {
    return uint(value) * uint(newMulti) / qMax(oldMulti, 1u);
}

} // namespace viewgeometry

ThermogramViewerLabel::ThermogramViewerLabel(QWidget* parent, const QImage& image,
                                             const QString& title)
    : QLabel(parent)
    , image(image) {
    if (!parent)
        setWindowTitle(title);
    this->image = QImage();
}

void ThermogramViewerLabel::placeTarget(int x, int y) {
    targetX = x;
    targetY = y;
}

void ThermogramViewerLabel::receiveDisplayImageWithFaces(QImage, QVector<QRectF>) {}
void ThermogramViewerLabel::receiveDisplayMessage(QString msg) {
    setText(msg);
}
void ThermogramViewerLabel::receiveNewOrientation(libkivrelqt5::ThermogramRotation config) {
    rotation = config;
}
void ThermogramViewerLabel::receiveFlip(bool flip) {
    this->flip = flip;
}
void ThermogramViewerLabel::receiveWindowMultiplierChanged(uint, int newMulti) {
    multiplier = uint(newMulti);
}
void ThermogramViewerLabel::setIsActive(bool isActive) {
    this->isActive = isActive;
}
void ThermogramViewerLabel::clearTarget() {
    placeTarget(-1, -1);
}
void ThermogramViewerLabel::receiveReduceNETD() {}
void ThermogramViewerLabel::receiveDisplayImageWithBlackBodies(QImage, QPolygonF, QPointF) {}

void ThermogramViewerLabel::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void ThermogramViewerLabel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void ThermogramViewerLabel::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}
void ThermogramViewerLabel::closeEvent(QCloseEvent* event) {
    emit closing(windowTitle());
    event->accept();
}

void ThermogramViewerLabel::setTarget(int x, int y) {
    const QPoint stored = viewgeometry::clampTarget(x, y, width(), height());
    targetX = stored.x();
    targetY = stored.y();
    emit targetChanged(x, y);
}

QPixmap ThermogramViewerLabel::composePixmap() {
    return QPixmap::fromImage(image);
}

void ThermogramViewerLabel::refreshPixmap() {
    const QPixmap px = composePixmap();
    setPixmap(px);
    emit newQPixmapDisplayed(px);
}

void ThermogramViewerLabel::showImage(const QImage&) {}
