// The merged window: tile sizes for the window sizes and the tiles' turns,
// the delayed resize in a shown window grown and shrunk, every board's
// picture in a window too small for whole multiples, the re-layout of a
// turn, adding, moving and removing tiles as the panel row does, and the
// row of the main window's panels re-laid as they are added, closed and
// connected to simulated boards of every geometry.

#include "buttonclick.h"
#include "guitestmain.h"
#include "simulatedboard.h"

#include "app/mainwindow.h"
#include "app/mergedimagewidget.h"
#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/panoramicimagelabel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

using testsupport::Geometry;
using testsupport::SimulatedBoard;

namespace {

QSize frameOf(Geometry geometry) {
    const testsupport::GeometryLayout layout = testsupport::layoutOf(geometry);
    return QSize(layout.columns, layout.rows);
}

} // namespace

class TestMergedImageWidget : public QObject {
    Q_OBJECT

    std::unique_ptr<MergedImageWidget> window;

    QList<PanoramicImageLabel*> row() const {
        QList<PanoramicImageLabel*> out;
        for (int i = 0; i < window->tileCount(); ++i)
            out << window->tileAt(i);
        return out;
    }

    /// Appends tiles until the row holds `count`.
    QList<PanoramicImageLabel*> fill(int count) {
        while (window->tileCount() < count)
            window->appendLabel(new PanoramicImageLabel);
        return row();
    }

    static libkivrelqt5::ThermogramProcessorResult frame() {
        libkivrelqt5::ThermogramProcessorResult result;
        result.image = QImage(80, 62, QImage::Format_RGB32);
        result.image.fill(Qt::darkCyan);
        return result;
    }

    static QList<QSize> resizeSteps() {
        return {QSize(1200, 900), QSize(960, 744), QSize(900, 700), QSize(500, 400),
                QSize(300, 240)};
    }

    QString why; // what the last failed check found

    /// Whether every tile has the size of `multiplier` (standing on its side
    /// when its index is in `turned`), shows a picture of that size, lies
    /// inside the window's margins, and sits beside the one before it with
    /// its top in line.
    bool rowFits(int multiplier, const QList<int>& turned) {
        window->layout()->activate();
        const QSize tileSize = QSize(80, 62) * multiplier;
        const QRect inside = window->rect().marginsRemoved(QMargins(4, 4, 4, 4));
        const QList<PanoramicImageLabel*> all = row();
        for (int i = 0; i < all.size(); ++i) {
            const QSize shown = turned.contains(i) ? tileSize.transposed() : tileSize;
            const QRect tile = all[i]->geometry();
            const QSize picture = all[i]->pixmap(Qt::ReturnByValue).size();
            why = QStringLiteral("tile %1 at %2,%3 %4 x %5 showing %6 x %7, wanted %8 x %9 "
                                 "inside %10 x %11")
                      .arg(i)
                      .arg(tile.x())
                      .arg(tile.y())
                      .arg(tile.width())
                      .arg(tile.height())
                      .arg(picture.width())
                      .arg(picture.height())
                      .arg(shown.width())
                      .arg(shown.height())
                      .arg(window->width())
                      .arg(window->height());
            if (tile.size() != shown || picture != shown || !inside.contains(tile) ||
                tile.top() != 4 || (i > 0 && tile.left() != all[i - 1]->geometry().right() + 1))
                return false;
        }
        return true;
    }

    /// Hands every tile a frame, then checks the row as rowFits does.
    bool feedAndCheck(int multiplier, const QList<int>& turned) {
        for (PanoramicImageLabel* tile : row())
            tile->receiveNewResult(frame());
        return rowFits(multiplier, turned);
    }

private slots:
    void init() { window = std::make_unique<MergedImageWidget>(); }
    void cleanup() { window.reset(); }

