// Calibration runs of the calibration window with its row clock in the
// test's hand: views fed payloads of every geometry, the log, the recording
// trigger, the progress bar, boards without new frames, slow boards, rows edited and
// removed during a run, the operator's go-ahead and the fits over two runs.
#include "buttonclick.h"
#include "guitestmain.h"
#include "thermogramscene.h"

#include "app/productcalibrationwidget.h"
#include "definitions/thermogram.h"
#include "processing/thermogramprocessorresult.h"
#include "viewer/panoramicimagelabel.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>

#include <deque>
#include <memory>

using testsupport::Geometry;
Q_DECLARE_METATYPE(testsupport::Geometry)

namespace {

constexpr quint16 ambientDK = 2952;   // 22.05 degrees C: read as 22.00
constexpr quint16 blackBodyDK = 3082; // 35.05 degrees C: read as 35.00
constexpr quint16 sensorCK = 30815;   // 35.00 degrees C

// One row of a schedule: a test (Ta, Tbb, seconds) or, with rest set, a rest.
struct Row {
    float Ta;
    float Tbb;
    unsigned seconds;
    bool rest = false;
};
Row rest(unsigned seconds) {
    return {0, 0, seconds, true};
}

void putWord(QByteArray& payload, int at, quint16 value) {
    payload[at] = char(value & 0xFF);
    payload[at + 1] = char(value >> 8);
}

// The three value lines of a sample of the two-plateau scene.
QStringList sampleLines(const QString& sensor, const QString& sigma, const QString& delta) {
    return {"TKivRel = " + sensor, "Tm_a = 22.00, Tm_bb = 35.00",
            "sigma = " + sigma + ", delta = " + delta};
}

} // namespace

class TestCalibrationRun : public QObject {
    Q_OBJECT

    // A board feeding one view: a rendered payload of its geometry with a
    // background and a black body in place of the scene's pixels.
    struct Board {
        Geometry geometry = Geometry::G80x62;
        PanoramicImageLabel* view = nullptr;
        bool streaming = true;
        quint16 sensor = sensorCK;
        std::unique_ptr<testsupport::ThermogramScene> scene;
        qint64 sequence = 0;
    };

    std::unique_ptr<ProductCalibrationWidget> window;
    std::vector<std::unique_ptr<QWidget>> panels;
    std::deque<Board> boards; // references stay valid as boards are added
    qint64 now = 0;

    QPushButton* startButton() const { return window->findChild<QPushButton*>("button_start"); }
    QProgressBar* bar() const { return window->findChild<QProgressBar*>("progressBar"); }
    QStandardItemModel* model() const {
        return qobject_cast<QStandardItemModel*>(
            window->findChild<QTableView*>("schedule_view")->model());
    }

    void useSchedule(const std::vector<Row>& rows) {
        model()->removeRows(0, model()->rowCount());
        for (const Row& row : rows) {
            if (row.rest)
                window->addRest(row.seconds);
            else
                window->addTest(row.Ta, row.Tbb, row.seconds);
        }
    }

    Board& attach(Geometry geometry) {
        panels.push_back(std::make_unique<QWidget>());
        Board board;
        board.geometry = geometry;
        board.view = window->attachView(panels.back().get());
        board.scene = std::make_unique<testsupport::ThermogramScene>(geometry, 7);
        boards.push_back(std::move(board));
        return boards.back();
    }

    QByteArray payload(Board& board) {
        const testsupport::GeometryLayout& layout = board.scene->layout();
        QByteArray bytes = board.scene->render(board.sequence++);
        putWord(bytes, layout.headerRowOffset + 2 * 2, board.sensor);
        // Past the frame's width the 50 x 50 header row carries words of its
        // own; read as pixels they would add a third temperature.
        for (int k = layout.columns; k < layout.headerRowWords; ++k)
            putWord(bytes, layout.headerRowOffset + 2 * k, 2800);
        const int pixels = layout.columns * layout.rows;
        for (int k = 0; k < pixels; ++k)
            putWord(bytes, layout.pixelOffset + 2 * k,
                    k < pixels * 3 / 4 ? ambientDK : blackBodyDK);
        return bytes;
    }

