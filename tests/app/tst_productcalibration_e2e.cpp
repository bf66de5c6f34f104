// A calibration run over a real panel streaming from a simulated board over
// loopback TCP: the view takes the board's results, the trigger makes the
// panel record each test row into a file of its own, a board that is
// disconnected gives no sample, and one slower than the tick is sampled with
// each of its frames.
#include "filedialog.h"
#include "guitestmain.h"
#include "simulatedboard.h"

#include "app/productcalibrationwidget.h"
#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/panoramicimagelabel.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <memory>
#include <vector>

using testsupport::Geometry;
using testsupport::SimulatedBoard;

namespace {

constexpr int kTimeout = 20000;

} // namespace

class TestCalibrationEndToEnd : public QObject {
    Q_OBJECT

    SimulatedBoard board;
    KivRelEvkViewerWidget* panel = nullptr;
    ProductCalibrationWidget* window = nullptr;
    PanoramicImageLabel* view = nullptr;
    QTemporaryDir records;
    qint64 now = 0;

    QPushButton* record() const { return panel->findChild<QPushButton*>("pushButton_record"); }
    QPushButton* connectButton() const {
        return panel->findChild<QPushButton*>("pushButton_Connect");
    }
    QStringList log() const {
        return window->findChild<QTextBrowser*>("log_view")->toPlainText().split('\n');
    }

    void chooseRecordDirectory(const QString& dir) {
        testsupport::answerFileDialog(dir, [this] {
            QTest::mouseClick(panel->findChild<QPushButton*>("pushButton_directoryBrowser"),
                              Qt::LeftButton);
        });
    }

    // One second later, once the board's next result has reached the view.
    bool tick(bool waitForFrame = true) {
        const QByteArray before = view->getRawData();
        if (waitForFrame &&
            !QTest::qWaitFor([&] { return view->getRawData().constData() != before.constData(); },
                             kTimeout))
            return false;
        now += 1000;
        return QMetaObject::invokeMethod(window, "getFrameFromThermogram", Qt::DirectConnection);
    }

