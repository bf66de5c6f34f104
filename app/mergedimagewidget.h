#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <memory>

class PanoramicImageLabel;
class QResizeEvent;
class QTimerEvent;

namespace Ui {
class MergedImageWidget;
}

namespace viewgeometry {

/// Tile pixels per cell of the 80 x 62 tile grid for `tileCount` tiles side
/// by side in a window of `windowSize` (4 pixels of margin on each side plus
/// slack), `turnedCount` of them turned a quarter so that they stand 62 x 80
/// cells: the largest whole number for which the row fits; 0 when the window
/// is too small.
int tileMultiplier(const QSize& windowSize, int tileCount, int turnedCount = 0);

/// The upright room of each tile in that window: 80 x 62 times the
/// multiplier, or, when not even one tile pixel per cell fits, the largest
/// room of the grid's proportions that does, a pixel each way at the least.
/// Empty only without tiles.
QSize tileRoom(const QSize& windowSize, int tileCount, int turnedCount = 0);

} // namespace viewgeometry

/// The window that shows every board's live image side by side, one tile per
/// panel in the panels' order. Created without a parent by the main window,
/// which owns it for the whole run; closing only hides it. GUI thread only.
class MergedImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit MergedImageWidget(QWidget* parent = nullptr);
    ~MergedImageWidget() override;

    void appendLabel(QPointer<PanoramicImageLabel> label);
    void prependLabel(QPointer<PanoramicImageLabel> label);
    void connectLabel(QPointer<PanoramicImageLabel> label);
    /// Sizes every tile for the window and the row as they are now; runs when
    /// a tile comes or goes, when a board connects and once a resize rests.
    void updateLabelSize();

    /// The first tile, which serves the main window's first panel.
    PanoramicImageLabel* getDefaultLabel() const;
    int tileCount() const;
    /// The tile at `index` of the row, or null.
    PanoramicImageLabel* tileAt(int index) const;
    /// How long after the last change of the window's size the tiles are
    /// sized again, 5 s unless a test shortens it.
    void setRelayoutDelay(int milliseconds);

signals:
    void newImageLabelSize(QSize newSize, int multiplier, int NUMBER_OF_HORIZONTAL_TILING);

private slots:
    void onImageLabelMoveLeft();
    void onImageLabelMoveRight();
    void onImageLabelRemoved();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int indexOfTile(QObject* tile) const;
    /// The room in which the row, with each tile's turn, fits the window as
    /// it is now.
    QSize fittingRoom() const;
    /// (Re)starts the one pending re-layout timer, to fire in `delayMs`.
    void scheduleRelayout(int delayMs);

    std::unique_ptr<Ui::MergedImageWidget> ui;
    int sizeTimerId = 0;
    int relayoutDelayMs = 5000;
};
