#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "app/mergedimagewidget.h"
#include "app/productcalibrationwidget.h"
#include "board/inidevicevalues.h"
#include "board/inifile.h"
#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/messageboxtext.h"
#include "viewer/panoramicimagelabel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QStatusBar>

#include <algorithm>
#include <optional>
#include <utility>

#include <opencv2/highgui.hpp>

namespace {

// The status bar shows at most this many characters of the ini path.
constexpr int iniPathLabelLength = 55;

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , mergedImageWidget(new MergedImageWidget)
    , productCalibrationWidget(new ProductCalibrationWidget) {
    ui->setupUi(this);
    formSize = size();
    evkLayout = ui->horizontalLayout;
    ui->scrollArea_Panels->widget()->installEventFilter(this);
    ui->scrollArea_Panels->viewport()->installEventFilter(this);

    KivRelEvkViewerWidget* first = ui->kivrelevkviewer_Default;
    connectEvkWidget(first);
    first->connectPanoramicImageLabel(mergedImageWidget->getDefaultLabel());
    first->connectPanoramicImageLabel(productCalibrationWidget->attachView(first));
    // Every panel starts from this window's record, the form's too, so that
    // all of them record one layout until a file says otherwise.
    first->receiveIniParameters(iniParameters);

    connect(this, &MainWindow::closing, mergedImageWidget, &QWidget::close);
    connect(this, &MainWindow::closing, productCalibrationWidget, &QWidget::close);

    rebuildViewerMenus();
    // Both actions stay wired but nothing offers them.
    ui->menuActions->removeAction(ui->action_ReduceNETD);
    ui->menuActions->removeAction(ui->action_ProductCalibration);

    mainStatusBar = new QStatusBar(this);
    setStatusBar(mainStatusBar);
}

MainWindow::~MainWindow() {
    delete ui;
    // The tool windows live as long as the main window; deleting them here,
    // after the event loop has ended, leaves nothing behind at exit.
    delete mergedImageWidget;
    delete productCalibrationWidget;
}

QSize MainWindow::rowNeeds() const {
    const QScrollArea* area = ui->scrollArea_Panels;
    const QWidget* row = area->widget();
    const int frame = 2 * area->frameWidth();
    QSize needed = row->minimumSizeHint().expandedTo(row->minimumSize());
    // Wrapped texts (a readout of several lines) make the row taller the
    // narrower it is, and the scroll area gives it that height.
    if (row->hasHeightForWidth())
        needed.setHeight(std::max(needed.height(), row->heightForWidth(needed.width())));
    needed += QSize(frame, frame);
    // The menu bar and the status bar take their height above and below it.
    const QSize smallest = minimumSizeHint();
    needed.rheight() += smallest.height() - area->minimumSizeHint().height();
    return needed.expandedTo(smallest);
}

QSize MainWindow::availableSize() const {
    const QScreen* shownOn = screen();
    if (!shownOn)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The window manager's frame, once there is one, takes room as well.
    const QSize frame = frameGeometry().size() - geometry().size();
    return (shownOn->availableGeometry().size() - frame).expandedTo(minimumSizeHint());
}

namespace {

// The size a window of `size` needs to show the whole of a row that needs
// `needs` without scroll bars: where the window is narrower or lower than the
// row, the scroll bar that then shows takes its room from the other direction
// (`bars`: the vertical bar's width, the horizontal bar's height).
QSize wholeRowIn(const QSize& size, const QSize& needs, const QSize& bars) {
    bool across = size.width() < needs.width();
    bool down = size.height() < needs.height() + (across ? bars.height() : 0);
    across = across || (down && size.width() < needs.width() + bars.width());
    down = down || (across && size.height() < needs.height() + bars.height());
    return needs + QSize(down ? bars.width() : 0, across ? bars.height() : 0);
}

// The window's size for its row, the one rule for every change of the row.
// In each direction on its own, a window follows its row while it shows the
// whole row there (by what the row needed when it was last fitted) or is as
// large as its screen allows: it grows with the row up to the screen's edge
// and gives back what the row gives back, never below what the row still
// needs. A window that the user made smaller than its row stays as the user
// left it. At its first sizing the window follows in both directions, from
// its form's size as far as the screen has room.
QSize sizeForRow(QSize size, const QSize& needs, const QSize& lastNeeds, const QSize& room,
                 const QSize& bars, bool first) {
    bool across = first;
    bool down = first;
    if (first) {
        size = size.boundedTo(room);
    } else {
        const QSize lastWhole = wholeRowIn(size, lastNeeds, bars).boundedTo(room);
        across = size.width() >= lastWhole.width();
        down = size.height() >= lastWhole.height();
        if (across && needs.width() < lastNeeds.width())
            size.rwidth() -= lastNeeds.width() - needs.width();
        if (down && needs.height() < lastNeeds.height())
            size.rheight() -= lastNeeds.height() - needs.height();
    }
    // Twice: a scroll bar that one direction still needs takes room in the
    // other.
    for (int pass = 0; pass < 2; ++pass) {
        const QSize whole = wholeRowIn(size, needs, bars).boundedTo(room);
        if (across)
            size.setWidth(std::max(size.width(), whole.width()));
        if (down)
            size.setHeight(std::max(size.height(), whole.height()));
    }
    return size;
}

} // namespace

void MainWindow::fitToRow() {
    rowCheckPending = false;
    QScrollArea* area = ui->scrollArea_Panels;
    if (QLayout* rowLayout = area->widget()->layout())
        rowLayout->activate();
    const QSize needs = rowNeeds();
    const QSize last = std::exchange(rowSizeNeeded, needs);
    // Until the first show (see showEvent) the screen and the application's
    // font are not yet the window's own.
    if (!isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    // A size asked for before the first show stays as it was asked for.
    const bool first = !shownBefore;
    if ((first && size() != formSize) || (!first && !last.isValid()))
        return;
    const QSize bars(area->verticalScrollBar()->sizeHint().width(),
                     area->horizontalScrollBar()->sizeHint().height());
    const QSize wanted = sizeForRow(size(), needs, last, availableSize(), bars, first);
    if (wanted != size())
        resize(wanted);
}

void MainWindow::showAddedPanel(KivRelEvkViewerWidget* added) {
    fitToRow();
    showPanelWhole(added);
    // Its connection controls and row buttons are at its top: a row read
    // further down scrolls back up to them.
    QScrollBar* down = ui->scrollArea_Panels->verticalScrollBar();
    const int top = std::max(0, added->y() - evkLayout->contentsMargins().top());
    if (down->value() > top)
        down->setValue(top);
}

int MainWindow::placeInView(const KivRelEvkViewerWidget* panel) const {
    return panel->x() - ui->scrollArea_Panels->horizontalScrollBar()->value();
}

void MainWindow::showPanelWhole(KivRelEvkViewerWidget* panel, std::optional<int> place) {
    // Brought into view sideways only: a panel taller than the window would
    // otherwise be centred, its controls at the top scrolled away.
    QScrollArea* area = ui->scrollArea_Panels;
    // The row's layout may not have run since the panel was added or moved:
    // the scroll bar's range and the panel's place must be up to date first.
    if (QWidget* row = area->widget(); row && row->layout())
        row->layout()->activate();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(area, &request);
    QScrollBar* bar = area->horizontalScrollBar();
    const int span = area->viewport()->width();
    const QRect room = panel->geometry();
    const int from = place ? room.left() - *place : bar->value();
    int value = std::clamp(from, bar->minimum(), bar->maximum());
    if (room.right() >= value + span)
        value = room.right() + 1 - span;
    // A panel wider than the view shows its left side, where its
    // connection and row buttons are.
    if (room.left() < value)
        value = room.left();
    bar->setValue(value);
}

KivRelEvkViewerWidget* MainWindow::panelAt(int index) const {
    if (!evkLayout || index < 0 || index >= evkLayout->count())
        return nullptr;
    return qobject_cast<KivRelEvkViewerWidget*>(evkLayout->itemAt(index)->widget());
}

int MainWindow::panelCount() const {
    return evkLayout ? evkLayout->count() : 0;
}

void MainWindow::connectEvkWidget(KivRelEvkViewerWidget* panel) {
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // These come before the tiles' relays, so a panel moves or leaves the
    // row before its tile does in the merged window.
    connect(panel, &KivRelEvkViewerWidget::widgetMoveLeft, this, &MainWindow::onEvkWidgetMoveLeft);
    connect(panel, &KivRelEvkViewerWidget::widgetMoveRight, this,
            &MainWindow::onEvkWidgetMoveRight);
    connect(panel, &KivRelEvkViewerWidget::widgetClose, this, &MainWindow::onEvkWidgetClose);
    connect(panel, &KivRelEvkViewerWidget::evkConnectionStateChanged, this,
            &MainWindow::onKivRelEvkViewerConnectionStateChanged);
    connect(ui->action_ReduceNETD, &QAction::triggered, panel,
            &KivRelEvkViewerWidget::reduceNETD_triggered);
    connect(productCalibrationWidget, &ProductCalibrationWidget::calibration_triggered, panel,
            &KivRelEvkViewerWidget::calibration_triggered);
    connect(this, &MainWindow::newIniParameters, panel,
            &KivRelEvkViewerWidget::receiveIniParameters);
}

void MainWindow::addEvkWidget(int side) {
    auto* panel = new KivRelEvkViewerWidget(nullptr);
    QPointer<PanoramicImageLabel> mergedTile = new PanoramicImageLabel(nullptr);
    PanoramicImageLabel* calibrationTile = productCalibrationWidget->attachView(panel);
    if (!calibrationTile) {
        // All four calibration views are taken: the board still feeds a tile,
        // shown nowhere and owned by the panel so that it goes with it.
        calibrationTile = new PanoramicImageLabel(panel);
        calibrationTile->hide();
    }
    calibrationTile->clear();

    connectEvkWidget(panel);
    panel->connectPanoramicImageLabel(mergedTile);
    panel->connectPanoramicImageLabel(calibrationTile);

    if (side == 1) {
        KivRelEvkViewerWidget* last = panelAt(panelCount() - 1);
        if (!last) {
            qDebug() << "[MainWindow::addEvkWidget] currLastEvkWidget is null";
            delete mergedTile;
            delete panel;
            return;
        }
        panel->setMoveLeftButtonEnabled(true);
        panel->setMoveRightButtonEnabled(false);
        panel->setCloseButtonEnabled(true);
        last->setMoveRightButtonEnabled(true);
        last->setCloseButtonEnabled(true);
        evkLayout->addWidget(panel, 0);
        mergedImageWidget->appendLabel(mergedTile);
    } else {
        KivRelEvkViewerWidget* first = panelAt(0);
        if (!first) {
            qDebug() << "[MainWindow::addEvkWidget] currFirstEvkWidget is null";
            delete mergedTile;
            delete panel;
            return;
        }
        panel->setMoveLeftButtonEnabled(false);
        panel->setMoveRightButtonEnabled(true);
        panel->setCloseButtonEnabled(true);
        first->setMoveLeftButtonEnabled(true);
        first->setCloseButtonEnabled(true);
        evkLayout->insertWidget(0, panel, 0);
        mergedImageWidget->prependLabel(mergedTile);
    }
    // The new panel alone gets the current ini record: handing it to every
    // panel would turn each connected board's controls back to the ini's
    // values or the board's values at connection, whatever it uses now.
    panel->receiveIniParameters(iniParameters);

    // The row counts the new panel once the layout has shown it, on the
    // event loop's next pass.
    QPointer<KivRelEvkViewerWidget> added(panel);
    QMetaObject::invokeMethod(
        this,
        [this, added] {
            if (added)
                showAddedPanel(added);
        },
        Qt::QueuedConnection);
}

void MainWindow::on_action_AddToRight_triggered() {
    addEvkWidget(1);
}

void MainWindow::on_action_AddToLeft_triggered() {
    addEvkWidget(0);
}

void MainWindow::onEvkWidgetMoveLeft() {
    auto* panel = qobject_cast<KivRelEvkViewerWidget*>(sender());
    if (!panel)
        return;
    // The moved panel keeps its place in the view where it can, so that the
    // button just pressed is under the pointer again; it is shown whole.
    const int place = placeInView(panel);
    moveEvkWidget(evkLayout->indexOf(panel) - 1);
    showPanelWhole(panel, place);
}

void MainWindow::onEvkWidgetMoveRight() {
    auto* panel = qobject_cast<KivRelEvkViewerWidget*>(sender());
    if (!panel)
        return;
    const int place = placeInView(panel);
    moveEvkWidget(evkLayout->indexOf(panel));
    showPanelWhole(panel, place);
}

void MainWindow::moveEvkWidget(int index) {
    if (index < 0 || index + 1 >= panelCount())
        return;
    QLayoutItem* item = evkLayout->takeAt(index);
    evkLayout->insertItem(index + 1, item);
    refreshPanelButtons();
}

void MainWindow::refreshPanelButtons() {
    const int n = panelCount();
    for (int k = 0; k < n; ++k) {
        KivRelEvkViewerWidget* panel = panelAt(k);
        if (!panel)
            continue;
        panel->setCloseButtonEnabled(n > 1);
        panel->setMoveLeftButtonEnabled(k != 0);
        panel->setMoveRightButtonEnabled(k != n - 1);
    }
}

void MainWindow::onEvkWidgetClose() {
    auto* panel = qobject_cast<KivRelEvkViewerWidget*>(sender());
    if (!panel || evkLayout->indexOf(panel) < 0)
        return;
    evkLayout->removeWidget(panel);
    panel->hide();
    // The window gives back the room the panel took, down to what the
    // panels left need.
    fitToRow();
    if (ui->kivrelevkviewer_Default == panel)
        ui->kivrelevkviewer_Default = panelAt(0);

    const int n = panelCount();
    if (n == 1 && ui->kivrelevkviewer_Default) {
        ui->kivrelevkviewer_Default->setCloseButtonEnabled(false);
        ui->kivrelevkviewer_Default->setMoveLeftButtonEnabled(false);
        ui->kivrelevkviewer_Default->setMoveRightButtonEnabled(false);
    } else if (n > 1) {
        panelAt(0)->setMoveLeftButtonEnabled(false);
        panelAt(n - 1)->setMoveRightButtonEnabled(false);
    }
    panel->deleteLater();
    // No menu entry may outlive its panel.
    rebuildViewerMenus();
}

void MainWindow::onKivRelEvkViewerConnectionStateChanged(QString, bool isConnected) {
    // A panel announces a disconnection before its board is gone; the board
    // leaves the menus at once all the same.
    rebuildViewerMenus(isConnected ? nullptr : qobject_cast<KivRelEvkViewerWidget*>(sender()));
    // A board that connects gets its tile sized for the window as it is now,
    // not as it was when its panel was added.
    if (isConnected)
        mergedImageWidget->updateLabelSize();
}

void MainWindow::rebuildViewerMenus(const KivRelEvkViewerWidget* leaving) {
    rebuildViewerMenu(ui->menuRotate_Display, leaving);
    rebuildViewerMenu(ui->menuFilp_Display, leaving);
    rebuildViewerMenu(ui->menuLife_Detection, leaving);
    rebuildViewerMenu(ui->menuRegister_ReadWrite, leaving);
    rebuildViewerMenu(ui->menuTest_Mode, leaving);
    rebuildViewerMenu(ui->menuDeadpixel_mode, leaving);
}

void MainWindow::rebuildViewerMenu(QMenu* menu, const KivRelEvkViewerWidget* leaving) {
    using Panel = KivRelEvkViewerWidget;
    void (Panel::*action)() = nullptr;
    bool (Panel::*tick)() = nullptr;
    if (menu == ui->menuRotate_Display) {
        action = &Panel::rotateImage;
    } else if (menu == ui->menuFilp_Display) {
        action = &Panel::flipImage;
    } else if (menu == ui->menuLife_Detection) {
        action = &Panel::showLifeDetectionWindow;
    } else if (menu == ui->menuRegister_ReadWrite) {
        action = &Panel::showRegisterReadWriteMenu;
    } else if (menu == ui->menuTest_Mode) {
        action = &Panel::testMode;
        tick = &Panel::getIsTestMode;
    } else if (menu == ui->menuDeadpixel_mode) {
        action = &Panel::deadPixelMode;
        tick = &Panel::getIsDeadPixelMode;
    } else {
        return;
    }

    menu->clear();
    for (int i = 0; i < panelCount(); ++i) {
        Panel* panel = panelAt(i);
        if (!panel || panel == leaving || !panel->getIsConnected())
            continue;
        QAction* entry = menu->addAction(panel->getPortName());
        if (tick) {
            entry->setCheckable(true);
            entry->setChecked((panel->*tick)());
        }
        connect(entry, &QAction::triggered, panel, action);
    }
    bool anyVisible = false;
    for (const QAction* entry : menu->actions())
        anyVisible = anyVisible || entry->isVisible();
    if (!anyVisible)
        menu->addAction(QStringLiteral("No KivRels Connected."))->setEnabled(false);
}

void MainWindow::on_action_ShowMerged_triggered() {
    mergedImageWidget->show();
    mergedImageWidget->setWindowState((mergedImageWidget->windowState() & ~Qt::WindowMinimized) |
                                      Qt::WindowActive);
    mergedImageWidget->activateWindow();
}

void MainWindow::on_action_ReduceNETD_triggered() {
    // Each panel reacts to the action through its own connection.
}

void MainWindow::on_action_ProductCalibration_triggered() {
    productCalibrationWidget->show();
    productCalibrationWidget->activateWindow();
}

void MainWindow::on_action_LoadIniFile_triggered() {
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("INI Files (*.ini)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    qDebug().noquote().nospace() << "iniFilePath: " << path;

    const QFileInfo file(path);
    const libkivrelqt5::IniFile ini(path);
    if (!ini.exists()) {
        qDebug().noquote() << file.absoluteFilePath() << "not found in mainwindows!";
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Critical Error"), QString());
        messageboxtext::setText(box,
                                QStringLiteral("CRITICAL ERROR!\n%1 not found within directory\n%2")
                                    .arg(file.fileName(), file.absolutePath()));
        box.exec();
        return;
    }
    // A file that cannot be read is no file of defaults: applying them would
    // undo what the last good file set on every board.
    if (!ini.errorString().isEmpty()) {
        qDebug().noquote() << file.absoluteFilePath() << "cannot be read:" << ini.errorString();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Critical Error"), QString());
        messageboxtext::setText(box, QStringLiteral("CRITICAL ERROR!\n%1 cannot be read:\n%2")
                                         .arg(file.absoluteFilePath(), ini.errorString()));
        box.exec();
        return;
    }

    // A file that sets nothing would reset every board to the defaults: it
    // is some other file, its keys stand in a section, or it is meant as the
    // start-up file, whose folder key a loaded file does not change.
    if (!IniParameters::holdsAnyKey(ini)) {
        const QStringList sections = ini.sections();
        const QStringList startUpKeys = IniParameters::startUpOnlyKeys(ini);
        QString text = QStringLiteral("CRITICAL ERROR!\n%1 holds none of the settings this "
                                      "program reads; nothing was applied.")
                           .arg(file.absoluteFilePath());
        if (!startUpKeys.isEmpty())
            text += QStringLiteral("\n%1 %2 read only from the start-up file %3, when the "
                                   "program starts.")
                        .arg(startUpKeys.join(QStringLiteral(", ")),
                             startUpKeys.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                             QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                      QStringLiteral("/QtGuiKivRel.ini")));
        if (!sections.isEmpty())
            text += QStringLiteral("\nIt has the sections [%1]: settings are read only at the "
                                   "top of the file, outside any section.")
                        .arg(sections.join(QStringLiteral("], [")));
        qDebug().noquote() << "[MainWindow::on_action_LoadIniFile_triggered]"
                           << file.absoluteFilePath()
                           << "holds no known key, sections:" << sections.join(QStringLiteral(", "))
                           << "start-up keys:" << startUpKeys.join(QStringLiteral(", "));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Critical Error"), QString());
        messageboxtext::setText(box, text);
        box.exec();
        return;
    }

    // A value that is not of its key's type, or that the board or the panel
    // cannot take, would be changed on the way (read as 0, clamped, or read
    // as another setting) without a word: the file goes as a whole or not at
    // all. Unreadable values keep their defaults, so the range check still
    // sees every other value as written.
    QStringList unreadable;
    const IniParameters loaded = IniParameters::fromIniFile(ini, &unreadable);
    const QStringList refused = libkivrelqt5::refusedIniDeviceValues(loaded, ini);
    const QStringList heatup = libkivrelqt5::refusedIniHeatupValues(loaded, ini);
    const QStringList named = unreadable + refused + heatup;
    if (!named.isEmpty()) {
        qDebug().noquote() << "[MainWindow::on_action_LoadIniFile_triggered]"
                           << file.absoluteFilePath()
                           << "refused:" << named.join(QStringLiteral("; "));
        QStringList why;
        if (!unreadable.isEmpty())
            why << QStringLiteral("that cannot be read");
        if (!refused.isEmpty())
            why << QStringLiteral("that the board cannot take");
        if (!heatup.isEmpty())
            why << QStringLiteral("that the heat-up compensation cannot take");
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Critical Error"), QString());
        messageboxtext::setText(box,
                                QStringLiteral("CRITICAL ERROR!\n%1 holds values %2; nothing "
                                               "was applied:\n%3")
                                    .arg(file.absoluteFilePath(), why.join(QStringLiteral(" or ")),
                                         named.join(QLatin1Char('\n'))));
        box.exec();
        return;
    }

    QSettings store(QStringLiteral("Ostelvan"), QStringLiteral("KivRelEvkViewer"));
    store.setValue(QStringLiteral("ini_file_path"), path);
    const QString stored =
        store
            .value(QStringLiteral("ini_file_path"),
                   QCoreApplication::applicationDirPath() + QStringLiteral("/QtGuiKivRel.ini"))
            .toString();
    const QString text = stored.size() <= iniPathLabelLength
                             ? stored
                             : QStringLiteral("...") + stored.right(iniPathLabelLength);
    if (!iniPathLabel) {
        iniPathLabel = new QLabel(this);
        iniPathLabel->setMargin(5);
        mainStatusBar->addWidget(iniPathLabel, 0);
    }
    iniPathLabel->setText(text);

    iniParameters = loaded;
    emit newIniParameters(iniParameters);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    QScrollArea* area = ui->scrollArea_Panels;
    // The row lays itself out again whenever what its panels need changes (a
    // panel added or closed, another interface, a turned picture); the
    // scroll area then measures it again.
    if (watched == area->widget() && event->type() == QEvent::LayoutRequest) {
        QCoreApplication::postEvent(area, new QEvent(QEvent::LayoutRequest));
        if (!rowCheckPending) {
            rowCheckPending = true;
            QMetaObject::invokeMethod(
                this, [this] { fitToRow(); }, Qt::QueuedConnection);
        }
    } else if (watched == area->viewport() && event->type() == QEvent::Resize) {
        const auto* resized = static_cast<QResizeEvent*>(event);
        if (resized->oldSize().isValid() && resized->size().width() < resized->oldSize().width())
            keepPanelsWhole(area->horizontalScrollBar()->value(), resized->oldSize().width());
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keepPanelsWhole(int scrolledTo, int oldWidth) {
    // The panels whole across in the view as it was, from the left edge of
    // the first to the right edge of the last.
    int left = -1;
    int right = -1;
    for (int i = 0; i < panelCount(); ++i) {
        const KivRelEvkViewerWidget* panel = panelAt(i);
        if (!panel || panel->x() < scrolledTo || panel->geometry().right() >= scrolledTo + oldWidth)
            continue;
        if (left < 0)
            left = panel->x();
        right = panel->geometry().right();
    }
    if (left < 0)
        return;
    QScrollBar* bar = ui->scrollArea_Panels->horizontalScrollBar();
    const bool atEnd = scrolledTo > 0 && scrolledTo >= bar->maximum();
    // The scroll area sets the bar's new range once the view has its new
    // size: the view moves after that, on the event loop's next pass.
    QPointer<QScrollBar> guarded(bar);
    QPointer<QWidget> view(ui->scrollArea_Panels->viewport());
    QMetaObject::invokeMethod(
        this,
        [guarded, view, scrolledTo, left, right, atEnd] {
            if (!guarded || !view)
                return;
            const int span = view->width();
            int value = guarded->value();
            if (right - left + 1 <= span)
                value = std::clamp(value, right + 1 - span, left);
            else if (atEnd)
                value = guarded->maximum();
            else
                value = scrolledTo;
            guarded->setValue(value);
        },
        Qt::QueuedConnection);
}

void MainWindow::showEvent(QShowEvent* event) {
    // Sized when first shown, with the application's font in place, unless
    // a size was asked for before: the form's size, or what the row needs
    // where that is more, as far as the screen has room. The row scrolls
    // where it does not fit.
    if (!shownBefore) {
        // The scroll area measured the form's panel while the form was set
        // up, before the application's font was in place, and some widgets
        // keep sizes measured then through a font change; a style change
        // has them measure again.
        const QList<QWidget*> widgets = ui->scrollArea_Panels->widget()->findChildren<QWidget*>();
        for (QWidget* widget : widgets) {
            QEvent restyled(QEvent::StyleChange);
            QCoreApplication::sendEvent(widget, &restyled);
        }
        // A layout tells its widget's size anew only once it has run again:
        // each runs before the layout that holds its widget, so that the row
        // tells the size its panels now need, not one of before the font.
        for (auto widget = widgets.rbegin(); widget != widgets.rend(); ++widget) {
            if (QLayout* layout = (*widget)->layout())
                layout->activate();
        }
        fitToRow();
    }
    shownBefore = true;
    QMainWindow::showEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    productCalibrationWidget->stopTick();
    // Every panel goes, not only the one the form designates, so that their
    // tool windows close with them and the program can end.
    if (ui->kivrelevkviewer_Default)
        ui->kivrelevkviewer_Default->close();
    QList<QPointer<KivRelEvkViewerWidget>> panels;
    for (int i = 0; i < panelCount(); ++i)
        panels.append(panelAt(i));
    for (const auto& panel : panels) {
        if (panel)
            panel->close();
    }
    // OpenCV's windows are top-level windows of this program too.
    cv::destroyAllWindows();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible())
            window->close();
    }
    event->accept();
}
