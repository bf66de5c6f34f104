// The thermogram view: the sensor pixel under the target for every
// orientation (checked against the painted picture), the readouts, the zoom
// and the board-state and switch handling.

#include "guitestmain.h"
#include "viewerfixtures.h"

#include "processing/kalmansmoother.h"
#include "processing/testmodecontour.h"
#include "viewer/panoramicimagelabel.h"
#include "viewer/thermogramviewerlabel.h"
#include "viewer/thermogramviewerwidget.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QSignalSpy>

#include <opencv2/imgproc.hpp>

#include <functional>
#include <memory>

using libkivrelqt5::ThermogramProcessorResult;
using testsupport::cellColour;

namespace {

/// A result of a cols x rows frame enlarged m times; each cell of the
/// picture has a colour of its own, and header words 1 and 2 read 3.30 V
/// and 30.0 °C.
ThermogramProcessorResult makeResult(int cols, int rows, int m,
                                     const std::function<float(int, int)>& value,
                                     int unit = libkivrelqt5::DEGREE_C) {
    ThermogramProcessorResult result;
    const int shown = std::max(m, 1);
    result.image = QImage(cols * shown, rows * shown, QImage::Format_RGB32);
    for (int y = 0; y < result.image.height(); ++y) {
        for (int x = 0; x < result.image.width(); ++x)
            result.image.setPixel(x, y, cellColour(x / shown, y / shown));
    }
    result.thermogram.width = cols;
    result.thermogram.height = rows;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col)
            result.thermogram.pixels.push_back(value(col, row));
    }
    result.thermogram.header.assign(std::size_t(cols), 0.0f);
    result.thermogram.header[1] = 33000.0f;
    result.thermogram.header[2] = 30315.0f;
    result.windowMultiplier = m;
    result.temperatureUnit = unit;
    return result;
}

ThermogramProcessorResult uniformResult(float value, int unit = libkivrelqt5::DEGREE_C) {
    return makeResult(
        80, 62, 4, [value](int, int) { return value; }, unit);
}

/// A test-mode result of the frame `values` (degrees C) measured by the
/// contour stage; the picture, enlarged m times, shows the cells of `target`
/// white and the others grey. With `exact` the stage smooths next to
/// nothing.
ThermogramProcessorResult measuredFrame(const cv::Mat& target, const cv::Mat& values, int m,
                                        bool exact) {
    ThermogramProcessorResult result = makeResult(
        target.cols, target.rows, m, [&](int col, int row) { return values.at<float>(row, col); });
    for (int y = 0; y < result.image.height(); ++y) {
        for (int x = 0; x < result.image.width(); ++x)
            result.image.setPixel(
                x, y, target.at<uchar>(y / m, x / m) ? qRgb(255, 255, 255) : qRgb(90, 90, 90));
    }
    libkivrelqt5::ThermogramProcessorConfig config(m);
    config.isTestMode = true;
    if (exact) {
        config.bilateralDiameter = 1;
        config.bilateralSigmaColor = 1;
        config.contourMedianKernel = 1;
    }
    cv::Mat display(target.rows, target.cols, CV_32F, result.thermogram.pixels.data());
    libkivrelqt5::KalmanSmoother smoother(1, 2, 1.0f, 1.0f, 0.1f);
    libkivrelqt5::Thermogram<ushort> input;
    input.header.assign(80, 0);
    double frameMean = 0.0;
    libkivrelqt5::measureTestModeContour(display, config, config, input, smoother, result.contour,
                                         frameMean);
    result.frameMean = frameMean;
    result.isTestMode = true;
    return result;
}

/// As measuredFrame, for a uniform target at `warm` on a background at `cool`.
ThermogramProcessorResult measuredTarget(const cv::Mat& target, float warm, float cool, int m,
                                         bool exact) {
    cv::Mat values(target.size(), CV_32F, cv::Scalar(cool));
    values.setTo(warm, target);
    return measuredFrame(target, values, m, exact);
}

void click(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), widget->mapToGlobal(pos), button,
                      button, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), widget->mapToGlobal(pos), button,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

} // namespace

class TestThermogramViewerWidget : public QObject {
    Q_OBJECT

    std::unique_ptr<ThermogramViewerWidget> view;
    ThermogramViewerLabel* label = nullptr;

    QString text(const char* name) const {
        return view->findChild<QLabel*>(QLatin1String(name))->text();
    }
    QString targetTitle() const {
        return view->findChild<QGroupBox*>(QStringLiteral("groupBox_ImageInfoAtTarget"))->title();
    }
    void activate() { view->receiveNewKivRelEvkState(libkivrelqt5::CONNECTED_IDLE); }
    /// The label's size once the layout has settled.
    QSize settled() const {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        return label->geometry().size();
    }
    /// The largest zoom whose picture fits the room inside the image box as
    /// laid out now (while the picture shown fits).
    int fittingZoom(int rotation, QSize frame) const {
        settled();
        auto* box = view->findChild<QGroupBox*>(QStringLiteral("groupBox_Image"));
        const QSize room =
            box->contentsRect().marginsRemoved(box->layout()->contentsMargins()).size();
        const QSize shown = rotation % 2 == 1 ? frame.transposed() : frame;
        return std::max(1, std::min(room.width() / shown.width(), room.height() / shown.height()));
    }

private slots:
    void init() {
        view = std::make_unique<ThermogramViewerWidget>();
        view->resize(406, 454);
        view->show();
        label = view->getImageLabel();
    }
    void cleanup() { view.reset(); }