    void feed(Board& board) {
        libkivrelqt5::ThermogramProcessorResult result;
        result.rawData = payload(board);
        board.view->receiveNewResult(result);
    }

    void start() {
        QTest::mouseClick(startButton(), Qt::LeftButton);
        // The test moves the clock and ticks by itself.
        window->stopTick();
    }

    // One second later: every streaming board delivers a frame, then the tick.
    void tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            now += 1000;
            for (Board& board : boards) {
                if (board.streaming)
                    feed(board);
            }
            QVERIFY(QMetaObject::invokeMethod(window.get(), "getFrameFromThermogram",
                                              Qt::DirectConnection));
        }
    }

    QStringList log() const {
        return window->findChild<QTextBrowser*>("log_view")->toPlainText().split('\n');
    }
    QString lastLine() const {
        QStringList lines = log();
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines.isEmpty() ? QString() : lines.last();
    }
    // The lines of the last run, from its first line on.
    QStringList runLog() const {
        const QStringList lines = log();
        return lines.mid(lines.lastIndexOf("==== Calibration begin ===="));
    }
    static QList<bool> triggers(const QSignalSpy& spy) {
        QList<bool> values;
        for (const QList<QVariant>& arguments : spy)
            values << arguments.at(0).toBool();
        return values;
    }

