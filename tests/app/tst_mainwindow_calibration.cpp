// The calibration window as the main window uses it: its form, its four
// views handed out to panels, the log, and the schedule table's editing.
#include "buttonclick.h"
#include "guitestmain.h"

#include "app/productcalibrationwidget.h"
#include "viewer/panoramicimagelabel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>

#include <QWindow>

#include <memory>

namespace {

// Drags with the left button held from `from` to `to` (coordinates of
// `widget`) in small steps, through the window system as a mouse would, so
// that a drag-and-drop it starts runs in its own event loop as for a user.
bool dragMouse(QWidget* widget, QPoint from, QPoint to) {
    // The top-level window has no window handle until it has a native window, and without one no
    // window-system event can be sent, so the function returns false rather than pressing into
    // nothing.
    QWindow* window = widget->window()->windowHandle();
    if (!window)
        return false;
    // The QTest functions that take a QWindow expect coordinates in the top-level window, so each
    // point given in `widget` coordinates is mapped through mapTo before it is used.
    const auto at = [widget](QPoint p) {
        return widget->mapTo(widget->window(), p);
    };
    bool released = false;
    int step = 0;
    // Twelve moves at 20 ms each take about 240 ms before the release. For example, from (0,0) to
    // (0,24), step 6 moves to (0,24*6/12) = (0,12).
    const int steps = 12;
    QTimer timer;
    timer.setInterval(20);
    // The moves come from a timer rather than a loop because a drag, once started, runs its own
    // nested event loop; timer events still fire inside it, so the release can reach and end that
    // drag.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (released)
            return;
        if (step < steps) {
            ++step;
            QTest::mouseMove(window, at(from + (to - from) * step / steps));
            return;
        }
        // The flag is set before the release is sent, so any timeout delivered while mouseRelease
        // is still running does nothing more.
        released = true;
        QTest::mouseRelease(window, Qt::LeftButton, {}, at(to));
    });
    QTest::mousePress(window, Qt::LeftButton, {}, at(from));
    timer.start();
    // This waits up to ten seconds for the release and returns false if the timer never got that
    // far.
    return QTest::qWaitFor([&] { return released; }, 10000);
}

} // namespace

// Each test function works on a fresh window from init and cleanup, so counts such as ten schedule
// rows and ten log lines hold at the start of every test.
class TestCalibrationViews : public QObject {
    Q_OBJECT

    std::unique_ptr<ProductCalibrationWidget> window;

    // The tests count and compare these lines, so each log entry must be a single line of
    // log_view.
    QStringList logLines() const {
        return window->findChild<QTextBrowser*>("log_view")->toPlainText().split('\n');
    }
    // Views are found by object name, label_Image_1 to label_Image_4; the result is null for any
    // other number.
    PanoramicImageLabel* view(int n) const {
        return window->findChild<PanoramicImageLabel*>(QStringLiteral("label_Image_%1").arg(n));
    }
    QTableView* schedule() const { return window->findChild<QTableView*>("schedule_view"); }
    // This returns the three display texts of a row as the user sees them, for example
    // {"10","30","5"} for row 0.
    QStringList rowTexts(int row) const {
        QStringList texts;
        for (int column = 0; column < 3; ++column)
            texts << schedule()->model()->index(row, column).data().toString();
        return texts;
    }

private slots:
    void init() {
        // The window is shown so that geometry, mouse and key input behave as on screen.
        window = std::make_unique<ProductCalibrationWidget>();
        window->show();
    }
    // The window is destroyed before the next init, so rows added or removed by one test do not
    // change the counts another test expects.
    void cleanup() { window.reset(); }