    void tileMultiplier_data() {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("turned");
        QTest::addColumn<int>("multiplier");
        QTest::newRow("new window") << QSize(410, 320) << 1 << 0 << 5;
        QTest::newRow("wide, two tiles") << QSize(950, 320) << 2 << 0 << 5;
        QTest::newRow("wide, three tiles") << QSize(950, 320) << 3 << 0 << 3;
        QTest::newRow("large, one tile") << QSize(900, 700) << 1 << 0 << 11;
        QTest::newRow("too narrow per tile") << QSize(169, 320) << 2 << 0 << 0;
        QTest::newRow("too low") << QSize(410, 71) << 1 << 0 << 0;
        QTest::newRow("tiny") << QSize(5, 5) << 1 << 0 << 0;
        // A turned tile stands 62 x 80 cells: the row is lower by its width
        // and higher by its height.
        QTest::newRow("one turned, new window") << QSize(410, 320) << 1 << 1 << 3;
        QTest::newRow("one turned, 960 x 744") << QSize(960, 744) << 1 << 1 << 9;
        QTest::newRow("two, one turned") << QSize(950, 320) << 2 << 1 << 3;
        QTest::newRow("three, one turned, tall") << QSize(900, 700) << 3 << 1 << 4;
        QTest::newRow("both turned") << QSize(410, 400) << 2 << 2 << 3;
        QTest::newRow("turned, too low") << QSize(410, 89) << 1 << 1 << 0;
    }
    void tileMultiplier() {
        QFETCH(QSize, windowSize);
        QFETCH(int, tiles);
        QFETCH(int, turned);
        QFETCH(int, multiplier);
        QCOMPARE(viewgeometry::tileMultiplier(windowSize, tiles, turned), multiplier);
    }

    void tileRoom_data() {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("turned");
        QTest::addColumn<QSize>("room");
        QTest::newRow("new window") << QSize(410, 320) << 1 << 0 << QSize(400, 310);
        QTest::newRow("four, one each") << QSize(330, 200) << 4 << 0 << QSize(80, 62);
        // Not even one tile pixel per cell: shrunk together, in proportion.
        QTest::newRow("four in 320 x 150") << QSize(320, 150) << 4 << 0 << QSize(77, 60);
        QTest::newRow("four in 260 x 200") << QSize(260, 200) << 4 << 0 << QSize(62, 48);
        QTest::newRow("too narrow per tile") << QSize(169, 320) << 2 << 0 << QSize(79, 61);
        QTest::newRow("too low") << QSize(410, 71) << 1 << 0 << QSize(78, 61);
        QTest::newRow("a few pixels high") << QSize(320, 20) << 4 << 0 << QSize(12, 10);
        QTest::newRow("four in 320 x 150, one turned")
            << QSize(320, 150) << 4 << 1 << QSize(80, 62);
        QTest::newRow("four in 260 x 200, one turned")
            << QSize(260, 200) << 4 << 1 << QSize(66, 51);
        QTest::newRow("turned, too low") << QSize(410, 60) << 1 << 1 << QSize(50, 38);
        // Never nothing, however small.
        QTest::newRow("two pixels of room") << QSize(400, 12) << 1 << 0 << QSize(2, 2);
        QTest::newRow("no room within the margins") << QSize(400, 10) << 1 << 0 << QSize(1, 1);
        QTest::newRow("tiny") << QSize(5, 5) << 4 << 0 << QSize(1, 1);
        QTest::newRow("no tiles") << QSize(410, 320) << 0 << 0 << QSize();
    }
    void tileRoom() {
        QFETCH(QSize, windowSize);
        QFETCH(int, tiles);
        QFETCH(int, turned);
        QFETCH(QSize, room);
        QCOMPARE(viewgeometry::tileRoom(windowSize, tiles, turned), room);
    }

