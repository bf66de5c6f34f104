// The merged window: tile sizes for the window sizes and the tiles' turns,
// the delayed resize in a shown window grown and shrunk, the re-layout of a
// turn, adding, moving and removing tiles as the panel row does.

#include "guitestmain.h"

#include "app/mergedimagewidget.h"
#include "viewer/panoramicimagelabel.h"

#include <QElapsedTimer>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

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

    void removal() {
        const QList<PanoramicImageLabel*> t = fill(3);
        QPointer<PanoramicImageLabel> second(t[1]);
        QSignalSpy sizes(window.get(), &MergedImageWidget::newImageLabelSize);
        emit t[1]->closing();
        QCOMPARE(row(), (QList<PanoramicImageLabel*>{t[0], t[2]}));
        QTRY_VERIFY(second.isNull());
        QCOMPARE(sizes.count(), 0);
        QCOMPARE(t[0]->getTileSize(), t[2]->getTileSize());
        QCOMPARE(t[0]->getTileSize(),
                 QSize(80, 62) * viewgeometry::tileMultiplier(window->size(), 3));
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