    void startRun() {
        QTest::mouseClick(window->findChild<QPushButton*>("button_start"), Qt::LeftButton);
        window->stopTick();
    }

private slots:
    void initTestCase() {
        QVERIFY(records.isValid());
        window = new ProductCalibrationWidget;
        window->setShowPlots(false);
        window->setStageClock([this] { return now; });
        panel = new KivRelEvkViewerWidget;
        // As the main window wires every panel.
        view = window->attachView(panel);
        QVERIFY(view);
        panel->connectPanoramicImageLabel(view);
        connect(window, &ProductCalibrationWidget::calibration_triggered, panel,
                &KivRelEvkViewerWidget::calibration_triggered);

        board.setGeometry(Geometry::G80x62);
        board.setFrameRate(20);
        QVERIFY(board.listenTcp());
        panel->show();
        window->show();
        panel->findChild<QComboBox*>("comboBox_Interface")->setCurrentIndex(1);
        auto* address = panel->findChild<QLineEdit*>("lineEdit_ipaddr");
        address->clear();
        QTest::keyClicks(address, board.tcpAddress());
        QTest::mouseClick(connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(record()->isEnabled(), kTimeout);
        chooseRecordDirectory(records.path());
        QTRY_VERIFY_WITH_TIMEOUT(!view->getRawData().isEmpty(), kTimeout);

        auto* model = qobject_cast<QStandardItemModel*>(
            window->findChild<QTableView*>("schedule_view")->model());
        model->removeRows(0, model->rowCount());
        window->addTest(22, 35, 1);
        window->addTest(22, 35, 1);
        window->addRest(1);
    }

    void cleanupTestCase() {
        delete panel;
        delete window;
    }

    void recordsEachTestRow() {
        startRun();
        QList<bool> recording;
        for (int k = 0; k < 7; ++k) {
            // Record files are named to the second: the second row's
            // recording starts in a later one, as it does a tick apart.
            if (k == 2)
                QTest::qWait(1100);
            QVERIFY(tick());
            recording << record()->isChecked();
        }
        // Each test row is recorded on its own; the rest and the end are not.
        QCOMPARE(recording, QList<bool>({true, false, true, false, false, false, false}));
        QCOMPARE(log().filter("==== Calibration finish ====").size(), 1);
        QCOMPARE(log().filter("[Device0 #").size(), 4);
        QVERIFY(log().filter("No data received").isEmpty());
        QCOMPARE(QDir(records.path()).entryList(QDir::Files).size(), 2);
    }

    void disconnectedBoardGivesNoSample() {
        QTest::mouseClick(connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->getIsConnected(), kTimeout);
        startRun();
        QVERIFY(tick(false));
        QVERIFY(tick(false));
        const QStringList lines = log();
        const QStringList run = lines.mid(lines.lastIndexOf("==== Calibration begin ===="));
        QCOMPARE(run.filter("No data received on device #0").size(), 2);
        QVERIFY(run.filter("[Device0 #").isEmpty());
        // The panel cannot record without its board.
        QVERIFY(!record()->isChecked());
        QCOMPARE(QDir(records.path()).entryList(QDir::Files).size(), 2);
    }

    // Two more boards, one at 10 frames a second and one at a frame every
    // 2 s, both streaming into a run on the window's own clock, looked at
    // once a second: the slow one is sampled with each frame it sends and
    // never said to send nothing.
    void slowBoardStreamingBesideAFastOne() {
        // The run before ends first.
        auto* start = window->findChild<QPushButton*>("button_start");
        for (int k = 0; k < 20 && !start->isEnabled(); ++k)
            QVERIFY(tick(false));
        QVERIFY(start->isEnabled());
        window->setStageClock(nullptr);
        SimulatedBoard fastBoard;
        SimulatedBoard slowBoard;
        fastBoard.setFrameRate(10);
        slowBoard.setFrameRate(0.5);
        std::vector<std::unique_ptr<KivRelEvkViewerWidget>> panels;
        QList<PanoramicImageLabel*> views;
        for (SimulatedBoard* b : {&fastBoard, &slowBoard}) {
            b->setGeometry(Geometry::G80x62);
            QVERIFY(b->listenTcp());
            panels.push_back(std::make_unique<KivRelEvkViewerWidget>());
            KivRelEvkViewerWidget* p = panels.back().get();
            views << window->attachView(p);
            QVERIFY(views.last());
            p->connectPanoramicImageLabel(views.last());
            p->show();
            p->findChild<QComboBox*>("comboBox_Interface")->setCurrentIndex(1);
            auto* address = p->findChild<QLineEdit*>("lineEdit_ipaddr");
            address->clear();
            QTest::keyClicks(address, b->tcpAddress());
            QTest::mouseClick(p->findChild<QPushButton*>("pushButton_Connect"), Qt::LeftButton);
        }
        // The slow board has streamed for a while: two frames have come.
        QSignalSpy slowFrames(views.at(1), &PanoramicImageLabel::frameReceived);
        QTRY_VERIFY_WITH_TIMEOUT(!views.at(0)->getRawData().isEmpty(), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(slowFrames.size() >= 2, kTimeout);

        auto* model = qobject_cast<QStandardItemModel*>(
            window->findChild<QTableView*>("schedule_view")->model());
        model->removeRows(0, model->rowCount());
        window->addTest(22, 35, 6);
        window->addRest(1);
        slowFrames.clear();
        startRun();
        for (int k = 0; k < 7; ++k) {
            QTest::qWait(1000);
            QVERIFY(
                QMetaObject::invokeMethod(window, "getFrameFromThermogram", Qt::DirectConnection));
        }
        // The frame awaited by the last tick.
        QTest::qWait(2500);
        const int sentDuring = slowFrames.size();
        window->setStageClock([this] { return now; });

        const QStringList lines = log();
        const QStringList run = lines.mid(lines.lastIndexOf("==== Calibration begin ===="));
        const QString figures = QStringLiteral("%1 frames came, log:\n").arg(sentDuring) +
                                run.filter(QRegularExpression("Device|No data")).join('\n');
        QVERIFY2(run.filter("No data received on device #2").isEmpty(), qPrintable(figures));
        // Each frame once, none from before the run.
        const int slowSamples = run.filter("[Device2 #").size();
        QVERIFY2(slowSamples >= 2 && slowSamples <= sentDuring, qPrintable(figures));
        QVERIFY2(run.filter("No data received on device #1").isEmpty(), qPrintable(figures));
        QVERIFY2(run.filter("[Device1 #").size() >= 6, qPrintable(figures));
    }
};

KIV_TEST_GUI_MAIN(TestCalibrationEndToEnd)

#include "tst_productcalibration_e2e.moc"
