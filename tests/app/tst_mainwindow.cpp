// The main window in-process: start-up, menus, the panel row, per-board
// menus with simulated boards, ini loading and the end of the event loop.
#include "buttonclick.h"
#include "filedialog.h"
#include "guitestmain.h"
#include "simulatedboard.h"

#include "app/mainwindow.h"
#include "app/mergedimagewidget.h"
#include "app/productcalibrationwidget.h"
#include "app/startup.h"
#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/panoramicimagelabel.h"
#include "viewer/thermogramviewerlabel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <opencv2/highgui.hpp>

#include <functional>
#include <memory>

namespace {

using Panel = KivRelEvkViewerWidget;

// Runs `handle` on the next modal window to appear (a file dialog or a
// message box opened by the code under test), from within its event loop.
void onNextModal(std::function<void(QWidget*)> handle) {
    // The handler cannot run after trigger() or exec(), since those block until the modal closes.
    // This parentless timer therefore polls every 20 ms and, because timers also fire in nested
    // event loops, ticks inside the modal's own exec() loop. The handler is taken by value, so it
    // outlives the caller's stack frame.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        // Null until the modal is actually shown; early ticks simply return and the timer stays
        // armed for the next tick.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before the handler runs. The handler closes modals and so spins event loops, and
        // a still-running timer would fire again and hand the next modal (say, a message box) to
        // the same handler. The handler therefore runs once.
        timer->stop();
        timer->deleteLater();
        handle(modal);
    });
    timer->start();
}

// Types the file's path into the dialog's name field, as a user would.
void typeFileName(QFileDialog* dialog, const QString& path) {
    // "fileNameEdit" is the object name Qt's widget-based file dialog gives its name field.
    // QVERIFY in a void helper records the failure and returns from the helper only, leaving the
    // dialog untouched.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path);
}

// Searches only top-level widgets, which the parentless merged and calibration windows are;
// window->findChild would not reach them. The first widget with the name wins, and null means none
// exists.
QWidget* topLevel(const QString& objectName) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName)
            return widget;
    return nullptr;
}

// An entry that opens a submenu contributes that submenu's title rather than its action text, so
// the Actions menu lists its submenus by title in the order shown.
QStringList entryTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->menu() ? action->menu()->title() : action->text());
    return texts;
}

// Buttons as the row requires them: with one panel all disabled; with more
// every close enabled and the moves disabled exactly at the ends.
QString buttonFault(const QList<Panel*>& row) {
    // Worked rule with n = 3: panel 0 has close on, left off and right on; panel 1 has all three
    // on; panel 2 has close on, left on and right off. With n = 1 every button must be off. The
    // text describes only the first panel that breaks the rule; an empty string means the whole
    // row conforms.
    const int n = row.size();
    for (int k = 0; k < n; ++k) {
        const auto enabled = [&](const char* name) {
            return row[k]->findChild<QToolButton*>(QLatin1String(name))->isEnabled();
        };
        const bool close = enabled("toolButton_CloseWidget");
        const bool left = enabled("toolButton_MoveWidgetLeft");
        const bool right = enabled("toolButton_MoveWidgetRight");
        // Each expected state is a plain bool expression, so one comparison per button covers both
        // the one-panel case and the ends of a longer row.
        if (close != (n > 1) || left != (n > 1 && k != 0) || right != (n > 1 && k != n - 1))
            return QStringLiteral("panel %1 of %2: close %3, left %4, right %5")
                .arg(k)
                .arg(n)
                .arg(close)
                .arg(left)
                .arg(right);
    }
    return QString();
}

// The part of `widget` that its parents up to the window leave in view, in
// its own coordinates.
QRect shownPart(const QWidget* widget) {
    // Starts from the widget's own rectangle and walks up to, but not including, the window,
    // clipping by each ancestor's rectangle in the widget's coordinates. offset collects the
    // negated positions: a 100x30 control at (0, 290) in a 300-high parent gets offset (0, -290),
    // so the parent spans y -290..10 and the result is only 10 high.
    QRect part = widget->rect();
    QPoint offset;
    // The first pass clips by the widget's own rectangle, which changes nothing; positions from
    // the window upward are never applied, so the window itself does not clip.
    for (const QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        part &= w->rect().translated(offset);
        offset -= w->pos();
    }
    return part;
}

// The panels' controls that cannot be scrolled into full view in the row.
QStringList unreachableControls(QScrollArea* area, const QList<Panel*>& row) {
    // Interactive controls are buttons, combo boxes, spin boxes and line edits, except the line
    // edit inside a spin box, whose spin box is already checked. Hidden controls are skipped. Each
    // control is scrolled to in turn, so the area ends scrolled to the last one checked.
    QStringList out;
    for (int k = 0; k < row.size(); ++k) {
        for (QWidget* control : row[k]->findChildren<QWidget*>()) {
            const bool kind = qobject_cast<QAbstractButton*>(control) ||
                              qobject_cast<QComboBox*>(control) ||
                              qobject_cast<QAbstractSpinBox*>(control) ||
                              (qobject_cast<QLineEdit*>(control) &&
                               !qobject_cast<QAbstractSpinBox*>(control->parentWidget()));
            if (!kind || !control->isVisible())
                continue;
            // Its whole rectangle: a text field's own wish is only its cursor.
            const QPoint centre = control->mapTo(area->widget(), control->rect().center());
            // The margins reach half the size plus one past the centre in every direction. For a
            // 101-wide control centred at 50, a margin of 51 covers -1..101, one pixel beyond each
            // edge, so rounding the centre cannot leave an edge outside.
            area->ensureVisible(centre.x(), centre.y(), control->width() / 2 + 1,
                                control->height() / 2 + 1);
            // Equal to its own rectangle only if no ancestor, the viewport included, cuts any of
            // it after the scroll. A control taller or wider than the viewport therefore always
            // counts as unreachable.
            if (shownPart(control) != control->rect())
                out << QStringLiteral("panel %1 %2").arg(k).arg(control->objectName());
        }
    }
    return out;
}

} // namespace