    // A shown window of four boards of every geometry, resized below the
    // size of one tile pixel per cell: once it rests, every tile shows its
    // board's picture, shrunk in proportion, side by side within the window
    // wherever its margins leave room.
    void neverBlank_data() {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<QList<int>>("turned");
        QTest::addColumn<QSize>("room"); // upright
        QTest::newRow("320 x 150") << QSize(320, 150) << QList<int>{} << QSize(77, 60);
        QTest::newRow("260 x 200") << QSize(260, 200) << QList<int>{} << QSize(62, 48);
        QTest::newRow("260 x 200, the 160 x 120 turned")
            << QSize(260, 200) << QList<int>{1} << QSize(66, 51);
        QTest::newRow("narrow and tall") << QSize(120, 300) << QList<int>{} << QSize(27, 21);
        QTest::newRow("a few pixels high") << QSize(320, 20) << QList<int>{} << QSize(12, 10);
        QTest::newRow("a few pixels high, turned")
            << QSize(320, 20) << QList<int>{0, 2} << QSize(10, 7);
    }
    void neverBlank() {
        QFETCH(QSize, windowSize);
        QFETCH(QList<int>, turned);
        QFETCH(QSize, room);
        const QList<QSize> frames{QSize(80, 62), QSize(160, 120), QSize(50, 50), QSize(80, 62)};
        const QList<QColor> colours{Qt::darkCyan, Qt::darkMagenta, Qt::darkYellow, Qt::darkRed};
        const auto frameOfTile = [&](int i) {
            libkivrelqt5::ThermogramProcessorResult result;
            result.image = QImage(frames[i], QImage::Format_RGB32);
            result.image.fill(colours[i]);
            return result;
        };
        window->setRelayoutDelay(100);
        const QList<PanoramicImageLabel*> all = fill(4);
        for (int i : turned)
            all[i]->receiveNewOrientation(libkivrelqt5::ROTATION_90);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->resize(windowSize);
        QTRY_COMPARE(window->size(), windowSize);

        const auto fits = [&] {
            for (int i = 0; i < 4; ++i)
                all[i]->receiveNewResult(frameOfTile(i));
            window->layout()->activate();
            const QRect inside = window->rect().marginsRemoved(QMargins(4, 4, 4, 4));
            for (int i = 0; i < 4; ++i) {
                const bool isTurned = turned.contains(i);
                QSize picture = viewgeometry::tilePictureSize(frames[i], room);
                if (isTurned)
                    picture.transpose();
                const QRect tile = all[i]->geometry();
                const QSize shown = all[i]->pixmap(Qt::ReturnByValue).size();
                why = QStringLiteral("tile %1 at %2,%3 %4 x %5 showing %6 x %7, wanted %8 x %9")
                          .arg(i)
                          .arg(tile.x())
                          .arg(tile.y())
                          .arg(tile.width())
                          .arg(tile.height())
                          .arg(shown.width())
                          .arg(shown.height())
                          .arg(picture.width())
                          .arg(picture.height());
                if (all[i]->getTileSize() != room ||
                    tile.size() != (isTurned ? room.transposed() : room) || shown != picture ||
                    !inside.contains(tile) ||
                    (i > 0 && tile.left() != all[i - 1]->geometry().right() + 1))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(fits(), qPrintable(why), 20000);
        // On screen, each tile's middle shows its own board's colour.
        const QImage onScreen = window->grab().toImage();
        for (int i = 0; i < 4; ++i)
            QCOMPARE(onScreen.pixelColor(all[i]->geometry().center()), colours[i]);
    }

    void newWindow() {
        QCOMPARE(window->windowTitle(), QStringLiteral("Merged Display"));
        QCOMPARE(window->objectName(), QStringLiteral("MergedImageWidget"));
        QCOMPARE(window->size(), QSize(410, 320));
        QVERIFY(!window->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(window->tileCount(), 1);
        PanoramicImageLabel* first = window->getDefaultLabel();
        QCOMPARE(window->tileAt(0), first);
        QCOMPARE(first->objectName(), QStringLiteral("label_Default"));
        QCOMPARE(first->text(), QStringLiteral("Default Image Label"));
        QCOMPARE(first->getTileSize(), QSize(400, 310));
        QCOMPARE(first->getMultiplier(), 5);

        // Closing only hides it.
        QPointer<MergedImageWidget> guard(window.get());
        window->show();
        window->close();
        QCoreApplication::processEvents();
        QVERIFY(!guard.isNull());
        QVERIFY(!window->isVisible());
    }

    void addingTilesResizesThem_data() {
        QTest::addColumn<int>("tiles");
        QTest::addColumn<QSize>("tileSize");
        QTest::newRow("two") << 2 << QSize(400, 310);
        QTest::newRow("three") << 3 << QSize(240, 186);
    }
    void addingTilesResizesThem() {
        QFETCH(int, tiles);
        QFETCH(QSize, tileSize);
        window->resize(950, 320); // hidden: no resize event, no timer
        QSignalSpy sizes(window.get(), &MergedImageWidget::newImageLabelSize);
        const QList<PanoramicImageLabel*> all = fill(tiles);
        QCOMPARE(sizes.count(), tiles - 1);
        QCOMPARE(sizes.last().at(2).toInt(), tiles);
        for (PanoramicImageLabel* tile : all)
            QCOMPARE(tile->getTileSize(), tileSize);
    }

    // In the shown window the tiles are the size worked out for the window
    // and their turns, side by side in one row at the top, centred, inside
    // the window; a turned tile stands H x W with its top in line with the
    // others'.
    void tilesInAShownWindow_data() {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<QList<int>>("turned"); // indexes of tiles turned a quarter
        QTest::addColumn<int>("multiplier");
        QTest::newRow("one tile") << QSize(410, 320) << 1 << QList<int>{} << 5;
        QTest::newRow("one tile turned") << QSize(410, 320) << 1 << QList<int>{0} << 3;
        QTest::newRow("four, the first turned") << QSize(410, 320) << 4 << QList<int>{0} << 1;
        QTest::newRow("four in a wide window, the first turned")
            << QSize(660, 180) << 4 << QList<int>{0} << 2;
        QTest::newRow("two, the second turned") << QSize(950, 320) << 2 << QList<int>{1} << 3;
        QTest::newRow("three, the middle turned") << QSize(900, 700) << 3 << QList<int>{1} << 4;
    }
    void tilesInAShownWindow() {
        QFETCH(QSize, windowSize);
        QFETCH(int, tiles);
        QFETCH(QList<int>, turned);
        QFETCH(int, multiplier);
        window->resize(windowSize); // hidden: the tiles are sized for it as they come
        const QList<PanoramicImageLabel*> all = fill(tiles);
        for (int i : turned)
            all[i]->receiveNewOrientation(libkivrelqt5::ROTATION_90);
        window->updateLabelSize();
        for (PanoramicImageLabel* tile : all)
            tile->receiveNewResult(frame());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->layout()->activate();

        QCOMPARE(window->size(), windowSize);
        QVERIFY(rowFits(multiplier, turned));
        // Centred: as much room left of the row as right of it.
        const int end = all.last()->geometry().right() + 1;
        QVERIFY2(
            qAbs(all[0]->x() - (window->width() - end)) <= 1,
            qPrintable(
                QStringLiteral("%1 .. %2 of %3").arg(all[0]->x()).arg(end).arg(window->width())));
    }

    // The shown window takes every size it is given, larger and smaller,
    // and after each the tiles become, once the window rests, the largest
    // whole multiple that fits it with their turns.
    void growThenShrink_data() {
        QTest::addColumn<int>("tiles");
        QTest::addColumn<QList<int>>("turned");
        QTest::addColumn<QList<int>>("multipliers"); // one per size of resizeSteps()
        QTest::newRow("one tile") << 1 << QList<int>{} << QList<int>{14, 11, 11, 6, 3};
        QTest::newRow("one tile turned") << 1 << QList<int>{0} << QList<int>{11, 9, 8, 4, 2};
        QTest::newRow("three, the middle turned")
            << 3 << QList<int>{1} << QList<int>{5, 4, 4, 2, 1};
    }
    void growThenShrink() {
        QFETCH(int, tiles);
        QFETCH(QList<int>, turned);
        QFETCH(QList<int>, multipliers);
        window->setRelayoutDelay(100);
        const QList<PanoramicImageLabel*> all = fill(tiles);
        for (int i : turned)
            all[i]->receiveNewOrientation(libkivrelqt5::ROTATION_90);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QList<QSize> steps = resizeSteps();
        for (int step = 0; step < steps.size(); ++step) {
            const QSize size = steps[step];
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            // A frame after each step: the picture follows the tile's size.
            QTRY_VERIFY2_WITH_TIMEOUT(feedAndCheck(multipliers[step], turned), qPrintable(why),
                                      20000);
        }
    }

    // A tile that turns re-lays the row at once, to the largest size that
    // fits the window with the turn, and again when it turns back.
    void turningRelaysTheRow_data() {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("uprightMultiplier");
        QTest::addColumn<int>("turnedMultiplier"); // with the first tile turned
        QTest::newRow("one tile") << QSize(410, 320) << 1 << 5 << 3;
        QTest::newRow("two tiles, wide") << QSize(950, 320) << 2 << 5 << 3;
        QTest::newRow("two tiles, tall") << QSize(700, 900) << 2 << 4 << 4;
    }
    void turningRelaysTheRow() {
        QFETCH(QSize, windowSize);
        QFETCH(int, tiles);
        QFETCH(int, uprightMultiplier);
        QFETCH(int, turnedMultiplier);
        // Far longer than the test waits: only the turn can re-lay the row.
        window->setRelayoutDelay(600000);
        window->resize(windowSize);
        const QList<PanoramicImageLabel*> all = fill(tiles);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY2(feedAndCheck(uprightMultiplier, {}), qPrintable(why));
        all[0]->receiveNewOrientation(libkivrelqt5::ROTATION_270);
        QTRY_VERIFY2_WITH_TIMEOUT(feedAndCheck(turnedMultiplier, {0}), qPrintable(why), 20000);
        all[0]->receiveNewOrientation(libkivrelqt5::ROTATION_180);
        QTRY_VERIFY2_WITH_TIMEOUT(feedAndCheck(uprightMultiplier, {}), qPrintable(why), 20000);
    }

    void prependAndAppend() {
        auto* right = new PanoramicImageLabel;
        auto* left = new PanoramicImageLabel;
        window->appendLabel(right);
        window->prependLabel(left);
        QCOMPARE(row(), (QList<PanoramicImageLabel*>{left, window->getDefaultLabel(), right}));
        window->appendLabel(nullptr);
        QCOMPARE(window->tileCount(), 3);
    }

    // Each move follows the panel's move, which ran first.
    void moves() {
        const QList<PanoramicImageLabel*> t = fill(3);
        emit t[1]->movingLeft();
        QCOMPARE(row(), (QList<PanoramicImageLabel*>{t[1], t[0], t[2]}));
        emit t[1]->movingRight();
        QCOMPARE(row(), (QList<PanoramicImageLabel*>{t[0], t[1], t[2]}));
        emit t[0]->movingRight();
        emit t[0]->movingRight();
        QCOMPARE(row(), (QList<PanoramicImageLabel*>{t[1], t[2], t[0]}));
        // At the ends nothing moves.
        emit t[0]->movingRight();
        emit t[1]->movingLeft();
        QCOMPARE(row(), (QList<PanoramicImageLabel*>{t[1], t[2], t[0]}));
        // A tile connected twice still moves one place.
        window->connectLabel(t[2]);
        emit t[2]->movingLeft();
        QCOMPARE(row(), (QList<PanoramicImageLabel*>{t[2], t[1], t[0]}));
    }

    // The tiles left are sized at once for one tile fewer; the closed one
    // leaves the window before it is deleted and takes no size.
    void removal() {
        window->resize(950, 320); // 240 x 186 for three, 400 x 310 for two
        const QList<PanoramicImageLabel*> t = fill(3);
        QPointer<PanoramicImageLabel> second(t[1]);
        QSignalSpy sizes(window.get(), &MergedImageWidget::newImageLabelSize);
        emit t[1]->closing();
        QCOMPARE(row(), (QList<PanoramicImageLabel*>{t[0], t[2]}));
        QVERIFY(second->isHidden());
        QCOMPARE(second->getTileSize(), QSize(240, 186));
        QCOMPARE(sizes.count(), 1);
        QCOMPARE(sizes.last().at(2).toInt(), 2);
        QCOMPARE(t[0]->getTileSize(), QSize(400, 310));
        QCOMPARE(t[2]->getTileSize(), QSize(400, 310));
        QTRY_VERIFY(second.isNull());
    }

    // The main window's row in a shown merged window, its panels connected
    // to simulated boards: adding, closing or connecting a panel sizes the
    // tiles at once for the window as it is, with no resize to wait for;
    // each connected tile shows its board's picture at the largest whole
    // zoom of its own frame that fits its room.
    void rowFollowsPanels_data() {
        QTest::addColumn<QList<int>>("geometries"); // a Geometry per panel, in the row's order
        QTest::addColumn<QList<int>>("turned");     // panels turned a quarter
        QTest::addColumn<QString>("change");  // "close <i>", "add right", "add left", "connect <i>"
        QTest::addColumn<QSize>("resizedTo"); // the window's size just before the change
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        const int g80 = int(Geometry::G80x62), g160 = int(Geometry::G160x120),
                  g50 = int(Geometry::G50x50);
        const QList<int> three{g80, g160, g50};
        QTest::newRow("close the middle of three")
            << three << QList<int>{} << "close 1" << QSize() << 6 << 9;
        QTest::newRow("close the first of three, the middle turned")
            << three << QList<int>{1} << "close 0" << QSize() << 7 << 8;
        QTest::newRow("close the last of three, the first turned")
            << QList<int>{g50, g160, g80} << QList<int>{0} << "close 2" << QSize() << 7 << 8;
        QTest::newRow("add right of two")
            << QList<int>{g160, g50} << QList<int>{} << "add right" << QSize() << 9 << 6;
        QTest::newRow("add left of two, the first turned")
            << QList<int>{g50, g80} << QList<int>{0} << "add left" << QSize() << 8 << 7;
        // A resize waits for the window to rest; a board that connects
        // meanwhile has the row sized for the window as it is now.
        QTest::newRow("connect after a resize")
            << three << QList<int>{} << "connect 2" << QSize(1200, 600) << 6 << 4;
        QTest::newRow("connect after a resize, turned")
            << QList<int>{g160, g50, g80} << QList<int>{0, 2} << "connect 1" << QSize(1000, 700)
            << 7 << 4;
    }
    void rowFollowsPanels() {
        QFETCH(QList<int>, geometries);
        QFETCH(QList<int>, turned);
        QFETCH(QString, change);
        QFETCH(QSize, resizedTo);
        QFETCH(int, before);
        QFETCH(int, after);
        window.reset();

        // Before the window, so that they outlive its panels' links.
        std::vector<std::unique_ptr<SimulatedBoard>> boards;
        MainWindow main;
        MergedImageWidget* merged = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("MergedImageWidget"))
                merged = qobject_cast<MergedImageWidget*>(widget);
        QVERIFY(merged);
        // Far longer than the test waits: only the change may re-lay the row.
        merged->setRelayoutDelay(600000);
        auto* panelRow = main.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
        const auto panel = [&](int i) {
            return qobject_cast<KivRelEvkViewerWidget*>(panelRow->itemAt(i)->widget());
        };
        while (panelRow->count() < geometries.size())
            main.addEvkWidget(1);
        main.show();
        merged->resize(1590, 700);
        merged->show();
        QVERIFY(QTest::qWaitForWindowExposed(merged));

        merged->updateLabelSize();

        // The panel of each tile, with its board, by the row's order.
        QList<QPointer<KivRelEvkViewerWidget>> panels;
        QList<QPointer<PanoramicImageLabel>> tiles;
        QList<Geometry> geometryOf; // per panel; nothing connected for an added one
        QList<bool> isTurned;
        const auto connectPanel = [&](int i) {
            auto* combo = panels[i]->findChild<QComboBox*>(QStringLiteral("comboBox_Interface"));
            combo->setCurrentIndex(1);
            auto* edit = panels[i]->findChild<QLineEdit*>(QStringLiteral("lineEdit_ipaddr"));
            edit->clear();
            QTest::keyClicks(edit, boards[std::size_t(i)]->tcpAddress());
            testsupport::clickButton(
                panels[i]->findChild<QAbstractButton*>(QStringLiteral("pushButton_Connect")));
        };
        const int toConnect = change.startsWith(QLatin1String("connect"))
                                  ? change.section(QLatin1Char(' '), 1).toInt()
                                  : -1;
        for (int i = 0; i < geometries.size(); ++i) {
            boards.push_back(std::make_unique<SimulatedBoard>());
            boards.back()->setGeometry(Geometry(geometries[i]));
            QVERIFY(boards.back()->listenTcp());
            panels << panel(i);
            tiles << merged->tileAt(i);
            geometryOf << Geometry(geometries[i]);
            isTurned << turned.contains(i);
            if (turned.contains(i))
                panels[i]->rotateImage();
            if (i != toConnect)
                connectPanel(i);
        }

        // Every tile has the room of `multiplier`, standing on its side when
        // turned, with its top in line; a tile that has frames shows them
        // undistorted.
        QString why;
        const auto rowIs = [&](int multiplier) {
            merged->layout()->activate();
            const QSize room = QSize(80, 62) * multiplier;
            for (int i = 0; i < tiles.size(); ++i) {
                PanoramicImageLabel* tile = tiles[i];
                const QSize shownRoom = isTurned[i] ? room.transposed() : room;
                const bool hasFrames = !tile->getRawData().isEmpty();
                QSize picture = viewgeometry::tilePictureSize(frameOf(geometryOf[i]), room);
                if (isTurned[i])
                    picture.transpose();
                const QSize pixmap = tile->pixmap(Qt::ReturnByValue).size();
                why = QStringLiteral("tile %1: %2 x %3 at top %4, multiplier %5, picture %6 x %7; "
                                     "wanted %8 x %9 showing %10 x %11")
                          .arg(i)
                          .arg(tile->width())
                          .arg(tile->height())
                          .arg(tile->y())
                          .arg(tile->getMultiplier())
                          .arg(pixmap.width())
                          .arg(pixmap.height())
                          .arg(shownRoom.width())
                          .arg(shownRoom.height())
                          .arg(picture.width())
                          .arg(picture.height());
                if (tile->size() != shownRoom || tile->getMultiplier() != multiplier ||
                    tile->y() != tiles[0]->y() || (hasFrames && pixmap != picture))
                    return false;
            }
            return true;
        };
        const auto allStreaming = [&] {
            for (int i = 0; i < tiles.size(); ++i)
                if (i != toConnect && tiles[i]->getRawData().isEmpty())
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allStreaming(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(rowIs(before), qPrintable(why), 30000);
        if (resizedTo.isValid()) {
            merged->resize(resizedTo);
            QTRY_COMPARE(merged->size(), resizedTo);
            QTest::qWait(200);
            QVERIFY2(rowIs(before), qPrintable(why)); // the resize has not rested yet
        }

        if (change.startsWith(QLatin1String("close"))) {
            const int i = change.section(QLatin1Char(' '), 1).toInt();
            testsupport::clickButton(
                panels[i]->findChild<QAbstractButton*>(QStringLiteral("toolButton_CloseWidget")));
            QTRY_VERIFY(tiles[i].isNull());
            tiles.removeAt(i);
            geometryOf.removeAt(i);
            isTurned.removeAt(i);
        } else if (change.startsWith(QLatin1String("add"))) {
            const bool right = change.endsWith(QLatin1String("right"));
            main.findChild<QAction*>(right ? QStringLiteral("action_AddToRight")
                                           : QStringLiteral("action_AddToLeft"))
                ->trigger();
            const int i = right ? tiles.size() : 0;
            tiles.insert(i, merged->tileAt(i));
            geometryOf.insert(i, Geometry::G80x62);
            isTurned.insert(i, false);
            QVERIFY(tiles[i]->getRawData().isEmpty());
        } else {
            connectPanel(toConnect);
            QTRY_VERIFY_WITH_TIMEOUT(!tiles[toConnect]->getRawData().isEmpty(), 30000);
        }
        QCOMPARE(merged->tileCount(), tiles.size());
        QTRY_VERIFY2_WITH_TIMEOUT(rowIs(after), qPrintable(why), 30000);
    }

    // Resizes recompute the tiles once, 5 s after the last of them.
    void delayedResize() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QSignalSpy sizes(window.get(), &MergedImageWidget::newImageLabelSize);
        QElapsedTimer sinceLast;
        for (int width : {700, 800, 900}) {
            window->resize(width, 700);
            QTRY_COMPARE(window->width(), width);
            sinceLast.start();
            QTest::qWait(200);
        }
        QCOMPARE(sizes.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(sizes.count(), 1, 20000);
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(sinceLast.elapsed() >= 4750, qPrintable(QString::number(sinceLast.elapsed())));
        QCOMPARE(sizes.at(0).at(0).toSize(), QSize(880, 682));
        QCOMPARE(sizes.at(0).at(1).toInt(), 11);
        QCOMPARE(window->getDefaultLabel()->getTileSize(), QSize(880, 682));
        QTest::qWait(1000);
        QCOMPARE(sizes.count(), 1);
    }
};

KIV_TEST_GUI_MAIN(TestMergedImageWidget)
#include "tst_mergedimagewidget.moc"
