#include "panoramicimagelabel.h"

#include "viewer/thermogramviewerlabel.h"

#include <QDebug>
#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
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
    // Below the board's own size, never to nothing: even a few pixels show
    // that the board is there.
    return frame.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

} // namespace viewgeometry

namespace {

// `font`, or a smaller size of it, in which `text` drawn with `flags` (word
// wrapping among them) lies within `room`, each word whole, as measured on
// `device` (the screen without one); the smallest size tried is 1 point.
QFont fittedFont(QFont font, const QString& text, const QSize& room, int flags,
                 QPaintDevice* device = nullptr) {
    const QRect box(QPoint(0, 0), room);
    const auto fits = [&](const QFont& f) {
        // Without a device, the screen's: a null device would measure at
        // another resolution.
        const QRect needed =
            (device ? QFontMetrics(f, device) : QFontMetrics(f)).boundingRect(box, flags, text);
        return needed.width() <= room.width() && needed.height() <= room.height();
    };
    for (double points = QFontInfo(font).pointSizeF(); !fits(font) && points > 1.0;) {
        points = std::max(1.0, points * 0.9);
        font.setPointSizeF(points);
    }
    return font;
}

} // namespace

PanoramicImageLabel::PanoramicImageLabel(QWidget* parent)
    : QLabel(parent)
    , tileSize(size())
    , multiplier(width() / 80) {
    setAttribute(Qt::WA_Hover);
    // What an empty tile says must fit a tile of a few board pixels.
    setWordWrap(true);
}

bool PanoramicImageLabel::holdsPixels() const {
    return thermogram.width > 0 && thermogram.height > 0 &&
           thermogram.pixels.size() >=
               std::size_t(thermogram.width) * std::size_t(thermogram.height);
}

void PanoramicImageLabel::receiveNewResult(libkivrelqt5::ThermogramProcessorResult result) {
    // A frame that was still on its way when the link closed belongs to no
    // board any more.
    if (knowsBoardState && boardState == libkivrelqt5::DISCONNECTED)
        return;
    thermogram = std::move(result.thermogram);
    rawData = result.rawData;
    unit = result.temperatureUnit;
    lastSource = result.image;
    pictureRotation = rotation;
    pictureFlipped = isFlipped;
    // One that was on its way when the stream stopped is no longer live.
    pictureStale =
        knowsBoardState && boardState == libkivrelqt5::CONNECTED_IDLE && lastCaptureStreamed;
    // The image may come at the panel's zoom; the picture is a multiple of
    // the board's own pixels.
    frameSize = holdsPixels() ? QSize(thermogram.width, thermogram.height) : lastSource.size();
    if (!composePicture()) {
        emit frameReceived();
        return;
    }
    pictureTurned = rotation == libkivrelqt5::ROTATION_90 || rotation == libkivrelqt5::ROTATION_270;
    fitToPicture();
    showPicture();
    emit frameReceived();
}