    void form() {
        QCOMPARE(label->objectName(), QStringLiteral("label_Image"));
        QCOMPARE(label->parentWidget()->objectName(), QStringLiteral("groupBox_Image"));
        QCOMPARE(label->text(), QStringLiteral("Thermogram"));
        QCOMPARE(view->minimumHeight(), 440);
        QCOMPARE(text("label_ImageInfo"), QStringLiteral("N/A"));
        QCOMPARE(text("label_VDD"), QStringLiteral(" VDD:"));
        QCOMPARE(text("label_DieTemp"), QStringLiteral("|  Die Temp:"));
        QCOMPARE(targetTitle(), QStringLiteral("Temperature at Pixel (X, Y)"));
        for (const char* hidden :
             {"groupBox_SceneAvgTemp", "label_SceneMinTemp", "label_SceneMaxTemp",
              "checkBox_EnableSSE", "checkBox_WithWindow"})
            QVERIFY2(!view->findChild<QWidget*>(QLatin1String(hidden))->isVisibleTo(view.get()),
                     hidden);
        QVERIFY(view->findChild<QCheckBox*>(QStringLiteral("checkBox_EnableSSE"))->isChecked());
        QVERIFY(!view->getIsActive());
        QVERIFY(!label->getIsActive());
    }

    void sensorPixelAt_data() {
        QTest::addColumn<QPoint>("display");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QPoint>("pixel");
        QTest::newRow("bottom-right") << QPoint(319, 247) << 0 << false << QPoint(79, 61);
        QTest::newRow("bottom-right flipped") << QPoint(319, 247) << 0 << true << QPoint(0, 61);
        QTest::newRow("half turn, origin") << QPoint(0, 0) << 2 << false << QPoint(79, 61);
        QTest::newRow("half turn, last pixel") << QPoint(319, 247) << 2 << false << QPoint(0, 0);
        QTest::newRow("quarter turn, origin") << QPoint(0, 0) << 1 << false << QPoint(0, 61);
        QTest::newRow("quarter turn flipped, origin") << QPoint(0, 0) << 1 << true << QPoint(0, 0);
        QTest::newRow("quarter turn, top right") << QPoint(247, 0) << 1 << false << QPoint(0, 0);
        QTest::newRow("three quarters, origin") << QPoint(0, 0) << 3 << false << QPoint(79, 0);
        QTest::newRow("three quarters flipped") << QPoint(0, 0) << 3 << true << QPoint(79, 61);
        QTest::newRow("past the picture") << QPoint(900, 900) << 1 << false << QPoint(79, 0);
    }
    void sensorPixelAt() {
        QFETCH(QPoint, display);
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        QFETCH(QPoint, pixel);
        QCOMPARE(viewgeometry::sensorPixelAt(display.x(), display.y(), rotation, flip, 80, 62, 4),
                 pixel);
    }

    // The pixel the view reads under a click is the pixel the label shows
    // there, for the four turns with and without the mirror; a tile of the
    // picture's size, fed the same result, shows and reads the same pixel.
    void readoutFollowsPicture_data() { testsupport::addOrientationRows(); }
    void readoutFollowsPicture() {
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        QFETCH(QPoint, atOrigin);
        activate();
        label->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        label->receiveFlip(flip);
        label->clearTarget();
        const auto values = [](int c, int r) {
            return c + 10.0f * r;
        };
        // The first frame lets the view choose its zoom for the orientation;
        // the next one comes at that zoom, as the processor delivers it.
        view->receiveNewResult(makeResult(8, 6, 3, values));
        const int m = int(view->getMultiplier());
        const ThermogramProcessorResult result = makeResult(8, 6, m, values);
        view->receiveNewResult(result);
        const QImage shown = label->grab().toImage();
        const bool turned = rotation % 2 == 1;
        QCOMPARE(shown.size(), turned ? QSize(6 * m, 8 * m) : QSize(8 * m, 6 * m));

        PanoramicImageLabel tile;
        tile.receiveNewSize(result.image.size(), m, 1);
        tile.receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        tile.receiveFlip(flip);
        tile.receiveNewResult(result);
        QCOMPARE(tile.getTileImage().convertToFormat(shown.format()), shown);

        QSignalSpy pixels(view.get(), &ThermogramViewerWidget::targetPixelChanged);
        const QList<QPoint> points{QPoint(0, 0),
                                   QPoint(shown.width() - 1, 0),
                                   QPoint(0, shown.height() - 1),
                                   QPoint(shown.width() - 1, shown.height() - 1),
                                   QPoint(4, 10),
                                   QPoint(13, 7)};
        for (const QPoint& p : points) {
            pixels.clear();
            click(label, p);
            QCOMPARE(pixels.count(), 1);
            const int col = pixels.at(0).at(0).toInt();
            const int row = pixels.at(0).at(1).toInt();
            if (p == QPoint(0, 0))
                QCOMPARE(QPoint(col, row), atOrigin);
            QCOMPARE(viewgeometry::tilePixelAt(p, result.image.size(), rotation, flip, 8, 6),
                     QPoint(col, row));
            QVERIFY2(shown.pixel(p) == cellColour(col, row),
                     qPrintable(QStringLiteral("display (%1, %2) read (%3, %4)")
                                    .arg(p.x())
                                    .arg(p.y())
                                    .arg(col)
                                    .arg(row)));
        }
    }

    void meanAround_data() {
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<float>("mean");
        QTest::newRow("inside") << QPoint(3, 2) << 23.0f;
        QTest::newRow("first corner") << QPoint(0, 0) << 33.0f / 9.0f;
        QTest::newRow("first column") << QPoint(0, 2) << 183.0f / 9.0f;
        QTest::newRow("last corner") << QPoint(7, 5) << 480.0f / 9.0f;
    }
    void meanAround() {
        QFETCH(QPoint, pixel);
        QFETCH(float, mean);
        libkivrelqt5::Thermogram<float> thermogram;
        thermogram.width = 8;
        thermogram.height = 6;
        for (int row = 0; row < 6; ++row) {
            for (int col = 0; col < 8; ++col)
                thermogram.pixels.push_back(col + 10.0f * row);
        }
        QVERIFY(qAbs(viewgeometry::meanAround(thermogram, pixel.x(), pixel.y()) - mean) < 1e-4f);
    }

