#include "thermogramviewerlabel.h"

#include "board/defaults.h"

#include <QCloseEvent>
#include <QDebug>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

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
    return QPoint(x < -1 ? 0 : std::min(x, width), y < -1 ? 0 : std::min(y, height));
}

QPoint centroidTarget(int rotation, bool flip, const QPointF& centroid, int lastCol, int lastRow) {
    // Whole parts toward zero, not clamped: the contour may reach past the
    // picture's edge.
    const int cx = int(centroid.x());
    const int cy = int(centroid.y());
    switch (rotation) {
    case 1:
        return flip ? QPoint(cy, cx) : QPoint(lastRow - cy, cx);
    case 2:
        return flip ? QPoint(cx, lastRow - cy) : QPoint(lastCol - cx, lastRow - cy);
    case 3:
        return flip ? QPoint(lastRow - cy, lastCol - cx) : QPoint(cy, lastCol - cx);
    default:
        return flip ? QPoint(lastCol - cx, cy) : QPoint(cx, cy);
    }
}

uint rescaleCoordinate(int value, uint oldMulti, int newMulti) {
    return uint(value) * uint(newMulti) / std::max(oldMulti, 1u);
}

namespace {

/// The transform from image pixels to the pixels of the turned picture,
/// whose top-left corner is at (0, 0).
QTransform placedTransform(const QSize& imageSize, int rotation, bool flip) {
    const QTransform turn = displayTransform(rotation, flip);
    const QRectF box = turn.mapRect(QRectF(QPointF(0, 0), QSizeF(imageSize)));
    return turn * QTransform::fromTranslate(-box.x(), -box.y());
}

} // namespace

QPoint turnTarget(const QPoint& target, const QSize& imageSize, int oldRotation, bool oldFlip,
                  int newRotation, bool newFlip) {
    // Quarter turns and mirrors move whole pixels onto whole pixels: follow
    // the pixel's centre back into the image and out again.
    const QTransform toImage = placedTransform(imageSize, oldRotation, oldFlip).inverted();
    const QPointF centre = toImage.map(QPointF(target) + QPointF(0.5, 0.5));
    const QPointF shown = placedTransform(imageSize, newRotation, newFlip).map(centre);
    return QPoint(int(std::floor(shown.x())), int(std::floor(shown.y())));
}

QRectF displayRect(const QRectF& imageRect, const QSize& imageSize, int rotation, bool flip) {
    return placedTransform(imageSize, rotation, flip).mapRect(imageRect);
}

} // namespace viewgeometry

ThermogramViewerLabel::ThermogramViewerLabel(QWidget* parent, const QImage& image,
                                             const QString& title)
    : QLabel(parent)
    , image(image) {
    if (!parent) {
        setPixmap(QPixmap::fromImage(image));
        adjustSize();
        setFixedSize(size());
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(title);
    }
    setIsActive(false);
}

void ThermogramViewerLabel::placeTarget(int x, int y) {
    targetX = x;
    targetY = y;
}

void ThermogramViewerLabel::setTarget(int x, int y) {
    const QPoint stored = viewgeometry::clampTarget(x, y, width(), height());
    targetX = stored.x();
    targetY = stored.y();
    emit targetChanged(x, y);
}

void ThermogramViewerLabel::receiveDisplayImageWithFaces(QImage qimg, QVector<QRectF> faces) {
    if (!isActive)
        return;
    this->faces = std::move(faces);
    showImage(qimg);
}

void ThermogramViewerLabel::receiveDisplayImageWithBlackBodies(QImage qimg, QPolygonF blackbodies,
                                                               QPointF centroids) {
    if (!isActive)
        return;
    this->blackbodies = std::move(blackbodies);
    centroid = centroids;
    if (hasCentroid())
        placeTarget(int(centroid.x()), int(centroid.y()));
    showImage(qimg);
}