bool PanoramicImageLabel::composePicture() {
    const QSize picture = viewgeometry::tilePictureSize(frameSize, tileSize);
    if (lastSource.isNull() || picture.isEmpty()) {
        plainPicture = QImage();
        return true;
    }
    // One nearest-pixel draw scales the image to the picture, turns it and
    // then mirrors it; the turned picture is placed at the origin.
    const QTransform turn = viewgeometry::displayTransform(pictureRotation, pictureFlipped);
    const QRect box = turn.mapRect(QRect(QPoint(0, 0), picture));
    const QTransform scale = QTransform::fromScale(double(picture.width()) / lastSource.width(),
                                                   double(picture.height()) / lastSource.height());
    QImage composed(box.size(), lastSource.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
    if (lastSource.hasAlphaChannel())
        composed.fill(Qt::transparent);
    QPainter painter;
    if (!painter.begin(&composed))
        return false;
    painter.setTransform(scale * turn * QTransform::fromTranslate(-box.x(), -box.y()));
    painter.drawImage(0, 0, lastSource);
    painter.end();
    plainPicture = std::move(composed);
    return true;
}

void PanoramicImageLabel::showPicture() {
    readoutShown = false;
    notLiveText.clear();
    if (plainPicture.isNull()) {
        // A tile too small to hold a picture shows none.
        tileImage = QImage();
        setPixmap(QPixmap());
        return;
    }
    QImage shown = pictureStale ? plainPicture.convertToFormat(QImage::Format_Grayscale8)
                                      .convertToFormat(QImage::Format_RGB32)
                                : plainPicture;

    // The temperature under a resting pointer is read from the frame shown,
    // live, single or stopped.
    QString reading;
    QFont readingFont;
    QRect readingBox;
    const int readingFlags = Qt::AlignTop | Qt::AlignLeft;
    if (isHovering && holdsPixels()) {
        // The pointer was measured on the tile; the picture may sit inside
        // it with room around, where no board pixel is shown.
        const QPoint onPicture = hoverPos - pictureOrigin(shown.size());
        if (QRect(QPoint(0, 0), shown.size()).contains(onPicture)) {
            const QPoint cell = viewgeometry::tilePixelAt(
                onPicture, viewgeometry::tilePictureSize(frameSize, tileSize), pictureRotation,
                pictureFlipped, thermogram.width, thermogram.height);
            const float value =
                thermogram.pixels[std::size_t(cell.y()) * std::size_t(thermogram.width) +
                                  std::size_t(cell.x())];
            reading = QString::number(double(value), 'f', 1) + QLatin1Char(' ') +
                      QString::fromUtf8(libkivrelqt5::temperatureUnitSymbol(unit));
            // Smaller where the picture is narrower than the reading, so that
            // it is read whole.
            readingFont = fittedFont(QFont(QStringLiteral("Times"), 16, 75, false), reading,
                                     shown.size(), readingFlags, &shown);
            readingBox = QFontMetrics(readingFont, &shown)
                             .boundingRect(QRect(0, 0, width(), height()), readingFlags, reading);
        }
    }

    QPainter painter;
    if (pictureStale) {
        // Still there to compare with, but plainly not what the board sees.
        if (!painter.begin(&shown))
            return;
        painter.fillRect(shown.rect(), QColor(255, 255, 255, 110));
        notLiveText = boardState == libkivrelqt5::CONNECTED_IDLE ? tr("Stopped") : tr("Waiting");
        // The word goes below a reading, and a picture narrower than the word
        // (a 50 x 50 board in an 80 x 62 tile) gives it a smaller font, so
        // that the word is read whole.
        QRect area = shown.rect();
        if (!reading.isEmpty())
            area.setTop(std::min(readingBox.bottom() + 1, area.bottom()));
        // From the label's own font, not one shrunk for a text it showed.
        QFont wordFont = naturalFont ? *naturalFont : font();
        QRect box = QFontMetrics(wordFont, &shown).boundingRect(notLiveText).adjusted(-4, -2, 4, 2);
        const QSize room = area.size() - QSize(2, 2);
        for (double points = QFontInfo(wordFont).pointSizeF();
             (box.width() > room.width() || box.height() > room.height()) && points > 1.0;) {
            points = std::max(1.0, points * 0.9);
            wordFont.setPointSizeF(points);
            box = QFontMetrics(wordFont, &shown).boundingRect(notLiveText).adjusted(-2, -1, 2, 1);
        }
        painter.setFont(wordFont);
        box.moveCenter(area.center());
        painter.fillRect(box, Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(box, Qt::AlignCenter, notLiveText);
        painter.end();
    }
    if (!reading.isEmpty()) {
        if (!painter.begin(&shown))
            return;
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(QBrush(Qt::white, Qt::SolidPattern));
        painter.setPen(Qt::black);
        painter.setFont(readingFont);
        painter.drawText(QRect(0, 0, width(), height()), readingFlags, reading);
        painter.end();
        readoutShown = true;
    }
    tileImage = std::move(shown);
    setPixmap(QPixmap::fromImage(tileImage));
}

void PanoramicImageLabel::fitText() {
    if (!naturalFont)
        naturalFont = font();
    if (text().isEmpty())
        return;
    // Smaller where the tile is too small for the text: every word whole.
    const int m = margin();
    const QSize room = contentsRect().marginsRemoved(QMargins(m, m, m, m)).size();
    const QFont fitted = room.isEmpty() ? *naturalFont
                                        : fittedFont(*naturalFont, text(), room,
                                                     int(alignment()) | Qt::TextWordWrap);
    if (fitted != font())
        setFont(fitted);
}

void PanoramicImageLabel::clearPicture(const QString& reason) {
    // The calibration window reads the raw bytes: a board that is gone, or
    // one connected anew (perhaps another board, of another geometry), has
    // none to give.
    thermogram = libkivrelqt5::Thermogram<float>();
    rawData.clear();
    lastSource = QImage();
    plainPicture = QImage();
    tileImage = QImage();
    frameSize = QSize();
    pictureStale = false;
    readoutShown = false;
    notLiveText = reason;
    setText(reason);
    fitText();
}

void PanoramicImageLabel::receiveNewKivRelEvkState(libkivrelqt5::KivRelEvkState newState) {
    const bool wasKnown = knowsBoardState;
    const libkivrelqt5::KivRelEvkState previous = boardState;
    knowsBoardState = true;
    boardState = newState;
    switch (newState) {
    case libkivrelqt5::DISCONNECTED:
        clearPicture(tr("Not connected"));
        break;
    case libkivrelqt5::CONNECTED_IDLE:
        if (!wasKnown || previous == libkivrelqt5::DISCONNECTED) {
            clearPicture(tr("No image yet"));
        } else if (previous == libkivrelqt5::GETTING_CONTINUOUS) {
            // A single frame stays what the board last saw; a stream that
            // stopped leaves a picture that no longer moves.
            pictureStale = true;
            showPicture();
        }
        break;
    case libkivrelqt5::GETTING_SINGLE:
    case libkivrelqt5::GETTING_CONTINUOUS:
        lastCaptureStreamed = newState == libkivrelqt5::GETTING_CONTINUOUS;
        // A stopped picture waits, greyed, for the capture's first frame.
        if (pictureStale)
            showPicture();
        break;
    }
}

void PanoramicImageLabel::receiveNewSize(QSize newSize, int multiplier, int) {
    tileSize = newSize;
    this->multiplier = multiplier;
    hasGivenSize = true;
    qDebug() << "a" << tileSize;
    qDebug() << "b" << multiplier;
    fitToPicture();
    // Until the first frame the tile keeps its text. The last frame is drawn
    // again for the new size, turned as it came, so that nothing is
    // distorted and a frame that no new one replaces keeps its detail.
    if (!lastSource.isNull() && composePicture())
        showPicture();
}

QSize PanoramicImageLabel::shownSize() const {
    return pictureTurned ? tileSize.transposed() : tileSize;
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
        // At once, not with the next frame: a stopped stream or a single
        // frame sends none, and a slow stream would lag the pointer.
        if (!plainPicture.isNull() && holdsPixels())
            showPicture();
        event->accept();
        return true;
    case QEvent::HoverLeave:
        isHovering = false;
        // A board that sends no more frames would keep it for good.
        if (readoutShown)
            showPicture();
        event->accept();
        return true;
    case QEvent::Resize:
        if (!hasGivenSize) {
            tileSize = size();
            multiplier = width() / 80;
        }
        fitText();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}
