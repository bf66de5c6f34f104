#pragma once

#include "definitions/enums.h"
#include "definitions/thermogram.h"
#include "processing/thermogramprocessorresult.h"

#include <QPoint>
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class QResizeEvent;
class ThermogramViewerLabel;

namespace Ui {
class ThermogramViewerWidget;
}

namespace viewgeometry {

/// The sensor pixel (column, row) under display point (x, y) of a picture
/// enlarged `multiplier` times, turned clockwise by `rotation` quarter turns
/// and then mirrored when `flip` is set: the mirror is undone in display
/// coordinates first, then the turn. Clamped to the frame; a zoom below 1
/// counts as 1.
QPoint sensorPixelAt(int x, int y, int rotation, bool flip, int cols, int rows, uint multiplier);

/// The display zoom for a picture of a `cols` x `rows` frame turned by
/// `rotation` in a room of `roomWidth` x `roomHeight` pixels: the largest
/// whole number whose picture fits, at least 1.
int chooseWindowMultiplier(int roomWidth, int roomHeight, int rotation, int cols, int rows);

/// Mean of the 3 x 3 block around (col, row), repeating the edge pixels.
/// (col, row) must lie inside the thermogram.
float meanAround(const libkivrelqt5::Thermogram<float>& thermogram, int col, int row);

} // namespace viewgeometry

/// The image area of a board's panel: the thermogram label with the readouts
/// at the target, the test-mode contour statistics and the die information;
/// it chooses the display zoom from its size. GUI thread only.
class ThermogramViewerWidget : public QWidget {
    Q_OBJECT
public:
    explicit ThermogramViewerWidget(QWidget* parent = nullptr);
    ~ThermogramViewerWidget() override;

    ThermogramViewerLabel* getImageLabel() const;
    uint getTargetCol() const { return targetCol; }
    uint getTargetRow() const { return targetRow; }
    float getTargetTemperature() const { return targetTemperature; }
    /// The `TemperatureUnit` of getTargetTemperature(): that of the frame it
    /// was read from, which is not always the latest one's. -1 before any.
    int getTargetTemperatureUnit() const { return targetTemperatureUnit; }
    uint getMultiplier() const { return multiplier; }
    bool getIsActive() const { return isActive; }
    const libkivrelqt5::Thermogram<float>& getThermogram() const { return thermogram; }
    /// Like setImageInfoText, for a status that may be long (a failed
    /// connection with its address and reason): the readout's two lines show
    /// what fits, the tooltip and the log the whole status.
    void setLongImageInfoText(const QString& msgStatus);

signals:
    void targetPixelChanged(uint x, uint y);
    void windowMultiplierChanged(uint oldMulti, int newMulti);
    void isWithWindowChanged(bool isWithWindow);
    void isSseEnabled(bool isSseEnabled);

public slots:
    void receiveNewResult(libkivrelqt5::ThermogramProcessorResult result);
    void receiveNewKivRelEvkState(libkivrelqt5::KivRelEvkState newState);
    void setLabelText(QString msgLabel);
    void setImageInfoText(QString msgStatus);
    void setIsActive(bool mIsActive);
    void setSseUi(bool sse_enable, bool with_window);
    void receiveUpdateThermogramSize(bool isBrantex);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void _onDisplayTargetChanged(int x, int y);
    void _onMouseReleaseTargetChanged();
    void on_checkBox_WithWindow_toggled(bool checked);
    void on_checkBox_EnableSSE_toggled(bool checked);

private:
    void updateImageInfo();
    /// The room that a view of `viewSize` has for the picture: its size less
    /// what its readout rows, the image box's title and frame and the
    /// layouts' margins and spacing take, as laid out with the present font
    /// and with the boxes shown now.
    QSize pictureRoom(const QSize& viewSize) const;
    /// Chooses the zoom for a view of `viewSize`, the frame geometry of
    /// `zoomFrame` and the label's rotation, and announces it (also when it
    /// stays); returns it.
    int chooseZoom(const QSize& viewSize);
    /// Whether the picture of the frame, turned as the label shows it, fits
    /// the view's room at zoom `m`.
    bool pictureFits(uint m) const;
    /// Keeps the view's minimum height at its form's, or at the room that its
    /// readouts and the picture at zoom 1 take in the orientation the zoom
    /// was chosen for where that is more.
    void keepRoomForPicture();

    std::unique_ptr<Ui::ThermogramViewerWidget> ui;
    libkivrelqt5::Thermogram<float> thermogram;
    int unit = libkivrelqt5::DEGREE_C;
    uint multiplier = 5;
    bool isActive = false;
    uint targetCol = 0;
    uint targetRow = 0;
    float targetTemperature = 0.0f;
    int targetTemperatureUnit = -1;
    float contourMean = 0.0f;
    float contourMin = 0.0f;
    float contourMax = 0.0f;
    int contourPixelCount = 0;
    bool isTestMode = false;
    bool isDeadPixelMode = false;
    int deadPixelCount = 0;
    QVector<QPoint> deadPixelPoints;
    // The zoom was chosen for a picture turned a quarter, of a frame of this
    // geometry (the last one shown, or the board's until its first frame).
    bool zoomTurned = false;
    QSize zoomFrame{80, 62};
    // The zoom last announced to the label and the board controller; frames
    // may still come at the zoom before it for a moment.
    uint chosenZoom = 5;
    // The minimum height the view was laid out with: its own form's, or the
    // one a panel's form gives it instead (taken when the view is first
    // measured, after every form is set up); -1 until then.
    int formMinimumHeight = -1;
};
