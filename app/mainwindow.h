#pragma once

#include "board/iniparameters.h"

#include <QMainWindow>
#include <QPointer>

#include <optional>

class KivRelEvkViewerWidget;
class MergedImageWidget;
class ProductCalibrationWidget;
class QCloseEvent;
class QShowEvent;
class QHBoxLayout;
class QLabel;
class QMenu;
class QStatusBar;

namespace Ui {
class MainWindow;
}

/// The application's main window: a row of board panels, the "Actions" menu
/// with its per-board submenus, the ini loader, and the merged and
/// calibration windows it owns for the whole run.
///
/// Thread: GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Adds a new panel at the right end of the row (`side` 1) or at the left
    /// end (`side` 0), with its tiles in the merged and calibration windows.
    void addEvkWidget(int side);
    /// Wires one panel to this window, the calibration window and the ini
    /// broadcast.
    void connectEvkWidget(KivRelEvkViewerWidget* panel);
    /// Exchanges the panels at `index` and `index` + 1.
    void moveEvkWidget(int index);
    /// Rebuilds the six per-board submenus from the panels' current state,
    /// leaving out `leaving`, a panel whose board is being disconnected.
    void rebuildViewerMenus(const KivRelEvkViewerWidget* leaving = nullptr);
    void rebuildViewerMenu(QMenu* menu, const KivRelEvkViewerWidget* leaving = nullptr);

signals:
    void newIniParameters(IniParameters ini);
    void closing();

public slots:
    void onEvkWidgetMoveLeft();
    void onEvkWidgetMoveRight();
    void onEvkWidgetClose();
    void onKivRelEvkViewerConnectionStateChanged(QString portName, bool isConnected);

private slots:
    void on_action_AddToRight_triggered();
    void on_action_AddToLeft_triggered();
    void on_action_ShowMerged_triggered();
    void on_action_ReduceNETD_triggered();
    void on_action_ProductCalibration_triggered();
    void on_action_LoadIniFile_triggered();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// What the whole row of panels needs, each panel at its smallest,
    /// measured with every layout of the row up to date: the window's size
    /// that shows it without scroll bars.
    QSize rowNeeds() const;
    /// The largest size the window may take on its screen.
    QSize availableSize() const;
    /// Sizes the window for its row by the one rule every change of the row
    /// asks (see sizeForRow in mainwindow.cpp): at the first show, when a
    /// panel is added or closed and whenever the row lays itself out again.
    void fitToRow();
    /// Fits the window to the row with the added panel and scrolls that panel
    /// into view with its top row.
    void showAddedPanel(KivRelEvkViewerWidget* added);
    /// Where `panel` starts in the row's view, from its left edge.
    int placeInView(const KivRelEvkViewerWidget* panel) const;
    /// Scrolls the row as little as shows `panel` whole: from where the
    /// view is, or from where `panel` starts `place` pixels into the view.
    void showPanelWhole(KivRelEvkViewerWidget* panel, std::optional<int> place = std::nullopt);
    /// Keeps the panels that the view showed whole across in view when the
    /// view becomes narrower (a scroll bar that appears takes its room).
    void keepPanelsWhole(int scrolledTo, int oldWidth);
    KivRelEvkViewerWidget* panelAt(int index) const;
    int panelCount() const;
    void refreshPanelButtons();

    Ui::MainWindow* ui;
    // Both tool windows are top-level windows that live as long as this one.
    MergedImageWidget* mergedImageWidget;
    ProductCalibrationWidget* productCalibrationWidget;
    IniParameters iniParameters; // the last ini file loaded, or the defaults
    QPointer<QHBoxLayout> evkLayout;
    QStatusBar* mainStatusBar = nullptr;
    QLabel* iniPathLabel = nullptr; // made at the first successful load
    QSize formSize;                 // the size the form gives the window
    bool shownBefore = false;       // sized to its screen at the first show
    QSize rowSizeNeeded;            // rowNeeds() when the window was last fitted
    bool rowCheckPending = false;   // a fit to the row is queued
};