    // The zoom for the picture's room: the largest whole number that fits.
    void chooseWindowMultiplier_data() {
        QTest::addColumn<QSize>("room");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("zoom");
        QTest::newRow("exactly zoom 5") << QSize(400, 310) << 0 << QSize(80, 62) << 5;
        QTest::newRow("one pixel short of zoom 5") << QSize(400, 309) << 0 << QSize(80, 62) << 4;
        QTest::newRow("turned") << QSize(400, 310) << 1 << QSize(80, 62) << 3;
        QTest::newRow("three quarters") << QSize(400, 310) << 3 << QSize(80, 62) << 3;
        QTest::newRow("half turn") << QSize(400, 310) << 2 << QSize(80, 62) << 5;
        QTest::newRow("large 160 x 120") << QSize(400, 310) << 0 << QSize(160, 120) << 2;
        QTest::newRow("50 x 50 turned") << QSize(400, 310) << 3 << QSize(50, 50) << 6;
        QTest::newRow("narrower than a frame") << QSize(50, 454) << 0 << QSize(80, 62) << 1;
        QTest::newRow("no room at all") << QSize(0, 0) << 0 << QSize(80, 62) << 1;
    }
    void chooseWindowMultiplier() {
        QFETCH(QSize, room);
        QFETCH(int, rotation);
        QFETCH(QSize, frame);
        QFETCH(int, zoom);
        QCOMPARE(viewgeometry::chooseWindowMultiplier(room.width(), room.height(), rotation,
                                                      frame.width(), frame.height()),
                 zoom);
    }

    // The zoom follows the view's size and the frame this view shows, and
    // is signalled also when it stays; it is the largest whose picture fits
    // the room inside the image box as the layout leaves it.
    void zoomOnResize() {
        QSignalSpy zoom(view.get(), &ThermogramViewerWidget::windowMultiplierChanged);
        const uint before = view->getMultiplier();
        view->resize(800, 800);
        QTRY_COMPARE(zoom.count(), 1);
        const int expected = fittingZoom(0, QSize(80, 62));
        QCOMPARE(zoom.at(0).at(0).toUInt(), before);
        QCOMPARE(zoom.at(0).at(1).toInt(), expected);
        QCOMPARE(label->getMultiplier(), uint(expected));

        // Another frame geometry: chosen again before the frame is shown.
        activate();
        view->receiveNewResult(makeResult(160, 120, 2, [](int, int) { return 20.0f; }));
        QCOMPARE(zoom.count(), 2);
        const int large = fittingZoom(0, QSize(160, 120));
        QCOMPARE(zoom.at(1).at(0).toUInt(), uint(expected));
        QCOMPARE(zoom.at(1).at(1).toInt(), large);
        view->resize(810, 810);
        QTRY_COMPARE(zoom.count(), 3);
        QCOMPARE(zoom.at(2).at(1).toInt(), fittingZoom(0, QSize(160, 120)));
        view->resize(811, 811);
        QTRY_COMPARE(zoom.count(), 4);
        QCOMPARE(zoom.at(3).at(0).toUInt(), zoom.at(2).at(1).toUInt());

        // Too small for one pixel per cell: the zoom stays 1. The view then
        // takes back the height that its form and its picture need.
        view->setMinimumHeight(0);
        view->resize(40, 40);
        QTRY_VERIFY(zoom.count() >= 5);
        QCOMPARE(zoom.at(4).at(1).toInt(), 1);
        QTRY_VERIFY(view->height() >= 440);
    }