void ThermogramViewerLabel::receiveDisplayImageWithOverlays(QImage qimg, QVector<QRectF> faces,
                                                            QPolygonF blackbodies,
                                                            QPointF centroids) {
    if (!isActive)
        return;
    this->faces = std::move(faces);
    this->blackbodies = std::move(blackbodies);
    centroid = centroids;
    if (hasCentroid())
        placeTarget(int(centroid.x()), int(centroid.y()));
    showImage(qimg);
}

void ThermogramViewerLabel::showImage(const QImage& qimg) {
    image = qimg.copy();
    imageMultiplier = multiplier;
    // The label takes the size of the composed (turned) picture; resizing it
    // to the unturned image first would only make the layout work twice.
    refreshPixmap();
}

void ThermogramViewerLabel::receiveDisplayMessage(QString msg) {
    setText(msg);
}

QPoint ThermogramViewerLabel::followedTarget(int newRotation, bool newFlip) const {
    // The picture at the zoom the target is in (a new zoom's first image may
    // not have come yet); a target dragged past its edge reads the edge's
    // pixel.
    const QSize picture = image.size() * int(multiplier) / int(std::max(imageMultiplier, 1u));
    const QSize shown = rotation % 2 == 1 ? picture.transposed() : picture;
    const QPoint onPicture(std::clamp(targetX, 0, shown.width() - 1),
                           std::clamp(targetY, 0, shown.height() - 1));
    return viewgeometry::turnTarget(onPicture, picture, rotation, flip, newRotation, newFlip);
}

void ThermogramViewerLabel::receiveNewOrientation(libkivrelqt5::ThermogramRotation config) {
    if (hasTarget() && !image.isNull()) {
        // The target stays on the pixel it marks: the sensor pixel that the
        // readouts and the record lines name does not change with the turn.
        const QPoint moved = followedTarget(config, flip);
        rotation = config;
        placeTarget(moved.x(), moved.y());
        emit targetChanged(moved.x(), moved.y());
        return;
    }
    rotation = config;
    const int x = targetX;
    const int y = targetY;
    const QPoint stored = viewgeometry::clampTarget(x, y, width(), height());
    targetX = stored.x();
    targetY = stored.y();
    emit targetChanged(x, y);
}

void ThermogramViewerLabel::receiveFlip(bool flip) {
    if (hasTarget() && !image.isNull()) {
        // Mirrored onto the same pixel: the label's width less the target
        // would move a target on a cell's first column one cell over.
        const QPoint moved = followedTarget(rotation, flip);
        this->flip = flip;
        qDebug() << "redeiveFlip: X = " << moved.x();
        placeTarget(moved.x(), moved.y());
        emit targetChanged(moved.x(), moved.y());
        return;
    }
    this->flip = flip;
    const int x = width() - targetX;
    qDebug() << "redeiveFlip: X = " << x;
    setTarget(x, targetY);
}

void ThermogramViewerLabel::receiveWindowMultiplierChanged(uint oldMulti, int newMulti) {
    qDebug() << "ThermogramViewerLabel::receiveWindowMultiplierChanged";
    if (hasTarget()) {
        const int x = int(viewgeometry::rescaleCoordinate(targetX, oldMulti, newMulti));
        const int y = int(viewgeometry::rescaleCoordinate(targetY, oldMulti, newMulti));
        // Kept within the picture at the new zoom, which the label takes only
        // with the next image, and maybe turned a quarter from its present
        // size: clamped against that size, a target near the far edge would
        // land on another pixel. The rescale itself keeps a target on its
        // cell, so only what lies off any picture is clamped.
        const int side = std::max(width(), height());
        const int bound =
            std::max(side, int(viewgeometry::rescaleCoordinate(side, oldMulti, newMulti)));
        const QPoint stored = viewgeometry::clampTarget(x, y, bound, bound);
        targetX = stored.x();
        targetY = stored.y();
        emit targetChanged(x, y);
    }
    // The zoom divides image sizes below and the next rescale: never 0.
    multiplier = uint(std::max(newMulti, 1));
}

void ThermogramViewerLabel::setIsActive(bool isActive) {
    this->isActive = isActive;
    setMouseTracking(isActive);
    if (!isActive)
        image = QImage();
}

