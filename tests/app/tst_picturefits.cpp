// The thermogram as a user sees it in the main window, against the simulated
// board over TCP: at the start size and larger, upright and turned, for
// every frame geometry the whole picture lies inside the visible part of
// the window at the largest zoom that fits; at the window's smallest size
// it is laid out whole at zoom 1 and can be scrolled into view. Every
// corner pixel of the sensor can be clicked, and a chosen pixel stays
// chosen while the window grows, shrinks and turns.

#include "app/mainwindow.h"
#include "app/startup.h"

#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/thermogramviewerlabel.h"
#include "viewer/thermogramviewerwidget.h"

#include "guitestmain.h"
#include "simulatedboard.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

#include <memory>

using testsupport::Geometry;
using testsupport::SimulatedBoard;

Q_DECLARE_METATYPE(Geometry)

namespace {

constexpr int slowMs = 20000;

QSize frameSize(Geometry geometry) {
    switch (geometry) {
    case Geometry::G160x120:
        return QSize(160, 120);
    case Geometry::G50x50:
        return QSize(50, 50);
    default:
        return QSize(80, 62);
    }
}

QString describe(const QRect& r) {
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

} // namespace

class TestPictureFits : public QObject {
    Q_OBJECT

    std::unique_ptr<SimulatedBoard> board;
    std::unique_ptr<MainWindow> window;
    KivRelEvkViewerWidget* panel = nullptr;
    ThermogramViewerWidget* view = nullptr;
    ThermogramViewerLabel* label = nullptr;
    QSize frame;

    void connectBoard(Geometry geometry) {
        board = std::make_unique<SimulatedBoard>();
        board->setGeometry(geometry);
        QVERIFY(board->listenTcp());
        frame = frameSize(geometry);
        panel->findChild<QComboBox*>(QStringLiteral("comboBox_Interface"))->setCurrentIndex(1);
        auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("lineEdit_ipaddr"));
        edit->clear();
        QTest::keyClicks(edit, board->tcpAddress());
        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pushButton_Connect")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(panel->getIsConnected(), slowMs);
    }

    /// The picture shown in the label's current orientation.
    QSize shownFrame() const {
        const int rotation = label->getRotation();
        return rotation % 2 == 1 ? frame.transposed() : frame;
    }

    /// Waits until the label shows a picture of the view's zoom in its
    /// orientation, and that zoom no longer changes.
    bool settled() {
        QSize last;
        int same = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < slowMs) {
            QTest::qWait(50);
            const QSize shown = label->pixmap(Qt::ReturnByValue).size();
            const QSize wanted = shownFrame() * int(view->getMultiplier());
            if (shown == wanted && label->size() == wanted && shown == last) {
                if (++same >= 6)
                    return true;
            } else {
                same = 0;
            }
            last = shown;
        }
        return false;
    }

    /// The part of the label's rectangle that the panel row lays out, in the
    /// label's coordinates: what its parents up to the row cut off is
    /// missing, and only the row's own scrolling may hide more.
    QRect laidOutPart() const {
        const QWidget* row = window->findChild<QScrollArea*>()->widget();
        QRect part = label->rect();
        QPoint offset;
        for (const QWidget* w = label; w != row; w = w->parentWidget()) {
            part &= w->rect().translated(offset);
            offset -= w->pos();
        }
        return part;
    }

    /// Scrolls the row so that `pos` of the label is in view; whether it is.
    bool scrolledIntoView(QPoint pos) {
        auto* area = window->findChild<QScrollArea*>();
        const QPoint inRow = label->mapTo(area->widget(), pos);
        area->ensureVisible(inRow.x(), inRow.y(), 1, 1);
        QCoreApplication::processEvents();
        return label->visibleRegion().contains(pos);
    }

    /// The sensor pixel the view names after a click at `pos` of the label.
    QPoint clickedPixel(QPoint pos) {
        QSignalSpy pixels(view, &ThermogramViewerWidget::targetPixelChanged);
        // Sent directly: QTest takes the point (0, 0) for the widget's centre.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, QPointF(pos), label->mapToGlobal(pos), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(label, &event);
        }
        if (pixels.count() != 1)
            return QPoint(-1, -1);
        return QPoint(pixels.at(0).at(0).toInt(), pixels.at(0).at(1).toInt());
    }

