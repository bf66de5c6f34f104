#pragma once

#include "definitions/enums.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <QVector>

class QCloseEvent;
class QMouseEvent;

/// The geometry of the thermogram pictures, kept free of widgets so that it
/// can be checked on its own.
namespace viewgeometry {

/// The transform that turns a picture clockwise by `rotation` quarter turns
/// and then mirrors it left to right when `flip` is set (Qt applies the call
/// made last first, so the mirror is set up before the turn).
QTransform displayTransform(int rotation, bool flip);

/// A target as the label stores it: below -1 becomes 0, above the label's
/// size becomes the size, -1 (no target) stays -1.
QPoint clampTarget(int x, int y, int width, int height);

/// Where the target goes to follow a test-mode contour centroid (cx, cy) in
/// image pixels, for a picture whose last column and row start at `lastCol`
/// and `lastRow` image pixels ((columns - 1) and (rows - 1) times the zoom).
QPoint centroidTarget(int rotation, bool flip, const QPointF& centroid, int lastCol, int lastRow);

/// A target coordinate carried over from zoom `oldMulti` to `newMulti` in
/// unsigned arithmetic; a previous zoom below 1 counts as 1. The whole-number
/// quotient keeps the coordinate on the same picture cell.
uint rescaleCoordinate(int value, uint oldMulti, int newMulti);

/// The display point that shows the same image pixel as `target` once the
/// picture of an `imageSize` image is shown turned by `newRotation` (and
/// mirrored by `newFlip`) instead of `oldRotation` and `oldFlip`.
QPoint turnTarget(const QPoint& target, const QSize& imageSize, int oldRotation, bool oldFlip,
                  int newRotation, bool newFlip);

/// A rectangle of image pixels as it lies on the picture turned by
/// `rotation` and mirrored by `flip`, for an `imageSize` image.
QRectF displayRect(const QRectF& imageRect, const QSize& imageSize, int rotation, bool flip);

} // namespace viewgeometry

/// The picture of one board's thermogram: shows the last processed image
/// turned and mirrored, paints the contour, target cross and life-detection
/// boxes over it and turns mouse input into a target in display pixels.
///
/// Built with a parent it is the image of a thermogram view; without one it
/// is a top-level image window titled `title` that deletes itself when
/// closed (its creator keeps a guarded pointer). GUI thread only.
class ThermogramViewerLabel : public QLabel {
    Q_OBJECT
public:
    explicit ThermogramViewerLabel(
        QWidget* parent = nullptr, const QImage& image = QImage(),
        const QString& title = QStringLiteral("Thermogram Debug Viewer"));

    int getTargetX() const { return targetX; }
    int getTargetY() const { return targetY; }
    bool hasTarget() const { return targetX != -1 && targetY != -1; }
    libkivrelqt5::ThermogramRotation getRotation() const { return rotation; }
    bool getFlip() const { return flip; }
    uint getMultiplier() const { return multiplier; }
    bool getIsActive() const { return isActive; }
    const QImage& getImage() const { return image; }
    const QVector<QRectF>& getFaces() const { return faces; }
    const QPolygonF& getBlackbodies() const { return blackbodies; }
    QPointF getCentroid() const { return centroid; }

    /// Puts the target at (x, y) as given: no clamp, no signal, no repaint.
    void placeTarget(int x, int y);

signals:
    void targetChanged(int targetX, int targetY);
    void updateTargetonMouseRelease();
    void closing(QString windowTitle);
    void newQPixmapDisplayed(QPixmap px);

public slots:
    void receiveDisplayImageWithFaces(QImage qimg, QVector<QRectF> faces = QVector<QRectF>());
    void receiveDisplayMessage(QString msg);
    void receiveNewOrientation(libkivrelqt5::ThermogramRotation config);
    void receiveFlip(bool flip);
    void receiveWindowMultiplierChanged(uint oldMulti, int newMulti);
    void setIsActive(bool isActive);
    void clearTarget();
    void receiveReduceNETD();
    void receiveDisplayImageWithBlackBodies(QImage qimg, QPolygonF blackbodies = QPolygonF(),
                                            QPointF centroids = QPointF());
    /// Both of the above in one: the picture is copied and drawn once per
    /// frame, not twice.
    void receiveDisplayImageWithOverlays(QImage qimg, QVector<QRectF> faces, QPolygonF blackbodies,
                                         QPointF centroids);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setTarget(int x, int y);
    QPixmap composePixmap();
    void refreshPixmap();
    /// Where the target goes to stay on its pixel when the picture is shown
    /// turned by `newRotation` and mirrored by `newFlip`; needs an image.
    QPoint followedTarget(int newRotation, bool newFlip) const;
    bool hasCentroid() const { return centroid.x() != 0.0 || centroid.y() != 0.0; }
    void showImage(const QImage& qimg);

    int targetX = -1;
    int targetY = -1;
    libkivrelqt5::ThermogramRotation rotation = libkivrelqt5::ROTATION_0;
    bool flip = false;
    // Life-detection boxes and the test-mode contour, both in pixels of the
    // unturned image: they are turned with the picture when drawn.
    QVector<QRectF> faces;
    QPolygonF blackbodies;
    QPointF centroid;
    bool isActive = false;
    QImage image;
    uint multiplier = 1;
    // The zoom when `image` came: the target may have moved on to a new zoom
    // before the first image at that zoom arrives.
    uint imageMultiplier = 1;
};
