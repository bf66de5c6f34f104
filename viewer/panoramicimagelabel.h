#pragma once

#include "definitions/enums.h"
#include "definitions/thermogram.h"
#include "processing/thermogramprocessorresult.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>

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
/// is shrunk to fit, proportions kept, to a pixel at the least. Empty only
/// for an empty room or frame.
QSize tilePictureSize(const QSize& frame, const QSize& room);

} // namespace viewgeometry

/// One board's image tile in the merged window and the calibration window:
/// the processed image at the largest whole zoom that fits the tile, turned
/// and mirrored like the board's view and placed by the label's alignment,
/// with the temperature under a resting pointer; it keeps the raw bytes of
/// the last frame for the calibration window. It shows only what its board
/// sends now: nothing once the board is disconnected or connected anew until
/// its first frame, and the last frame greyed out once a stream stops.
/// GUI thread only.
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
    /// What the tile says instead of a live picture: why it shows none, or
    /// the word on its greyed-out last frame; empty while the picture is live.
    const QString& getNotLiveText() const { return notLiveText; }

signals:
    /// A frame of the board was taken: its raw bytes are the new ones.
    void frameReceived();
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
    /// Where the label places a picture of `shown` size, in its own pixels.
    QPoint pictureOrigin(const QSize& shown) const;
    void fitToPicture();
    /// Draws the last frame's image into `plainPicture`, scaled to the
    /// tile's picture and turned as it was when it came (null when the tile
    /// has no room); false when the painter cannot start.
    bool composePicture();
    /// Shows the picture as the board's state has it: live, with the
    /// readout under a resting pointer; or greyed out with what it waits for.
    void showPicture();
    /// Drops the last frame and everything taken from it and says why.
    void clearPicture(const QString& reason);
    /// Gives the text the tile shows instead of a picture a font, the
    /// label's own or a smaller one, in which each of its words is whole.
    void fitText();
    bool holdsPixels() const;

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
    // The last frame's image as it came, and the turn it came with, so that
    // a new tile size or a stopped stream redraws it at full detail.
    QImage lastSource;
    libkivrelqt5::ThermogramRotation pictureRotation = libkivrelqt5::ROTATION_0;
    bool pictureFlipped = false;
    // The last frame's picture in the tile, without readout or greying.
    QImage plainPicture;
    // A tile never told its board's state shows every frame it is handed.
    bool knowsBoardState = false;
    libkivrelqt5::KivRelEvkState boardState = libkivrelqt5::DISCONNECTED;
    // The last capture asked of the board was a stream, not a single frame.
    bool lastCaptureStreamed = false;
    // The last frame is no longer what the board sees: its stream stopped.
    bool pictureStale = false;
    // The picture shown carries the readout, which a pointer that leaves
    // takes away.
    bool readoutShown = false;
    QString notLiveText;
    // The label's font before any text was fitted to the tile.
    std::optional<QFont> naturalFont;
};