private slots:
    void init() {
        window = std::make_unique<MainWindow>();
        kivrelapp::setUpApplication(*qApp, *window);
        panel = window->findChild<KivRelEvkViewerWidget*>();
        QVERIFY(panel);
        view = panel->findChild<ThermogramViewerWidget*>();
        QVERIFY(view);
        label = view->getImageLabel();
    }

    void cleanup() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        board.reset();
    }

    void wholePictureVisible_data() {
        QTest::addColumn<QSize>("windowSize"); // empty: the start size; 1 x 1: the smallest
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("turns");
        const QList<QPair<const char*, QSize>> sizes{{"start size", QSize()},
                                                     {"smallest size", QSize(1, 1)},
                                                     {"1600 x 1000", QSize(1600, 1000)}};
        const QList<QPair<const char*, Geometry>> geometries{{"80 x 62", Geometry::G80x62},
                                                             {"160 x 120", Geometry::G160x120},
                                                             {"50 x 50", Geometry::G50x50}};
        for (const auto& size : sizes) {
            for (const auto& geometry : geometries) {
                for (int turns : {0, 1}) {
                    QTest::addRow("%s, %s%s", size.first, geometry.first, turns ? ", turned" : "")
                        << size.second << geometry.second << turns;
                }
            }
        }
    }
    void wholePictureVisible() {
        QFETCH(QSize, windowSize);
        QFETCH(Geometry, geometry);
        QFETCH(int, turns);
        if (windowSize.isValid())
            window->resize(windowSize);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        connectBoard(geometry);
        for (int i = 0; i < turns; ++i)
            panel->rotateImage();
        QVERIFY(settled());
        const bool smallest = windowSize == QSize(1, 1);
        if (smallest) {
            // The turned picture may ask the panel for more room again.
            window->resize(windowSize);
            QVERIFY(settled());
            QCOMPARE(window->size(), window->minimumSizeHint().expandedTo(window->minimumSize()));
        }

        const int zoom = int(view->getMultiplier());
        const QRect visible = label->visibleRegion().boundingRect();
        qInfo().noquote() << QStringLiteral("window %1x%2: zoom %3, label %4, visible %5")
                                 .arg(window->width())
                                 .arg(window->height())
                                 .arg(zoom)
                                 .arg(describe(label->rect()))
                                 .arg(describe(visible));
        QVERIFY(zoom >= 1);
        QCOMPARE(label->size(), shownFrame() * zoom);
        QVERIFY2(laidOutPart() == label->rect(), qPrintable(QStringLiteral("laid out %1 of %2")
                                                                .arg(describe(laidOutPart()))
                                                                .arg(describe(label->rect()))));
        if (!smallest) {
            QVERIFY2(label->visibleRegion() == QRegion(label->rect()),
                     qPrintable(QStringLiteral("visible %1 of %2")
                                    .arg(describe(visible))
                                    .arg(describe(label->rect()))));
        }
        // The largest zoom that fits: one more would not fit the room inside
        // the image box as laid out.
        auto* box = view->findChild<QGroupBox*>(QStringLiteral("groupBox_Image"));
        const QSize room =
            box->contentsRect().marginsRemoved(box->layout()->contentsMargins()).size();
        const QSize bigger = shownFrame() * (zoom + 1);
        QVERIFY2(bigger.width() > room.width() || bigger.height() > room.height(),
                 qPrintable(QStringLiteral("zoom %1 in a room of %2 x %3")
                                .arg(zoom + 1)
                                .arg(room.width())
                                .arg(room.height())));

        // The four corners of the sensor can all be clicked, once scrolled
        // into view where the window is too small to show them all.
        const QSize shown = label->size();
        QSet<QPair<int, int>> corners;
        for (const QPoint& p :
             {QPoint(0, 0), QPoint(shown.width() - 1, 0), QPoint(0, shown.height() - 1),
              QPoint(shown.width() - 1, shown.height() - 1)}) {
            QVERIFY2(scrolledIntoView(p),
                     qPrintable(QStringLiteral("corner %1, %2 out of view").arg(p.x()).arg(p.y())));
            const QPoint pixel = clickedPixel(p);
            corners.insert(qMakePair(pixel.x(), pixel.y()));
        }
        const QSet<QPair<int, int>> expected{qMakePair(0, 0), qMakePair(frame.width() - 1, 0),
                                             qMakePair(0, frame.height() - 1),
                                             qMakePair(frame.width() - 1, frame.height() - 1)};
        if (corners != expected) {
            QStringList got;
            for (const auto& c : corners)
                got << QStringLiteral("(%1,%2)").arg(c.first).arg(c.second);
            QFAIL(qPrintable(QStringLiteral("corners read: ") + got.join(' ')));
        }
    }

    // The room the panel row asks for does not follow the zoom shown: a
    // window made small after a large one scrolls no more than one that
    // started small, and its picture comes down to the zoom that fits.
    void smallestRoomWhateverTheZoom_data() {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("turns");
        QTest::newRow("80 x 62") << Geometry::G80x62 << 0;
        QTest::newRow("160 x 120, turned") << Geometry::G160x120 << 1;
    }
    void smallestRoomWhateverTheZoom() {
        QFETCH(Geometry, geometry);
        QFETCH(int, turns);
        window->resize(1600, 1000);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        connectBoard(geometry);
        for (int i = 0; i < turns; ++i)
            panel->rotateImage();
        QVERIFY(settled());
        QVERIFY(view->getMultiplier() > 1);
        const QWidget* row = window->findChild<QScrollArea*>()->widget();
        const QSize large = row->minimumSizeHint();

        window->resize(1, 1);
        QVERIFY(settled());
        QVERIFY(int(view->getMultiplier()) >= 1);
        QCOMPARE(laidOutPart(), label->rect());
        QCOMPARE(row->minimumSizeHint(), large);
    }

    // A pixel chosen near the far edge stays the one the readout names on
    // every frame while the window grows, shrinks back and turns.
    void targetKeepsItsPixel_data() {
        QTest::addColumn<QPoint>("pixel");
        QTest::newRow("near the right edge") << QPoint(75, 5);
        QTest::newRow("far corner") << QPoint(79, 61);
        QTest::newRow("first pixel") << QPoint(0, 0);
    }
    void targetKeepsItsPixel() {
        QFETCH(QPoint, pixel);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // As the window sized itself for its screen.
        const QSize startSize = window->size();
        connectBoard(Geometry::G80x62);
        QVERIFY(settled());
        const int m = int(view->getMultiplier());
        QCOMPARE(clickedPixel(pixel * m + QPoint(m / 2, m / 2)), pixel);

        QList<QPoint> named;
        connect(label, &ThermogramViewerLabel::newQPixmapDisplayed, this,
                [&] { named << QPoint(int(view->getTargetCol()), int(view->getTargetRow())); });
        const auto namedOnly = [&](const char* step) {
            QVERIFY2(settled(), step);
            qInfo().noquote() << QStringLiteral("%1: window %2x%3, zoom %4, label %5, visible %6")
                                     .arg(QLatin1String(step))
                                     .arg(window->width())
                                     .arg(window->height())
                                     .arg(view->getMultiplier())
                                     .arg(describe(label->rect()))
                                     .arg(describe(label->visibleRegion().boundingRect()));
            QVERIFY2(!named.isEmpty(), step);
            for (const QPoint& p : qAsConst(named)) {
                QVERIFY2(p == pixel, qPrintable(QStringLiteral("%1: (%2, %3)")
                                                    .arg(QLatin1String(step))
                                                    .arg(p.x())
                                                    .arg(p.y())));
            }
            QCOMPARE(
                view->findChild<QGroupBox*>(QStringLiteral("groupBox_ImageInfoAtTarget"))->title(),
                QStringLiteral("Temperature at Target (%1,%2)").arg(pixel.x()).arg(pixel.y()));
            named.clear();
        };
        window->resize(1600, 1000);
        namedOnly("grown");
        QVERIFY(int(view->getMultiplier()) > m);
        window->resize(startSize);
        namedOnly("shrunk back");
        QCOMPARE(int(view->getMultiplier()), m);
        window->resize(1600, 1000);
        namedOnly("grown again");
        for (const char* step : {"a quarter turn", "a half turn", "three quarters", "upright"}) {
            panel->rotateImage();
            namedOnly(step);
        }
    }
};

KIV_TEST_GUI_MAIN(TestPictureFits)
#include "tst_picturefits.moc"