    void form() {
        QCOMPARE(window->objectName(), QStringLiteral("ProductCalibrationWidget"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Product Calibration"));
        // The height is fixed, and the width may only grow from 900 to 901.
        QCOMPARE(window->size(), QSize(900, 530));
        QCOMPARE(window->minimumSize(), QSize(900, 530));
        QCOMPARE(window->maximumSize(), QSize(901, 530));
        QVERIFY(!window->testAttribute(Qt::WA_DeleteOnClose));

        auto* grid = window->findChild<QGridLayout*>("gridLayout_2");
        QVERIFY(grid);
        // These are the expected (row, column) grid cells, indexed by view number minus one: view
        // 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right. QPoint holds the row as x.
        const QPoint cells[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (int n = 1; n <= 4; ++n) {
            PanoramicImageLabel* label = view(n);
            QVERIFY(label);
            QCOMPARE(label->text(), QStringLiteral("Default Image Label"));
            QCOMPARE(label->alignment(), Qt::AlignCenter);
            QVERIFY(label->wordWrap());
            QCOMPARE(label->minimumSize(), QSize(320, 248));
            QCOMPARE(label->maximumSize(), QSize(320, 248));
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
            QCOMPARE(QPoint(row, column), cells[n - 1]);
        }
        auto* bar = window->findChild<QProgressBar*>("progressBar");
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->maximum(), 100);
        // At the start the first check box is disabled and manual control is off, while Start can
        // be pressed.
        QVERIFY(!window->findChild<QCheckBox*>("checkBox")->isEnabled());
        QVERIFY(!window->findChild<QCheckBox*>("checkBox_manually_control")->isChecked());
        QVERIFY(window->findChild<QPushButton*>("button_start")->isEnabled());

        auto* model = schedule()->model();
        QCOMPARE(model->columnCount(), 3);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Ta"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Tbb"));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Time(sec)"));
        QCOMPARE(schedule()->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(schedule()->verticalHeader()->sectionsMovable());
    }

    // Each row feeds one text to the validator of the named line edit. Together they mark the
    // edges: Ta takes two decimals and nothing below -50, Tbb goes up to 500, and time takes whole
    // numbers up to at least 99999.
    void inputChecks_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("Ta in range") << "input_Ta"
                                     << "22.5" << true;
        QTest::newRow("Ta three decimals") << "input_Ta"
                                           << "22.125" << false;
        QTest::newRow("Ta below -50") << "input_Ta"
                                      << "-60" << false;
        QTest::newRow("Tbb 500") << "input_Tbb"
                                 << "500" << true;
        QTest::newRow("Tbb above 500") << "input_Tbb"
                                       << "501" << false;
        QTest::newRow("Time whole") << "input_Time"
                                    << "99999" << true;
        QTest::newRow("Time fraction") << "input_Time"
                                       << "1.5" << false;
    }

    void inputChecks() {
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(bool, acceptable);
        auto* edit = window->findChild<QLineEdit*>(input);
        // validate may change the string and the position it is given, so it works on a copy and a
        // local position.
        QString copy = text;
        int pos = 0;
        // Only Acceptable counts as accepted; Intermediate and Invalid both count as rejected.
        QCOMPARE(edit->validator()->validate(copy, pos) == QValidator::Acceptable, acceptable);
    }

