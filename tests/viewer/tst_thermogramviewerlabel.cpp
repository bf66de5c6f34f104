// The thermogram label: target storage and its signals, the picture's turn
// and mirror, the overlays as painted pixels, and the mouse.

#include "guitestmain.h"
#include "viewerfixtures.h"

#include "viewer/thermogramviewerlabel.h"
#include "viewer/thermogramviewerwidget.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QWidget>

#include <memory>

namespace {

// The overlay colour: crosses, contours and boxes are found by matching exactly this value in
// grabbed pixels, so pixels blended into other colours are not counted.
const QRgb green = qRgb(0, 255, 0);

/// A picture in which every pixel has a colour of its own.
QImage uniqueImage(int width, int height) {
    // RGB32, so each pixel compares exactly as a QRgb against the grabbed picture.
    QImage image(width, height, QImage::Format_RGB32);
    // Red follows x, green follows y and blue follows x + y; on the 5 x 3 and 30 x 20 pictures
    // used here, no two pixels share a colour, which lets orientationPixels tell every pixel
    // apart.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(10 + x * 7 % 240, 10 + y * 11 % 240, 10 + (x + y) % 200));
    }
    return image;
}

// One colour everywhere, so any green in a grab comes from an overlay.
QImage plainImage(int width, int height, QRgb colour = qRgb(60, 60, 60)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// True if any pixel in the square of side 2 · radius + 1 around (x, y) is exactly green; points
// outside the picture are skipped, so edges work, and radius 0 tests a single pixel.
bool greenNear(const QImage& image, int x, int y, int radius = 1) {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (image.rect().contains(p) && image.pixel(p) == green)
                return true;
        }
    }
    return false;
}

// Delivers a mouse event synchronously through sendEvent, so the label has handled it when the
// call returns; button is the one that changed, and buttons are those held after the event.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(pos), widget->mapToGlobal(pos), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

using Target = QPair<int, int>;

} // namespace

// Each test gets a fresh host widget from init(), with the label as its child, and cleanup()
// destroys both.
class TestThermogramViewerLabel : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> host;
    // Owned by host through Qt parenting and deleted when host is reset in cleanup; reassigned by
    // each init.
    ThermogramViewerLabel* label = nullptr;

    /// An active embedded label showing `image`.
    void showActive(const QImage& image) {
        // Activation comes first, because imagesWhileInactiveChangeNothing shows that pictures
        // sent to an inactive label are dropped.
        label->setIsActive(true);
        label->receiveDisplayImageWithFaces(image);
    }

    // Turns each recorded targetChanged emission into an (x, y) pair, in emission order.
    static QList<Target> targets(const QSignalSpy& spy) {
        QList<Target> out;
        for (const QList<QVariant>& args : spy)
            out.append(Target(args.at(0).toInt(), args.at(1).toInt()));
        return out;
    }

