// The image tile: scaling, turn and mirror as painted pixels, the picture
// at a whole zoom of its own frame, the pixel under the pointer for every
// orientation, the hover readout, the size, and what it shows as its board
// connects, streams, stops and disconnects.

#include "guitestmain.h"
#include "viewerfixtures.h"

#include "viewer/panoramicimagelabel.h"

#include <QHBoxLayout>
#include <QHoverEvent>
#include <QPainter>
#include <QSignalSpy>

#include <functional>
#include <memory>

using libkivrelqt5::ThermogramProcessorResult;
using testsupport::cellColour;

namespace {

/// A cols x rows frame shown at zoom 1, each cell in a colour of its own.
ThermogramProcessorResult makeResult(int cols, int rows,
                                     const std::function<float(int, int)>& value) {
    // Builds each frame pixel by pixel from cellColour, so any colour the tile shows can be traced
    // back to its cell through cellOfColour. Temperatures are stored in the same row-by-row order
    // as the image.
    ThermogramProcessorResult result;
    result.image = QImage(cols, rows, QImage::Format_RGB32);
    result.thermogram.width = cols;
    result.thermogram.height = rows;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            result.image.setPixel(col, row, cellColour(col, row));
            // Values are stored row-major, so index = row * cols + col. For example, cell (5, 2)
            // of an 80-wide frame is entry 165.
            result.thermogram.pixels.push_back(value(col, row));
        }
    }
    // Gives the header one zero entry per column: cols entries in all.
    result.thermogram.header.assign(std::size_t(cols), 0.0f);
    result.windowMultiplier = 1;
    // Non-empty bytes let the tests tell a kept frame from a dropped one through
    // getRawData().isEmpty().
    result.rawData = QByteArray("raw frame bytes");
    return result;
}

void hover(QWidget* widget, QEvent::Type type, QPoint pos) {
    // The old position (-1, -1) marks no earlier pointer position. sendEvent delivers the event
    // synchronously, so the tile's hover state has changed by the time hover() returns, even for a
    // tile that is not shown.
    QHoverEvent event(type, QPointF(pos), QPointF(-1, -1));
    QCoreApplication::sendEvent(widget, &event);
}

/// The frame cell that `colour` paints in a cols x rows frame of cellColour,
/// or (-1, -1) for a colour no cell has.
QPoint cellOfColour(QRgb colour, int cols, int rows) {
    // Linear search that returns the first match. It depends on cellColour giving every cell a
    // distinct colour. A background pixel outside the picture matches no cell, so the result is
    // (-1, -1).
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            if (cellColour(col, row) == colour)
                return QPoint(col, row);
    return QPoint(-1, -1);
}

/// Whether every pixel of `image` is a shade of grey.
bool allGrey(const QImage& image) {
    // Converting first makes pixel() return a comparable QRgb whatever the source format,
    // including a grabbed pixmap.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb pixel = rgb.pixel(x, y);
            // A pixel counts as grey only when all three channels are equal: (128, 128, 128)
            // passes, (128, 128, 129) fails. A null image has no pixels and yields true.
            if (qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel))
                return false;
        }
    return true;
}

/// `picture` with the readout painted as the tile paints it.
QImage withReadoutText(QImage picture, const QSize& widgetSize, const QString& text) {
    // `picture` is taken by value, so the caller's image stays unpainted. Tests compare images for
    // exact equality, so every setting here must match the tile's own painting.
    QPainter painter(&picture);
    // Opaque mode fills the white background behind each glyph run, so the readout sits on a white
    // box.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(QBrush(Qt::white));
    painter.setPen(Qt::black);
    // Weight 75 is Qt 5's bold on its 0–99 weight scale. The readout box in
    // readoutFollowsThePointerAtOnce is measured with this same font.
    painter.setFont(QFont(QStringLiteral("Times"), 16, 75, false));
    // The text is laid out in a rectangle of the widget's size, anchored at (0, 0) of the picture.
    // This rectangle is not the picture's own size.
    painter.drawText(QRect(QPoint(0, 0), widgetSize), Qt::AlignTop | Qt::AlignLeft, text);
    return picture;
}

} // namespace

// Each test slot either drives the shared `tile` or builds its own window. The window is needed
// where layout, centring or on-screen grabs matter.
class TestPanoramicImageLabel : public QObject {
    Q_OBJECT

    std::unique_ptr<PanoramicImageLabel> tile;

private slots:
    // QtTest calls init before each test function and each data row, so no hover, state or frame
    // carries over between cases.
    void init() { tile = std::make_unique<PanoramicImageLabel>(); }
    void cleanup() { tile.reset(); }

