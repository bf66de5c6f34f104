// The merged window: tile sizes for the window sizes, the delayed resize,
// adding, moving and removing tiles as the panel row does.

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

private slots:
    void init() { window = std::make_unique<MergedImageWidget>(); }
    void cleanup() { window.reset(); }

    void tileMultiplier_data() {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("multiplier");
        QTest::newRow("new window") << QSize(410, 320) << 1 << 5;
        QTest::newRow("wide, two tiles") << QSize(950, 320) << 2 << 5;
        QTest::newRow("wide, three tiles") << QSize(950, 320) << 3 << 3;
        QTest::newRow("large, one tile") << QSize(900, 700) << 1 << 11;
        QTest::newRow("too narrow per tile") << QSize(169, 320) << 2 << 0;
        QTest::newRow("too low") << QSize(410, 71) << 1 << 0;
        QTest::newRow("tiny") << QSize(5, 5) << 1 << 0;
    }
    void tileMultiplier() {
        QFETCH(QSize, windowSize);
        QFETCH(int, tiles);
        QFETCH(int, multiplier);
        QCOMPARE(viewgeometry::tileMultiplier(windowSize, tiles), multiplier);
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

    // In the shown window the tiles are the size worked out for the window,
    // side by side in one row at the top, centred; a turned tile stands
    // H x W with its top in line with the others'.
    void tilesInAShownWindow_data() {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<QList<int>>("turned"); // indexes of tiles turned a quarter
        QTest::addColumn<int>("multiplier");
        QTest::newRow("one tile") << QSize(410, 320) << 1 << QList<int>{} << 5;
        QTest::newRow("one tile turned") << QSize(410, 320) << 1 << QList<int>{0} << 5;
        QTest::newRow("four, the first turned") << QSize(410, 320) << 4 << QList<int>{0} << 1;
        QTest::newRow("four in a wide window, the first turned")
            << QSize(660, 180) << 4 << QList<int>{0} << 2;
        QTest::newRow("two, the second turned") << QSize(950, 320) << 2 << QList<int>{1} << 5;
        QTest::newRow("three, the middle turned") << QSize(900, 700) << 3 << QList<int>{1} << 3;
    }
    void tilesInAShownWindow() {
        QFETCH(QSize, windowSize);
        QFETCH(int, tiles);
        QFETCH(QList<int>, turned);
        QFETCH(int, multiplier);
        window->resize(windowSize); // hidden: the tiles are sized for it as they come
        const QList<PanoramicImageLabel*> all = fill(tiles);
        libkivrelqt5::ThermogramProcessorResult result;
        result.image = QImage(80, 62, QImage::Format_RGB32);
        result.image.fill(Qt::darkCyan);
        for (int i = 0; i < tiles; ++i) {
            if (turned.contains(i))
                all[i]->receiveNewOrientation(libkivrelqt5::ROTATION_90);
            all[i]->receiveNewResult(result);
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->layout()->activate();

        const QSize tileSize = QSize(80, 62) * multiplier;
        int x = all[0]->x();
        for (int i = 0; i < tiles; ++i) {
            const QSize shown = turned.contains(i) ? tileSize.transposed() : tileSize;
            const QRect tile = all[i]->geometry();
            QCOMPARE(tile.size(), shown);
            QCOMPARE(all[i]->pixmap(Qt::ReturnByValue).size(), shown);
            QCOMPARE(tile.top(), 4);
            QCOMPARE(tile.left(), x);
            x += tile.width();
        }
        // Centred: as much room left of the row as right of it.
        QVERIFY2(
            qAbs(all[0]->x() - (window->width() - x)) <= 1,
            qPrintable(
                QStringLiteral("%1 .. %2 of %3").arg(all[0]->x()).arg(x).arg(window->width())));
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

    // Resizes while the window is at most 960 x 744 recompute the tiles once,
    // 5 s after the last of them.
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

    void largeWindowStartsNoTimer() {
        window->resize(1000, 700);
        QSignalSpy sizes(window.get(), &MergedImageWidget::newImageLabelSize);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->size(), QSize(1000, 700));
        QTest::qWait(6000);
        QCOMPARE(sizes.count(), 0);
        QCOMPARE(window->getDefaultLabel()->getTileSize(), QSize(400, 310));
    }
};

KIV_TEST_GUI_MAIN(TestMergedImageWidget)
#include "tst_mergedimagewidget.moc"