private slots:
    void init() {
        window = std::make_unique<ProductCalibrationWidget>();
        window->setShowPlots(false);
        window->setStageClock([this] { return now; });
        window->show();
        now = 100000;
    }
    void cleanup() {
        window.reset();
        boards.clear();
        panels.clear();
    }

    void logOfARun() {
        useSchedule({{22, 35, 2}, rest(1)});
        Board& board = attach(Geometry::G80x62);
        QSignalSpy trigger(window.get(), &ProductCalibrationWidget::calibration_triggered);
        start();
        QVERIFY(!startButton()->isEnabled());
        for (quint16 sensor : {30915, 31015, 31115, 31215}) {
            board.sensor = sensor;
            tick();
        }
        QVERIFY(!startButton()->isEnabled());
        tick();

        QStringList expected{"==== Calibration begin ====", "Sampling for Test #1"};
        // Two ticks within the row, then the one on which its time runs out:
        // its sample is still the row's, numbered with the next row.
        const char* numbers[] = {"1", "1", "2"};
        const char* sensors[] = {"36.00", "37.00", "38.00"};
        for (int k = 0; k < 3; ++k)
            expected << "" << QStringLiteral("[Device0 #%1 result]").arg(numbers[k])
                     << sampleLines(sensors[k], "1.00", "0.00");
        expected << ""
                 << "#1 resting..."
                 << ""
                 << "==== Calibration finish ===="
                 << ""
                 << "[Info of device #0]"
                 << "sigma = 0.000000x + 1.000000"
                 << "delta = 0.000000x + 0.000000";
        QCOMPARE(runLog(), expected);
        QCOMPARE(triggers(trigger), QList<bool>({true, false, false}));
        QCOMPARE(bar()->value(), 100);
        QVERIFY(startButton()->isEnabled());
        // Over: a late tick changes nothing.
        const QStringList before = log();
        tick();
        QCOMPARE(log(), before);
    }

    void runsOnItsOwnTick() {
        // The window's own tick and a steady clock, as in the program: the
        // run goes on and ends by itself, no sooner than its rows say, and
        // looks at the boards once a second.
        window->setStageClock(nullptr);
        useSchedule({{22, 35, 5}, rest(1)});
        Board& board = attach(Geometry::G80x62);
        QTimer frames; // the board streams
        connect(&frames, &QTimer::timeout, this, [&] { feed(board); });
        frames.start(100);
        QElapsedTimer clock;
        QList<bool> sent;
        qint64 samplingEnded = -1;
        connect(window.get(), &ProductCalibrationWidget::calibration_triggered, this,
                [&](bool status) {
                    sent << status;
                    if (!status && samplingEnded < 0)
                        samplingEnded = clock.elapsed();
                });
        clock.start();
        QTest::mouseClick(startButton(), Qt::LeftButton);
        QVERIFY(!startButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(startButton()->isEnabled(), 120000);
        const qint64 elapsed = clock.elapsed();
        frames.stop();

        QVERIFY2(elapsed >= 6000, qPrintable(QString::number(elapsed)));
        const QStringList lines = runLog();
        QCOMPARE(lines.filter("Sampling for Test #"), QStringList{"Sampling for Test #1"});
        // Whether the rest is numbered with its own row or the next one, and
        // whether the stop is sent once more, depends on where the ticks fall.
        QVERIFY(!lines.filter(" resting...").isEmpty());
        QVERIFY(lines.contains("==== Calibration finish ===="));
        QVERIFY(!sent.isEmpty() && sent.first() && !sent.mid(1).contains(true));
        QVERIFY(!sent.last());
        QCOMPARE(bar()->value(), 100);
        // Each tick of the test row looks at the board once (a sample, or a
        // note that no new frame came), up to the tick that ends the row. A
        // busy machine delays a tick but does not lose the ones after it,
        // and a tick may come up to 5 % early: over the time the row took,
        // one look a second, bounded generously on both sides, which a tick
        // of half or twice the second still misses.
        QVERIFY(samplingEnded >= 5000);
        const int looks = lines.filter("[Device0 #").size() +
                          lines.filter("No data received on device #0").size();
        QVERIFY2(looks * 1400 >= samplingEnded && looks * 950 <= samplingEnded + 950,
                 qPrintable(QStringLiteral("%1 looks in %2 ms").arg(looks).arg(samplingEnded)));
    }

    void testsInARow() {
        // The second test starts a sampling of its own, so the panels record it.
        useSchedule({{22, 35, 1}, {22, 28.5f, 1}, rest(1)});
        attach(Geometry::G80x62);
        QSignalSpy trigger(window.get(), &ProductCalibrationWidget::calibration_triggered);
        start();
        QList<int> progress;
        for (int k = 0; k < 6; ++k) {
            tick();
            progress << bar()->value();
        }
        // Whole-number divisions: 100 / 3 is 33 a row.
        QCOMPARE(progress, QList<int>({33, 33, 66, 66, 99, 100}));
        tick();
        QCOMPARE(triggers(trigger), QList<bool>({true, false, true, false, false}));
        const QStringList lines = runLog();
        QCOMPARE(lines.filter("Sampling for Test #"),
                 QStringList({"Sampling for Test #1", "Sampling for Test #2"}));
        QCOMPARE(lines.filter("sigma = ").mid(0, 4),
                 QStringList({"sigma = 1.00, delta = 0.00", "sigma = 1.00, delta = 0.00",
                              "sigma = 2.00, delta = -22.00", "sigma = 2.00, delta = -22.00"}));
        QVERIFY(lines.contains("#2 resting..."));
    }

    void defaultSchedule() {
        attach(Geometry::G80x62);
        QSignalSpy trigger(window.get(), &ProductCalibrationWidget::calibration_triggered);
        start();
        tick();
        QCOMPARE(bar()->value(), 2); // 100 / 10 x 1/5 of the first row
        // Full once the last row's second is over: the next tick ends the run.
        tick(38);
        QCOMPARE(bar()->value(), 100);
        QVERIFY(!startButton()->isEnabled());
        tick();
        QVERIFY(startButton()->isEnabled());

        const QStringList lines = runLog();
        QCOMPARE(
            lines.filter("Sampling for Test #"),
            QStringList({"Sampling for Test #1", "Sampling for Test #3", "Sampling for Test #5",
                         "Sampling for Test #7", "Sampling for Test #9"}));
        QCOMPARE(lines.filter("resting..."),
                 QStringList({"#1 resting...", "#3 resting...", "#5 resting...", "#7 resting...",
                              "#9 resting..."}));
        // Five ticks in each five-second row and the one on which it ends.
        QCOMPARE(lines.filter("[Device0 #").size(), 30);
        QCOMPARE(lines.filter("Tm_a = 22.00, Tm_bb = 35.00").size(), 30);
        QCOMPARE(lines.filter("sigma = 0.65, delta = 15.50").size(), 6); // {10, 30}
        QCOMPARE(lines.count("==== Calibration finish ===="), 1);
        QList<bool> expected;
        for (int k = 0; k < 5; ++k)
            expected << true << false;
        expected << false;
        QCOMPARE(triggers(trigger), expected);
        // The rows are back to a transparent background, none selected.
        for (int row = 0; row < model()->rowCount(); ++row)
            QCOMPARE(model()->item(row, 0)->background().color(), QColor(Qt::transparent));
        QVERIFY(!window->findChild<QTableView*>("schedule_view")->selectionModel()->hasSelection());
    }

    void everyGeometry() {
        // Each view's words follow its own payload's layout, whatever frame
        // any board decoded last.
        useSchedule({{22, 35, 3}});
        attach(Geometry::G80x62);
        attach(Geometry::G160x120);
        attach(Geometry::G50x50);
        start();
        for (Geometry last : {Geometry::G50x50, Geometry::G160x120, Geometry::G80x62}) {
            const libkivrelqt5::Thermogram<ushort> decoded(
                testsupport::ThermogramScene(last).render(0));
            QCOMPARE(decoded.width, testsupport::layoutOf(last).columns);
            tick();
        }
        const QStringList lines = runLog();
        for (int device = 0; device < 3; ++device) {
            const QString head = QStringLiteral("[Device%1 #").arg(device);
            int results = 0;
            for (int i = 0; i < lines.size(); ++i) {
                if (!lines.at(i).startsWith(head))
                    continue;
                ++results;
                QCOMPARE(lines.mid(i + 1, 3), sampleLines("35.00", "1.00", "0.00"));
            }
            QCOMPARE(results, 3);
        }
    }

    void layoutsOfPayloads_data() {
        QTest::addColumn<Geometry>("geometry");
        QTest::newRow("80 x 62") << Geometry::G80x62;
        QTest::newRow("160 x 120") << Geometry::G160x120;
        QTest::newRow("50 x 50") << Geometry::G50x50;
    }

    void layoutsOfPayloads() {
        QFETCH(Geometry, geometry);
        const testsupport::GeometryLayout expected = testsupport::layoutOf(geometry);
        const libkivrelqt5::ThermogramLayout* layout =
            libkivrelqt5::thermogramLayout(expected.payloadBytes);
        QVERIFY(layout);
        QCOMPARE(layout->cols, expected.columns);
        QCOMPARE(layout->rows, expected.rows);
        QCOMPARE(layout->headerBytes, expected.headerRowOffset);
        QCOMPARE(layout->headerBytes + layout->footerBytes, expected.pixelOffset);
        QCOMPARE(libkivrelqt5::thermogramLayout(expected.payloadBytes - 2), nullptr);
    }

    void boardsWithoutNewFrames() {
        useSchedule({{22, 35, 5}});
        attach(Geometry::G80x62);
        Board& stopped = attach(Geometry::G160x120);
        attach(Geometry::G50x50);                   // its panel closes after the first tick
        attach(Geometry::G80x62).streaming = false; // never sends a frame
        feed(stopped);
        stopped.streaming = false;
        start();
        tick();
        // A board that sent before and then stopped, as after a disconnection.
        feed(stopped);
        panels.at(2).reset();
        tick(3);
        // The frame before the run is not sampled: the first tick waits for
        // the next one, which is sampled when it comes. Then the board is
        // given its interval, a second here, and a second's margin: on the
        // third tick after its last frame it has stopped.
        QStringList expected{"==== Calibration begin ====", "Sampling for Test #1"};
        for (int k = 0; k < 4; ++k) {
            expected << ""
                     << "[Device0 #1 result]" << sampleLines("35.00", "1.00", "0.00");
            if (k == 3)
                expected << "No data received on device #1";
            if (k == 0)
                expected << ""
                         << "[Device2 #1 result]" << sampleLines("35.00", "1.00", "0.00");
            else
                expected << "No data received on device #2";
            expected << "No data received on device #3";
            if (k == 0)
                expected << ""
                         << "[Device1 #1 result]" << sampleLines("35.00", "1.00", "0.00");
        }
        QCOMPARE(runLog(), expected);
    }

    void slowBoard_data() {
        QTest::addColumn<int>("ticksPerFrame");
        QTest::addColumn<int>("lastFrameTick"); // 0: streams on
        QTest::addColumn<int>("silentTicks");   // ticks that find it silent

        QTest::newRow("a frame every 2 s") << 2 << 0 << 0;
        QTest::newRow("a frame every 3 s") << 3 << 0 << 0;
        // Quiet for its 2 s and its margin of 1 s: from the fourth tick on.
        QTest::newRow("every 2 s, then stopped") << 2 << 4 << 3;
        // Half its 3 s of margin: from the fifth tick on.
        QTest::newRow("every 3 s, then stopped") << 3 << 3 << 3;
    }

    // A board that streams slower than the tick, beside one at the tick's
    // rate: it is sampled once with every frame that comes after a tick,
    // never with one from before, and is said to send nothing only once it
    // has been quiet for longer than its own frame interval and a margin.
    void slowBoard() {
        QFETCH(int, ticksPerFrame);
        QFETCH(int, lastFrameTick);
        QFETCH(int, silentTicks);

        useSchedule({{22, 35, 9}, rest(1)});
        attach(Geometry::G80x62);
        Board& slow = attach(Geometry::G80x62);
        slow.streaming = false; // fed by hand, between the ticks
        for (int k = 0; k < 3; ++k) {
            now += 1000 * ticksPerFrame;
            feed(slow);
        }
        start();
        QStringList sensors;
        for (int k = 1; k <= 10; ++k) {
            tick();
            if (k % ticksPerFrame == 0 && k < 10 && (lastFrameTick == 0 || k <= lastFrameTick)) {
                slow.sensor = quint16(sensorCK + 100 * k);
                sensors << QString::number(slow.sensor / 100.0 - 273.15, 'f', 2);
                feed(slow);
            }
        }
        tick(); // the rest

        const QStringList lines = runLog();
        QStringList sampled;
        for (int i = 0; i + 1 < lines.size(); ++i) {
            if (lines.at(i).startsWith("[Device1 #"))
                sampled << lines.at(i + 1).mid(QStringLiteral("TKivRel = ").size());
        }
        QCOMPARE(sampled, sensors);
        QCOMPARE(lines.filter("No data received on device #1").size(), silentTicks);
        QCOMPARE(lines.filter("[Device0 #").size(), 10);
        QVERIFY(lines.filter("No data received on device #0").isEmpty());
    }

    void rowsRemovedDuringARun_data() {
        QTest::addColumn<int>("ticksBefore");
        QTest::addColumn<QList<int>>("removed");
        QTest::addColumn<QString>("lastRowLine");
        // In the rest of row 3: one row is left, and the run is past it.
        QTest::newRow("rows up to the current one")
            << 7 << QList<int>{0, 1, 2, 4} << "#3 resting...";
        QTest::newRow("every row")
            << 1 << QList<int>{0, 1, 2, 3, 4} << "sigma = 1.00, delta = 0.00";
    }

    void rowsRemovedDuringARun() {
        QFETCH(int, ticksBefore);
        QFETCH(QList<int>, removed);
        QFETCH(QString, lastRowLine);
        useSchedule({{22, 35, 1}, rest(1), {22, 35, 1}, rest(1), {22, 35, 1}});
        attach(Geometry::G80x62);
        QSignalSpy trigger(window.get(), &ProductCalibrationWidget::calibration_triggered);
        start();
        tick(ticksBefore);
        QCOMPARE(lastLine(), lastRowLine);
        auto* view = window->findChild<QTableView*>("schedule_view");
        view->selectionModel()->clearSelection();
        for (int row : removed)
            view->selectionModel()->select(model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::mouseClick(window->findChild<QPushButton*>("button_remove_schedule"),
                          Qt::LeftButton);
        tick();
        QVERIFY(log().contains("==== Calibration finish ===="));
        QVERIFY(startButton()->isEnabled());
        QCOMPARE(triggers(trigger).last(), false);
        const QStringList after = log();
        tick();
        QCOMPARE(log(), after);
    }

    void rowsReadEveryTick() {
        // A test row of no time runs out on its first tick; its sample and
        // its lines carry the next row's number.
        useSchedule({{22, 35, 0}, {22, 35, 3}, rest(1)});
        attach(Geometry::G80x62);
        QSignalSpy trigger(window.get(), &ProductCalibrationWidget::calibration_triggered);
        start();
        tick();
        QCOMPARE(runLog().mid(1, 3),
                 QStringList({"Sampling for Test #2", "", "[Device0 #2 result]"}));
        tick(2);
        QCOMPARE(triggers(trigger), QList<bool>({true, false, true}));
        // Row 1 becomes a rest row on the next tick.
        model()->item(1, 0)->setText("-");
        tick();
        QCOMPARE(log().mid(log().size() - 3), QStringList({"", "#1 resting...", ""}));
        QCOMPARE(triggers(trigger), QList<bool>({true, false, true, false}));
    }

    void operatorGoAhead() {
        useSchedule({rest(1), {22, 35, 1}});
        window->findChild<QCheckBox*>("checkBox_manually_control")->setChecked(true);
        attach(Geometry::G80x62);
        start();
        tick(2);
        // The rest is over: the run waits, Start lit red.
        QVERIFY(startButton()->isEnabled());
        QCOMPARE(startButton()->styleSheet(), QStringLiteral("background-color: rgb(255,0,0);"));
        tick(4);
        QVERIFY(runLog().filter("Sampling").isEmpty());
        QTest::mouseClick(startButton(), Qt::LeftButton);
        QVERIFY(!startButton()->isEnabled());
        QVERIFY(startButton()->styleSheet().isEmpty());
        tick();
        QCOMPARE(runLog().filter("Sampling"), QStringList({"Sampling for Test #2"}));
        tick(3);
        QVERIFY(log().contains("==== Calibration finish ===="));
    }

    void waitingRunGoesOnWhenUnchecked() {
        useSchedule({rest(1), {22, 35, 1}});
        auto* box = window->findChild<QCheckBox*>("checkBox_manually_control");
        box->setChecked(true);
        attach(Geometry::G80x62);
        start();
        tick(2);
        QVERIFY(startButton()->isEnabled());
        testsupport::clickButton(box);
        QVERIFY(!box->isChecked());
        QVERIFY(!startButton()->isEnabled());
        QVERIFY(startButton()->styleSheet().isEmpty());
        tick(3);
        QCOMPARE(runLog().filter("Sampling"), QStringList({"Sampling for Test #2"}));
    }

    void rowsRemovedWhilePlotsAreShown() {
        // Showing a board's plots runs the event loop inside the tick: the
        // schedule emptied there leaves the other boards' samples out, and
        // the next tick ends the run.
        useSchedule({{22, 35, 3}});
        window->setShowPlots(true);
        attach(Geometry::G80x62);
        attach(Geometry::G50x50);
        start();
        QTimer::singleShot(0, window.get(),
                           [this] { model()->removeRows(0, model()->rowCount()); });
        tick();
        QCOMPARE(runLog().filter("[Device").size(), 1);
        QCOMPARE(model()->rowCount(), 0);
        tick();
        QCOMPARE(lastLine().left(8), QStringLiteral("delta = "));
        QVERIFY(startButton()->isEnabled());
        // The run's end closed the plot windows.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY2(top == window.get() || !top->isVisible(), qPrintable(top->windowTitle()));
    }

    void emptySchedule() {
        useSchedule({});
        start();
        QCOMPARE(runLog(),
                 QStringList({"==== Calibration begin ====", "Error on Test case setup"}));
        QVERIFY(startButton()->isEnabled());
        tick();
        QCOMPARE(lastLine(), QStringLiteral("Error on Test case setup"));
    }

    void fitsOverTwoRuns() {
        useSchedule({{22, 35, 1}});
        Board& board = attach(Geometry::G80x62);
        start();
        tick(2);
        // One sensor temperature: no slope to fit.
        QVERIFY(lastLine().contains("nan"));

        board.sensor = 31315; // 40 degrees C
        model()->item(0, 1)->setText("28.5");
        start();
        tick(2);
        // Both runs' samples: (35, 1) and (40, 2) for sigma, (35, 0) and (40, -22) for delta.
        QCOMPARE(runLog().mid(runLog().size() - 2),
                 QStringList({"sigma = 0.200000x + -6.000000", "delta = -4.400000x + 154.000000"}));
    }
};

KIV_TEST_GUI_MAIN(TestCalibrationRun)

#include "tst_productcalibrationrun.moc"