    // Every row uses a room of 400 x 310. Pointers are tile coordinates: the picture is centred in
    // the room, and positions beyond it clamp to the nearest frame edge.
    void tilePixelAt_data() {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("pixel");
        const QSize small(80, 62);
        QTest::newRow("origin") << QPoint(0, 0) << 0 << false << small << QPoint(0, 0);
        // 80 x 62 fills 400 x 310 at zoom 5 with its origin at (0, 0), so (27, 13) maps to (27 /
        // 5, 13 / 5) = (5, 2).
        QTest::newRow("cell of the grid") << QPoint(27, 13) << 0 << false << small << QPoint(5, 2);
        QTest::newRow("quarter turn") << QPoint(0, 0) << 1 << false << small << QPoint(0, 61);
        QTest::newRow("quarter turn mirrored")
            << QPoint(0, 0) << 1 << true << small << QPoint(0, 0);
        QTest::newRow("half turn") << QPoint(0, 0) << 2 << false << small << QPoint(79, 61);
        QTest::newRow("three quarters") << QPoint(0, 0) << 3 << false << small << QPoint(79, 0);
        const QSize large(160, 120);
        // 160 x 120 becomes 320 x 240 at zoom 2, centred at (40, 35). Then (399 - 40) / 2 = 179
        // clamps to 159, and (309 - 35) / 2 = 137 clamps to 119.
        QTest::newRow("large, last pixel")
            << QPoint(399, 309) << 0 << false << large << QPoint(159, 119);
        // (200 - 40) / 2 = 80 and (155 - 35) / 2 = 60, the centre cell of the 160 x 120 frame.
        QTest::newRow("large, middle") << QPoint(200, 155) << 0 << false << large << QPoint(80, 60);
        const QSize square(50, 50);
        // 50 x 50 becomes 300 x 300 at zoom 6, centred at (50, 5). Then (399 - 50) / 6 = 58 clamps
        // to 49, and (309 - 5) / 6 = 50 clamps to 49.
        QTest::newRow("50 x 50, last pixel")
            << QPoint(399, 309) << 0 << false << square << QPoint(49, 49);
        // x clamps to the last column, 49, and the negative y clamps to row 0.
        QTest::newRow("50 x 50, outside")
            << QPoint(500, -20) << 0 << false << square << QPoint(49, 0);
        QTest::newRow("50 x 50 turned, outside")
            << QPoint(400, 400) << 3 << true << square << QPoint(0, 0);
    }
    void tilePixelAt() {
        QFETCH(QPoint, pointer);
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        QFETCH(QSize, frame);
        QFETCH(QPoint, pixel);
        // The room passed stays 400 x 310 even for the turned rows; only the rotation and flip
        // arguments change.
        QCOMPARE(viewgeometry::tilePixelAt(pointer, QSize(400, 310), rotation, flip, frame.width(),
                                           frame.height()),
                 pixel);
    }

    // Expected sizes use the largest whole zoom that fits both ways. For example, 160 x 120 in 480
    // x 372 has zooms 3 and 3, giving 480 x 360, while 50 x 50 has zooms 9 and 7, so 7 gives 350 x
    // 350.
    void tilePictureSize_data() {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("room");
        QTest::addColumn<QSize>("picture");
        // 480 / 80 = 6 and 372 / 62 = 6, so the picture fills the room exactly.
        QTest::newRow("80 x 62, grid room") << QSize(80, 62) << QSize(480, 372) << QSize(480, 372);
        QTest::newRow("160 x 120, grid room")
            << QSize(160, 120) << QSize(480, 372) << QSize(480, 360);
        QTest::newRow("50 x 50, grid room") << QSize(50, 50) << QSize(480, 372) << QSize(350, 350);
        // 400 / 160 = 2 and 310 / 120 = 2, so the picture is 320 x 240.
        QTest::newRow("160 x 120, new window")
            << QSize(160, 120) << QSize(400, 310) << QSize(320, 240);
        QTest::newRow("50 x 50, new window") << QSize(50, 50) << QSize(400, 310) << QSize(300, 300);
        // With the room transposed to 372 x 480, the zooms are 7 and 9, so 50 x 50 still becomes
        // 350 x 350.
        QTest::newRow("50 x 50, turned room")
            << QSize(50, 50) << QSize(372, 480) << QSize(350, 350);
        QTest::newRow("exactly one") << QSize(160, 120) << QSize(160, 120) << QSize(160, 120);
        // Larger than its room: shrunk, its proportions kept.
        QTest::newRow("160 x 120 in 80 x 62") << QSize(160, 120) << QSize(80, 62) << QSize(80, 60);
        QTest::newRow("50 x 50 in 80 x 40") << QSize(50, 50) << QSize(80, 40) << QSize(40, 40);
        // Below zoom one the fit is proportional with the remainder dropped. Height bounds here:
        // 60 * 80 / 62 = 77.4, kept as 77, which fits, so the result is 77 x 60.
        QTest::newRow("80 x 62 just short of one")
            << QSize(80, 62) << QSize(77, 60) << QSize(77, 60);
        // Width bounds here: 60 * 160 / 120 = 80 exceeds 77, so the height is 77 * 120 / 160 =
        // 57.75, kept as 57.
        QTest::newRow("160 x 120 below half") << QSize(160, 120) << QSize(77, 60) << QSize(77, 57);
        QTest::newRow("50 x 50 below one") << QSize(50, 50) << QSize(62, 48) << QSize(48, 48);
        // In 48 x 62, width bounds: 48 * 120 / 160 = 36, giving 48 x 36.
        QTest::newRow("160 x 120 turned, below half")
            << QSize(160, 120) << QSize(48, 62) << QSize(48, 36);
        // However small, a picture is never nothing.
        QTest::newRow("a pixel of room") << QSize(160, 120) << QSize(1, 1) << QSize(1, 1);
        // 1 * 80 / 62 = 1.29, kept as 1, so the fit is 1 x 1.
        QTest::newRow("two pixels by one") << QSize(80, 62) << QSize(2, 1) << QSize(1, 1);
        // A room or frame with a zero side gives an invalid QSize(), not a zero-sized picture.
        QTest::newRow("no room") << QSize(80, 62) << QSize(0, 0) << QSize();
        QTest::newRow("no frame") << QSize(0, 0) << QSize(400, 310) << QSize();
        QTest::newRow("a sliver") << QSize(160, 120) << QSize(400, 0) << QSize();
    }
    void tilePictureSize() {
        QFETCH(QSize, frame);
        QFETCH(QSize, room);
        QFETCH(QSize, picture);
        QCOMPARE(viewgeometry::tilePictureSize(frame, room), picture);
    }

