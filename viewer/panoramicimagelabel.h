#pragma once

#include "definitions/enums.h"
#include "definitions/thermogram.h"
#include "processing/thermogramprocessorresult.h"

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QSize>

class QEvent;

namespace viewgeometry {

/// The frame cell (column, row) under `pos` of a tile of `tileSize` showing a
/// `cols` x `rows` frame scaled to the tile, turned clockwise by `rotation`
/// quarter turns and then mirrored when `flip` is set; clamped to the frame.
QPoint tilePixelAt(const QPoint& pos, const QSize& tileSize, int rotation, bool flip, int cols,
                   int rows);

/// The upright size at which a `frame` (the board's columns x rows) is shown
/// in a tile whose upright room is `room`: the largest whole multiple of the
/// frame that fits, so that every board pixel is the same square of tile
/// pixels and the picture keeps its proportions; a frame larger than the room
/// is shrunk to fit, proportions kept. Empty when nothing fits.
QSize tilePictureSize(const QSize& frame, const QSize& room);

} // namespace viewgeometry

/// One board's image tile in the merged window and the calibration window:
/// the processed image at the largest whole zoom that fits the tile, turned
/// and mirrored like the board's view and placed by the label's alignment,
/// with the temperature under a resting pointer; it keeps the raw bytes of
/// the last frame for the calibration window. GUI thread only.
class PanoramicImageLabel : public QLabel {
    Q_OBJECT
public:
    explicit PanoramicImageLabel(QWidget* parent = nullptr);

    /// The last picture, as shown: undistorted, turned and annotated.
    const QImage& getTileImage() const { return tileImage; }
    const QByteArray& getRawData() const { return rawData; }
    const libkivrelqt5::Thermogram<float>& getThermogram() const { return thermogram; }
    QSize getTileSize() const { return tileSize; }
    int getMultiplier() const { return multiplier; }
    bool getIsHovering() const { return isHovering; }
    QPoint getHoverPos() const { return hoverPos; }
    libkivrelqt5::ThermogramRotation getRotation() const { return rotation; }
    bool getIsFlipped() const { return isFlipped; }

signals:
    void closing();
    void movingLeft();
    void movingRight();

public slots:
    void receiveNewResult(libkivrelqt5::ThermogramProcessorResult result);
    void receiveNewKivRelEvkState(libkivrelqt5::KivRelEvkState newState);
    void receiveNewSize(QSize newSize, int multiplier, int NUMBER_OF_HORIZONTAL_TILING);
    void receiveNewOrientation(libkivrelqt5::ThermogramRotation config);
    void receiveFlip(bool flip);

protected:
    bool event(QEvent* event) override;

private:
    /// The tile's size as shown: `tileSize`, swapped while the picture is
    /// turned a quarter.
    QSize shownSize() const;
    /// The last frame's picture in the tile, as shown (turned with it).
    QSize shownPictureSize() const;
    /// Where the label places a picture of `shown` size, in its own pixels.
    QPoint pictureOrigin(const QSize& shown) const;
    void fitToPicture();

    QImage tileImage;
    QByteArray rawData;
    libkivrelqt5::Thermogram<float> thermogram;
    QSize tileSize;
    // The last frame's columns x rows, which the picture is a multiple of.
    QSize frameSize;
    int multiplier = 0;
    bool isHovering = false;
    QPoint hoverPos;
    libkivrelqt5::ThermogramRotation rotation = libkivrelqt5::ROTATION_0;
    bool isFlipped = false;
    int unit = libkivrelqt5::DEGREE_C;
    // Until a window hands out a tile size the tile follows its own size, so
    // a view laid out at a fixed size (the calibration window's) uses it.
    bool hasGivenSize = false;
    // The last picture was turned a quarter, so it stands H x W.
    bool pictureTurned = false;
};