// Each test function gets a fresh MainWindow from init() and loses it in cleanup(). The members
// below track ini signals and give each panel a tag, so that row order, tile order and menu order
// can be compared by name.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    // Counts newIniParameters emissions since init(); lastIni holds the record of the last one. A
    // refused or cancelled load must leave both as they were.
    int iniEmissions = 0;
    IniParameters lastIni;
    // Which panel each merged-window tile belongs to, by the panel's name.
    QHash<PanoramicImageLabel*, QString> tileOwner;
    // Numbers the panels added during one test, so they are tagged p1, p2, … in the order they
    // were added; p0 is the window's own first panel.
    int panelsMade = 0;

    // Looked up on every call, by the layout's object name, so it follows the window created in
    // init().
    QHBoxLayout* row() const { return window->findChild<QHBoxLayout*>("horizontalLayout"); }
    // The row's order is the layout's item order, left to right, which the move buttons change and
    // the close button shrinks.
    QList<Panel*> panels() const {
        QList<Panel*> list;
        for (int i = 0; i < row()->count(); ++i)
            list << qobject_cast<Panel*>(row()->itemAt(i)->widget());
        return list;
    }
    // Reads the "tag" property set in init() and nameNewPanel(); a panel that was never tagged
    // gives an empty string.
    QStringList panelNames() const {
        QStringList names;
        for (Panel* panel : panels())
            names << panel->property("tag").toString();
        return names;
    }
    // Found afresh among the top-level widgets on each call; null once the window owning it has
    // been destroyed.
    MergedImageWidget* merged() const {
        return qobject_cast<MergedImageWidget*>(topLevel("MergedImageWidget"));
    }
    ProductCalibrationWidget* calibration() const {
        return qobject_cast<ProductCalibrationWidget*>(topLevel("ProductCalibrationWidget"));
    }
    // Maps each merged-window tile back to the tag recorded for it. An unrecorded tile shows as
    // "?", so comparing with panelNames() fails as soon as tiles and panels fall out of step.
    QStringList tileNames() const {
        QStringList names;
        for (int i = 0; i < merged()->tileCount(); ++i)
            names << tileOwner.value(merged()->tileAt(i), QStringLiteral("?"));
        return names;
    }
    // The register writes a board received, as address and value digits.
    static QStringList registerWrites(const testsupport::SimulatedBoard& board) {
        // A write frame starts with the 9 characters "#000CWREG" and the next 4 are kept. A frame
        // beginning "#000CWREGB403" gives "B403", register B4 with value 03, which is the form the
        // tests compare against.
        QStringList writes;
        for (const auto& received : board.receivedFrames()) {
            if (received.frame.startsWith("#000CWREG"))
                writes << QString::fromLatin1(received.frame.mid(9, 4));
        }
        return writes;
    }
    // menu() and action() look up by object name among the window's descendants and return null
    // when the name is absent.
    QMenu* menu(const char* name) const { return window->findChild<QMenu*>(QLatin1String(name)); }
    QAction* action(const char* name) const {
        return window->findChild<QAction*>(QLatin1String(name));
    }
    // Fails when the button is missing or disabled; the QVERIFY returns from this helper only, so
    // the caller's later checks still run and report their own failures.
    void click(Panel* panel, const char* button) {
        auto* widget = panel->findChild<QAbstractButton*>(QLatin1String(button));
        QVERIFY(widget && widget->isEnabled());
        testsupport::clickButton(widget);
    }
    // Tags the panel that the last add put at one end, and its tile.
    void nameNewPanel(int side) {
        // Side 1 means the right end (the last index); any other value means the left end (index
        // 0). The tile at that same index is recorded as the panel's own, so a misplaced tile
        // shows up in tileNames().
        const QList<Panel*> row = panels();
        // Trace of steps R, L, R: [p0] becomes [p0, p1] (index 1 tagged), then [p2, p0, p1] (index
        // 0), then [p2, p0, p1, p3].
        const int index = side == 1 ? row.size() - 1 : 0;
        const QString name = QStringLiteral("p%1").arg(++panelsMade);
        row[index]->setProperty("tag", name);
        tileOwner.insert(merged()->tileAt(index), name);
    }
    void connectToBoard(Panel* panel, const QString& address) {
        // Index 1 is TCP/IP, which shows the address field. The field is cleared and the address
        // typed key by key, so it goes through the same input path as a user's typing.
        panel->findChild<QComboBox*>("comboBox_Interface")->setCurrentIndex(1);
        auto* edit = panel->findChild<QLineEdit*>("lineEdit_ipaddr");
        edit->clear();
        QTest::keyClicks(edit, address);
        click(panel, "pushButton_Connect");
        // Connecting is asynchronous; the long timeout covers the board's handshake on a loaded
        // machine.
        QTRY_VERIFY_WITH_TIMEOUT(panel->getIsConnected(), 20000);
    }
    void loadIni(const QString& path, bool missing = false) {
        // Armed before trigger(), whose dialog blocks until closed. accept() goes through the
        // dialog's own checks of the typed name, while done(Accepted) closes it with that result
        // without those checks.
        onNextModal([path, missing](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            typeFileName(dialog, path);
            if (missing)
                static_cast<QDialog*>(dialog)->done(
                    QDialog::Accepted); // as if the file went away meanwhile
            else
                static_cast<QDialog*>(dialog)->accept();
        });
        // Returns only after the dialog and the load it starts have finished, so callers can
        // inspect iniEmissions straight away.
        action("action_LoadIniFile")->trigger();
    }

    // What a message box showed before it was accepted.
    struct ShownBox {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    // Loads `path` through the file dialog, accepted as typed (the dialog
    // itself would open a directory or refuse a missing file), and accepts
    // the message box that the load then opens.
    ShownBox loadIniAnsweringBox(const QString& path) {
        // shown is captured by reference; trigger() below returns only after the box's own loop
        // has ended, so the handler has filled it by then.
        ShownBox shown;
        onNextModal([&shown, path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            // Armed while the file dialog is still the active modal. The new timer's first tick
            // comes later, once done() has closed the dialog and the load has opened its box, so
            // this handler receives the box and not the dialog.
            onNextModal([&shown](QWidget* next) {
                auto* box = qobject_cast<QMessageBox*>(next);
                QVERIFY(box);
                shown.title = box->windowTitle();
                shown.text = box->text();
                shown.icon = box->icon();
                box->accept();
            });
            typeFileName(dialog, path);
            // done(Accepted) lets a missing file or a directory through, which accept() would
            // refuse or open; that is what lets the load's own error handling show its box.
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        action("action_LoadIniFile")->trigger();
        return shown;
    }

    // What the status label shows for an ini file's path.
    static QString labelText(const QString& path) {
        // Paths of up to 55 characters show whole; a 60-character path shows as "..." plus its
        // last 55 characters, 58 in all.
        return path.size() <= 55 ? path : QStringLiteral("...") + path.right(55);
    }
    static bool writeFile(const QString& path, const QByteArray& content) {
        QFile file(path);
        // True only if the file opened and every byte was written; opening WriteOnly truncates an
        // existing file.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    // Records a few frames in every panel of `row`, each into a directory
    // of its own below `base`, and gives the field count of each panel's
    // first line.
    void recordInEveryPanel(const QList<Panel*>& row, const QString& base, QList<int>& fields) {
        // Each panel is given its own directory through its browse dialog first. Recording is then
        // started for all panels at once through the calibration window's signal, awaited in every
        // directory and stopped, and only then are the files read.
        QStringList dirs;
        for (int i = 0; i < row.size(); ++i) {
            dirs << base + QString::number(i);
            // Created before it is offered, so the browse dialog has an existing folder to choose.
            QVERIFY(QDir().mkpath(dirs.last()));
            QVERIFY(testsupport::answerFileDialog(
                dirs.last(), [&] { click(row[i], "pushButton_directoryBrowser"); }));
        }
        emit calibration()->calibration_triggered(true);
        const auto firstLine = [](const QString& dir) {
            const QStringList files = QDir(dir).entryList(QDir::Files);
            // files.value(0) is empty for an empty directory; the size check below rejects that
            // case before open() is reached, by short-circuit.
            QFile file(QDir(dir).filePath(files.value(0)));
            if (files.size() != 1 || !file.open(QIODevice::ReadOnly))
                return QByteArray();
            const QByteArray text = file.readAll();
            // Empty until a newline is written, so the wait below does not pass on a file that was
            // created but whose first line is still partial.
            const int end = text.indexOf('\n');
            return end < 0 ? QByteArray() : text.left(end);
        };
        for (const QString& dir : dirs)
            QTRY_VERIFY_WITH_TIMEOUT(!firstLine(dir).isEmpty(), 20000);
        emit calibration()->calibration_triggered(false);
        for (const QString& dir : dirs)
            fields << QString::fromLatin1(firstLine(dir)).split(',', Qt::SkipEmptyParts).size();
    }

private slots:
    void init() {
        // Each test function starts with a new window, the application set up around it, counters
        // cleared, and the window's own panel tagged p0 with tile 0 as its own.
        window = std::make_unique<MainWindow>();
        kivrelapp::setUpApplication(*qApp, *window);
        iniEmissions = 0;
        // The window is the connection's sender, so the connection ends when cleanup() destroys
        // the window. The record arrives by value and is kept whole in lastIni.
        connect(window.get(), &MainWindow::newIniParameters, this, [this](IniParameters ini) {
            ++iniEmissions;
            lastIni = ini;
        });
        panelsMade = 0;
        // The window starts with exactly one panel and one tile; ownedWindows checks both.
        panels().first()->setProperty("tag", QStringLiteral("p0"));
        tileOwner.clear();
        tileOwner.insert(merged()->tileAt(0), QStringLiteral("p0"));
    }

    void cleanup() {
        // Destroying the window also destroys its panels. Sending the pending deferred deletes
        // then deletes objects queued with deleteLater, such as closed panels and finished modal
        // timers, before the next test function starts.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void startUp() {
        // Names and version are compared verbatim as the start-up code sets them, so any change
        // there must be mirrored here.
        QCOMPARE(window->windowTitle(), QStringLiteral("KivRelView_2024.11.26"));
        QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("2024.11.26"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Ostelvan"));
        QCOMPARE(QApplication::font().pixelSize(), 14);
        QVERIFY(!QApplication::windowIcon().isNull());
        QVERIFY(!QApplication::windowIcon().availableSizes().isEmpty());
        for (const char* resource : {":/images/rec_black.png", ":/images/rec_red.png"})
            QVERIFY2(QFile::exists(QLatin1String(resource)), resource);
        // Set by prepareApplication() in main before the QApplication exists; the attribute only
        // has effect if set that early.
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_DisableHighDpiScaling));
        // A plug-in path may be the current directory only when that is also the application's
        // directory. Running the binary from its own folder passes; running it from elsewhere with
        // "." or the working directory on the path fails.
        for (const QString& path : QCoreApplication::libraryPaths()) {
            QVERIFY2(path != QLatin1String("."), "the working directory is a plug-in path");
            QVERIFY2(QDir(path) != QDir::current() ||
                         QDir(path) == QDir(QCoreApplication::applicationDirPath()),
                     qPrintable(path));
        }
        QVERIFY(window->statusBar());
        // No labels yet: the ini path label appears only after the first successful load, as
        // iniPathLabel checks.
        QVERIFY(window->statusBar()->findChildren<QLabel*>().isEmpty());
    }

    void actionsMenu() {
        const QList<QAction*> bar = window->menuBar()->actions();
        // Exactly one menu-bar entry, and it must open the Actions menu itself.
        QCOMPARE(bar.size(), 1);
        QCOMPARE(bar.first()->menu(), menu("menuActions"));
        QCOMPARE(menu("menuActions")->title(), QStringLiteral("Actions"));
        // Titles are compared character for character, trailing space and spelling included, so a
        // retitled entry breaks this check.
        QCOMPARE(entryTexts(menu("menuActions")),
                 QStringList({"Show Merged ", "Add New Viewer", "Filp Display", "Rotate Display",
                              "Life Detection", "Register Read/Write", "Test Mode",
                              "Deadpixel Mode", "Load .ini file"}));
        QCOMPARE(action("action_ShowMerged")->toolTip(), QStringLiteral("a.k.a. Panoramic View"));
        QCOMPARE(entryTexts(menu("menu_AddNewViewer")),
                 QStringList({"Add to right", "Add to left"}));
        // Taken out of the menu but still there, with their connections.
        QVERIFY(action("action_ReduceNETD")->associatedWidgets().isEmpty());
        QVERIFY(action("action_ProductCalibration")->associatedWidgets().isEmpty());
        QVERIFY(action("action_ReduceNETD")->isCheckable());

        // Every per-board submenu is a child of the Actions menu and, with no board connected,
        // holds exactly one placeholder entry that is disabled, so it cannot be triggered.
        for (const char* name : {"menuRotate_Display", "menuLife_Detection", "menuFilp_Display",
                                 "menuRegister_ReadWrite", "menuTest_Mode", "menuDeadpixel_mode"}) {
            QMenu* sub = menu(name);
            QVERIFY2(sub, name);
            QCOMPARE(sub->parent(), menu("menuActions"));
            QCOMPARE(sub->actions().size(), 1);
            QCOMPARE(sub->actions().first()->text(), QStringLiteral("No KivRels Connected."));
            QVERIFY(!sub->actions().first()->isEnabled());
        }
    }

    void ownedWindows() {
        // The window starts with the single panel from its form, found here by that panel's object
        // name.
        QCOMPARE(panels().size(), 1);
        QCOMPARE(panels().first(), window->findChild<Panel*>("kivrelevkviewer_Default"));
        QCOMPARE(buttonFault(panels()), QString());
        QVERIFY(merged());
        QVERIFY(!merged()->isVisible());
        // The merged and calibration windows have no parent, so closing the main window must close
        // them explicitly; the end of this test checks that it does.
        QVERIFY(!merged()->parent());
        QCOMPARE(merged()->tileCount(), 1);
        QVERIFY(calibration());
        QVERIFY(!calibration()->isVisible());
        QVERIFY(!calibration()->parent());
        const QString log = calibration()->findChild<QTextBrowser*>("log_view")->toPlainText();
        // The log's last line reports one connected view, for the form's own panel.
        QCOMPARE(log.split('\n').last(), QStringLiteral("Connected view = 1"));

        window->show();
        action("action_ShowMerged")->trigger();
        QVERIFY(merged()->isVisible());
        // Minimised first: triggering again must restore the window, not merely leave it shown but
        // minimised.
        merged()->showMinimized();
        action("action_ShowMerged")->trigger();
        QVERIFY(merged()->isVisible());
        QVERIFY(!(merged()->windowState() & Qt::WindowMinimized));
        // Activation goes through the window system, so it is awaited rather than checked at once.
        QTRY_VERIFY(merged()->isActiveWindow());

        // Closing the main window closes the merged window with it.
        window->close();
        // Checked straight after close(), with no waiting, so hiding the merged window must happen
        // within the close itself.
        QVERIFY(!merged()->isVisible());
        QVERIFY(!calibration()->isVisible());
    }

    void panelRow_data() {
        // Steps: R / L add at the right / left end; <i, >i, Xi press the
        // move-left, move-right or close button of the panel at index i.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("add right") << QStringList{"R"} << QStringList{"p0", "p1"};
        QTest::newRow("add left") << QStringList{"L"} << QStringList{"p1", "p0"};
        QTest::newRow("both ends")
            << QStringList{"R", "L", "R"} << QStringList{"p2", "p0", "p1", "p3"};
        QTest::newRow("second of three left")
            << QStringList{"R", "R", "<1"} << QStringList{"p1", "p0", "p2"};
        QTest::newRow("first right")
            << QStringList{"R", "R", ">0"} << QStringList{"p1", "p0", "p2"};
        QTest::newRow("last left twice")
            << QStringList{"R", "R", "<2", "<1"} << QStringList{"p2", "p0", "p1"};
        QTest::newRow("close middle") << QStringList{"R", "R", "X1"} << QStringList{"p0", "p2"};
        QTest::newRow("close first") << QStringList{"R", "R", "X0"} << QStringList{"p1", "p2"};
        QTest::newRow("close down to one")
            << QStringList{"R", "L", "X2", "X0"} << QStringList{"p0"};
        QTest::newRow("close the form's panel of two")
            << QStringList{"R", "X0"} << QStringList{"p1"};
        // Trace: R gives [p0, p1]; X0 closes the form's panel, leaving [p1]; L gives [p2, p1]; >0
        // gives [p1, p2].
        QTest::newRow("close the form's panel, add, move")
            << QStringList{"R", "X0", "L", ">0"} << QStringList{"p1", "p2"};
    }

    void panelRow() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, order);
        window->show();
        for (const QString& step : steps) {
            // The first character selects the action and the rest, read with toInt, is the panel
            // index; any kind other than R, L, < or > presses close.
            const QChar kind = step.at(0);
            if (kind == 'R' || kind == 'L') {
                action(kind == 'R' ? "action_AddToRight" : "action_AddToLeft")->trigger();
                nameNewPanel(kind == 'R' ? 1 : 0);
                // The new panel alone gets the record; the others keep what
                // they show.
                QCOMPARE(iniEmissions, 0);
            } else {
                Panel* panel = panels().at(step.mid(1).toInt());
                click(panel, kind == '<'   ? "toolButton_MoveWidgetLeft"
                             : kind == '>' ? "toolButton_MoveWidgetRight"
                                           : "toolButton_CloseWidget");
            }
            // After every step, not just at the end, the buttons must match the row's ends and the
            // tiles the panel order.
            QVERIFY2(buttonFault(panels()).isEmpty(),
                     qPrintable(step + ": " + buttonFault(panels())));
            QCOMPARE(tileNames(), panelNames());
        }
        QCOMPARE(panelNames(), order);

        // Closed panels are deleted by the event loop; the form's pointer
        // follows to the first panel, and closing the window closes them all.
        QPointer<Panel> first = panels().first();
        // Closed panels stay children until their deferred deletion runs, so the count is retried
        // until it matches the panels left in the row.
        QTRY_COMPARE(window->findChildren<Panel*>().size(), order.size());
        window->close();
        QTRY_VERIFY(!first);
        QTRY_COMPARE(window->findChildren<Panel*>().size(), 0);
    }

    // With one to four panels showing either interface the window stays on
    // its screen and takes any size there: the row scrolls, so every
    // control of every panel can be brought into view. Added panels widen
    // the window up to the screen's edge; closing them narrows it again.
    void rowFitsTheScreen_data() {
        // Eight rows, one to four panels times two interfaces, named like "3, TCP/IP".
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("interface"); // 0 USB, 1 TCP/IP (the wider panel)
        for (int count = 1; count <= 4; ++count) {
            for (int interface : {0, 1})
                QTest::addRow("%d, %s", count, interface ? "TCP/IP" : "USB") << count << interface;
        }
    }
    void rowFitsTheScreen() {
        QFETCH(int, count);
        QFETCH(int, interface);
        // Applied to the first panel before showing and to each added panel, so every panel in the
        // row has the same width.
        const auto chooseInterface = [interface](Panel* panel) {
            panel->findChild<QComboBox*>("comboBox_Interface")->setCurrentIndex(interface);
        };
        chooseInterface(panels().first());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* area = window->findChild<QScrollArea*>("scrollArea_Panels");
        QVERIFY(area);
        const QSize screen = window->screen()->availableGeometry().size();
        // Either the whole row fits (no horizontal scrolling) or the window's frame is exactly the
        // screen's width, having widened as far as it can.
        const auto wholeOrScreenWide = [&] {
            return area->horizontalScrollBar()->maximum() == 0 ||
                   window->frameGeometry().width() == screen.width();
        };
        QVERIFY(wholeOrScreenWide());
        for (int i = 1; i < count; ++i) {
            action("action_AddToRight")->trigger();
            chooseInterface(panels().last());
            QTRY_VERIFY(panels().last()->isVisible());
            // The row counts the new panel once its layouts have run.
            for (int level = 0; level < 8; ++level)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // Retried because the window resizes in reaction to the layout, which may take more
            // event-loop rounds.
            QTRY_VERIFY2(wholeOrScreenWide(),
                         qPrintable(QStringLiteral("%1 wide").arg(window->width())));
        }
        const QSize framed = window->frameGeometry().size();
        QVERIFY2(framed.width() <= screen.width() && framed.height() <= screen.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(framed.width()).arg(framed.height())));

        // Two sizes: a small 400x300 that forces scrolling both ways, and the largest client size
        // that fits the screen, the screen minus the frame. With a 1920x1040 screen and a frame
        // adding 2x32, that is 1918x1008.
        for (const QSize size : {QSize(400, 300), screen - (framed - window->size())}) {
            window->resize(size);
            // Waited for because the window manager applies the resize asynchronously.
            QTRY_COMPARE(window->size(), size);
            const QStringList unreachable = unreachableControls(area, panels());
            QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable.join(", ")));
        }

        // Down to one panel, the window is just as wide as that panel needs.
        while (panels().size() > 1)
            click(panels().last(), "toolButton_CloseWidget");
        // Panels are closed from the right end, so the first panel survives. With count 1 nothing
        // was closed and no narrowing is expected, hence the condition.
        Panel* left = panels().first();
        if (count > 1)
            QTRY_COMPARE(left->width(), left->minimumSizeHint().width());
        // With one panel the row fits entirely, so there is no horizontal scroll range.
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    }

    // A panel that grows once shown (a long port name) widens a window
    // that showed the whole row; a window made narrower than its row stays
    // as narrow as the user left it.
    void grownPanelKeepsTheRowWhole_data() {
        QTest::addColumn<int>("narrowerBy");
        QTest::newRow("row shown whole") << 0;
        QTest::newRow("window made narrower") << 100;
    }
    void grownPanelKeepsTheRowWhole() {
        // The two rows differ only in how far the window is first made narrower than the row.
        QFETCH(int, narrowerBy);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* area = window->findChild<QScrollArea*>("scrollArea_Panels");
        QVERIFY(area);
        QTRY_COMPARE(area->horizontalScrollBar()->maximum(), 0);
        // Just as wide as the row, or narrower.
        const int spare = area->viewport()->width() - area->widget()->minimumSizeHint().width();
        const QSize start = window->size() - QSize(spare + narrowerBy, 0);
        window->resize(start);
        QTRY_COMPARE(window->size(), start);
        // The scroll bar has range exactly when the window was made narrower than the row.
        QTRY_COMPARE(area->horizontalScrollBar()->maximum() > 0, narrowerBy > 0);

        Panel* panel = panels().first();
        // The minimum width with the USB controls, taken before the long port name is added.
        const int usbWidth = panel->minimumSizeHint().width();
        // A port list that offers a long name needs more room.
        panel->findChild<QComboBox*>("comboBox_SerialPortList")
            ->addItem(QStringLiteral("No suitable port found! /dev/ttyACM0"));
        // Size hints change only after the layouts have run, hence the retries.
        QTRY_VERIFY(panel->minimumSizeHint().width() > usbWidth);
        QTRY_VERIFY(area->widget()->width() >= area->widget()->minimumSizeHint().width());
        if (narrowerBy == 0) {
            QTRY_COMPARE(area->horizontalScrollBar()->maximum(), 0);
            QVERIFY(window->width() > start.width());
        } else {
            // Waits a fixed time because an unchanged size cannot be awaited; any widening would
            // have happened by then.
            QTest::qWait(100);
            QCOMPARE(window->size(), start);
            QVERIFY(area->horizontalScrollBar()->maximum() > 0);
        }
    }

    // A panel added to a window shorter than the panels comes into view
    // sideways with its top in view: the connection controls are there.
    void addedPanelComesIntoViewAtItsTop_data() {
        QTest::addColumn<bool>("screenWide");
        QTest::newRow("narrow window, widening") << false;
        QTest::newRow("screen-wide window") << true;
    }

    void addedPanelComesIntoViewAtItsTop() {
        QFETCH(bool, screenWide);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The height of 300 is shorter than a panel, which the vertical-bar check below relies on;
        // the width is either the screen's available width or a fixed 500.
        const QSize start(screenWide ? window->screen()->availableGeometry().width() : 500, 300);
        window->resize(start);
        QTRY_COMPARE(window->size(), start);
        auto* area = window->findChild<QScrollArea*>("scrollArea_Panels");
        QVERIFY(area);
        // Each panel added comes into view, also once the window can widen
        // no more and the row has grown past it.
        const auto shown = [area] {
            // The part of the row visible in the row widget's coordinates, taken from the
            // horizontal position only; vertical position is checked on its own below.
            return QRect(QPoint(area->horizontalScrollBar()->value(), 0), area->viewport()->size());
        };
        for (const char* side :
             {"action_AddToRight", "action_AddToRight", "action_AddToRight", "action_AddToLeft"}) {
            // Three panels go to the right, widening the row past the screen, then one to the
            // left, which needs scrolling back to the start.
            const bool right = QByteArray(side) == "action_AddToRight";
            action(side)->trigger();
            Panel* added = right ? panels().last() : panels().first();
            QTRY_VERIFY(added->isVisible());
            // As much of it as the viewport's width can show.
            const auto seen = [&] {
                // The overlap must reach the smaller of the panel's and the viewport's width. A
                // 600-wide panel in a 500-wide view passes only with 500 of it shown; a 400-wide
                // panel must show all 400.
                return (shown() & added->geometry()).width() >=
                       std::min(added->width(), shown().width());
            };
            QTRY_VERIFY2(
                seen(), qPrintable(QString("%1 of %2 panels, added at x %3..%4, %5 shown from x %6")
                                       .arg(side)
                                       .arg(panels().size())
                                       .arg(added->geometry().left())
                                       .arg(added->geometry().right())
                                       .arg(shown().width())
                                       .arg(shown().left())));
            // The vertical range must exist (the window is shorter than a panel) and the view must
            // be at its top, where the connection controls are.
            QVERIFY(area->verticalScrollBar()->maximum() > 0);
            QCOMPARE(area->verticalScrollBar()->value(), 0);
        }
    }

    // A panel moved with "<" or ">" is shown whole; where the row can scroll
    // that far it keeps its place in the view, so that a second press at
    // the same place acts on the same panel.
    void movedPanelStaysInView_data() {
        QTest::addColumn<bool>("left");
        QTest::addColumn<int>("viewWidth");
        // Each row gives the direction of the moves and the viewport width to set; the moved panel
        // starts at the row's far end for its direction.
        QTest::newRow("\"<\" from the right end, view of 1.5 panels") << true << 1000;
        QTest::newRow("\">\" from the left end, view of 1.5 panels") << false << 1000;
        QTest::newRow("\"<\" from the right end, view of 2.5 panels") << true << 1600;
        QTest::newRow("\">\" from the left end, view narrower than a panel") << false << 400;
    }
    void movedPanelStaysInView() {
        QFETCH(bool, left);
        QFETCH(int, viewWidth);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Three panels added to the form's one, giving four.
        for (int i = 0; i < 3; ++i)
            action("action_AddToRight")->trigger();
        QTRY_COMPARE(panels().size(), 4);
        auto* area = window->findChild<QScrollArea*>("scrollArea_Panels");
        QVERIFY(area);
        // The viewport gets exactly viewWidth: the window's width minus the viewport's is what
        // surrounds the viewport. A 1200-wide window with a 1150-wide viewport has 50 around it,
        // so viewWidth 1000 sets the window to 1050.
        const QSize start(viewWidth + window->width() - area->viewport()->width(), 500);
        window->resize(start);
        QTRY_COMPARE(window->size(), start);
        QScrollBar* bar = area->horizontalScrollBar();
        // Every panel laid out in the row, and the row as wide as they are.
        const auto inRowOrder = [&] {
            const QList<Panel*> row = panels();
            for (int k = 1; k < row.size(); ++k) {
                if (row[k]->x() <= row[k - 1]->x())
                    return false;
            }
            return true;
        };
        // The bar's maximum must equal the row's right edge (last panel plus the layout's right
        // margin) minus the viewport width, which holds only once the layout has placed every
        // panel.
        QTRY_VERIFY(inRowOrder() && bar->maximum() == panels().last()->geometry().right() + 1 +
                                                          row()->contentsMargins().right() -
                                                          area->viewport()->width());
        // Scrolled to the end where the moved panel sits, so it starts fully in view.
        bar->setValue(left ? bar->maximum() : 0);
        Panel* moved = left ? panels().last() : panels().first();
        const char* name = left ? "toolButton_MoveWidgetLeft" : "toolButton_MoveWidgetRight";
        auto* button = moved->findChild<QToolButton*>(QLatin1String(name));
        const auto viewed = [&] {
            return QRect(QPoint(bar->value(), 0), area->viewport()->size());
        };
        // A panel wider than the view shows its left side.
        const auto whole = [&] {
            if (moved->width() > viewed().width())
                return bar->value() == moved->x();
            return (viewed() & moved->geometry()).width() == moved->width();
        };
        // Where the pointer is, in the viewport.
        const QPoint pointer = button->mapTo(area->viewport(), button->rect().center());
        for (int press = 1; press <= 3; ++press) {
            // The panel's left edge relative to the viewport before the press; negative when it is
            // partly scrolled off to the left.
            const int placeBefore = moved->x() - bar->value();
            click(moved, name);
            const int index = panels().indexOf(moved);
            // Moving left from index 3, the panel reaches 2, 1 and 0 on presses 1 to 3; moving
            // right from 0 it reaches 1, 2 and 3.
            QCOMPARE(index, left ? 3 - press : press);
            // Judged where the row's layout has put the panels in their new
            // order: before it runs, every panel is still where it was, and
            // the moved one as whole as before.
            QTRY_VERIFY(inRowOrder());
            QVERIFY2(whole(), qPrintable(QString("press %1: panel at x %2..%3, view from x %4 "
                                                 "of width %5")
                                             .arg(press)
                                             .arg(moved->x())
                                             .arg(moved->geometry().right())
                                             .arg(bar->value())
                                             .arg(viewed().width())));
            // Kept in place unless the bar has reached its end or the panel
            // would not be whole there.
            const int wanted = moved->x() - placeBefore;
            if (wanted >= bar->minimum() && wanted <= bar->maximum() && placeBefore >= 0 &&
                placeBefore + moved->width() <= viewed().width()) {
                QCOMPARE(moved->x() - bar->value(), placeBefore);
                // childAt gives the deepest child at that point, so it must be the move button
                // itself and not some other control or the panel's background.
                QCOMPARE(area->viewport()->childAt(pointer), button);
            }
        }
    }

    // A panel is as wide with either interface, whether it names the board
    // by address or finds it: switching moves nothing in the row.
    void interfaceLeavesThePanelWidth_data() {
        QTest::addColumn<int>("interfaceIndex");
        QTest::addColumn<bool>("find");
        QTest::newRow("TCP/IP") << 1 << false;
        QTest::newRow("TCP/IP, finding boards") << 1 << true;
        QTest::newRow("TCP/IP and back to USB") << 0 << false;
    }
    void interfaceLeavesThePanelWidth() {
        QFETCH(int, interfaceIndex);
        QFETCH(bool, find);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        action("action_AddToRight")->trigger();
        action("action_AddToRight")->trigger();
        QTRY_COMPARE(panels().size(), 3);
        auto* area = window->findChild<QScrollArea*>("scrollArea_Panels");
        QVERIFY(area);
        // Lets the added panels settle before their geometry is recorded.
        QTest::qWait(50);
        QList<QRect> before;
        for (Panel* panel : panels())
            before << panel->geometry();
        const QSize windowBefore = window->size();
        const int scrolledBefore = area->horizontalScrollBar()->value();

        Panel* third = panels().last();
        auto* choice = third->findChild<QComboBox*>("comboBox_Interface");
        // Always switched to TCP/IP first, so the USB row switches twice; the find check box is
        // clicked only while the TCP/IP controls show.
        choice->setCurrentIndex(1);
        if (find)
            click(third, "checkBox_resolve");
        choice->setCurrentIndex(interfaceIndex);
        // Waits, then delivers every pending posted event, layout requests included, so any change
        // in width would already be visible.
        QTest::qWait(100);
        QCoreApplication::sendPostedEvents();
        QList<QRect> after;
        for (Panel* panel : panels())
            after << panel->geometry();
        // All three panels' rectangles must match exactly, not just the one switched; the window's
        // size and the scroll position must not change either.
        QCOMPARE(after, before);
        QCOMPARE(window->size(), windowBefore);
        QCOMPARE(area->horizontalScrollBar()->value(), scrolledBefore);
    }

    // A wheel turn over a box or list that the user has not clicked into
    // scrolls the row and changes nothing; clicked into, the box takes it.
    void wheelOverABox_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<int>("address"); // the register it writes, or -1
        // Five boxes with and without focus, plus the gain box unfocused only: eleven rows named
        // like "offset, focused".
        for (const bool focused : {false, true}) {
            const char* how = focused ? "focused" : "not focused";
            QTest::addRow("emissivity, %s", how) << "doubleSpinBox_Emissivity" << focused << 0xCA;
            QTest::addRow("sensitivity, %s", how) << "doubleSpinBox_Sensitivity" << focused << 0xC2;
            QTest::addRow("offset, %s", how) << "doubleSpinBox_TempOffset" << focused << 0xCB;
            QTest::addRow("percentile, %s", how) << "doubleSpinBox_Pencentile" << focused << -1;
            QTest::addRow("palette, %s", how) << "comboBox_ColorPalette" << focused << -1;
        }
        QTest::newRow("gain, not focused") << "comboBox_Gain" << false << -1;
    }
    void wheelOverABox() {
        QFETCH(QString, box);
        QFETCH(bool, focused);
        QFETCH(int, address);
        // Each row gets its own simulated board listening on TCP.
        testsupport::SimulatedBoard board;
        QVERIFY(board.listenTcp());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // 700x400 keeps the panel taller than the view, so a wheel that reaches the scroll area
        // has somewhere to scroll.
        window->resize(700, 400);
        QTRY_COMPARE(window->size(), QSize(700, 400));
        Panel* panel = panels().first();
        connectToBoard(panel, board.tcpAddress());
        // In the gain row the auto-gain check box is clicked first; the wait for the box to be
        // enabled follows below.
        if (box == QLatin1String("comboBox_Gain"))
            click(panel, "checkBox_AutoGainEnabled");
        auto* area = window->findChild<QScrollArea*>("scrollArea_Panels");
        auto* target = panel->findChild<QWidget*>(box);
        QVERIFY(area && target);
        // Read down to the middle of the panel, the box in view.
        QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
        area->ensureWidgetVisible(target);
        QScrollBar* bar = area->verticalScrollBar();
        // If the box needed scrolling to the very bottom, a downward wheel could not move the bar,
        // so the view is moved to the middle to leave room.
        if (bar->value() == bar->maximum())
            bar->setValue(bar->maximum() / 2);
        QTRY_VERIFY(target->isEnabled());
        const auto shown = [target] {
            if (auto* spin = qobject_cast<QDoubleSpinBox*>(target))
                return spin->text();
            return static_cast<QComboBox*>(target)->currentText();
        };
        // A setting turned down from its middle changes with either direction.
        const int registerBefore = address >= 0 ? board.registerValue(address) : 0;
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(target))
            spin->setValue((spin->minimum() + spin->maximum()) / 2);
        else
            static_cast<QComboBox*>(target)->setCurrentIndex(1);
        if (address >= 0)
            QTRY_VERIFY_WITH_TIMEOUT(board.registerValue(address) != registerBefore, 20000);
        const int settled = address >= 0 ? board.registerValue(address) : 0;
        const auto writesOfTheBox = [&] {
            // The address in upper-case hex, such as 0xCA giving "CA", selects this box's writes,
            // such as "CA5A"; for a box writing no register the list is always empty.
            const QString prefix = QString::number(address, 16).toUpper();
            return address < 0 ? QStringList()
                               : registerWrites(board).filter(QRegularExpression('^' + prefix));
        };
        // Cleared here, so only frames caused by the wheel are seen afterwards.
        board.clearReceivedFrames();
        if (focused) {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            // Focus with the mouse reason, as a click into the box would give it.
            target->setFocus(Qt::MouseFocusReason);
            QTRY_VERIFY(target->hasFocus());
        } else {
            QVERIFY(!target->hasFocus());
        }
        const QString before = shown();
        const int scrolledBefore = bar->value();
        // The event's position is the box's centre in its own coordinates and its global position
        // is mapped from that; the angle delta of 0, -120 is one downward notch, sent three times.
        const QPointF inside(target->width() / 2, target->height() / 2);
        for (int notch = 0; notch < 3; ++notch) {
            QWheelEvent wheel(inside, QPointF(target->mapToGlobal(inside.toPoint())), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            // As from the mouse: only such a turn goes on to the parents, and
            // sending it would make it the program's own.
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            // notify delivers to the box first and, when the box ignores the event, on up through
            // the parents to the scroll area; that is how the unfocused case scrolls the row.
            qApp->notify(target, &wheel);
        }
        if (focused) {
            QVERIFY(shown() != before);
            QCOMPARE(bar->value(), scrolledBefore);
            if (address >= 0)
                QTRY_VERIFY_WITH_TIMEOUT(board.registerValue(address) != settled, 20000);
        } else {
            QCOMPARE(shown(), before);
            QVERIFY(!target->hasFocus());
            // A downward wheel raises the vertical bar's value from where it was.
            QVERIFY2(bar->value() > scrolledBefore, qPrintable(QString("%1 -> %2 of %3")
                                                                   .arg(scrolledBefore)
                                                                   .arg(bar->value())
                                                                   .arg(bar->maximum())));
            QTest::qWait(1500); // a write would be on its way by now
            QCOMPARE(writesOfTheBox(), QStringList());
        }
    }

    void fifthPanelTile() {
        // Four added to the form's panel, five in all.
        for (int i = 0; i < 4; ++i)
            action("action_AddToRight")->trigger();
        QCOMPARE(panels().size(), 5);
        const QStringList log = calibration()
                                    ->findChild<QTextBrowser*>("log_view")
                                    ->toPlainText()
                                    .split('\n')
                                    .filter("Connected view = ");
        // One log line per added panel; the count stops at 4, so the fifth panel adds a fourth
        // line reading 4 again.
        QCOMPARE(log, QStringList({"Connected view = 1", "Connected view = 2", "Connected view = 3",
                                   "Connected view = 4", "Connected view = 4"}));
        // The fifth panel's calibration tile is its own and shown nowhere.
        const auto tiles = panels().last()->findChildren<PanoramicImageLabel*>();
        // The fifth panel holds its own single tile and keeps it hidden, while the merged window
        // still counts five tiles.
        QCOMPARE(tiles.size(), 1);
        QVERIFY(tiles.first()->isHidden());
        QCOMPARE(merged()->tileCount(), 5);
    }

    void menusFollowBoards() {
        testsupport::SimulatedBoard boardA, boardB;
        QVERIFY(boardA.listenTcp());
        QVERIFY(boardB.listenTcp());

        // Added on the left, so the form's panel becomes the right one; it is connected first and
        // must still be listed second, after the left board.
        action("action_AddToLeft")->trigger();
        window->show();
        Panel* left = panels().at(0);
        Panel* right = panels().at(1);
        connectToBoard(right, boardA.tcpAddress());
        QCOMPARE(entryTexts(menu("menuRotate_Display")), QStringList{boardA.tcpAddress()});

        // Test mode on for the right board; the tick shows at the next rebuild.
        menu("menuTest_Mode")->actions().first()->trigger();
        QTRY_VERIFY(right->getIsTestMode());

        connectToBoard(left, boardB.tcpAddress());
        const QStringList inRowOrder{boardB.tcpAddress(), boardA.tcpAddress()};
        for (const char* name : {"menuRotate_Display", "menuLife_Detection", "menuFilp_Display",
                                 "menuRegister_ReadWrite", "menuTest_Mode", "menuDeadpixel_mode"})
            QCOMPARE(entryTexts(menu(name)), inRowOrder);
        const QList<QAction*> testEntries = menu("menuTest_Mode")->actions();
        // Entry 0 is the left board's (boardB), not in test mode; entry 1 is the right board's
        // (boardA), whose test mode was turned on above.
        QVERIFY(testEntries.at(0)->isCheckable() && !testEntries.at(0)->isChecked());
        QVERIFY(testEntries.at(1)->isCheckable() && testEntries.at(1)->isChecked());
        for (QAction* entry : menu("menuDeadpixel_mode")->actions())
            QVERIFY(entry->isCheckable() && !entry->isChecked());
        for (QAction* entry : menu("menuRotate_Display")->actions())
            QVERIFY(!entry->isCheckable());

        // Each entry acts on its own board's panel.
        int rotations = 0, flips = 0;
        // Only the right panel's signals are counted. Entry 1 is the right board's, and triggering
        // entry 0 afterwards, the left board's, must not add to the count, which is why each ends
        // at 1.
        connect(right, &Panel::thermogramRotate, this, [&] { ++rotations; });
        connect(right, &Panel::thermogramFlip, this, [&] { ++flips; });
        menu("menuRotate_Display")->actions().at(1)->trigger();
        menu("menuFilp_Display")->actions().at(1)->trigger();
        menu("menuRotate_Display")->actions().at(0)->trigger();
        QCOMPARE(rotations, 1);
        QCOMPARE(flips, 1);

        // A closed panel leaves the menus at once.
        click(left, "toolButton_CloseWidget");
        // Checked at once, without waiting, so the menus are rebuilt during the close click
        // itself.
        QCOMPARE(entryTexts(menu("menuFilp_Display")), QStringList{boardA.tcpAddress()});
        // The window is destroyed here, while boardA and boardB still exist, rather than in
        // cleanup() after they have gone.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void calibrationRecordsEveryPanel() {
        // The calibration window's trigger starts and stops recording in
        // every panel of the row, each into the directory chosen for it.
        testsupport::SimulatedBoard boardA, boardB;
        QVERIFY(boardA.listenTcp());
        QVERIFY(boardB.listenTcp());
        action("action_AddToRight")->trigger();
        window->show();
        const QList<Panel*> row = panels();
        QCOMPARE(row.size(), 2);
        QTemporaryDir records;
        QVERIFY(records.isValid());
        const QStringList dirs{records.filePath("a"), records.filePath("b")};
        const QString addresses[] = {boardA.tcpAddress(), boardB.tcpAddress()};
        // Each panel is given its directory before it connects; the directories are created first
        // so the dialog can choose them.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(QDir().mkpath(dirs[i]));
            QVERIFY(testsupport::answerFileDialog(
                dirs[i], [&] { click(row[i], "pushButton_directoryBrowser"); }));
            connectToBoard(row[i], addresses[i]);
        }
        const auto record = [](Panel* panel) {
            return panel->findChild<QPushButton*>("pushButton_record");
        };
        // Recording is possible only once the record button is enabled, so every panel is awaited
        // before the trigger is emitted.
        for (Panel* panel : row)
            QTRY_VERIFY_WITH_TIMEOUT(record(panel)->isEnabled(), 20000);

        // Emitted directly, as the calibration window emits it; the record buttons must be checked
        // at once, with no waiting.
        emit calibration()->calibration_triggered(true);
        for (Panel* panel : row)
            QVERIFY(record(panel)->isChecked());
        // Each directory must end up with exactly one file, one recording per panel.
        for (const QString& dir : dirs)
            QTRY_COMPARE_WITH_TIMEOUT(QDir(dir).entryList(QDir::Files).size(), 1, 20000);
        emit calibration()->calibration_triggered(false);
        for (Panel* panel : row)
            QVERIFY(!record(panel)->isChecked());
        // As above, the window is destroyed before the boards on the stack are.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void disconnectedBoardLeavesMenus_data() {
        QTest::addColumn<bool>("byUser");
        QTest::newRow("Disconnect pressed") << true;
        QTest::newRow("link lost") << false;
    }

    // A board leaves every menu as soon as it is disconnected; the other
    // board's entries stay and still act on their own panel.
    void disconnectedBoardLeavesMenus() {
        // Both rows connect two boards and then drop the left one, either by pressing the connect
        // button again or by having the board close its end.
        QFETCH(bool, byUser);
        testsupport::SimulatedBoard boardA, boardB;
        QVERIFY(boardA.listenTcp());
        QVERIFY(boardB.listenTcp());
        action("action_AddToRight")->trigger();
        window->show();
        Panel* left = panels().at(0);
        Panel* right = panels().at(1);
        connectToBoard(left, boardA.tcpAddress());
        connectToBoard(right, boardB.tcpAddress());
        const char* const names[] = {"menuRotate_Display", "menuLife_Detection",
                                     "menuFilp_Display",   "menuRegister_ReadWrite",
                                     "menuTest_Mode",      "menuDeadpixel_mode"};
        for (const char* name : names)
            QCOMPARE(entryTexts(menu(name)),
                     QStringList({boardA.tcpAddress(), boardB.tcpAddress()}));

        if (byUser) {
            // The connect button toggles: pressed while connected it disconnects, and the state is
            // checked at once.
            click(left, "pushButton_Connect");
            QVERIFY(!left->getIsConnected());
        } else {
            // Closed once the board has taken the connection and streams.
            QTRY_VERIFY_WITH_TIMEOUT(boardA.isStreaming(), 20000);
            boardA.closeLink();
            QTRY_VERIFY_WITH_TIMEOUT(!left->getIsConnected(), 20000);
        }
        for (const char* name : names)
            QCOMPARE(entryTexts(menu(name)), QStringList{boardB.tcpAddress()});

        int leftRotations = 0, rightRotations = 0;
        connect(left, &Panel::thermogramRotate, this, [&] { ++leftRotations; });
        connect(right, &Panel::thermogramRotate, this, [&] { ++rightRotations; });
        // Triggers every remaining entry; only the right board's is left, so the counts come out 0
        // and 1.
        for (QAction* entry : menu("menuRotate_Display")->actions())
            entry->trigger();
        QCOMPARE(leftRotations, 0);
        QCOMPARE(rightRotations, 1);

        // The last board gone, the menus say so.
        click(right, "pushButton_Connect");
        for (const char* name : names)
            QCOMPARE(entryTexts(menu(name)), QStringList{"No KivRels Connected."});
    }

    // Adding a panel touches no other panel: a connected one keeps the
    // device values its board uses, its palette and its target, and its
    // board gets nothing.
    void addingPanelLeavesOthers() {
        testsupport::SimulatedBoard board;
        QVERIFY(board.listenTcp());
        window->show();
        Panel* first = panels().at(0);
        connectToBoard(first, board.tcpAddress());
        auto* emissivity = first->findChild<QDoubleSpinBox*>("doubleSpinBox_Emissivity");
        auto* sensitivity = first->findChild<QDoubleSpinBox*>("doubleSpinBox_Sensitivity");
        auto* offset = first->findChild<QDoubleSpinBox*>("doubleSpinBox_TempOffset");
        auto* palette = first->findChild<QComboBox*>("comboBox_ColorPalette");
        auto* target = first->findChild<ThermogramViewerLabel*>("label_Image");
        // The board's defaults are shown with its identity.
        QTRY_COMPARE_WITH_TIMEOUT(
            first->findChild<QWidget*>("groupBox_KivRelControls")->property("title").toString(),
            QStringLiteral("KivRel ( TQ4410A1K | SN0A1B2C3D4E5F | FW 1.2.3 )"), 20000);
        // With the register values checked below: emissivity 90 (shown in per cent) becomes 0x5A =
        // 90, sensitivity 1.2 becomes 0x78 = 120, and offset 1.0 becomes 0x0A = 10.
        emissivity->setValue(90);
        sensitivity->setValue(1.2);
        offset->setValue(1.0);
        palette->setCurrentText(QStringLiteral("OCEAN"));
        target->placeTarget(120, 90);
        // A frame-rate write queued last has left when the board has it.
        click(first, "toolButton_FpsDecrease");
        // Register B4 reaching 4 shows that the frame-rate write, and so every write queued before
        // it, has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(board.registerValue(0xB4), 4, 20000);
        QCOMPARE(board.registerValue(0xCA), 0x5A);
        QCOMPARE(board.registerValue(0xC2), 0x78);
        QCOMPARE(board.registerValue(0xCB), 0x0A);
        // Cleared here, so only frames sent after the panels are added are seen.
        board.clearReceivedFrames();

        // One panel added at each end, on both sides of the connected one.
        action("action_AddToRight")->trigger();
        action("action_AddToLeft")->trigger();
        QCOMPARE(emissivity->value(), 90.0);
        QCOMPARE(sensitivity->value(), 1.2);
        QCOMPARE(offset->value(), 1.0);
        QCOMPARE(palette->currentText(), QStringLiteral("OCEAN"));
        QCOMPARE(target->getTargetX(), 120);
        QCOMPARE(target->getTargetY(), 90);
        click(first, "toolButton_FpsIncrease");
        QTRY_COMPARE_WITH_TIMEOUT(board.registerValue(0xB4), 3, 20000);
        // Exactly one write since the clear: the frame-rate change pressed just now. Adding the
        // panels sent the board nothing.
        QCOMPARE(registerWrites(board), QStringList{"B403"});
    }

    void iniPathLabel_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("shortened");
        QTest::newRow("40 characters") << 40 << false;
        QTest::newRow("55 characters") << 55 << false;
        QTest::newRow("56 characters") << 56 << true;
        QTest::newRow("60 characters") << 60 << true;
    }

    void iniPathLabel() {
        QFETCH(int, length);
        QFETCH(bool, shortened);
        // A folder of a few characters under / keeps the path short enough.
        QTemporaryDir dir(QDir::rootPath() + QStringLiteral("tmp/k"));
        QVERIFY(dir.isValid());
        const QString stem = dir.path() + QStringLiteral("/");
        const int fill = length - stem.size() - 4;
        // A stem longer than the wanted length would leave no room for filler; the message then
        // shows the stem.
        QVERIFY2(fill > 0, qPrintable(stem));
        const QString path = stem + QString(fill, QLatin1Char('g')) + QStringLiteral(".ini");
        QCOMPARE(path.size(), length);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // gain sits at the top and is read; emissivity sits under a named section, so the record
        // keeps its default, and colormap is not set at all.
        file.write("gain=2\n[other]\nemissivity=0.5\n");
        file.close();

        loadIni(path);
        QCOMPARE(iniEmissions, 1);
        QCOMPARE(lastIni.gain, 2.0f);
        QCOMPARE(lastIni.emissivity, 0.97f); // a named section is not read
        QCOMPARE(lastIni.colormap, QStringLiteral("rainbow"));
        const auto labels = window->statusBar()->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        // Lengths 55 and below show whole; 56 and 60 show "..." and the last 55 characters.
        QCOMPARE(labels.first()->text(), shortened ? QStringLiteral("...") + path.right(55) : path);
        QCOMPARE(labels.first()->margin(), 5);
        // The loaded path is stored under "ini_file_path" in the settings that main redirects to a
        // temporary location.
        QCOMPARE(QSettings("Ostelvan", "KivRelEvkViewer").value("ini_file_path").toString(), path);

        // A second load retitles the one label; a panel added afterwards
        // gets the loaded values, and no other panel gets them again.
        const QString second = dir.filePath(QStringLiteral("b.ini"));
        QFile secondFile(second);
        QVERIFY(secondFile.open(QIODevice::WriteOnly));
        secondFile.write("gain=0.5\nsse_enable=1\n");
        secondFile.close();
        // The second file has a short path under the same directory, so its label shows the path
        // whole.
        loadIni(second);
        QCOMPARE(window->statusBar()->findChildren<QLabel*>().size(), 1);
        // labels still holds the label found after the first load, so the same label must have
        // been retitled rather than replaced.
        QCOMPARE(labels.first()->text(), second);
        QCOMPARE(iniEmissions, 2);
        QCOMPARE(lastIni.gain, 0.5f);
        // The added panel takes the last record, with SSE enabled from the second file, without a
        // new emission.
        action("action_AddToRight")->trigger();
        QCOMPARE(iniEmissions, 2);
        QVERIFY(panels().last()->findChild<QCheckBox*>("checkBox_EnableSSE")->isChecked());
    }

    void iniFileMissing() {
        QTemporaryDir dir;
        // A name in a fresh, empty directory, so the file does not exist.
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        const ShownBox box = loadIniAnsweringBox(path);
        QCOMPARE(box.title, QStringLiteral("Critical Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        // The box names the missing file and then the absolute folder it was looked for in.
        QCOMPARE(box.text,
                 QStringLiteral("CRITICAL ERROR!\nsettings.ini not found within directory\n") +
                     QFileInfo(path).absolutePath());
        QCOMPARE(iniEmissions, 0);
        QVERIFY(window->statusBar()->findChildren<QLabel*>().isEmpty());
        // The settings persist across test functions in a run, so an earlier test's path may
        // remain; only this path must not have been stored.
        QVERIFY(!QSettings("Ostelvan", "KivRelEvkViewer").contains("ini_file_path") ||
                QSettings("Ostelvan", "KivRelEvkViewer").value("ini_file_path") != path);
    }

    // A file that is there but cannot be read is an error: the box names
    // the file and the reason, and the values, the label and the stored path
    // of the good file loaded before stay.
    void iniFileUnreadable_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("directory named *.ini") << "directory"
                                               << "directory";
        QTest::newRow("section without its bracket") << "format"
                                                     << "line 3";
        // "ermission denied" omits the first letter, so the reason matches whether the system
        // message starts with an upper- or lower-case P.
        QTest::newRow("no read permission") << "permission"
                                            << "ermission denied";
    }

    void iniFileUnreadable() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("good.ini"));
        QFile goodFile(good);
        QVERIFY(goodFile.open(QIODevice::WriteOnly));
        // The good file sets values that differ from the bad one's, such as gain 2 against 0.5, so
        // a partial application of the bad file would show.
        goodFile.write("default_settings=false\ngain=2\nsse_enable=1\n");
        goodFile.close();
        loadIni(good);
        QCOMPARE(iniEmissions, 1);
        QCOMPARE(lastIni.gain, 2.0f);
        // How much of the path the label shows depends on where the machine
        // keeps temporary folders; it must show the same after the bad load.
        const auto goodLabels = window->statusBar()->findChildren<QLabel*>();
        QCOMPARE(goodLabels.size(), 1);
        const QString shownForGood = goodLabels.first()->text();
        QVERIFY2(shownForGood.endsWith(QStringLiteral("/good.ini")), qPrintable(shownForGood));

        const QString bad = dir.filePath(QStringLiteral("bad.ini"));
        if (kind == QLatin1String("directory")) {
            // A directory under the .ini name, which the dialog is accepted with through
            // done(Accepted).
            QVERIFY(QDir().mkpath(bad));
        } else {
            QFile badFile(bad);
            QVERIFY(badFile.open(QIODevice::WriteOnly));
            badFile.write("default_settings=true\ngain=0.5\n[device\nemissivity=0.5\n");
            badFile.close();
            if (kind == QLatin1String("permission")) {
                // Owner write only, no read. A user who can still open it, such as root, cannot
                // produce this error, so the row is skipped.
                QVERIFY(badFile.setPermissions(QFileDevice::WriteOwner));
                QFile probe(bad);
                if (probe.open(QIODevice::ReadOnly))
                    QSKIP("this user reads files without read permission (root)");
            }
        }

        const ShownBox box = loadIniAnsweringBox(bad);
        QCOMPARE(box.title, QStringLiteral("Critical Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(QFileInfo(bad).absoluteFilePath()) && box.text.contains(reason),
                 qPrintable(box.text));
        QCOMPARE(iniEmissions, 1);
        const auto labels = window->statusBar()->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->text(), shownForGood);
        // The stored path remains the good file's.
        QCOMPARE(QSettings("Ostelvan", "KivRelEvkViewer").value("ini_file_path").toString(), good);
        // A panel added now still gets the good file's values.
        action("action_AddToRight")->trigger();
        QCOMPARE(iniEmissions, 1);
        QVERIFY(panels().last()->findChild<QCheckBox*>("checkBox_EnableSSE")->isChecked());
    }

    // Every panel starts from the window's ini record, the form's first one
    // included: a session's records have one layout, and a loaded file's
    // record_add_header changes it in every panel.
    void recordLayoutIsOneForEveryPanel() {
        testsupport::SimulatedBoard boardA, boardB;
        QVERIFY(boardA.listenTcp());
        QVERIFY(boardB.listenTcp());
        action("action_AddToRight")->trigger();
        window->show();
        const QList<Panel*> row = panels();
        connectToBoard(row[0], boardA.tcpAddress());
        connectToBoard(row[1], boardB.tcpAddress());
        // Both boards must be streaming before the record buttons enable and the recording starts.
        for (Panel* panel : row)
            QTRY_VERIFY_WITH_TIMEOUT(
                panel->findChild<QPushButton*>("pushButton_record")->isEnabled(), 20000);
        QTemporaryDir records;
        QVERIFY(records.isValid());

        // 8 fields and the 80 x 62 pixels; with the header words 80 more.
        QList<int> fields;
        recordInEveryPanel(row, records.filePath("plain"), fields);
        // 8 + 80 × 62 = 8 + 4960 = 4968 fields per line, in both panels, before any ini file is
        // loaded.
        QCOMPARE(fields, QList<int>({4968, 4968}));

        const QString ini = records.filePath("header.ini");
        QVERIFY(writeFile(ini, "record_add_header=true\n"));
        // The header setting comes only from a loaded file, and it must reach both panels,
        // including the form's own first one.
        loadIni(ini);
        QCOMPARE(iniEmissions, 1);
        fields.clear();
        recordInEveryPanel(row, records.filePath("header"), fields);
        // 4968 + 80 header fields = 5048, the same in both panels.
        QCOMPARE(fields, QList<int>({5048, 5048}));
    }

    // A file with a line that is not in the ini format is refused like an
    // unreadable one: the box names the line, and the good file's values,
    // the label and the stored path stay.
    void iniFileMalformed_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // Lines are counted from 1; each row's reason is the text the box must contain after its
        // fixed opening.
        QTest::newRow("line without \"=\"")
            << QByteArray("gain=0.5\nNotes for the lab\nemissivity=0.5\n")
            << "line 2 (\"Notes for the lab\")";
        QTest::newRow("section without \"]\"")
            << QByteArray("colormap=ocean\n[device\n") << "line 2 opens a section";
        QTest::newRow("line without \"=\" in a named section")
            << QByteArray("colormap=ocean\n[device]\ngain=0.5\ncalibrated in May\n") << "line 4";
        // Binary content; sizeof - 1 drops only the array's terminating zero, and the
        // length-taking QByteArray constructor keeps the embedded zero bytes.
        static const char picture[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
        QTest::newRow("a picture renamed") << QByteArray(picture, sizeof picture - 1) << "line 1";
    }

    void iniFileMalformed() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("good.ini"));
        QVERIFY(writeFile(good, "default_settings=false\ncolormap=bone\nsse_enable=1\n"));
        loadIni(good);
        QCOMPARE(iniEmissions, 1);

        const QString bad = dir.filePath(QStringLiteral("bad.ini"));
        QVERIFY(writeFile(bad, content));
        const ShownBox box = loadIniAnsweringBox(bad);
        QCOMPARE(box.title, QStringLiteral("Critical Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        // The box opens with the fixed heading, the absolute path and " cannot be read:", then
        // somewhere names the offending line.
        QVERIFY2(box.text.startsWith(QStringLiteral("CRITICAL ERROR!\n") +
                                     QFileInfo(bad).absoluteFilePath() +
                                     QStringLiteral(" cannot be read:\n")) &&
                     box.text.contains(reason),
                 qPrintable(box.text));
        QCOMPARE(iniEmissions, 1);
        const auto labels = window->statusBar()->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        // labelText gives what the label shows for the good file's path, whose length depends on
        // the temporary directory.
        QCOMPARE(labels.first()->text(), labelText(good));
        QCOMPARE(QSettings("Ostelvan", "KivRelEvkViewer").value("ini_file_path").toString(), good);
        action("action_AddToRight")->trigger();
        QVERIFY(panels().last()->findChild<QCheckBox*>("checkBox_EnableSSE")->isChecked());
    }

    // A file that sets nothing, values that do not read as their keys' types
    // and values the board or the panel cannot take refuse the whole file:
    // the box says why, naming each value with what is accepted, and the
    // board keeps what the good file set.
    void iniValuesOutOfRange_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shown"); // after the file's path

        // Builds what follows the file's path in the box: " holds values " and the reason, ";
        // nothing was applied:", then one line per refused value with what that key accepts.
        const auto refused = [](const char* why, const QStringList& named) {
            return QStringLiteral(" holds values ") + QLatin1String(why) +
                   QStringLiteral("; nothing was applied:\n") + named.join('\n');
        };
        const char* const range = "that the board cannot take";
        const char* const type = "that cannot be read";
        QTest::newRow("emissivity in per cent")
            << QByteArray("default_settings=false\nemissivity=95\n")
            << refused(range, {"emissivity=95: accepted 0.01 to 1, a fraction (0.97 is 97 %)"});
        QTest::newRow("offset beyond the register")
            << QByteArray("default_settings=false\ntemp_offset=20\n")
            << refused(range, {"temp_offset=20: accepted -12.8 to 12.7 (degrees)"});
        QTest::newRow("unknown palette and filter")
            << QByteArray("default_settings=false\nfilter_level=medium\ncolormap=jet\n")
            << refused(range,
                       {"filter_level=medium: accepted none, low or high",
                        "colormap=jet: accepted inferno, heated_iron, black_body, plasma, "
                        "coolwarm, iron_glow, grayscale, bone, bezier, ocean, rainbow or summer"});
        QTest::newRow("negative frame count")
            << QByteArray("default_settings=false\nsensitivity=1.2\n"
                          "recording_autostop_by_frames=-1\n")
            << refused(range,
                       {"recording_autostop_by_frames=-1: accepted 0 (no automatic stop) or more"});
        // Keys match in any letter case, and the refusal quotes the key as written in the file.
        QTest::newRow("key in capitals out of range")
            << QByteArray("Default_Settings=false\nEMISSIVITY=95\n")
            << refused(range, {"EMISSIVITY=95: accepted 0.01 to 1, a fraction (0.97 is 97 %)"});

        // The hint for number-typed keys; hash extends it when the value contains a "#", pointing
        // to ";" as the comment character.
        const QString number = QStringLiteral(
            "a number such as 1.5, with a point as the decimal separator and without a unit");
        const QString hash = QStringLiteral("; a comment after a value starts with \";\"");
        QTest::newRow("decimal comma")
            << QByteArray("default_settings=false\nsensitivity=1,2\n")
            << refused(type, {"sensitivity=1,2: accepted a number with a point as the decimal "
                              "separator (write 1.2)"});
        QTest::newRow("unit after a number")
            << QByteArray("default_settings=false\ntemp_offset=2.5\xc2\xb0"
                          "C\n")
            << refused(type, {QStringLiteral("temp_offset=2.5\u00b0C: accepted ") + number});
        QTest::newRow("# after a number")
            << QByteArray("default_settings=false\nemissivity=0.92 # matte black paint\n")
            << refused(type, {QStringLiteral("emissivity=0.92 # matte black paint: accepted ") +
                              number + hash});
        QTest::newRow("seconds with a unit")
            << QByteArray("default_settings=false\nrecording_autostop_by_sec=10s\n")
            << refused(type, {"recording_autostop_by_sec=10s: accepted a whole number such as "
                              "10, without a unit or a fraction"});
        QTest::newRow("a switch that is neither")
            << QByteArray("default_settings=no\nrecord_add_header=maybe\n")
            << refused(type, {"default_settings=no: accepted true or false (or 1 or 0)",
                              "record_add_header=maybe: accepted true or false (or 1 or 0)"});
        // When both kinds occur, the reason joins both phrases with "or" and each value gets its
        // own hint.
        QTest::newRow("unreadable and out of range")
            << QByteArray("default_settings=false\ntemp_offset=abc\nemissivity=95\n")
            << refused("that cannot be read or that the board cannot take",
                       {QStringLiteral("temp_offset=abc: accepted ") + number,
                        "emissivity=95: accepted 0.01 to 1, a fraction (0.97 is 97 %)"});

        // A file that sets none of the known keys at the top level is refused with this line, plus
        // a line for each further cause found.
        const QString none =
            QStringLiteral(" holds none of the settings this program reads; nothing was applied.");
        QTest::newRow("no key at all") << QByteArray("; to be filled in\nbrightness=2\n") << none;
        QTest::newRow("keys in sections")
            << QByteArray("[Settings]\ndefault_settings=false\ncolormap=plasma\n[Recorder]\n"
                          "record_add_header=true\n")
            << none + QStringLiteral("\nIt has the sections [Settings], [Recorder]: settings are "
                                     "read only at the top of the file, outside any section.");
        // Built at run time from the application's directory, so the expected text names the
        // start-up file beside the running binary.
        const QString startUp = QStringLiteral(" read only from the start-up file ") +
                                QCoreApplication::applicationDirPath() +
                                QStringLiteral("/QtGuiKivRel.ini, when the program starts.");
        QTest::newRow("only the record folder")
            << QByteArray("record_save_path=records/\n")
            << none + QStringLiteral("\nrecord_save_path is") + startUp;
        // Both causes are listed: the record folder line first, then the sections line.
        QTest::newRow("only the record folder, in capitals, and a section")
            << QByteArray("RECORD_SAVE_PATH=records/\n[Settings]\ncolormap=plasma\n")
            << none + QStringLiteral("\nRECORD_SAVE_PATH is") + startUp +
                   QStringLiteral("\nIt has the sections [Settings]: settings are read only at "
                                  "the top of the file, outside any section.");

        // Heat-up values are refused with their own reason, and combined with "or" when a board
        // value is refused too.
        const char* const heatup = "that the heat-up compensation cannot take";
        QTest::newRow("huge heat-up offset")
            << QByteArray("pw_heatup_compensation=true\npw_heatup_compensation_a0=1e12\n")
            << refused(heatup, {"pw_heatup_compensation_a0=1e12: accepted -1000 to 1000 "
                                "(degrees)"});
        QTest::newRow("heat-up slope and emissivity")
            << QByteArray("default_settings=false\nemissivity=95\npw_heatup_compensation=1\n"
                          "pw_heatup_compensation_a1=-2\n")
            << refused("that the board cannot take or that the heat-up compensation cannot take",
                       {"emissivity=95: accepted 0.01 to 1, a fraction (0.97 is 97 %)",
                        "pw_heatup_compensation_a1=-2: accepted -1 to 1 (degrees per degree of "
                        "die temperature)"});
    }

    void iniValuesOutOfRange() {
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        testsupport::SimulatedBoard board;
        QVERIFY(board.listenTcp());
        window->show();
        Panel* panel = panels().first();
        connectToBoard(panel, board.tcpAddress());
        auto* emissivity = panel->findChild<QDoubleSpinBox*>("doubleSpinBox_Emissivity");
        auto* palette = panel->findChild<QComboBox*>("comboBox_ColorPalette");
        // The identity refreshes the controls once more; it is in before the
        // board's writes are counted.
        QTRY_COMPARE_WITH_TIMEOUT(
            panel->findChild<QWidget*>("groupBox_KivRelControls")->property("title").toString(),
            QStringLiteral("KivRel ( TQ4410A1K | SN0A1B2C3D4E5F | FW 1.2.3 )"), 20000);

        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("good.ini"));
        QVERIFY(writeFile(good, "default_settings=false\nemissivity=0.9\ncolormap=bone\n"));
        loadIni(good);
        // The good file's emissivity 0.9 reaches the board as 0x5A = 90.
        QTRY_COMPARE_WITH_TIMEOUT(board.registerValue(0xCA), 0x5A, 20000);
        QCOMPARE(palette->currentText(), QStringLiteral("BONE"));
        // A frame-rate write queued last has left when the board has it.
        click(panel, "toolButton_FpsDecrease");
        // As above, B4 at 4 shows every earlier write has arrived, so the clear below leaves no
        // stale frames to be miscounted.
        QTRY_COMPARE_WITH_TIMEOUT(board.registerValue(0xB4), 4, 20000);

        const QString bad = dir.filePath(QStringLiteral("bad.ini"));
        QVERIFY(writeFile(bad, content));
        board.clearReceivedFrames();
        const ShownBox box = loadIniAnsweringBox(bad);
        QCOMPARE(box.title, QStringLiteral("Critical Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        // The box text is the fixed heading, the absolute path and the row's expected text,
        // compared exactly.
        QCOMPARE(box.text,
                 QStringLiteral("CRITICAL ERROR!\n") + QFileInfo(bad).absoluteFilePath() + shown);
        QCOMPARE(iniEmissions, 1);
        QCOMPARE(window->statusBar()->findChildren<QLabel*>().first()->text(), labelText(good));
        QCOMPARE(QSettings("Ostelvan", "KivRelEvkViewer").value("ini_file_path").toString(), good);
        // The spin box still shows 90 per cent from the good file, and the palette is still BONE.
        QCOMPARE(emissivity->value(), 90.0);
        QCOMPARE(palette->currentText(), QStringLiteral("BONE"));
        // A write queued now is the first the board gets after the refusal.
        click(panel, "toolButton_FpsIncrease");
        QTRY_COMPARE_WITH_TIMEOUT(board.registerValue(0xB4), 3, 20000);
        // The refused load wrote nothing: the frame-rate write is the only one since the clear.
        QCOMPARE(registerWrites(board), QStringList{"B403"});
        QCOMPARE(board.registerValue(0xCA), 0x5A);
    }

    // The ends of each accepted range load and reach the board as written.
    void iniBoundaryValuesReachTheBoard_data() {
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<QList<int>>("registers"); // CA, C2, CB, CD
        QTest::addColumn<QList<double>>("shown");  // emissivity, sensitivity, offset
        // Emissivity is written in hundredths: 0.01 gives 0x01 and 1 gives 0x64 = 100, shown as 1
        // and 100 per cent. The offset is in tenths: -12.8 gives -128, 0x80 as a signed byte, and
        // 12.7 gives 0x7F = 127.
        QTest::newRow("low ends") << QByteArray("default_settings=false\nemissivity=0.01\n"
                                                "sensitivity=0\ntemp_offset=-12.8\notf=0\n")
                                  << QList<int>{0x01, 0x00, 0x80, 0x00}
                                  << QList<double>{1, 0, -12.8};
        // Sensitivity and otf are in hundredths too: 2.55 gives 0xFF = 255, the top of a byte.
        QTest::newRow("high ends")
            << QByteArray("default_settings=false\nemissivity=1\n"
                          "sensitivity=2.55\ntemp_offset=12.7\notf=2.55\n")
            << QList<int>{0x64, 0xFF, 0x7F, 0xFF} << QList<double>{100, 2.55, 12.7};
        // Keys in any letter case, and comments after values.
        QTest::newRow("keys in any case")
            << QByteArray("Default_Settings=False\nEmissivity=0.5 ; matte\nSENSITIVITY=1.5\n"
                          "Temp_Offset=2.5\nOtf=0.5\n")
            << QList<int>{0x32, 0x96, 0x19, 0x32} << QList<double>{50, 1.5, 2.5};
    }

    void iniBoundaryValuesReachTheBoard() {
        QFETCH(QByteArray, values);
        QFETCH(QList<int>, registers);
        QFETCH(QList<double>, shown);
        testsupport::SimulatedBoard board;
        QVERIFY(board.listenTcp());
        window->show();
        Panel* panel = panels().first();
        connectToBoard(panel, board.tcpAddress());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ends.ini"));
        QVERIFY(writeFile(path, values));
        loadIni(path);
        QCOMPARE(iniEmissions, 1);
        const int addresses[] = {0xCA, 0xC2, 0xCB, 0xCD};
        for (int i = 0; i < 4; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(board.registerValue(addresses[i]), registers[i], 20000);
        QCOMPARE(panel->findChild<QDoubleSpinBox*>("doubleSpinBox_Emissivity")->value(), shown[0]);
        QCOMPARE(panel->findChild<QDoubleSpinBox*>("doubleSpinBox_Sensitivity")->value(), shown[1]);
        QCOMPARE(panel->findChild<QDoubleSpinBox*>("doubleSpinBox_TempOffset")->value(), shown[2]);
    }

    void iniDialogCancelled() {
        // Rejecting the dialog must leave no emission and no label.
        onNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        action("action_LoadIniFile")->trigger();
        QCOMPARE(iniEmissions, 0);
        QVERIFY(window->statusBar()->findChildren<QLabel*>().isEmpty());
    }

    // Last: runs the application's own event loop, as main() does.
    void execEndsWhenWindowCloses() {
        window->show();
        // Opens the merged window, a second panel, a panel's life detection window, the register
        // menu and an OpenCV window, so exec() must end even with all of these open.
        action("action_ShowMerged")->trigger();
        action("action_AddToRight")->trigger();
        panels().last()->showLifeDetectionWindow();
        panels().first()->showRegisterReadWriteMenu();
        cv::namedWindow("src");
        // A 62-row, 80-column image in a single colour; only its window's appearance is awaited.
        cv::imshow("src", cv::Mat(62, 80, CV_8UC3, cv::Scalar(0, 0, 255)));
        const auto shown = [](const QString& title) {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget->windowTitle() == title)
                    return true;
            return false;
        };
        QTRY_VERIFY(shown(QStringLiteral("src")));

        // Closes the main window once exec() is running. The second timer ends the loop with 1
        // after 20 s, so a loop that never ends fails the comparison instead of hanging the run.
        QTimer::singleShot(200, window.get(), [this] { window->close(); });
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });
        // 0 only if the loop ended on its own when the main window closed.
        QCOMPARE(QApplication::exec(), 0);
        // Every top-level window, the extra ones included, must be hidden once the loop ends.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), qPrintable(widget->objectName()));
    }
};

// The program's own order: the attributes before the application object.
int main(int argc, char* argv[]) {
    // The attributes are set before the QApplication is constructed, in the same order as the
    // program's own start-up.
    kivrelapp::prepareApplication();
    QApplication app(argc, argv);
    // Settings are redirected and board searches limited once the application exists and before
    // any test function runs.
    testsupport::useTemporarySettings();
    testsupport::searchLoopbackOnly();
    // qExec runs every private slot in declaration order, with init() before and cleanup() after
    // each, the data functions supplying their rows.
    TestMainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