void ThermogramViewerLabel::clearTarget() {
    placeTarget(-1, -1);
}

void ThermogramViewerLabel::receiveReduceNETD() {
    const int x = width() * 40 / 80;
    const int y = height() * 31 / 62;
    const QPoint stored = viewgeometry::clampTarget(x, y, width(), height());
    targetX = stored.x();
    targetY = stored.y();
    emit targetChanged(x, y);
    refreshPixmap();
}

void ThermogramViewerLabel::mousePressEvent(QMouseEvent* event) {
    if (!isActive || image.isNull())
        return;
    if (event->button() == Qt::RightButton) {
        placeTarget(-1, -1);
        emit targetChanged(-1, -1);
    } else {
        setTarget(event->pos().x(), event->pos().y());
    }
    refreshPixmap();
    event->accept();
}

void ThermogramViewerLabel::mouseMoveEvent(QMouseEvent* event) {
    if (!isActive || image.isNull())
        return;
    if (event->buttons() & Qt::LeftButton)
        setTarget(event->pos().x(), event->pos().y());
    refreshPixmap();
    event->accept();
}

void ThermogramViewerLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (!isActive || image.isNull() || event->button() == Qt::RightButton)
        return;
    setTarget(event->pos().x(), event->pos().y());
    emit updateTargetonMouseRelease();
    refreshPixmap();
    event->accept();
}

void ThermogramViewerLabel::closeEvent(QCloseEvent* event) {
    emit closing(windowTitle());
    event->accept();
}

QPixmap ThermogramViewerLabel::composePixmap() {
    if (image.isNull())
        return QPixmap();

    if (hasCentroid()) {
        // The centroid is in image pixels of the unturned picture; the
        // target follows it into display pixels.
        const int m = int(std::max(multiplier, 1u));
        const int lastCol = (image.width() / m - 1) * m;
        const int lastRow = (image.height() / m - 1) * m;
        const QPoint target =
            viewgeometry::centroidTarget(rotation, flip, centroid, lastCol, lastRow);
        placeTarget(target.x(), target.y());
    }

    // One nearest-pixel draw turns and mirrors the picture into a pixmap of
    // its turned size; the contour is drawn in image coordinates through the
    // same transform, so it turns with the picture.
    const QTransform turn = viewgeometry::displayTransform(rotation, flip);
    const QRect box = turn.mapRect(image.rect());
    QPixmap px(box.size());
    if (image.hasAlphaChannel())
        px.fill(Qt::transparent);
    QPainter painter(&px);
    painter.setTransform(turn * QTransform::fromTranslate(-box.x(), -box.y()));
    painter.drawImage(0, 0, image);
    if (!blackbodies.isEmpty()) {
        painter.setPen(libkivrelqt5::overlayPen());
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(blackbodies, Qt::OddEvenFill);
    }
    painter.resetTransform();
    painter.setPen(libkivrelqt5::overlayPen());
    painter.setBrush(Qt::NoBrush);
    if (hasTarget()) {
        painter.drawLine(targetX, targetY + 8, targetX, targetY - 8);
        painter.drawLine(targetX + 8, targetY, targetX - 8, targetY);
    }
    // The boxes are in image pixels like the contour, but are placed on the
    // turned picture as whole rectangles so that their outline sits on the
    // blob's own edge pixels in every orientation, as it does upright.
    for (const QRectF& face : faces)
        painter.drawRect(viewgeometry::displayRect(face, image.size(), rotation, flip));
    return px;
}

void ThermogramViewerLabel::refreshPixmap() {
    const QPixmap px = composePixmap();
    setPixmap(px);
    // The label is exactly its picture, portrait once the picture is turned
    // a quarter: fixed, so that a view's layout short of room cannot squeeze
    // or stretch it (the target is kept within the label's size).
    if (!px.isNull() && (minimumSize() != px.size() || maximumSize() != px.size()))
        setFixedSize(px.size());
    emit newQPixmapDisplayed(px);
}