    // In a shown window, over every geometry and turn: the picture is its
    // frame at one whole zoom in both directions (square board pixels),
    // centred in the tile's room; and wherever the pointer rests, the
    // readout names the cell whose colour the tile shows there, and none
    // where the tile shows no picture.
    void undistortedPictureAndReadout_data() {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<int>("zoom"); // in a room of 400 x 310
        const struct {
            const char* name;
            QSize frame;
            int zoom;
        } geometries[] = {
            {"80x62", {80, 62}, 5}, {"160x120", {160, 120}, 2}, {"50x50", {50, 50}, 6}};
        const struct {
            const char* name;
            int rotation;
            bool flip;
        } turns[] = {{"upright", 0, false},
                     {"mirrored", 0, true},
                     {"turned", 1, false},
                     {"turned mirrored", 1, true},
                     {"half turn mirrored", 2, true},
                     {"three quarters", 3, false}};
        // Three geometries times six turns gives 18 rows, named like "50x50 turned mirrored".
        for (const auto& g : geometries)
            for (const auto& t : turns)
                QTest::addRow("%s %s", g.name, t.name) << g.frame << t.rotation << t.flip << g.zoom;
    }
    void undistortedPictureAndReadout() {
        QFETCH(QSize, frame);
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        QFETCH(int, zoom);
        const int cols = frame.width();
        const int rows = frame.height();
        const auto values = [](int c, int r) {
            // Each cell gets a distinct value, so the readout names its cell: cell (5, 2) reads
            // 2005.0.
            return float(c + 1000 * r);
        };
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        auto* child = new PanoramicImageLabel;
        child->setAlignment(Qt::AlignCenter);
        row->addWidget(child);
        // Size, orientation, flip and frame are all handed over before show(), so the first layout
        // already sees the turned picture.
        child->receiveNewSize(QSize(400, 310), 5, 1);
        child->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        child->receiveFlip(flip);
        child->receiveNewResult(makeResult(cols, rows, values));
        window.show();
        // The grab below only reflects real painting once the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const bool turned = rotation % 2 == 1;
        const QSize room = turned ? QSize(310, 400) : QSize(400, 310);
        // For example, 160 x 120 turned a quarter gives 120 x 160 * 2 = 240 x 320.
        const QSize picture = (turned ? frame.transposed() : frame) * zoom;
        QCOMPARE(child->size(), room);
        QCOMPARE(child->getTileImage().size(), picture);
        const QImage plain = child->getTileImage();
        const QImage shown = child->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), room);
        // The picture's top-left corner in the label. For 50 x 50: (400 - 300) / 2, (310 - 300) /
        // 2 = (50, 5). For 160 x 120 upright it is (40, 35), and for 80 x 62 it is (0, 0).
        const QPoint origin((room.width() - picture.width()) / 2,
                            (room.height() - picture.height()) / 2);
        // Square board pixels: each cell is zoom x zoom tile pixels, no more,
        // no less, in both directions.
        for (int y = 0; y < picture.height(); y += zoom) {
            for (int x = 0; x < picture.width(); x += zoom) {
                const QRgb corner = shown.pixel(origin + QPoint(x, y));
                QVERIFY2(shown.pixel(origin + QPoint(x + zoom - 1, y + zoom - 1)) == corner &&
                             (x == 0 || shown.pixel(origin + QPoint(x - 1, y)) != corner) &&
                             (y == 0 || shown.pixel(origin + QPoint(x, y - 1)) != corner),
                         qPrintable(QStringLiteral("picture (%1, %2)").arg(x).arg(y)));
            }
        }
        // The picture's first pixel must be an exact cell colour, so scaling left no blended
        // colours.
        QCOMPARE(cellOfColour(shown.pixel(origin), cols, rows).x() >= 0, true);

        const QPoint last = origin + QPoint(picture.width() - 1, picture.height() - 1);
        // (0, 0) and the room's far corner fall outside the picture for the geometries with a
        // margin. There the grabbed colour matches no cell, and no readout is expected.
        const QList<QPoint> pointers{QPoint(0, 0),
                                     origin,
                                     last,
                                     origin + QPoint(zoom, 2 * zoom + 1),
                                     QPoint(room.width() / 2, room.height() / 2),
                                     QPoint(room.width() - 1, room.height() - 1)};
        for (const QPoint& pointer : pointers) {
            const QPoint cell = cellOfColour(shown.pixel(pointer), cols, rows);
            hover(child, QEvent::HoverMove, pointer);
            // A fresh frame is sent after each move, so the readout is compared on a frame drawn
            // with the pointer resting.
            child->receiveNewResult(makeResult(cols, rows, values));
            const QString where = QStringLiteral("pointer (%1, %2) on cell (%3, %4)")
                                      .arg(pointer.x())
                                      .arg(pointer.y())
                                      .arg(cell.x())
                                      .arg(cell.y());
            // The readout is the value with one decimal, then " °C". For example, cell (5, 2)
            // gives "2005.0 °C". `plain` was taken before any hover, so it carries no readout.
            const QImage expected =
                cell.x() < 0 ? plain
                             : withReadoutText(plain, child->size(),
                                               QString::number(values(cell.x(), cell.y()), 'f', 1) +
                                                   QStringLiteral(" °C"));
            QVERIFY2(child->getTileImage() == expected, qPrintable(where));
        }
    }

    // Every tile pixel shows the frame cell that the readout names there.
    void orientationPixels_data() { testsupport::addOrientationRows(); }
    void orientationPixels() {
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        QFETCH(QPoint, atOrigin);
        // An 8 x 6 frame at three tile pixels per cell gives 24 x 18. A quarter turn shows 18 x
        // 24.
        const QSize size(24, 18); // three tile pixels per cell of an 8 x 6 frame
        tile->receiveNewSize(size, 3, 1);
        tile->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        tile->receiveFlip(flip);
        // All values are zero and the pointer never hovers, so only the cell colours matter here.
        tile->receiveNewResult(makeResult(8, 6, [](int, int) { return 0.0f; }));
        const QImage shown = tile->getTileImage();
        const bool turned = rotation % 2 == 1;
        QCOMPARE(shown.size(), turned ? size.transposed() : size);
        // The label's pixmap matches the tile image, so what getTileImage reports is what the
        // label displays.
        QCOMPARE(tile->pixmap(Qt::ReturnByValue).size(), shown.size());
        // addOrientationRows supplies, for each rotation and flip, which frame cell should appear
        // at tile pixel (0, 0).
        QCOMPARE(shown.pixel(0, 0), cellColour(atOrigin.x(), atOrigin.y()));
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                // tilePixelAt is given the untransposed 24 x 18 even when turned, the same
                // convention as the 400 x 310 room in tilePixelAt.
                const QPoint cell =
                    viewgeometry::tilePixelAt(QPoint(x, y), size, rotation, flip, 8, 6);
                QVERIFY2(shown.pixel(x, y) == cellColour(cell.x(), cell.y()),
                         qPrintable(QStringLiteral("tile (%1, %2)").arg(x).arg(y)));
            }
        }
    }

    // While the pointer rests on the tile, the value under it is painted in
    // the top-left corner: one decimal, a space, the unit.
    void hoverReadout() {
        // At a quarter turn the tile shows 310 x 400, so (40, 12) lands in the turned picture.
        tile->receiveNewSize(QSize(400, 310), 5, 1);
        tile->receiveNewOrientation(libkivrelqt5::ROTATION_90);
        const auto values = [](int c, int r) {
            // The +0.4 checks that the decimal is rounded to one place rather than dropped.
            return c + 100.0f * r + 0.4f;
        };
        tile->receiveNewResult(makeResult(80, 62, values));
        const QImage plain = tile->getTileImage();

        hover(tile.get(), QEvent::HoverMove, QPoint(40, 12));
        QVERIFY(tile->getIsHovering());
        QCOMPARE(tile->getHoverPos(), QPoint(40, 12));
        // The readout appears in the tile image only once a frame is drawn after the hover.
        tile->receiveNewResult(makeResult(80, 62, values));
        const QImage withReadout = tile->getTileImage();
        QVERIFY(withReadout != plain);

        const QPoint cell =
            viewgeometry::tilePixelAt(QPoint(40, 12), QSize(400, 310), 1, false, 80, 62);
        // Cell (2, 53) has the value 2 + 100 * 53 + 0.4 = 5302.4, which is the text below.
        QCOMPARE(cell, QPoint(2, 53));
        QCOMPARE(withReadout, withReadoutText(plain, tile->size(), QStringLiteral("5302.4 °C")));
        // The bottom-right pixel is untouched, so the readout stays in its top-left box.
        QCOMPARE(withReadout.pixel(withReadout.width() - 1, withReadout.height() - 1),
                 plain.pixel(plain.width() - 1, plain.height() - 1));

        // Moving over the tile repaints nothing; leaving it takes the readout
        // away at once, since a board that is not streaming sends no frame
        // that would.
        hover(tile.get(), QEvent::HoverMove, QPoint(41, 12));
        // The image is unchanged after the move; the readout updates only on the next frame.
        QCOMPARE(tile->getTileImage(), withReadout);
        hover(tile.get(), QEvent::HoverLeave, QPoint(40, 12));
        QVERIFY(!tile->getIsHovering());
        QCOMPARE(tile->getTileImage(), plain);
        // The label's pixmap loses the readout too, not just the stored tile image.
        QCOMPARE(tile->pixmap(Qt::ReturnByValue).toImage().convertToFormat(plain.format()), plain);
        tile->receiveNewResult(makeResult(80, 62, values));
        // A frame after the pointer left still has no readout.
        QCOMPARE(tile->getTileImage(), plain);
    }

    void resultIsKept() {
        tile->receiveNewSize(QSize(400, 310), 5, 1);
        ThermogramProcessorResult result = makeResult(80, 62, [](int, int) { return 1.0f; });
        result.temperatureUnit = libkivrelqt5::DEGREE_F;
        // After a frame, both the raw bytes and the temperatures are kept for later sampling.
        tile->receiveNewResult(result);
        QCOMPARE(tile->getRawData(), QByteArray("raw frame bytes"));
        QCOMPARE(tile->getThermogram().width, 80);
        // 80 * 62 = 4960 temperatures, one per cell.
        QCOMPARE(tile->getThermogram().pixels.size(), std::size_t(80 * 62));
        // A board that is gone leaves nothing for the calibration to sample.
        tile->receiveNewKivRelEvkState(libkivrelqt5::DISCONNECTED);
        // DISCONNECTED clears the raw bytes, the thermogram and the picture together.
        QVERIFY(tile->getRawData().isEmpty());
        QCOMPARE(tile->getThermogram().width, 0);
        QVERIFY(tile->getTileImage().isNull());
    }

    // In a shown window, the board's states and frames in the order its
    // controller sends them ("single" and "stream" ask for a capture, "idle"
    // is the idle state after one, "frame" a processed frame, "hover" and
    // "leave" the pointer): the tile shows a live picture, the last frame
    // greyed out with a word, or no picture and why.
    void showsOnlyWhatIsLive_data() {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("shows");   // "live", "greyed" or "empty"
        QTest::addColumn<QString>("word");    // what it says instead of a live picture
        QTest::addColumn<bool>("readout");    // a live picture carries the readout
        QTest::addColumn<bool>("keepsFrame"); // raw bytes and temperatures kept
        // A tile that never received a board state shows each frame as live.
        QTest::newRow("never told a state") << "frame"
                                            << "live"
                                            << "" << false << true;
        QTest::newRow("streaming, pointer resting") << "connect stream hover frame"
                                                    << "live"
                                                    << "" << true << true;
        QTest::newRow("single frame, pointer resting") << "connect single hover frame idle"
                                                       << "live"
                                                       << "" << true << true;
        QTest::newRow("single frame, pointer left") << "connect single hover frame idle leave"
                                                    << "live"
                                                    << "" << false << true;
        // After a stream stops, the last frame is greyed out with "Stopped", and the resting
        // pointer's readout is gone.
        QTest::newRow("stream stopped, pointer resting") << "connect stream hover frame idle"
                                                         << "greyed"
                                                         << "Stopped" << false << true;
        // A frame arriving after the idle state does not bring the picture back to live.
        QTest::newRow("frame on its way as the stream stopped") << "connect stream frame idle frame"
                                                                << "greyed"
                                                                << "Stopped" << false << true;
        QTest::newRow("streaming again, no frame yet") << "connect stream frame idle stream"
                                                       << "greyed"
                                                       << "Waiting" << false << true;
        QTest::newRow("streaming again") << "connect stream frame idle stream hover frame"
                                         << "live"
                                         << "" << true << true;
        // A single capture after a stopped stream shows live again with no word.
        QTest::newRow("single frame after a stopped stream")
            << "connect stream frame idle single frame idle"
            << "live"
            << "" << false << true;
        QTest::newRow("disconnected, pointer resting") << "connect stream hover frame disconnect"
                                                       << "empty"
                                                       << "Not connected" << false << false;
        QTest::newRow("disconnected after a stop") << "connect stream frame idle disconnect"
                                                   << "empty"
                                                   << "Not connected" << false << false;
        // A frame arriving after disconnecting does not refill the empty tile.
        QTest::newRow("frame on its way as the link closed")
            << "connect stream frame disconnect frame"
            << "empty"
            << "Not connected" << false << false;
        // Reconnecting replaces "Not connected" with "No image yet" until a frame comes.
        QTest::newRow("connected anew") << "connect stream frame disconnect connect"
                                        << "empty"
                                        << "No image yet" << false << false;
        QTest::newRow("connected anew to a board that sends nothing")
            << "connect stream frame disconnect connect stream"
            << "empty"
            << "No image yet" << false << false;
        QTest::newRow("connected anew, first frame")
            << "connect stream frame disconnect connect stream frame"
            << "live"
            << "" << false << true;
    }
    void showsOnlyWhatIsLive() {
        QFETCH(QString, events);
        QFETCH(QString, shows);
        QFETCH(QString, word);
        QFETCH(bool, readout);
        QFETCH(bool, keepsFrame);
        // Every cell reads 21.8, so any hovered cell gives "21.8 °C".
        const auto frame = [] {
            return makeResult(80, 62, [](int, int) { return 21.8f; });
        };
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        auto* child = new PanoramicImageLabel;
        child->setAlignment(Qt::AlignCenter);
        row->addWidget(child);
        child->receiveNewSize(QSize(400, 310), 5, 1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A separate tile that gets only one frame, with no state and no hover. It supplies the
        // reference picture for the live rows.
        PanoramicImageLabel reference; // one frame, no pointer
        reference.receiveNewSize(QSize(400, 310), 5, 1);
        reference.receiveNewResult(frame());
        const QImage plain = reference.getTileImage();

        using namespace libkivrelqt5;
        for (const QString& event : events.split(QLatin1Char(' '))) {
            // Both "connect" and "idle" send CONNECTED_IDLE; an unknown word fails the row.
            if (event == QLatin1String("connect") || event == QLatin1String("idle"))
                child->receiveNewKivRelEvkState(CONNECTED_IDLE);
            else if (event == QLatin1String("single"))
                child->receiveNewKivRelEvkState(GETTING_SINGLE);
            else if (event == QLatin1String("stream"))
                child->receiveNewKivRelEvkState(GETTING_CONTINUOUS);
            else if (event == QLatin1String("disconnect"))
                child->receiveNewKivRelEvkState(DISCONNECTED);
            else if (event == QLatin1String("frame"))
                child->receiveNewResult(frame());
            else if (event == QLatin1String("hover"))
                hover(child, QEvent::HoverMove, QPoint(30, 30));
            else if (event == QLatin1String("leave"))
                hover(child, QEvent::HoverLeave, QPoint(30, 30));
            else
                QFAIL(qPrintable(event));
        }
        // Lets queued repaints and layout requests run before the grab.
        QCoreApplication::processEvents();
        const QImage onScreen = child->grab().toImage().convertToFormat(QImage::Format_RGB32);

        QCOMPARE(child->getNotLiveText(), word);
        // keepsFrame checks the raw bytes and the thermogram width together, so both must be kept
        // or dropped as one.
        QCOMPARE(!child->getRawData().isEmpty(), keepsFrame);
        QCOMPARE(child->getThermogram().width > 0, keepsFrame);
        if (shows == QLatin1String("live")) {
            const QImage expected =
                readout ? withReadoutText(plain, child->size(), QStringLiteral("21.8 °C")) : plain;
            QCOMPARE(child->getTileImage(), expected);
            // The 80 x 62 frame fills 400 x 310 at zoom 5 exactly, so the whole grab equals the
            // picture.
            QCOMPARE(onScreen, expected.convertToFormat(QImage::Format_RGB32));
        } else if (shows == QLatin1String("greyed")) {
            // The last frame, with no readout, in grey: still the picture's
            // size, and not a plain grey field.
            QCOMPARE(child->getTileImage().size(), plain.size());
            QVERIFY(allGrey(onScreen));
            // Two distant pixels differ, so the greyed picture still shows the frame's pattern
            // rather than a flat fill.
            QVERIFY(onScreen.pixel(10, 10) != onScreen.pixel(390, 300));
            // The word is painted into the picture, not set as the label's text.
            QVERIFY(child->text().isEmpty());
        } else {
            QVERIFY(child->getTileImage().isNull());
            QVERIFY(child->pixmap(Qt::ReturnByValue).isNull());
            // With no picture, the word is shown as the label's text instead.
            QCOMPARE(child->text(), word);
            QVERIFY(allGrey(onScreen)); // none of the last frame's colours
        }
        // Whatever it shows, a new size draws it again, alike.
        child->receiveNewSize(QSize(160, 124), 2, 1);
        QCOMPARE(child->getNotLiveText(), word);
        QCOMPARE(child->getTileImage().isNull(), shows == QLatin1String("empty"));
        if (shows == QLatin1String("greyed"))
            QVERIFY(allGrey(child->getTileImage()));
    }

    void notLiveWordIsWhole_data() {
        QTest::addColumn<QSize>("board");
        QTest::addColumn<QSize>("room");
        QTest::addColumn<int>("multiplier");
        QTest::newRow("80 x 62 board in an 80 x 62 tile") << QSize(80, 62) << QSize(80, 62) << 1;
        QTest::newRow("50 x 50 board in an 80 x 62 tile") << QSize(50, 50) << QSize(80, 62) << 1;
        // Multiplier 0 here: a 62 x 48 room cannot hold 160 x 120 at zoom one.
        QTest::newRow("160 x 120 board in a 62 x 48 tile") << QSize(160, 120) << QSize(62, 48) << 0;
        QTest::newRow("50 x 50 board in a 400 x 310 tile") << QSize(50, 50) << QSize(400, 310) << 5;
    }
    void notLiveWordIsWhole() {
        // The word of a stopped picture sits on a white box painted into the
        // picture: where the box reached the picture's edge, the word was cut.
        QFETCH(QSize, board);
        QFETCH(QSize, room);
        QFETCH(int, multiplier);
        using namespace libkivrelqt5;
        tile->receiveNewSize(room, multiplier, 1);
        // Connect, stream, one frame, then idle: the sequence that leaves a stopped picture with
        // "Stopped".
        tile->receiveNewKivRelEvkState(CONNECTED_IDLE);
        tile->receiveNewKivRelEvkState(GETTING_CONTINUOUS);
        tile->receiveNewResult(makeResult(board.width(), board.height(),
                                          [](int x, int) { return 20.0f + float(x % 2); }));
        tile->receiveNewKivRelEvkState(CONNECTED_IDLE);
        QCOMPARE(tile->getNotLiveText(), QStringLiteral("Stopped"));
        const QImage shown = tile->getTileImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!shown.isNull());
        // Grows one rectangle around every pure white pixel, taken as the word's box.
        QRect white;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) == qRgb(255, 255, 255))
                    white |= QRect(x, y, 1, 1);
        QVERIFY2(!white.isEmpty(), "no box for the word");
        // The box must lie inside the picture inset by one pixel, so touching any edge fails.
        QVERIFY2(QRect(1, 1, shown.width() - 2, shown.height() - 2).contains(white),
                 qPrintable(QStringLiteral("box %1,%2 %3x%4 in a %5x%6 picture")
                                .arg(white.x())
                                .arg(white.y())
                                .arg(white.width())
                                .arg(white.height())
                                .arg(shown.width())
                                .arg(shown.height())));
    }
    // The temperature under a resting pointer shows as the pointer comes and
    // moves, from the frame shown, without waiting for another frame: none
    // comes after a single frame or once a stream has stopped.
    void readoutFollowsThePointerAtOnce_data() {
        QTest::addColumn<QString>("events");
        // Of these rows, only "stream stopped" has a not-live word, which changes how `shows`
        // compares.
        QTest::newRow("streaming") << "connect stream frame";
        QTest::newRow("single frame") << "connect single frame idle";
        QTest::newRow("stream stopped") << "connect stream frame idle";
    }
    void readoutFollowsThePointerAtOnce() {
        QFETCH(QString, events);
        using namespace libkivrelqt5;
        tile->receiveNewSize(QSize(400, 310), 5, 1);
        for (const QString& event : events.split(QLatin1Char(' '))) {
            if (event == QLatin1String("frame"))
                tile->receiveNewResult(
                    makeResult(80, 62, [](int col, int) { return 20.0f + float(col); }));
            else
                tile->receiveNewKivRelEvkState(event == QLatin1String("single") ? GETTING_SINGLE
                                               : event == QLatin1String("stream")
                                                   ? GETTING_CONTINUOUS
                                                   : CONNECTED_IDLE);
        }
        const QImage plain = tile->getTileImage();
        QVERIFY(!plain.isNull());
        // A stopped picture's word moves below the reading, whole.
        const bool stopped = !tile->getNotLiveText().isEmpty();
        // A live picture must equal the readout image exactly. A stopped one is compared only
        // inside the readout's box, and must also have white pixels for the word lower down.
        const auto shows = [&](const QString& reading) {
            const QImage expected = withReadoutText(plain, tile->size(), reading);
            const QImage image = tile->getTileImage();
            if (!stopped)
                return image == expected;
            // Measured with the same font and rectangle as withReadoutText, so `box` matches where
            // the reading is painted.
            const QRect box = QFontMetrics(QFont(QStringLiteral("Times"), 16, 75, false))
                                  .boundingRect(QRect(QPoint(0, 0), tile->size()),
                                                Qt::AlignTop | Qt::AlignLeft, reading);
            QRect word;
            const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
            for (int y = box.bottom() + 1; y < rgb.height(); ++y)
                for (int x = 0; x < rgb.width(); ++x)
                    if (rgb.pixel(x, y) == qRgb(255, 255, 255))
                        word |= QRect(x, y, 1, 1);
            // The word's top must be below box.bottom() + 1, leaving at least one row between the
            // reading and the word.
            return image.copy(box) == expected.copy(box) && !word.isEmpty() &&
                   word.top() > box.bottom() + 1;
        };
        // Cells (1, 1) and (11, 1) of the 80 x 62 grid at zoom 5.
        hover(tile.get(), QEvent::HoverMove, QPoint(7, 7));
        QVERIFY(shows(QStringLiteral("21.0 °C")));
        hover(tile.get(), QEvent::HoverMove, QPoint(57, 7));
        QVERIFY(shows(QStringLiteral("31.0 °C")));
        QCOMPARE(tile->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32),
                 tile->getTileImage().convertToFormat(QImage::Format_RGB32));
        hover(tile.get(), QEvent::HoverLeave, QPoint(57, 7));
        // Leaving restores the exact picture from before any hover, with no frame needed.
        QCOMPARE(tile->getTileImage(), plain);
    }

    // What a tile says instead of a picture is read whole, every word of it,
    // at every size the merged window hands out, upright or turned; where
    // the tile has room, in the label's own font.
    void notLiveTextIsWhole_data() {
        // The multiplier passed is room.width() / 80: 62 and 40 give 0, 80 gives 1, 160 gives 2,
        // and 400 gives 5.
        QTest::addColumn<QSize>("room");
        QTest::addColumn<bool>("turned");
        QTest::addColumn<bool>("connected");
        QTest::newRow("not connected, 62 x 48") << QSize(62, 48) << false << false;
        QTest::newRow("not connected, 40 x 31") << QSize(40, 31) << false << false;
        QTest::newRow("not connected, turned 80 x 62") << QSize(80, 62) << true << false;
        QTest::newRow("not connected, 400 x 310") << QSize(400, 310) << false << false;
        QTest::newRow("no image yet, 62 x 48") << QSize(62, 48) << false << true;
        QTest::newRow("no image yet, 20 x 15") << QSize(20, 15) << false << true;
        QTest::newRow("no image yet, 160 x 124") << QSize(160, 124) << false << true;
    }
    void notLiveTextIsWhole() {
        QFETCH(QSize, room);
        QFETCH(bool, turned);
        QFETCH(bool, connected);
        using namespace libkivrelqt5;
        QWidget window;
        // This layout keeps its default margins, so the contents rect is checked rather than the
        // room.
        auto* row = new QHBoxLayout(&window);
        auto* child = new PanoramicImageLabel;
        child->setAlignment(Qt::AlignCenter);
        row->addWidget(child);
        const QFont natural = child->font();
        child->receiveNewSize(room, room.width() / 80, 1);
        if (turned)
            child->receiveNewOrientation(ROTATION_90);
        child->receiveNewKivRelEvkState(CONNECTED_IDLE);
        child->receiveNewKivRelEvkState(GETTING_CONTINUOUS);
        child->receiveNewResult(makeResult(80, 62, [](int, int) { return 20.0f; }));
        // A frame followed by a disconnect leaves "Not connected"; reconnecting changes it to "No
        // image yet".
        child->receiveNewKivRelEvkState(DISCONNECTED);
        if (connected)
            child->receiveNewKivRelEvkState(CONNECTED_IDLE);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();

        const QString text =
            connected ? QStringLiteral("No image yet") : QStringLiteral("Not connected");
        QCOMPARE(child->text(), text);
        // Even with no picture, a quarter turn stands the tile H x W.
        QCOMPARE(child->size(), turned ? room.transposed() : room);
        const QRect shown = child->contentsRect();
        const QFontMetrics metrics(child->font());
        // Every single word must fit the contents width on its own, since word wrap cannot split a
        // word.
        for (const QString& word : text.split(QLatin1Char(' ')))
            QVERIFY2(metrics.horizontalAdvance(word) <= shown.width(),
                     qPrintable(QStringLiteral("%1: %2 px of %3")
                                    .arg(word)
                                    .arg(metrics.horizontalAdvance(word))
                                    .arg(shown.width())));
        // Wrapped with the label's own alignment, the whole text must fit inside the contents
        // rect.
        const QRect needed =
            metrics.boundingRect(shown, int(child->alignment()) | Qt::TextWordWrap, text);
        QVERIFY2(shown.contains(needed), qPrintable(QStringLiteral("%1 x %2 in %3 x %4")
                                                        .arg(needed.width())
                                                        .arg(needed.height())
                                                        .arg(shown.width())
                                                        .arg(shown.height())));
        if (room.width() >= 160)
            QCOMPARE(child->font(), natural);
    }

    void newSize() {
        tile->setText(QStringLiteral("Default Image Label"));
        // Until a frame arrives, the tile takes the given size and keeps whatever text it had.
        tile->receiveNewSize(QSize(240, 186), 3, 3);
        QCOMPARE(tile->getTileSize(), QSize(240, 186));
        QCOMPARE(tile->getMultiplier(), 3);
        QCOMPARE(tile->size(), QSize(240, 186));
        QCOMPARE(tile->text(), QStringLiteral("Default Image Label")); // until the first frame

        tile->receiveNewOrientation(libkivrelqt5::ROTATION_90);
        tile->receiveNewResult(makeResult(80, 62, [](int, int) { return 1.0f; }));
        // At a quarter turn, the 240 x 186 room shows the picture as 186 x 240.
        QCOMPARE(tile->getTileImage().size(), QSize(186, 240));
        // A new size scales the last, turned picture until the next frame.
        tile->receiveNewSize(QSize(400, 310), 5, 1);
        // Re-sizing rescales the kept turned picture at once, to 310 x 400.
        QCOMPARE(tile->pixmap(Qt::ReturnByValue).size(), QSize(310, 400));
        tile->receiveNewResult(makeResult(80, 62, [](int, int) { return 1.0f; }));
        QCOMPARE(tile->getTileImage().size(), QSize(310, 400));
    }

    // A tile sized by the merged window is exactly its picture, standing
    // H x W while turned a quarter, however much room its layout has.
    void sizeFollowsPicture_data() {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("turned");
        QTest::newRow("0") << 0 << false;
        QTest::newRow("quarter turn") << 1 << true;
        QTest::newRow("half turn") << 2 << false;
        QTest::newRow("three quarters") << 3 << true;
    }
    void sizeFollowsPicture() {
        QFETCH(int, rotation);
        QFETCH(bool, turned);
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* child = new PanoramicImageLabel;
        row->addWidget(child);
        window.resize(600, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Activating the layout synchronously applies pending size changes before the geometry is
        // read.
        const auto settled = [&] {
            row->activate();
            return child->geometry().size();
        };
        const auto frame = [] {
            return makeResult(80, 62, [](int, int) { return 1.0f; });
        };

        child->receiveNewSize(QSize(240, 186), 3, 1);
        // Before any frame, the tile takes the handed-out size even in a 600 x 500 window.
        QCOMPARE(settled(), QSize(240, 186)); // the text, until the first frame
        child->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        child->receiveNewResult(frame());
        const QSize shown = turned ? QSize(186, 240) : QSize(240, 186);
        QCOMPARE(settled(), shown);
        // Equal minimum and maximum sizes fix the tile, so the layout's spare room cannot stretch
        // it.
        QCOMPARE(child->minimumSize(), shown);
        QCOMPARE(child->maximumSize(), shown);
        QCOMPARE(child->pixmap(Qt::ReturnByValue).size(), shown);

        // A new size keeps the picture's orientation.
        child->receiveNewSize(QSize(160, 124), 2, 1);
        const QSize smaller = turned ? QSize(124, 160) : QSize(160, 124);
        QCOMPARE(settled(), smaller);
        QCOMPARE(child->pixmap(Qt::ReturnByValue).size(), smaller);
        // Turned back, the next frame lays it down again.
        child->receiveNewOrientation(libkivrelqt5::ROTATION_0);
        child->receiveNewResult(frame());
        QCOMPARE(settled(), QSize(160, 124));
    }

    // A tile laid out at a fixed size (the calibration window's views) uses
    // that size; a size handed out by the merged window wins from then on.
    void sizeFromLayout() {
        QWidget window;
        auto* child = new PanoramicImageLabel(&window);
        // An unlaid child widget starts at Qt's default 100 x 30, and the tile size follows it.
        QCOMPARE(child->getTileSize(), QSize(100, 30));
        child->setFixedSize(320, 248);
        window.show();
        QCOMPARE(child->getTileSize(), QSize(320, 248));
        // 320 / 80 = 4, the multiplier implied by the fixed width.
        QCOMPARE(child->getMultiplier(), 4);
        child->receiveNewResult(makeResult(80, 62, [](int, int) { return 1.0f; }));
        QCOMPARE(child->getTileImage().size(), QSize(320, 248));

        child->receiveNewSize(QSize(160, 124), 2, 1);
        child->setFixedSize(330, 250);
        // Once receiveNewSize has run, later fixed sizes from the layout no longer change the tile
        // size.
        QCOMPARE(child->getTileSize(), QSize(160, 124));
    }

    void zeroSize() {
        // A zero room with multiplier 0: the hover and the frame must not produce a picture.
        tile->receiveNewSize(QSize(0, 0), 0, 6);
        hover(tile.get(), QEvent::HoverMove, QPoint(3, 3));
        tile->receiveNewResult(makeResult(80, 62, [](int, int) { return 1.0f; }));
        QVERIFY(tile->getTileImage().isNull());
        QVERIFY(tile->pixmap(Qt::ReturnByValue).isNull());
        // Even with nothing drawn, the frame's raw bytes are still kept.
        QCOMPARE(tile->getRawData(), QByteArray("raw frame bytes"));
    }

    void emptyThermogramDrawsNoReadout() {
        tile->receiveNewSize(QSize(80, 62), 1, 1);
        ThermogramProcessorResult result = makeResult(80, 62, [](int, int) { return 1.0f; });
        const QImage image = result.image;
        // Clears the temperatures but keeps the image, so the readout has no value to show under
        // the pointer.
        result.thermogram = {};
        hover(tile.get(), QEvent::HoverMove, QPoint(0, 0));
        tile->receiveNewResult(result);
        // 80 x 62 at zoom 1 in an 80 x 62 room, so the tile image is the frame's image, unchanged.
        QCOMPARE(tile->getTileImage(), image);
    }

    void construction() {
        // Without WA_Hover the widget would not receive the HoverMove and HoverLeave events the
        // tests send.
        QVERIFY(tile->testAttribute(Qt::WA_Hover));
        QCOMPARE(tile->getTileSize(), tile->size());
        // Integer division: the default width divided by the 80-column board.
        QCOMPARE(tile->getMultiplier(), tile->width() / 80);
        QVERIFY(!tile->getIsHovering());
        QCOMPARE(tile->getRotation(), libkivrelqt5::ROTATION_0);
        QVERIFY(!tile->getIsFlipped());
        QVERIFY(tile->getTileImage().isNull());
    }
};

KIV_TEST_GUI_MAIN(TestPanoramicImageLabel)
#include "tst_panoramicimagelabel.moc"
