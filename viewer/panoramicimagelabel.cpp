#include "panoramicimagelabel.h"

#include "viewer/thermogramviewerlabel.h"

#include <QDebug>
#include <QEvent>
#include <QFont>
#include <QHoverEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

namespace viewgeometry {

QPoint tilePixelAt(const QPoint& pos, const QSize& tileSize, int rotation, bool flip, int cols,
                   int rows) {
    const int w = tileSize.width();
    const int h = tileSize.height();
    if (w < 1 || h < 1 || cols < 1 || rows < 1)
        return QPoint(0, 0);
    const bool turned = rotation == 1 || rotation == 3;
    const int displayWidth = turned ? h : w;
    int x = pos.x();
    const int y = pos.y();
    if (flip)
        x = displayWidth - 1 - x;
    QPoint unturned(x, y);
    switch (rotation) {
    case 1:
        unturned = QPoint(y, h - 1 - x);
        break;
    case 2:
        unturned = QPoint(w - 1 - x, h - 1 - y);
        break;
    case 3:
        unturned = QPoint(w - 1 - y, x);
        break;
    default:
        break;
    }
    // 64-bit products: a large tile times a large frame must not wrap.
    const qint64 col = qint64(unturned.x()) * cols / w;
    const qint64 row = qint64(unturned.y()) * rows / h;
    return QPoint(int(std::clamp<qint64>(col, 0, cols - 1)),
                  int(std::clamp<qint64>(row, 0, rows - 1)));
}

QSize tilePictureSize(const QSize& frame, const QSize& room) {
    if (frame.isEmpty() || room.isEmpty())
        return QSize();
    const int zoom = std::min(room.width() / frame.width(), room.height() / frame.height());
    if (zoom >= 1)
        return frame * zoom;
    const QSize shrunk = frame.scaled(room, Qt::KeepAspectRatio);
    return shrunk.isEmpty() ? QSize() : shrunk;
}

} // namespace viewgeometry

PanoramicImageLabel::PanoramicImageLabel(QWidget* parent)
    : QLabel(parent)
    , tileSize(size())
    , multiplier(width() / 80) {
    setAttribute(Qt::WA_Hover);
}

void PanoramicImageLabel::receiveNewResult(libkivrelqt5::ThermogramProcessorResult result) {
    thermogram = std::move(result.thermogram);
    rawData = result.rawData;
    unit = result.temperatureUnit;

    const QImage& source = result.image;
    const bool holdsPixels =
        thermogram.width > 0 && thermogram.height > 0 &&
        thermogram.pixels.size() >= std::size_t(thermogram.width) * std::size_t(thermogram.height);
    // The image may come at the panel's zoom; the picture is a multiple of
    // the board's own pixels.
    frameSize = holdsPixels ? QSize(thermogram.width, thermogram.height) : source.size();
    const QSize picture = viewgeometry::tilePictureSize(frameSize, tileSize);
    if (source.isNull() || picture.isEmpty()) {
        // A tile too small to hold a picture shows none.
        tileImage = QImage();
        setPixmap(QPixmap());
        return;
    }

    // One nearest-pixel draw scales the image to the picture, turns it and
    // then mirrors it; the turned picture is placed at the origin.
    const QTransform turn = viewgeometry::displayTransform(rotation, isFlipped);
    const QRect box = turn.mapRect(QRect(QPoint(0, 0), picture));
    const QTransform scale = QTransform::fromScale(double(picture.width()) / source.width(),
                                                   double(picture.height()) / source.height());
    QImage composed(box.size(), source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
    if (source.hasAlphaChannel())
        composed.fill(Qt::transparent);
    QPainter painter;
    if (!painter.begin(&composed))
        return;
    painter.setTransform(scale * turn * QTransform::fromTranslate(-box.x(), -box.y()));
    painter.drawImage(0, 0, source);
    painter.resetTransform();

    pictureTurned = rotation == libkivrelqt5::ROTATION_90 || rotation == libkivrelqt5::ROTATION_270;
    fitToPicture();
    // The pointer was measured on the tile; the picture may sit inside it
    // with room around, where no board pixel is shown.
    const QPoint onPicture = hoverPos - pictureOrigin(box.size());
    if (isHovering && holdsPixels && QRect(QPoint(0, 0), box.size()).contains(onPicture)) {
        const QPoint cell = viewgeometry::tilePixelAt(onPicture, picture, rotation, isFlipped,
                                                      thermogram.width, thermogram.height);
        const float value =
            thermogram.pixels[std::size_t(cell.y()) * std::size_t(thermogram.width) +
                              std::size_t(cell.x())];
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(QBrush(Qt::white, Qt::SolidPattern));
        painter.setPen(Qt::black);
        painter.setFont(QFont(QStringLiteral("Times"), 16, 75, false));
        painter.drawText(QRect(0, 0, width(), height()), Qt::AlignTop | Qt::AlignLeft,
                         QString::number(double(value), 'f', 1) + QLatin1Char(' ') +
                             QString::fromUtf8(libkivrelqt5::temperatureUnitSymbol(unit)));
    }
    painter.end();

    tileImage = std::move(composed);
    setPixmap(QPixmap::fromImage(tileImage));
}

void PanoramicImageLabel::receiveNewKivRelEvkState(libkivrelqt5::KivRelEvkState) {}

void PanoramicImageLabel::receiveNewSize(QSize newSize, int multiplier, int) {
    tileSize = newSize;
    this->multiplier = multiplier;
    hasGivenSize = true;
    qDebug() << "a" << tileSize;
    qDebug() << "b" << multiplier;
    fitToPicture();
    // Until the first frame the tile keeps its text. The last picture is
    // already turned and a multiple of its frame, as its new size is, so
    // scaling it distorts nothing.
    if (!tileImage.isNull()) {
        const QSize picture = shownPictureSize();
        setPixmap(picture.isEmpty() ? QPixmap()
                                    : QPixmap::fromImage(tileImage).scaled(
                                          picture, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
}

QSize PanoramicImageLabel::shownSize() const {
    return pictureTurned ? tileSize.transposed() : tileSize;
}

QSize PanoramicImageLabel::shownPictureSize() const {
    const QSize picture = viewgeometry::tilePictureSize(frameSize, tileSize);
    return pictureTurned ? picture.transposed() : picture;
}

QPoint PanoramicImageLabel::pictureOrigin(const QSize& shown) const {
    // The placement QLabel paints its pixmap with.
    const int m = margin();
    const QRect room = contentsRect().marginsRemoved(QMargins(m, m, m, m));
    return QStyle::alignedRect(layoutDirection(), alignment(), shown, room).topLeft();
}

void PanoramicImageLabel::fitToPicture() {
    // A size handed out by the merged window is the tile's room, turned with
    // its picture; fixed, so that the row's layout neither stretches nor
    // squeezes the tile and a turned tile lines up with its neighbours.
    if (hasGivenSize)
        setFixedSize(shownSize());
}

void PanoramicImageLabel::receiveNewOrientation(libkivrelqt5::ThermogramRotation config) {
    rotation = config;
}

void PanoramicImageLabel::receiveFlip(bool flip) {
    isFlipped = flip;
}

bool PanoramicImageLabel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverMove:
        isHovering = true;
        hoverPos = static_cast<QHoverEvent*>(event)->posF().toPoint();
        event->accept();
        return true;
    case QEvent::HoverLeave:
        isHovering = false;
        event->accept();
        return true;
    case QEvent::Resize:
        if (!hasGivenSize) {
            tileSize = size();
            multiplier = width() / 80;
        }
        break;
    default:
        break;
    }
    return QLabel::event(event);
}