    // The label is exactly its picture, portrait once turned a quarter, and
    // stays so after the view's resize.
    void labelIsItsPicture_data() {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<int>("zoom");
        QTest::newRow("upright, zoom 4") << 0 << 4;
        QTest::newRow("upright, zoom 5") << 0 << 5;
        QTest::newRow("quarter turn, zoom 2") << 1 << 2;
        QTest::newRow("quarter turn, zoom 4") << 1 << 4;
        QTest::newRow("quarter turn, zoom 5") << 1 << 5;
        QTest::newRow("half turn, zoom 5") << 2 << 5;
        QTest::newRow("three quarters, zoom 5") << 3 << 5;
    }
    void labelIsItsPicture() {
        QFETCH(int, rotation);
        QFETCH(int, zoom);
        view->resize(900, 900); // room for zoom 5 either way
        const auto frame = [zoom] {
            return makeResult(80, 62, zoom, [](int, int) { return 20.0f; });
        };
        activate();
        view->receiveNewResult(frame()); // upright first, as a board starts
        QCOMPARE(settled(), QSize(80, 62) * zoom);
        label->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        view->receiveNewResult(frame());
        const QSize picture = rotation % 2 == 1 ? QSize(62, 80) * zoom : QSize(80, 62) * zoom;
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), picture);
        QCOMPARE(settled(), picture);
        view->resize(900, 910);
        QCOMPARE(settled(), picture);
    }

    // A frame still made at a zoom that no longer fits (the window shrank,
    // the picture turned) is shown at the zoom chosen, cell by cell, with
    // its overlays; a smaller one that fits is shown as it comes.
    void staleFrameShownAtChosenZoom() {
        activate();
        view->resize(406, 454);
        const int chosen = fittingZoom(0, QSize(80, 62));
        ThermogramProcessorResult result =
            makeResult(80, 62, chosen + 2, [](int c, int r) { return c + 100.0f * r; });
        result.blobs.push_back({cv::Rect(2, 3, 4, 5)});
        result.contour.polygon = QPolygonF(QRectF(0, 0, 10.0 * (chosen + 2), 10.0 * (chosen + 2)));
        view->receiveNewResult(result);
        QCOMPARE(view->getMultiplier(), uint(chosen));
        QCOMPARE(label->getMultiplier(), uint(chosen));
        const QImage shown = label->grab().toImage();
        QCOMPARE(shown.size(), QSize(80, 62) * chosen);
        for (const QPoint& cell : {QPoint(0, 0), QPoint(79, 61), QPoint(33, 17)})
            QCOMPARE(shown.pixel(cell * chosen + QPoint(chosen / 2, chosen / 2)),
                     cellColour(cell.x(), cell.y()));
        QCOMPARE(label->getFaces(),
                 QVector<QRectF>{QRectF(2.0 * chosen, 3.0 * chosen, 4.0 * chosen, 5.0 * chosen)});
        QCOMPARE(label->getBlackbodies().boundingRect(),
                 QRectF(0, 0, 10.0 * chosen, 10.0 * chosen));

        view->receiveNewResult(makeResult(80, 62, chosen - 1, [](int, int) { return 1.0f; }));
        QCOMPARE(view->getMultiplier(), uint(chosen - 1));
        QCOMPARE(label->size(), QSize(80, 62) * (chosen - 1));
    }

    // The contour box of test mode makes the readout row taller: the first
    // test-mode frame is already shown at a zoom that fits what is left, and
    // the zoom grows back when test mode ends. Frames come as from the
    // processor, at the zoom last announced. The view keeps its size, as in
    // a panel, where the box does not make the window grow: no resize
    // chooses the zoom afterwards in place of the frame.
    void testModeBoxChoosesZoomAgain() {
        view->setFixedSize(view->size());
        uint requested = view->getMultiplier();
        connect(view.get(), &ThermogramViewerWidget::windowMultiplierChanged, this,
                [&](uint, int m) { requested = uint(m); });
        const auto frame = [&](bool testMode) {
            ThermogramProcessorResult result =
                makeResult(80, 62, int(requested), [](int, int) { return 20.0f; });
            result.isTestMode = testMode;
            return result;
        };
        activate();
        view->receiveNewResult(frame(false));
        const int upright = fittingZoom(0, QSize(80, 62));
        QCOMPARE(int(requested), upright);

        view->receiveNewResult(frame(true));
        const uint announced = requested;
        const uint shownAt = view->getMultiplier();
        auto* box = view->findChild<QGroupBox*>(QStringLiteral("groupBox_Image"));
        const QSize shown = settled();
        const QSize room =
            box->contentsRect().marginsRemoved(box->layout()->contentsMargins()).size();
        QVERIFY2(shown.width() <= room.width() && shown.height() <= room.height(),
                 qPrintable(QStringLiteral("%1 x %2 in %3 x %4")
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(room.width())
                                .arg(room.height())));
        const int boxed = fittingZoom(0, QSize(80, 62));
        QVERIFY(boxed < upright);
        QCOMPARE(int(announced), boxed);
        QCOMPARE(int(shownAt), boxed);

        view->receiveNewResult(frame(true));
        view->receiveNewResult(frame(false));
        const uint announcedAfter = requested;
        settled();
        QCOMPARE(int(announcedAfter), fittingZoom(0, QSize(80, 62)));
        QVERIFY(int(announcedAfter) > boxed);
        view->receiveNewResult(frame(false));
        QCOMPARE(view->getMultiplier(), announcedAfter);
    }

    // A quarter turn swaps the picture's sides: with the next frame, before
    // it is shown, the view chooses the zoom again for its size, once per
    // turn.
    void turnChoosesZoomAgain() {
        activate();
        const int upright = fittingZoom(0, QSize(80, 62));
        const auto frame = [&](int zoom) {
            return makeResult(80, 62, zoom, [](int, int) { return 20.0f; });
        };
        view->receiveNewResult(frame(upright));
        QSignalSpy zoom(view.get(), &ThermogramViewerWidget::windowMultiplierChanged);
        view->receiveNewResult(frame(upright));
        QCOMPARE(zoom.count(), 0);

        label->receiveNewOrientation(libkivrelqt5::ROTATION_270);
        QCOMPARE(zoom.count(), 0); // the turn shows with the next frame
        view->receiveNewResult(frame(upright));
        const int turned = fittingZoom(3, QSize(80, 62));
        QVERIFY(turned < upright);
        QCOMPARE(zoom.count(), 1);
        QCOMPARE(zoom.at(0).at(0).toUInt(), uint(upright));
        QCOMPARE(zoom.at(0).at(1).toInt(), turned);
        // That frame already at the new zoom: the turned picture fits.
        QCOMPARE(view->getMultiplier(), uint(turned));
        QCOMPARE(settled(), QSize(62, 80) * turned);
        view->receiveNewResult(frame(turned));
        label->receiveNewOrientation(libkivrelqt5::ROTATION_90);
        view->receiveNewResult(frame(turned));
        QCOMPARE(zoom.count(), 1); // still standing: no new choice

        label->receiveNewOrientation(libkivrelqt5::ROTATION_180);
        view->receiveNewResult(frame(turned));
        QCOMPARE(zoom.count(), 2);
        QCOMPARE(zoom.at(1).at(1).toInt(), upright);
    }

    // The target stays on the sensor pixel the user chose while the zoom
    // changes: the view grows and shrinks, turns, and frames made at the
    // zoom before keep coming for a moment, as from the processor.
    void zoomChangesKeepTheTarget_data() {
        QTest::addColumn<QPoint>("pixel");
        QTest::newRow("near the right edge") << QPoint(75, 5);
        QTest::newRow("far corner") << QPoint(79, 61);
        QTest::newRow("near the bottom") << QPoint(3, 60);
        QTest::newRow("first pixel") << QPoint(0, 0);
    }
    void zoomChangesKeepTheTarget() {
        QFETCH(QPoint, pixel);
        uint requested = view->getMultiplier();
        connect(view.get(), &ThermogramViewerWidget::windowMultiplierChanged, this,
                [&](uint, int m) { requested = uint(m); });
        activate();
        const auto frame = [](uint zoom) {
            return makeResult(80, 62, int(zoom), [](int, int) { return 20.0f; });
        };
        view->receiveNewResult(frame(requested));
        const int m = int(view->getMultiplier());
        click(label, pixel * m + QPoint(m - 1, m - 1)); // the cell's last pixel
        QCOMPARE(QPoint(int(view->getTargetCol()), int(view->getTargetRow())), pixel);

        uint shownZoom = uint(m);
        const auto check = [&](const char* step) {
            // One frame still at the zoom before, then those at the new one.
            for (uint zoom : {shownZoom, requested, requested}) {
                view->receiveNewResult(frame(zoom));
                QVERIFY2(QPoint(int(view->getTargetCol()), int(view->getTargetRow())) == pixel,
                         qPrintable(QStringLiteral("%1 at zoom %2: (%3, %4)")
                                        .arg(QLatin1String(step))
                                        .arg(zoom)
                                        .arg(view->getTargetCol())
                                        .arg(view->getTargetRow())));
            }
            shownZoom = requested;
        };
        view->resize(406 * 2, 454 * 2);
        QVERIFY(int(requested) > m);
        check("grown");
        view->resize(406, 454);
        check("shrunk");
        view->resize(406 * 2, 454 * 2);
        check("grown again");
        for (int rotation : {1, 2, 3, 0}) {
            label->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
            check("turned");
        }
        label->receiveFlip(true);
        view->resize(406, 454);
        label->receiveNewOrientation(libkivrelqt5::ROTATION_90);
        check("mirrored and turned");
    }

    void readoutTexts_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QString>("dieTemperature");
        QTest::newRow("celsius") << 25.3f << int(libkivrelqt5::DEGREE_C) << QStringLiteral("25.3°C")
                                 << QStringLiteral("30.0°C");
        QTest::newRow("fahrenheit") << 77.5f << int(libkivrelqt5::DEGREE_F)
                                    << QStringLiteral("77.5°F") << QStringLiteral("86.0°F");
        QTest::newRow("deci-kelvin") << 2984.0f << int(libkivrelqt5::DECI_KELVIN)
                                     << QStringLiteral("2984.0dK") << QStringLiteral("3031.5dK");
        QTest::newRow("negative") << -0.26f << int(libkivrelqt5::DEGREE_C)
                                  << QStringLiteral("-0.3°C") << QStringLiteral("30.0°C");
    }
    void readoutTexts() {
        QFETCH(float, value);
        QFETCH(int, unit);
        QFETCH(QString, reading);
        QFETCH(QString, dieTemperature);
        activate();
        label->placeTarget(41, 83); // zoom 4: pixel (10, 20)
        view->receiveNewResult(uniformResult(value, unit));
        QCOMPARE(text("label_ImageInfo"), reading);
        QCOMPARE(targetTitle(), QStringLiteral("Temperature at Target (10,20)"));
        QCOMPARE(text("label_VDDInfo"), QStringLiteral("3.30V"));
        QCOMPARE(text("label_DieTempInfo"), dieTemperature);
        // No contour: no number in its place.
        QCOMPARE(text("label_SceneAvgTemp"), QStringLiteral("No contour"));
        QCOMPARE(text("label_SceneMinTemp"), QStringLiteral("Min: N/A"));
        QCOMPARE(text("label_ContourPixelCount"), QStringLiteral("Pixel Count: 0"));
        QCOMPARE(view->getTargetCol(), 10u);
        QCOMPARE(view->getTargetRow(), 20u);
        QVERIFY(qAbs(view->getTargetTemperature() - value) < 1e-4f);
    }

    void deadPixelTexts_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("reading");
        QTest::newRow("none") << 0 << QStringLiteral("No DeadPixel");
        QTest::newRow("three") << 3 << QStringLiteral("3 DeadPixels: (1, 2) (3, 4) (5, 6) ");
        QTest::newRow("five") << 5 << QStringLiteral("5 DeadPixels");
    }
    void deadPixelTexts() {
        QFETCH(int, count);
        QFETCH(QString, reading);
        activate();
        label->placeTarget(10, 10);
        ThermogramProcessorResult result = uniformResult(20.0f);
        result.deadPixels.isDeadPixelMode = true;
        result.deadPixels.count = count;
        for (int i = 0; i < count; ++i)
            result.deadPixels.points.append(QPoint(2 * i + 1, 2 * i + 2));
        view->receiveNewResult(result);
        QCOMPARE(text("label_ImageInfo"), reading);
    }

    // Without a target a result changes only the two prompts.
    void noTargetKeepsOtherReadouts() {
        activate();
        label->placeTarget(10, 10);
        ThermogramProcessorResult first = uniformResult(20.0f);
        first.isTestMode = true;
        first.contour.meanTemperature = 20.0;
        first.contour.pixelCount = 4;
        view->receiveNewResult(first);
        QCOMPARE(text("label_VDDInfo"), QStringLiteral("3.30V"));
        label->placeTarget(-1, 10);
        ThermogramProcessorResult next = uniformResult(30.0f);
        next.thermogram.header[1] = 50000.0f;
        view->receiveNewResult(next);
        QCOMPARE(text("label_ImageInfo"), QStringLiteral("Left-click to display pixel values."));
        QCOMPARE(targetTitle(), QStringLiteral("Temperature at Target (X, Y)"));
        QCOMPARE(text("label_VDDInfo"), QStringLiteral("3.30V"));
        QCOMPARE(text("label_SceneAvgTemp"), QStringLiteral("20.0°C"));
    }

    // The board's defaults set the zoom and a target at (0, 0) before any
    // frame: there is no pixel to read yet.
    void thermogramSizeBeforeFirstFrame() {
        // The zoom announced is the one that fits the board's frames, so the
        // first frames fit (the large line's and the others').
        view->resize(500, 600);
        const int large = fittingZoom(0, QSize(160, 120));
        const int small = fittingZoom(0, QSize(80, 62));
        QVERIFY(large < small);
        QSignalSpy zoom(view.get(), &ThermogramViewerWidget::windowMultiplierChanged);
        const uint before = view->getMultiplier();
        label->placeTarget(50, 50);
        view->receiveUpdateThermogramSize(true);
        QCOMPARE(zoom.count(), 1);
        QCOMPARE(zoom.at(0).at(0).toUInt(), before);
        QCOMPARE(zoom.at(0).at(1).toInt(), large);
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), QPoint(0, 0));
        QCOMPARE(label->getMultiplier(), uint(large));
        view->receiveUpdateThermogramSize(false);
        QCOMPARE(zoom.at(1).at(1).toInt(), small);

        activate();
        label->receiveNewOrientation(libkivrelqt5::ROTATION_0); // a target change
        QCOMPARE(text("label_ImageInfo"), QStringLiteral("N/A"));
        QCOMPARE(targetTitle(), QStringLiteral("Temperature at Target (X, Y)"));
    }

    // A result may report zoom 0; the picture is then at zoom 1.
    void resultWithZoomZero() {
        activate();
        ThermogramProcessorResult result =
            makeResult(80, 62, 0, [](int c, int r) { return c + 100.0f * r; });
        result.blobs.push_back({cv::Rect(2, 3, 4, 5)});
        view->receiveNewResult(result);
        QCOMPARE(view->getMultiplier(), 1u);
        QCOMPARE(label->getFaces(), QVector<QRectF>{QRectF(2, 3, 4, 5)});
        QSignalSpy pixels(view.get(), &ThermogramViewerWidget::targetPixelChanged);
        click(label, QPoint(12, 7));
        QCOMPARE(pixels.count(), 1);
        QCOMPARE(pixels.at(0).at(0).toUInt(), 12u);
        QCOMPARE(pixels.at(0).at(1).toUInt(), 7u);
    }

    // The test-mode outline runs along the edge between the target's cells
    // and the cells around it as the picture shows them, in every
    // orientation: each of its pixels touches both, and nowhere does a
    // target pixel meet a background pixel without the outline between
    // them.
    // A large disc is measured with the stage's own settings.
    void outlineSurroundsTargetCells_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flip");
        for (const char* shape : {"disc", "square", "L", "large disc"})
            for (int rotation = 0; rotation < 4; ++rotation)
                for (bool flip : {false, true})
                    QTest::newRow(qPrintable(
                        QString("%1, %2%3").arg(shape).arg(rotation).arg(flip ? " flipped" : "")))
                        << QString(shape) << rotation << flip;
    }
    void outlineSurroundsTargetCells() {
        QFETCH(QString, shape);
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        view->resize(900, 900); // room for zoom 5 either way
        activate();
        cv::Mat target = cv::Mat::zeros(62, 80, CV_8U);
        const bool large = shape == QLatin1String("large disc");
        if (large) {
            cv::circle(target, cv::Point(40, 31), 28, cv::Scalar(1), cv::FILLED, cv::LINE_8);
        } else if (shape == QLatin1String("disc")) {
            cv::circle(target, cv::Point(40, 31), 6, cv::Scalar(1), cv::FILLED, cv::LINE_8);
        } else if (shape == QLatin1String("square")) {
            target(cv::Rect(30, 20, 12, 12)).setTo(1);
        } else {
            target(cv::Rect(30, 20, 14, 4)).setTo(1);
            target(cv::Rect(30, 20, 4, 14)).setTo(1);
        }
        const int m = 5;
        ThermogramProcessorResult result = measuredTarget(target, 40.05f, 25.05f, m, !large);
        QCOMPARE(result.contour.pixelCount, cv::countNonZero(target));
        // No target cross: only the outline is green.
        result.contour.centroid = QPointF();
        label->clearTarget();
        label->receiveNewOrientation(libkivrelqt5::ThermogramRotation(rotation));
        label->receiveFlip(flip);
        label->clearTarget();

        ThermogramProcessorResult plain = result;
        plain.contour.polygon.clear();
        view->receiveNewResult(plain);
        const QImage cells = label->grab().toImage();
        view->receiveNewResult(result);
        const QImage shown = label->grab().toImage();
        QCOMPARE(shown.size(), rotation % 2 == 1 ? QSize(62, 80) * m : QSize(80, 62) * m);
        QCOMPARE(cells.size(), shown.size());

        const QRgb white = qRgb(255, 255, 255);
        const QRgb green = qRgb(0, 255, 0);
        const auto isTarget = [&cells](int x, int y) {
            return cells.rect().contains(x, y) && cells.pixel(x, y) == white;
        };
        const auto isGreen = [&shown](int x, int y) {
            return shown.rect().contains(x, y) && shown.pixel(x, y) == green;
        };
        int greenPixels = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (!isGreen(x, y))
                    continue;
                ++greenPixels;
                bool touchesTarget = false;
                bool touchesBackground = false;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        (isTarget(x + dx, y + dy) ? touchesTarget : touchesBackground) = true;
                    }
                }
                QVERIFY2(
                    touchesTarget && touchesBackground,
                    qPrintable(QString("outline pixel %1,%2 off the target's edge").arg(x).arg(y)));
            }
        }
        QVERIFY(greenPixels > 0);
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                for (const QPoint& next : {QPoint(x + 1, y), QPoint(x, y + 1)}) {
                    if (!cells.rect().contains(next) ||
                        isTarget(x, y) == isTarget(next.x(), next.y()))
                        continue;
                    QVERIFY2(isGreen(x, y) || isGreen(next.x(), next.y()),
                             qPrintable(QString("no outline between %1,%2 and %3,%4")
                                            .arg(x)
                                            .arg(y)
                                            .arg(next.x())
                                            .arg(next.y())));
                }
            }
        }
    }

    // With the stage's own settings a target of any size reads its
    // temperatures in the contour box, its cooler cells too, and the target
    // follows the centre of a centred target, so the pixel read (and
    // recorded) is its centre.
    void testModeReadsTheTarget_data() {
        QTest::addColumn<int>("size");     // disc radius; 0: a 16 x 16 square
        QTest::addColumn<float>("middle"); // the 4 x 4 middle of the square
        QTest::addColumn<int>("cells");
        QTest::addColumn<QString>("mean");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QString>("atPixel");
        QTest::newRow("small disc") << 4 << 40.4f << 49 << "40.4°C"
                                    << "40.4°C" << QPoint(40, 31) << "40.4°C";
        QTest::newRow("large disc") << 28 << 40.4f << 2453 << "40.4°C"
                                    << "40.4°C" << QPoint(40, 31) << "40.4°C";
        QTest::newRow("square, cooler middle") << 0 << 31.4f << 256 << "39.8°C"
                                               << "31.4°C" << QPoint(39, 30) << "31.4°C";
    }
    void testModeReadsTheTarget() {
        QFETCH(int, size);
        QFETCH(float, middle);
        QFETCH(int, cells);
        QFETCH(QString, mean);
        QFETCH(QString, minimum);
        QFETCH(QPoint, pixel);
        QFETCH(QString, atPixel);
        view->resize(900, 900);
        activate();
        cv::Mat target = cv::Mat::zeros(62, 80, CV_8U);
        if (size > 0)
            cv::circle(target, cv::Point(40, 31), size, cv::Scalar(1), cv::FILLED, cv::LINE_8);
        else
            target(cv::Rect(32, 23, 16, 16)).setTo(1);
        cv::Mat values(target.size(), CV_32F, cv::Scalar(25.0f));
        values.setTo(40.4f, target);
        if (size == 0)
            values(cv::Rect(38, 29, 4, 4)).setTo(middle);
        view->receiveNewResult(measuredFrame(target, values, 5, false));
        QCOMPARE(text("label_SceneAvgTemp"), mean);
        QCOMPARE(text("label_SceneMinTemp"), QStringLiteral("Min: ") + minimum);
        QCOMPARE(text("label_SceneMaxTemp"), QStringLiteral("Max: 40.4°C"));
        QCOMPARE(text("label_ContourPixelCount"), QStringLiteral("Pixel Count: %1").arg(cells));
        QCOMPARE(view->getTargetCol(), uint(pixel.x()));
        QCOMPARE(view->getTargetRow(), uint(pixel.y()));
        QCOMPARE(text("label_ImageInfo"), atPixel);
        QCOMPARE(targetTitle(),
                 QStringLiteral("Temperature at Target (%1,%2)").arg(pixel.x()).arg(pixel.y()));
    }

    // A test-mode frame in which no contour is found says so in the contour
    // box, with no other temperature in its place, before and after a frame
    // that found one.
    void testModeWithoutContour() {
        view->resize(900, 900);
        activate();
        label->placeTarget(10, 10); // as the board's defaults place it
        const cv::Mat none = cv::Mat::zeros(62, 80, CV_8U);
        cv::Mat disc = none.clone();
        cv::circle(disc, cv::Point(40, 31), 8, cv::Scalar(1), cv::FILLED, cv::LINE_8);
        const auto checkNoContour = [this] {
            QCOMPARE(text("label_SceneAvgTemp"), QStringLiteral("No contour"));
            QCOMPARE(text("label_SceneMinTemp"), QStringLiteral("Min: N/A"));
            QCOMPARE(text("label_SceneMaxTemp"), QStringLiteral("Max: N/A"));
            QCOMPARE(text("label_ContourPixelCount"), QStringLiteral("Pixel Count: 0"));
            QVERIFY(view->findChild<QGroupBox*>(QStringLiteral("groupBox_SceneAvgTemp"))
                        ->isVisibleTo(view.get()));
        };
        view->receiveNewResult(measuredTarget(none, 25.0f, 25.0f, 5, false));
        checkNoContour();
        view->receiveNewResult(measuredTarget(disc, 40.4f, 25.0f, 5, false));
        QCOMPARE(text("label_SceneAvgTemp"), QStringLiteral("40.4°C"));
        view->receiveNewResult(measuredTarget(none, 25.0f, 25.0f, 5, false));
        checkNoContour();
    }

    void blobsAndContourScaled() {
        view->resize(800, 800); // zoom 4 fits with the contour box shown
        activate();
        ThermogramProcessorResult result = uniformResult(20.0f);
        result.blobs.push_back({cv::Rect(2, 3, 4, 5)});
        result.isTestMode = true;
        result.contour.polygon = QPolygonF(QRectF(8, 8, 40, 40));
        result.contour.centroid = QPointF(10, 20);
        result.contour.meanTemperature = 30.4;
        result.contour.minTemperature = 28.0;
        result.contour.maxTemperature = 33.0;
        result.contour.pixelCount = 12;
        view->receiveNewResult(result);
        QCOMPARE(label->getFaces(), QVector<QRectF>{QRectF(8, 12, 16, 20)});
        QCOMPARE(label->getCentroid(), QPointF(40, 80));
        QCOMPARE(label->getBlackbodies(), result.contour.polygon);
        // The target follows the centroid, and the picture takes no clicks.
        QCOMPARE(view->getTargetCol(), 10u);
        QCOMPARE(view->getTargetRow(), 20u);
        QVERIFY(view->findChild<QGroupBox*>(QStringLiteral("groupBox_SceneAvgTemp"))
                    ->isVisibleTo(view.get()));
        QVERIFY(view->findChild<QGroupBox*>(QStringLiteral("groupBox_Image"))
                    ->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(text("label_SceneAvgTemp"), QStringLiteral("30.4°C"));
        QCOMPARE(text("label_SceneMinTemp"), QStringLiteral("Min: 28.0°C"));
        QCOMPARE(text("label_SceneMaxTemp"), QStringLiteral("Max: 33.0°C"));
        QCOMPARE(text("label_ContourPixelCount"), QStringLiteral("Pixel Count: 12"));

        // Out of test mode the statistics stay as measured last.
        view->receiveNewResult(uniformResult(21.0f));
        QVERIFY(!view->findChild<QGroupBox*>(QStringLiteral("groupBox_SceneAvgTemp"))
                     ->isVisibleTo(view.get()));
        QVERIFY(!view->findChild<QGroupBox*>(QStringLiteral("groupBox_Image"))
                     ->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(text("label_SceneAvgTemp"), QStringLiteral("30.4°C"));
    }

    // The label reports the target before the release, so the pixel sent is
    // the one under the released position (the view's own connection to the
    // release runs before the one made here).
    void signalOrderOnRelease() {
        activate();
        view->receiveNewResult(uniformResult(20.0f));
        QStringList order;
        connect(label, &ThermogramViewerLabel::targetChanged, this,
                [&](int x, int y) { order << QStringLiteral("target %1,%2").arg(x).arg(y); });
        connect(label, &ThermogramViewerLabel::updateTargetonMouseRelease, this,
                [&] { order << QStringLiteral("release"); });
        connect(view.get(), &ThermogramViewerWidget::targetPixelChanged, this,
                [&](uint x, uint y) { order << QStringLiteral("pixel %1,%2").arg(x).arg(y); });
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(8, 8), label->mapToGlobal(QPoint(8, 8)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(label, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(41, 22),
                            label->mapToGlobal(QPoint(41, 22)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(label, &release);
        QCOMPARE(order, (QStringList{QStringLiteral("target 8,8"), QStringLiteral("target 41,22"),
                                     QStringLiteral("pixel 10,5"), QStringLiteral("release")}));
    }

    void disconnection() {
        activate();
        view->receiveNewResult(uniformResult(20.0f));
        label->placeTarget(12, 12);
        label->receiveNewOrientation(libkivrelqt5::ROTATION_90);
        label->receiveFlip(true);
        const QPoint target(label->getTargetX(), label->getTargetY());
        view->receiveNewKivRelEvkState(libkivrelqt5::DISCONNECTED);
        QVERIFY(!view->getIsActive());
        QVERIFY(!label->getIsActive());
        QVERIFY(label->getImage().isNull());
        QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(label->text().isEmpty());
        QCOMPARE(view->getThermogram().width, 0);
        QVERIFY(view->getThermogram().pixels.empty());
        QCOMPARE(text("label_ImageInfo"), QStringLiteral("KivRel not connected."));
        QCOMPARE(text("label_VDDInfo"), QStringLiteral("N/A"));
        QCOMPARE(text("label_DieTempInfo"), QStringLiteral("N/A"));
        QCOMPARE(text("label_SceneAvgTemp"), QStringLiteral("N/A"));
        QCOMPARE(text("label_SceneMinTemp"), QStringLiteral("Min: N/A"));
        QCOMPARE(text("label_SceneMaxTemp"), QStringLiteral("Max: N/A"));
        QCOMPARE(text("label_ContourPixelCount"), QStringLiteral("Pixel Count: N/A"));
        QCOMPARE(QPoint(label->getTargetX(), label->getTargetY()), target);
        QCOMPARE(label->getRotation(), libkivrelqt5::ROTATION_90);
        QVERIFY(label->getFlip());

        // Results are dropped until the board is idle again; capture states
        // change nothing.
        view->receiveNewResult(uniformResult(20.0f));
        QCOMPARE(text("label_ImageInfo"), QStringLiteral("KivRel not connected."));
        view->receiveNewKivRelEvkState(libkivrelqt5::GETTING_CONTINUOUS);
        QVERIFY(!view->getIsActive());
        activate();
        QVERIFY(view->getIsActive());
        view->receiveNewKivRelEvkState(libkivrelqt5::GETTING_SINGLE);
        QVERIFY(view->getIsActive());
    }

    void sseSwitches_data() {
        QTest::addColumn<bool>("sse");
        QTest::addColumn<bool>("withWindow");
        QTest::addColumn<QList<bool>>("sseSignals");
        QTest::addColumn<QList<bool>>("windowSignals");
        // A box whose state changes also reports through its own handler.
        QTest::newRow("on, without window")
            << true << false << QList<bool>{true} << QList<bool>{false};
        QTest::newRow("off, with window")
            << false << true << QList<bool>{false, false} << QList<bool>{true, true};
    }
    void sseSwitches() {
        QFETCH(bool, sse);
        QFETCH(bool, withWindow);
        QFETCH(QList<bool>, sseSignals);
        QFETCH(QList<bool>, windowSignals);
        QSignalSpy sseSpy(view.get(), &ThermogramViewerWidget::isSseEnabled);
        QSignalSpy windowSpy(view.get(), &ThermogramViewerWidget::isWithWindowChanged);
        view->setSseUi(sse, withWindow);
        auto values = [](const QSignalSpy& spy) {
            QList<bool> out;
            for (const QList<QVariant>& args : spy)
                out << args.at(0).toBool();
            return out;
        };
        QCOMPARE(values(sseSpy), sseSignals);
        QCOMPARE(values(windowSpy), windowSignals);
        auto* sseBox = view->findChild<QCheckBox*>(QStringLiteral("checkBox_EnableSSE"));
        auto* windowBox = view->findChild<QCheckBox*>(QStringLiteral("checkBox_WithWindow"));
        QCOMPARE(sseBox->isChecked(), sse);
        QCOMPARE(windowBox->isEnabled(), sse);
        QCOMPARE(windowBox->isChecked(), withWindow);
    }
};

KIV_TEST_GUI_MAIN(TestThermogramViewerWidget)
#include "tst_thermogramviewerwidget.moc"