private slots:
    void init() {
        host = std::make_unique<QWidget>();
        host->resize(600, 600);
        // An embedded label, built with a parent only, unlike the top-level window in
        // topLevelWindow.
        label = new ThermogramViewerLabel(host.get());
        host->show();
    }
    void cleanup() { host.reset(); }

    // The bounds are inclusive, from 0 to the given width and height, so 320 and 248 themselves
    // are stored, and -1, -1 is kept as "no target".
    void clampTarget_data() {
        QTest::addColumn<QPoint>("given");
        QTest::addColumn<QPoint>("stored");
        QTest::newRow("inside") << QPoint(10, 20) << QPoint(10, 20);
        QTest::newRow("no target stays -1") << QPoint(-1, -1) << QPoint(-1, -1);
        QTest::newRow("left of the picture") << QPoint(-5, 20) << QPoint(0, 20);
        QTest::newRow("above the picture") << QPoint(10, -2) << QPoint(10, 0);
        QTest::newRow("width and height are allowed") << QPoint(320, 248) << QPoint(320, 248);
        // 400, 300 is pulled back to 320, 248.
        QTest::newRow("past the right and bottom") << QPoint(400, 300) << QPoint(320, 248);
    }
    void clampTarget() {
        QFETCH(QPoint, given);
        QFETCH(QPoint, stored);
        QCOMPARE(viewgeometry::clampTarget(given.x(), given.y(), 320, 248), stored);
    }

    // The target that follows a contour centroid, for every orientation.
    void centroidTarget_data() {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("multiplier");
        QTest::addColumn<QPointF>("centroid");
        QTest::addColumn<QPoint>("target");
        // 80 x 62 shown at zoom 4 gives lastCol = 79 · 4 = 316 and lastRow = 61 · 4 = 244.
        const QSize f(80, 62);
        // Fractions are dropped: 10.7, 20.2 gives 10, 20.
        QTest::newRow("0") << 0 << false << f << 4 << QPointF(10.7, 20.2) << QPoint(10, 20);
        // The mirror gives 316 − 10 = 306 for x and keeps y.
        QTest::newRow("0 flipped") << 0 << true << f << 4 << QPointF(10, 20) << QPoint(306, 20);
        // A quarter turn gives (lastRow − y, x) = (244 − 20, 10) = (224, 10).
        QTest::newRow("1") << 1 << false << f << 4 << QPointF(10, 20) << QPoint(224, 10);
        QTest::newRow("1 flipped") << 1 << true << f << 4 << QPointF(10, 20) << QPoint(20, 10);
        // The zoom changes lastRow, but the flipped quarter turn does not use it, so the target is
        // the same.
        QTest::newRow("1 flipped, zoom 2")
            << 1 << true << f << 2 << QPointF(10, 20) << QPoint(20, 10);
        // A half turn gives (316 − 10, 244 − 20) = (306, 224).
        QTest::newRow("2") << 2 << false << f << 4 << QPointF(10, 20) << QPoint(306, 224);
        QTest::newRow("2 flipped") << 2 << true << f << 4 << QPointF(10, 20) << QPoint(10, 224);
        // Three quarter turns give (y, lastCol − x) = (20, 306).
        QTest::newRow("3") << 3 << false << f << 4 << QPointF(10, 20) << QPoint(20, 306);
        QTest::newRow("3 flipped") << 3 << true << f << 4 << QPointF(10, 20) << QPoint(224, 306);
        // The last column and row come from the frame shown, not from 80 x 62.
        QTest::newRow("2, 160 x 120")
            << 2 << false << QSize(160, 120) << 2 << QPointF(10, 20) << QPoint(308, 218);
        // At 50 x 50, zoom 4: lastCol = 196, so x becomes 196 − 10 = 186.
        QTest::newRow("3, 50 x 50")
            << 3 << false << QSize(50, 50) << 4 << QPointF(10, 20) << QPoint(20, 186);
    }
    void centroidTarget() {
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        QFETCH(QSize, frame);
        QFETCH(int, multiplier);
        QFETCH(QPointF, centroid);
        QFETCH(QPoint, target);
        // The last column and row of the shown picture in display pixels, e.g. (80 − 1) · 4 = 316.
        const int lastCol = (frame.width() - 1) * multiplier;
        const int lastRow = (frame.height() - 1) * multiplier;
        QCOMPARE(viewgeometry::centroidTarget(rotation, flip, centroid, lastCol, lastRow), target);

        // The label places the same target when it repaints the contour.
        label->receiveWindowMultiplierChanged(1, multiplier);
        label->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        label->receiveFlip(flip);
        label->setIsActive(true);
        // The frame arrives already scaled by the multiplier, with a small contour; the centroid
        // decides the target.
        label->receiveDisplayImageWithBlackBodies(
            plainImage(frame.width() * multiplier, frame.height() * multiplier),
            QPolygonF(QRectF(2, 2, 8, 8)), centroid);
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), target);
    }

    // Every pixel of the shown picture, for the four turns with and without
    // the mirror; the view's pixel mapping must name the pixel shown under
    // each display point.
    void orientationPixels_data() {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flip");
        // Where the picture's top-left and top-right pixels end up.
        QTest::addColumn<QPoint>("topLeftAt");
        QTest::addColumn<QPoint>("topRightAt");
        // In a quarter turn, the 5 x 3 picture is shown 3 x 5, and the expected corners below use
        // w and h accordingly.
        const int w = 5, h = 3; // picture size; a quarter turn shows 3 x 5
        QTest::newRow("0") << 0 << false << QPoint(0, 0) << QPoint(w - 1, 0);
        QTest::newRow("0 flipped") << 0 << true << QPoint(w - 1, 0) << QPoint(0, 0);
        // Rotation 1 puts the top-left pixel at the top of the right column and the top-right
        // pixel at its bottom.
        QTest::newRow("1") << 1 << false << QPoint(h - 1, 0) << QPoint(h - 1, w - 1);
        QTest::newRow("1 flipped") << 1 << true << QPoint(0, 0) << QPoint(0, w - 1);
        QTest::newRow("2") << 2 << false << QPoint(w - 1, h - 1) << QPoint(0, h - 1);
        QTest::newRow("2 flipped") << 2 << true << QPoint(0, h - 1) << QPoint(w - 1, h - 1);
        QTest::newRow("3") << 3 << false << QPoint(0, w - 1) << QPoint(0, 0);
        QTest::newRow("3 flipped") << 3 << true << QPoint(h - 1, w - 1) << QPoint(h - 1, 0);
    }
    void orientationPixels() {
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        QFETCH(QPoint, topLeftAt);
        QFETCH(QPoint, topRightAt);
        // Every pixel is distinct, so any wrong source pixel shows up.
        const QImage image = uniqueImage(5, 3);
        label->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        label->receiveFlip(flip);
        // No target, so no cross covers picture pixels in the grab.
        label->clearTarget();
        showActive(image);

        const bool turned = rotation % 2 == 1;
        const QSize shown = turned ? QSize(3, 5) : QSize(5, 3);
        // At zoom 1, the label takes the turned picture's size.
        QCOMPARE(label->size(), shown);
        const QImage grabbed = label->grab().toImage();
        QCOMPARE(grabbed.size(), shown);
        QCOMPARE(grabbed.pixel(topLeftAt), image.pixel(0, 0));
        QCOMPARE(grabbed.pixel(topRightAt), image.pixel(4, 0));
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                // Checks the mapping against all 15 shown pixels, not just the two corners; the
                // last argument is the zoom, 1 here.
                const QPoint source = viewgeometry::sensorPixelAt(x, y, rotation, flip, 5, 3, 1);
                QVERIFY2(grabbed.pixel(x, y) == image.pixel(source),
                         qPrintable(QStringLiteral("display (%1, %2)").arg(x).arg(y)));
            }
        }
    }

    // The cross is pure green in display pixels; the contour turns with the
    // picture.
    void overlays() {
        const QRgb grey = qRgb(60, 60, 60);
        // A quarter turn of the 80 x 20 picture shows it 20 wide and 80 tall.
        label->receiveNewOrientation(libkivrelqt5::ROTATION_90);
        label->setIsActive(true);
        // The target is placed in display pixels, before the picture arrives.
        label->placeTarget(10, 40);
        // A contour along the top edge of an 80 x 20 picture (image pixels).
        label->receiveDisplayImageWithBlackBodies(plainImage(80, 20, grey),
                                                  QPolygonF(QRectF(10, 3, 20, 10)));
        QCOMPARE(label->size(), QSize(20, 80));
        const QImage shown = label->grab().toImage();

        // The cross in display pixels, arms of 8 around the target.
        for (int d : {-6, -3, 3, 6}) {
            // Points 3 and 6 from the centre on both arms must be green; radius 1 allows for a
            // one-pixel offset of the line.
            QVERIFY(greenNear(shown, 10, 40 + d));
            QVERIFY(greenNear(shown, 10 + d, 40));
        }
        QVERIFY(!greenNear(shown, 10, 52));
        // The turned contour: image edge y = 3 from x = 10 to 30 is display
        // column 20 - 1 - 3 = 16, rows 10 to 30.
        for (int row : {12, 20, 28})
            QVERIFY2(greenNear(shown, 16, row), qPrintable(QString::number(row)));
        // Row 45 is past the contour's end at row 30, so even radius 2 finds no green there.
        QVERIFY(!greenNear(shown, 16, 45, 2));
    }

    // A life-detection box, given in image pixels, surrounds its blob where
    // the turned and mirrored picture shows it, in all eight orientations.
    void boxesSurroundTheirBlobs_data() { testsupport::addOrientationRows(); }
    void boxesSurroundTheirBlobs() {
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        const QRgb grey = qRgb(60, 60, 60);
        const QRgb white = qRgb(255, 255, 255);
        // A blob near the top-left corner of an 80 x 30 picture, so that each
        // turn and mirror shows it somewhere else.
        QImage image = plainImage(80, 30, grey);
        // Columns 4 to 15 and rows 6 to 13, i.e. 12 x 8.
        const QRect blob(4, 6, 12, 8);
        for (int y = blob.top(); y <= blob.bottom(); ++y) {
            for (int x = blob.left(); x <= blob.right(); ++x)
                image.setPixel(x, y, white);
        }
        label->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        label->receiveFlip(flip);
        // No target, so the only green later is the box.
        label->clearTarget();
        showActive(image);
        // Where the blob is shown, from the picture without the box.
        QRect shownBlob;
        // The union of all white pixels gives the blob's displayed rectangle.
        const QImage plain = label->grab().toImage();
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                if (plain.pixel(x, y) == white)
                    shownBlob |= QRect(x, y, 1, 1);
            }
        }
        // A quarter turn swaps width and height, giving 8 x 12.
        QCOMPARE(shownBlob.size(), rotation % 2 == 1 ? blob.size().transposed() : blob.size());

        // The box is given in image pixels as the blob's own rectangle; the label has to turn and
        // mirror it itself.
        label->receiveDisplayImageWithFaces(image, {QRectF(blob)});
        const QImage boxed = label->grab().toImage();
        const QPoint c = shownBlob.center();
        // Green on each of the blob's four edges, none in its middle.
        for (const QPoint& edge :
             {QPoint(c.x(), shownBlob.top()), QPoint(c.x(), shownBlob.bottom()),
              QPoint(shownBlob.left(), c.y()), QPoint(shownBlob.right(), c.y())}) {
            QVERIFY2(greenNear(boxed, edge.x(), edge.y()),
                     qPrintable(QStringLiteral("no box at (%1, %2) of the blob shown at %3, %4")
                                    .arg(edge.x())
                                    .arg(edge.y())
                                    .arg(shownBlob.x())
                                    .arg(shownBlob.y())));
        }
        // The blob's centre stays white, so the box is an outline, not a fill.
        QCOMPARE(boxed.pixel(c), white);
        // Nothing of the box away from the blob.
        int greenElsewhere = 0;
        for (int y = 0; y < boxed.height(); ++y) {
            for (int x = 0; x < boxed.width(); ++x) {
                // A 2-pixel margin around the blob allows for a box line drawn just outside it.
                if (boxed.pixel(x, y) == green && !shownBlob.adjusted(-2, -2, 2, 2).contains(x, y))
                    ++greenElsewhere;
            }
        }
        QCOMPARE(greenElsewhere, 0);
    }

    void crossIsPureGreen() {
        const QRgb grey = qRgb(60, 60, 60);
        showActive(plainImage(80, 62, grey));
        // A left press at (40, 30) places the target there.
        sendMouse(label, QEvent::MouseButtonPress, QPoint(40, 30), Qt::LeftButton, Qt::LeftButton);
        const QImage shown = label->grab().toImage();
        for (int d : {-7, -4, -1, 0, 2, 5, 7}) {
            // Each arm may fall on row 29 or 30 (column 39 or 40), but with radius 0 the pixels
            // must be exactly green.
            QVERIFY2(greenNear(shown, 40 + d, 30, 0) || greenNear(shown, 40 + d, 29, 0),
                     qPrintable(QString::number(d)));
            QVERIFY2(greenNear(shown, 40, 30 + d, 0) || greenNear(shown, 39, 30 + d, 0),
                     qPrintable(QString::number(d)));
        }
        // Twelve pixels out along each arm, and the diagonal point (46, 36), keep the background.
        QCOMPARE(shown.pixel(40 + 12, 30), grey);
        QCOMPARE(shown.pixel(40, 30 + 12), grey);
        QCOMPARE(shown.pixel(46, 36), grey);

        // A right press clears the target and the cross goes.
        sendMouse(label, QEvent::MouseButtonPress, QPoint(40, 30), Qt::RightButton,
                  Qt::RightButton);
        const QImage cleared = label->grab().toImage();
        // Radius 8 covers the whole area the cross took.
        QVERIFY(!greenNear(cleared, 40, 30, 8));
    }

    void mouseSignals() {
        showActive(plainImage(80, 62));
        QList<QString> order;
        // Both signals go into one list, so their relative order is checked too.
        connect(label, &ThermogramViewerLabel::targetChanged, this,
                [&](int x, int y) { order << QStringLiteral("target %1 %2").arg(x).arg(y); });
        connect(label, &ThermogramViewerLabel::updateTargetonMouseRelease, this,
                [&] { order << QStringLiteral("release"); });
        // Counts newQPixmapDisplayed emissions; six are expected below.
        QSignalSpy shown(label, &ThermogramViewerLabel::newQPixmapDisplayed);

        sendMouse(label, QEvent::MouseButtonPress, QPoint(10, 12), Qt::LeftButton, Qt::LeftButton);
        sendMouse(label, QEvent::MouseMove, QPoint(-5, 12), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(label->getTargetX(), 0); // stored clamped, signalled raw
        // Beyond 80 x 62, the picture's size itself is stored, since the bounds are inclusive.
        sendMouse(label, QEvent::MouseMove, QPoint(90, 70), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), QPoint(80, 62));
        // A move with no button held emits no targetChanged, yet it is counted by the spy.
        sendMouse(label, QEvent::MouseMove, QPoint(30, 30), Qt::NoButton, Qt::NoButton);
        // The release sets the target at its own position before signalling the release.
        sendMouse(label, QEvent::MouseButtonRelease, QPoint(20, 21), Qt::LeftButton, Qt::NoButton);
        // A right press clears the target to -1, -1; the right release adds nothing.
        sendMouse(label, QEvent::MouseButtonPress, QPoint(20, 21), Qt::RightButton,
                  Qt::RightButton);
        sendMouse(label, QEvent::MouseButtonRelease, QPoint(20, 21), Qt::RightButton, Qt::NoButton);

        const QList<QString> expected{
            QStringLiteral("target 10 12"), QStringLiteral("target -5 12"),
            QStringLiteral("target 90 70"), QStringLiteral("target 20 21"),
            QStringLiteral("release"),      QStringLiteral("target -1 -1")};
        QCOMPARE(order, expected);
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), QPoint(-1, -1));
        // Press, three moves (one without a button), release, right press.
        QCOMPARE(shown.count(), 6);
        // An active label tracks the mouse; mouseIgnoredWhileInactiveOrEmpty checks that an
        // inactive one does not.
        QVERIFY(label->hasMouseTracking());
    }

    void mouseIgnoredWhileInactiveOrEmpty() {
        QSignalSpy changed(label, &ThermogramViewerLabel::targetChanged);
        // This first press comes before any picture and must be ignored.
        label->setIsActive(true); // active but no picture yet
        sendMouse(label, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        showActive(plainImage(80, 62));
        // Deactivation drops the picture, as getImage shows next.
        label->setIsActive(false);
        QVERIFY(!label->hasMouseTracking());
        QVERIFY(label->getImage().isNull());
        sendMouse(label, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        sendMouse(label, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(changed.count(), 0);
        // The target never left its starting -1.
        QCOMPARE(label->getTargetX(), -1);
    }

    void imagesWhileInactiveChangeNothing() {
        // While inactive, neither image slot touches the picture, faces, contour, centroid or
        // target.
        label->receiveDisplayImageWithFaces(plainImage(80, 62), {QRectF(1, 1, 4, 4)});
        label->receiveDisplayImageWithBlackBodies(plainImage(80, 62), QPolygonF(QRectF(1, 1, 4, 4)),
                                                  QPointF(3, 3));
        QVERIFY(label->getImage().isNull());
        QVERIFY(label->getFaces().isEmpty());
        QVERIFY(label->getBlackbodies().isEmpty());
        QCOMPARE(label->getCentroid(), QPointF());
        QCOMPARE(label->getTargetX(), -1);

        // Each image slot keeps the other's overlay.
        label->setIsActive(true);
        label->receiveDisplayImageWithFaces(plainImage(80, 62), {QRectF(1, 1, 4, 4)});
        label->receiveDisplayImageWithBlackBodies(plainImage(80, 62),
                                                  QPolygonF(QRectF(1, 1, 4, 4)));
        // The contour slot kept the faces from the previous call.
        QCOMPARE(label->getFaces().size(), 1);
        label->receiveDisplayImageWithFaces(plainImage(80, 62));
        // A polygon built from a QRectF has five points, the first repeated at the end.
        QCOMPARE(label->getBlackbodies().size(), 5);
        // The faces slot called without faces clears them but keeps the contour.
        QVERIFY(label->getFaces().isEmpty());
    }

    void windowMultiplierChanged_data() {
        QTest::addColumn<QPoint>("target");
        QTest::addColumn<uint>("oldMulti");
        QTest::addColumn<int>("newMulti");
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<int>("emitted");
        // Halving: 101 · 2 / 4 = 50.5 and 51 · 2 / 4 = 25.5, truncated to 50, 25.
        QTest::newRow("4 to 2") << QPoint(101, 51) << 4u << 2 << QPoint(50, 25) << 1;
        // The label is still at the old zoom's size; the target keeps its
        // pixel of the larger picture to come.
        QTest::newRow("2 to 4, far edge") << QPoint(159, 99) << 2u << 4 << QPoint(318, 198) << 1;
        // 500 · 2 = 1000 is clamped to 320, the picture's width at zoom 4; 50 · 2 = 100.
        QTest::newRow("2 to 4, off any picture, clamped")
            << QPoint(500, 50) << 2u << 4 << QPoint(320, 100) << 1;
        // With no target, nothing is scaled and nothing is emitted.
        QTest::newRow("no target") << QPoint(-1, -1) << 4u << 2 << QPoint(-1, -1) << 0;
        // 0 is treated as 1: 10 · 3 = 30 and 5 · 3 = 15.
        QTest::newRow("previous zoom 0 counts as 1")
            << QPoint(10, 5) << 0u << 3 << QPoint(30, 15) << 1;
    }
    void windowMultiplierChanged() {
        QFETCH(QPoint, target);
        QFETCH(uint, oldMulti);
        QFETCH(int, newMulti);
        QFETCH(QPoint, stored);
        QFETCH(int, emitted);
        showActive(plainImage(160, 100));
        label->placeTarget(target.x(), target.y());
        QSignalSpy changed(label, &ThermogramViewerLabel::targetChanged);
        label->receiveWindowMultiplierChanged(oldMulti, newMulti);
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), stored);
        QCOMPARE(changed.count(), emitted);
        QCOMPARE(label->getMultiplier(), uint(newMulti));
    }

    void orientationAndFlipMoveTheTarget() {
        showActive(plainImage(80, 62));
        QSignalSpy changed(label, &ThermogramViewerLabel::targetChanged);
        label->receiveFlip(true); // no target: x' = 81 is clamped, no cross
        // The raw mirrored x, 81, is signalled, and the stored value is clamped to 80.
        QCOMPARE(targets(changed), QList<Target>{Target(81, -1)});
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), QPoint(80, -1));
        QVERIFY(!label->hasTarget());

        // A target is mirrored onto the same pixel of the picture: column 20
        // of 80 becomes column 59, and back.
        label->placeTarget(20, 10);
        changed.clear();
        label->receiveFlip(false);
        QCOMPARE(targets(changed), QList<Target>{Target(59, 10)});
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), QPoint(59, 10));
        QVERIFY(!label->getFlip());
        label->receiveFlip(true);
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), QPoint(20, 10));
        label->receiveFlip(false);

        // A turn keeps the target on its pixel; one past the picture's edge
        // is on the edge's pixel first.
        label->placeTarget(200, 10);
        changed.clear();
        label->receiveNewOrientation(libkivrelqt5::ROTATION_180);
        QCOMPARE(targets(changed), QList<Target>{Target(0, 51)});
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), QPoint(0, 51));
        QCOMPARE(label->getRotation(), libkivrelqt5::ROTATION_180);
        // One more quarter turn moves (0, 51) to (10, 0).
        label->receiveNewOrientation(libkivrelqt5::ROTATION_270);
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), QPoint(10, 0));
    }

    void reduceNetd() {
        showActive(plainImage(320, 248));
        QSignalSpy changed(label, &ThermogramViewerLabel::targetChanged);
        // Places the target at the picture's centre: half of 320 x 248 is 160, 124.
        label->receiveReduceNETD();
        QCOMPARE(targets(changed), QList<Target>{Target(160, 124)});
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), QPoint(160, 124));
        QVERIFY(greenNear(label->grab().toImage(), 160, 124));
    }

    void deactivationKeepsTargetAndOrientation() {
        showActive(plainImage(80, 62));
        label->placeTarget(7, 8);
        label->receiveNewOrientation(libkivrelqt5::ROTATION_270);
        label->receiveFlip(true);
        label->receiveWindowMultiplierChanged(1, 3);
        // Deactivation drops only the picture; rotation, flip, zoom and target remain.
        label->setIsActive(false);
        QVERIFY(label->getImage().isNull());
        QCOMPARE(label->getRotation(), libkivrelqt5::ROTATION_270);
        QVERIFY(label->getFlip());
        QCOMPARE(label->getMultiplier(), 3u);
        QVERIFY(label->hasTarget());
    }

    void messageReplacesPicture() {
        showActive(plainImage(80, 62));
        // A message replaces the pixmap as the label's content.
        label->receiveDisplayMessage(QStringLiteral("hello"));
        QCOMPARE(label->text(), QStringLiteral("hello"));
        QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());
    }

    void topLevelWindow() {
        const QImage image = uniqueImage(30, 20);
        // Top-level: no parent, with an image and a title; QPointer notices when the window
        // deletes itself after closing.
        QPointer<ThermogramViewerLabel> window =
            new ThermogramViewerLabel(nullptr, image, QStringLiteral("src"));
        QCOMPARE(window->windowTitle(), QStringLiteral("src"));
        // Fixed to the image's 30 x 20: size, minimum and maximum agree.
        QCOMPARE(window->size(), QSize(30, 20));
        QCOMPARE(window->minimumSize(), QSize(30, 20));
        QCOMPARE(window->maximumSize(), QSize(30, 20));
        // Even with an image given, the window starts inactive and holds no picture.
        QVERIFY(!window->getIsActive());
        QVERIFY(window->getImage().isNull());
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        QSignalSpy closing(window.data(), &ThermogramViewerLabel::closing);
        window->show();
        window->close();
        QCOMPARE(closing.count(), 1);
        // closing carries the title given at construction.
        QCOMPARE(closing.at(0).at(0).toString(), QStringLiteral("src"));
        // WA_DeleteOnClose deletes the window later through the event loop, so QTRY waits for the
        // pointer to clear.
        QTRY_VERIFY(window.isNull());
    }

    void embeddedConstruction() {
        // An embedded label starts with no target, zoom 1, inactive and without mouse tracking,
        // and unlike the top-level one it is not deleted on close.
        QCOMPARE(label->getTargetX(), -1);
        QCOMPARE(label->getTargetY(), -1);
        QCOMPARE(label->getMultiplier(), 1u);
        QVERIFY(!label->getIsActive());
        QVERIFY(!label->hasMouseTracking());
        QVERIFY(!label->testAttribute(Qt::WA_DeleteOnClose));
    }
};

KIV_TEST_GUI_MAIN(TestThermogramViewerLabel)
#include "tst_thermogramviewerlabel.moc"