    void defaultSchedule() {
        // The default schedule has tests at rows 0, 2, 4, 6 and 8, as this test and removeRows
        // check, and rests at rows 1 and 9.
        QCOMPARE(schedule()->model()->rowCount(), 10);
        QCOMPARE(rowTexts(0), QStringList({"10", "30", "5"}));
        QCOMPARE(rowTexts(1), QStringList({"-", "-", "1"}));
        QCOMPARE(rowTexts(4), QStringList({"30", "60", "5"}));
        QCOMPARE(rowTexts(8), QStringList({"50", "60", "5"}));
        const QStringList log = logLines();
        // There is one log line per default row, numbered from #1; a rest logs only its time.
        QCOMPARE(log.size(), 10);
        QCOMPARE(log.first(), QStringLiteral("Added Test #1 {10,30,5}"));
        QCOMPARE(log.at(1), QStringLiteral("Added Rest #2 1"));
        QCOMPARE(log.last(), QStringLiteral("Added Rest #10 1"));
        // A rest row's temperatures cannot be edited; its time can.
        auto* model = schedule()->model();
        QVERIFY(!(model->flags(model->index(1, 0)) & Qt::ItemIsEditable));
        QVERIFY(model->flags(model->index(1, 2)) & Qt::ItemIsEditable);
        QVERIFY(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    }

    void attachView() {
        QWidget panels[6];
        // A null panel gets no view, and the filtered log shows it adds no connection line.
        QCOMPARE(window->attachView(nullptr), nullptr);
        for (int n = 1; n <= 4; ++n)
            QCOMPARE(window->attachView(&panels[n - 1]), view(n));
        // Once all four views are taken, a fifth panel gets null, yet the log below still reports
        // view 4 for it.
        QCOMPARE(window->attachView(&panels[4]), nullptr);
        // A panel that goes keeps its view: the next one still gets none.
        window->attachView(&panels[5]);
        // Only connection lines are kept, so the ten schedule lines logged at start are not
        // counted.
        const QStringList log = logLines().filter("Connected view = ");
        QCOMPARE(log,
                 QStringList({"Connected view = 1", "Connected view = 2", "Connected view = 3",
                              "Connected view = 4", "Connected view = 4", "Connected view = 4"}));
    }

    void addRows_data() {
        QTest::addColumn<QString>("ta");
        QTest::addColumn<QString>("tbb");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("test") << "22.5"
                              << "35"
                              << "12" << QStringList{"22.5", "35", "12"}
                              << "Added Test #11 {22.5,35,12}";
        // An empty time is stored and logged as 0.
        QTest::newRow("no time") << "-3"
                                 << "40"
                                 << "" << QStringList{"-3", "40", "0"}
                                 << "Added Test #11 {-3,40,0}";
    }

    void addRows() {
        QFETCH(QString, ta);
        QFETCH(QString, tbb);
        QFETCH(QString, time);
        QFETCH(QStringList, row);
        QFETCH(QString, logLine);
        // keyClicks types each character through the edit's validator, so the test data must be
        // input it accepts.
        QTest::keyClicks(window->findChild<QLineEdit*>("input_Ta"), ta);
        QTest::keyClicks(window->findChild<QLineEdit*>("input_Tbb"), tbb);
        QTest::keyClicks(window->findChild<QLineEdit*>("input_Time"), time);
        QTest::mouseClick(window->findChild<QPushButton*>("button_add_schedule"), Qt::LeftButton);
        // The new test is appended after the ten defaults, at index 10, and is logged as #11.
        QCOMPARE(schedule()->model()->rowCount(), 11);
        QCOMPARE(rowTexts(10), row);
        QCOMPARE(logLines().last(), logLine);

        // The appended rest is expected to carry the same time as the row just added, "0" when the
        // time field was left empty.
        QTest::mouseClick(window->findChild<QPushButton*>("button_insertRest"), Qt::LeftButton);
        QCOMPARE(rowTexts(11), QStringList({"-", "-", row.at(2)}));
        QCOMPARE(logLines().last(), QStringLiteral("Added Rest #12 ") + row.at(2));
    }

    void addWithoutTemperature() {
        QString informative;
        // The timer is queued before the click, so it runs once the message box is up whether or
        // not the click blocks in the box's event loop. It then reads the text and closes the box.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failing QVERIFY here only returns from the lambda; the failure is still recorded
            // for the test.
            QVERIFY(box);
            informative = box->informativeText();
            box->button(QMessageBox::Close)->click();
        });
        QTest::keyClicks(window->findChild<QLineEdit*>("input_Ta"), "20");
        QTest::mouseClick(window->findChild<QPushButton*>("button_add_schedule"), Qt::LeftButton);
        // QTRY_COMPARE keeps processing events until the box has been read or its timeout passes.
        QTRY_COMPARE(informative, QStringLiteral("Ta or Tbb is empty. Please check."));
        // Ta alone, with Tbb empty, must add no row.
        QCOMPARE(schedule()->model()->rowCount(), 10);
    }

    void removeRows_data() {
        // `selected` holds row indices in the default schedule, and `removedLog` holds the log
        // lines expected in order.
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("removedLog");
        // A rest row is logged as "Removed Test" with dashes for its temperatures.
        QTest::newRow("one rest") << QList<int>{1} << QStringList{"Removed Test {-,-,1}"};
        // Rows picked bottom-up must not shift each other out of place.
        QTest::newRow("picked in any order")
            << QList<int>{0, 4, 2}
            << QStringList{"Removed Test {30,60,5}", "Removed Test {20,30,5}",
                           "Removed Test {10,30,5}"};
        // Each case expects the removals logged from the highest selected row down. For example,
        // picks {0,4,2} log rows 4, 2, 0, so removing a higher row never shifts a lower one still
        // to be removed.
        QTest::newRow("picked bottom-up")
            << QList<int>{6, 2} << QStringList{"Removed Test {40,60,5}", "Removed Test {20,30,5}"};
    }

    void removeRows() {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, removedLog);
        QList<QStringList> before;
        // The rows are captured before removal so that the survivors can be computed afterwards.
        for (int row = 0; row < 10; ++row)
            before << rowTexts(row);
        auto* selection = schedule()->selectionModel();
        // Select | Rows adds each whole row without clearing the rows picked before it.
        for (int row : selected)
            selection->select(schedule()->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::mouseClick(window->findChild<QPushButton*>("button_remove_schedule"),
                          Qt::LeftButton);
        // mid(10) skips the ten lines logged while the default schedule was built.
        QCOMPARE(logLines().mid(10), removedLog);
        // What is left are exactly the rows that were not selected, in order.
        QList<QStringList> after, expected;
        for (int row = 0; row < schedule()->model()->rowCount(); ++row)
            after << rowTexts(row);
        for (int row = 0; row < 10; ++row)
            if (!selected.contains(row))
                expected << before.at(row);
        QCOMPARE(after, expected);
    }

    // Rows are moved on screen by their header; a cell dragged onto another
    // row moves nothing. Either way every row keeps its three values, the
    // model keeps its order, and no value hides in a child item.
    void rowsMoveByTheirHeader() {
        QTableView* view = schedule();
        QAbstractItemModel* model = view->model();
        // The test waits for the window to be exposed, so that visualRect positions and
        // window-system mouse events match what is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QList<QStringList> rows;
        for (int row = 0; row < 10; ++row)
            rows << rowTexts(row);
        // This gathers every difference from the captured rows into one string: the row count,
        // each row's texts, and any cell with children. An empty string means nothing was lost.
        const auto lostValues = [&] {
            QStringList faults;
            if (model->rowCount() != 10)
                faults << QStringLiteral("%1 rows").arg(model->rowCount());
            for (int row = 0; row < model->rowCount(); ++row) {
                // The row < 10 guard keeps extra rows from indexing past the snapshot; they are
                // reported through the row count.
                if (row < 10 && rowTexts(row) != rows.at(row))
                    faults << QStringLiteral("row %1: %2").arg(row).arg(rowTexts(row).join(','));
                for (int column = 0; column < 3; ++column) {
                    if (model->hasChildren(model->index(row, column)))
                        faults
                            << QStringLiteral("row %1 column %2 has children").arg(row).arg(column);
                }
            }
            return faults.join(QStringLiteral("; "));
        };

        // A user picks the row, then drags one of its cells onto another row.
        const QPoint cell = view->visualRect(model->index(0, 1)).center();
        const QPoint target = view->visualRect(model->index(2, 1)).center();
        // The click selects row 0 first, so the drag starts from a selected row as a user's would.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
        QVERIFY(dragMouse(view->viewport(), cell, target));
        QCOMPARE(lostValues(), QString());
        // The offscreen platform starts a drag but delivers no drop, which in
        // a real window made the row a child of the cell it was dropped on:
        // the table must take no drop at all.
        QVERIFY(!view->viewport()->acceptDrops());
        // Visual index equal to logical index for every row means the cell drag reordered nothing
        // on screen.
        for (int row = 0; row < 10; ++row)
            QCOMPARE(view->verticalHeader()->visualIndex(row), row);

        QHeaderView* header = view->verticalHeader();
        // This gives the centre of a row's section in header-viewport coordinates.
        const auto middleOf = [header](int row) {
            return QPoint(header->width() / 2,
                          header->sectionViewportPosition(row) + header->sectionSize(row) / 2);
        };
        // The drop point is four pixels past the middle of row 2, so that row 0's section ends up
        // at visual position 2.
        QVERIFY(dragMouse(header->viewport(), middleOf(0), middleOf(2) + QPoint(0, 4)));
        // Only the view order changed: row 0 is shown third and row 1 first. lostValues then
        // confirms the model order is untouched.
        QCOMPARE(header->visualIndex(0), 2);
        QCOMPARE(header->logicalIndex(0), 1);
        QCOMPARE(lostValues(), QString());
    }

    void manualStartUnchecked() {
        auto* box = window->findChild<QCheckBox*>("checkBox_manually_control");
        auto* start = window->findChild<QPushButton*>("button_start");
        testsupport::clickButton(box);
        QVERIFY(box->isChecked());
        QVERIFY(start->isEnabled());
        testsupport::clickButton(box);
        QVERIFY(!box->isChecked());
        // Unchecked while no run is under way, Start stays usable.
        QVERIFY(start->isEnabled());
        // After the toggle, Start carries no style sheet.
        QVERIFY(start->styleSheet().isEmpty());
    }
};

KIV_TEST_GUI_MAIN(TestCalibrationViews)

#include "tst_mainwindow_calibration.moc"
