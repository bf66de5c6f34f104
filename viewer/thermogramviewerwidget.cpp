#include "thermogramviewerwidget.h"
#include "ui_thermogramviewerwidget.h"

#include "definitions/enums.h"

#include <QDebug>
#include <QLayout>
#include <QRectF>
#include <QResizeEvent>
#include <QTransform>

#include <algorithm>

namespace viewgeometry {

QPoint sensorPixelAt(int x, int y, int rotation, bool flip, int cols, int rows, uint multiplier) {
    if (cols < 1 || rows < 1)
        return QPoint(0, 0);
    const int m = int(std::max(multiplier, 1u));
    const bool turned = rotation == 1 || rotation == 3;
    // Display cells: the turned picture is rows wide and cols high.
    const int displayCols = turned ? rows : cols;
    int dx = std::clamp(x / m, 0, displayCols - 1);
    const int displayRows = turned ? cols : rows;
    const int dy = std::clamp(y / m, 0, displayRows - 1);
    if (flip)
        dx = displayCols - 1 - dx;
    int col = dx;
    int row = dy;
    switch (rotation) {
    case 1:
        col = dy;
        row = rows - 1 - dx;
        break;
    case 2:
        col = cols - 1 - dx;
        row = rows - 1 - dy;
        break;
    case 3:
        col = cols - 1 - dy;
        row = dx;
        break;
    default:
        break;
    }
    return QPoint(std::clamp(col, 0, cols - 1), std::clamp(row, 0, rows - 1));
}

int chooseWindowMultiplier(int roomWidth, int roomHeight, int rotation, int cols, int rows) {
    const bool turned = rotation == 1 || rotation == 3;
    const int colsUsed = std::max(turned ? rows : cols, 1);
    const int rowsUsed = std::max(turned ? cols : rows, 1);
    const int m = std::min(roomWidth / colsUsed, roomHeight / rowsUsed);
    return std::max(m, 1);
}

float meanAround(const libkivrelqt5::Thermogram<float>& thermogram, int col, int row) {
    const int cols = thermogram.width;
    const int rows = thermogram.height;
    const int left = col == 0 ? col : col - 1;
    const int right = col + 1 < cols ? col + 1 : col;
    const int above = row == 0 ? row : row - 1;
    const int below = row + 1 < rows ? row + 1 : row;
    const int columns[3] = {left, col, right};
    const int lines[3] = {above, row, below};
    float sum = 0.0f;
    for (int r : lines) {
        for (int c : columns)
            sum += thermogram.pixels[std::size_t(r) * std::size_t(cols) + std::size_t(c)];
    }
    return sum / 9.0f;
}

} // namespace viewgeometry

namespace {

QString unitSymbol(int unit) {
    return QString::fromUtf8(libkivrelqt5::temperatureUnitSymbol(unit));
}

bool holdsPixels(const libkivrelqt5::Thermogram<float>& thermogram) {
    return thermogram.width > 0 && thermogram.height > 0 &&
           thermogram.pixels.size() >=
               std::size_t(thermogram.width) * std::size_t(thermogram.height);
}

} // namespace

ThermogramViewerWidget::ThermogramViewerWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ThermogramViewerWidget>()) {
    ui->setupUi(this);
    // Room for a status of two lines whatever the readout says, so that a
    // message neither moves the rows below nor changes the picture's zoom.
    // The second line takes the room of the box's margins above and below
    // the one line of a reading, which stays in the middle of the box, so
    // that the picture keeps its room as well.
    const int oneLine = ui->label_ImageInfo->sizeHint().height();
    ui->label_ImageInfo->setLineCount(2);
    QMargins margins = ui->verticalLayout_ImageInfoAtTarget->contentsMargins();
    int spare = ui->label_ImageInfo->sizeHint().height() - oneLine;
    const int fromTop = std::min(margins.top(), spare / 2);
    margins.setTop(margins.top() - fromTop);
    spare -= fromTop;
    margins.setBottom(margins.bottom() - std::min(margins.bottom(), spare));
    ui->verticalLayout_ImageInfoAtTarget->setContentsMargins(margins);
    multiplier = 5;
    connect(ui->label_Image, &ThermogramViewerLabel::targetChanged, this,
            &ThermogramViewerWidget::_onDisplayTargetChanged);
    connect(ui->label_Image, &ThermogramViewerLabel::updateTargetonMouseRelease, this,
            &ThermogramViewerWidget::_onMouseReleaseTargetChanged);
    connect(this, &ThermogramViewerWidget::windowMultiplierChanged, ui->label_Image,
            &ThermogramViewerLabel::receiveWindowMultiplierChanged);
    setIsActive(false);
    ui->groupBox_SceneAvgTemp->hide();
    ui->label_SceneMaxTemp->hide();
    ui->label_SceneMinTemp->hide();
    ui->checkBox_EnableSSE->hide();
    ui->checkBox_WithWindow->hide();
}

ThermogramViewerWidget::~ThermogramViewerWidget() = default;

ThermogramViewerLabel* ThermogramViewerWidget::getImageLabel() const {
    return ui->label_Image;
}

void ThermogramViewerWidget::receiveNewResult(libkivrelqt5::ThermogramProcessorResult result) {
    if (!isActive)
        return;
    ThermogramViewerLabel* label = ui->label_Image;
    // The processor enlarges by at least 1 but reports the configured zoom,
    // which may be 0.
    const uint delivered = uint(std::max(result.windowMultiplier, 1));

    // A quarter turn swaps the picture's width and height, another frame
    // geometry changes both, and the contour box of test mode makes the
    // readout row taller (or lower again when it goes): the zoom chosen
    // before may no longer fit, so choose again before this frame is shown.
    const bool roomChanges = ui->groupBox_SceneAvgTemp->isHidden() == result.isTestMode;
    ui->groupBox_SceneAvgTemp->setVisible(result.isTestMode);
    const int rotation = label->getRotation();
    const QSize frame(result.thermogram.width, result.thermogram.height);
    const bool turned = rotation == 1 || rotation == 3;
    if (!frame.isEmpty() && (roomChanges || turned != zoomTurned || frame != zoomFrame)) {
        zoomFrame = frame;
        chooseZoom(size());
    }

    // Frames made before the processor took a smaller zoom would be cut off
    // at the view's edge: such a frame is shown at the zoom chosen, reduced
    // cell by cell as the processor would have enlarged it.
    uint m = delivered;
    QImage image = result.image;
    QPolygonF contour = result.contour.polygon;
    if (delivered > chosenZoom && !frame.isEmpty() && !pictureFits(delivered)) {
        m = chosenZoom;
        image = result.image.scaled(frame * int(m), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        contour = QTransform::fromScale(double(m) / delivered, double(m) / delivered).map(contour);
    }

    // The target is in pixels of the picture shown: it follows onto the zoom
    // of this frame, on the same sensor pixel.
    multiplier = m;
    if (label->getMultiplier() != m)
        label->receiveWindowMultiplierChanged(label->getMultiplier(), int(m));

    QVector<QRectF> faces;
    faces.reserve(int(result.blobs.size()));
    for (const libkivrelqt5::BlobInfo& blob : result.blobs) {
        const cv::Rect& r = blob.boundingRect;
        faces.append(QRectF(double(uint(r.x) * m), double(uint(r.y) * m), double(uint(r.width) * m),
                            double(uint(r.height) * m)));
    }
    label->receiveDisplayImageWithOverlays(image, std::move(faces), contour,
                                           result.contour.centroid * double(m));

    thermogram = std::move(result.thermogram);
    unit = result.temperatureUnit;
    isTestMode = result.isTestMode;
    isDeadPixelMode = result.deadPixels.isDeadPixelMode;
    deadPixelCount = result.deadPixels.count;
    deadPixelPoints = result.deadPixels.points;
    if (isTestMode) {
        contourMean = float(result.contour.meanTemperature);
        contourMin = float(result.contour.minTemperature);
        contourMax = float(result.contour.maxTemperature);
        contourPixelCount = result.contour.pixelCount;
    }

    // In test mode the target follows the contour, so the picture takes no clicks.
    ui->groupBox_Image->setAttribute(Qt::WA_TransparentForMouseEvents, isTestMode);
    updateImageInfo();
}

void ThermogramViewerWidget::updateImageInfo() {
    const ThermogramViewerLabel* label = ui->label_Image;
    const int x = label->getTargetX();
    const int y = label->getTargetY();
    if (x < 0 || y < 0) {
        ui->label_ImageInfo->setText(tr("Left-click to display pixel values."));
        ui->groupBox_ImageInfoAtTarget->setTitle(tr("Temperature at Target (X, Y)"));
        return;
    }
    if (!holdsPixels(thermogram)) {
        // A target placed before the first frame has no pixel to read.
        ui->label_ImageInfo->setText(tr("N/A"));
        ui->groupBox_ImageInfoAtTarget->setTitle(tr("Temperature at Target (X, Y)"));
        return;
    }

    const QPoint pixel =
        viewgeometry::sensorPixelAt(x, y, label->getRotation(), label->getFlip(), thermogram.width,
                                    thermogram.height, multiplier);
    targetCol = uint(pixel.x());
    targetRow = uint(pixel.y());
    targetTemperature = viewgeometry::meanAround(thermogram, pixel.x(), pixel.y());
    targetTemperatureUnit = unit;
    const QString symbol = unitSymbol(unit);

    if (isDeadPixelMode) {
        if (deadPixelCount < 1) {
            ui->label_ImageInfo->setText(tr("No DeadPixel"));
        } else {
            QString text = QString::number(deadPixelCount) + QStringLiteral(" DeadPixels");
            if (deadPixelCount < 5) {
                text += QStringLiteral(": ");
                for (const QPoint& p : deadPixelPoints)
                    text += QStringLiteral("(%1, %2) ").arg(p.x()).arg(p.y());
            }
            ui->label_ImageInfo->setText(text);
        }
    } else {
        ui->label_ImageInfo->setText(QString::number(double(targetTemperature), 'f', 1) + symbol);
    }

    // Without a contour there is no contour temperature: the target's own
    // reading in its place would pass for the black body's.
    if (contourPixelCount != 0) {
        ui->label_SceneAvgTemp->setText(QString::number(double(contourMean), 'f', 1) + symbol);
        ui->label_SceneMinTemp->setText(QStringLiteral("Min: ") +
                                        QString::number(double(contourMin), 'f', 1) + symbol);
        ui->label_SceneMaxTemp->setText(QStringLiteral("Max: ") +
                                        QString::number(double(contourMax), 'f', 1) + symbol);
    } else {
        ui->label_SceneAvgTemp->setText(tr("No contour"));
        ui->label_SceneMinTemp->setText(tr("Min: N/A"));
        ui->label_SceneMaxTemp->setText(tr("Max: N/A"));
    }
    ui->label_ContourPixelCount->setText(QStringLiteral("Pixel Count: ") +
                                         QString::number(contourPixelCount));
    ui->groupBox_ImageInfoAtTarget->setTitle(
        QStringLiteral("Temperature at Target (%1,%2)").arg(targetCol).arg(targetRow));

    if (thermogram.header.size() > 2) {
        ui->label_VDDInfo->setText(QString::number(double(thermogram.header[1]) / 10000.0, 'f', 2) +
                                   QStringLiteral("V"));
        const float dieCelsius = (thermogram.header[2] - 27315.0f) / 100.0f;
        const double dieTemperature =
            libkivrelqt5::convertTemperature(double(dieCelsius), libkivrelqt5::DEGREE_C, unit);
        ui->label_DieTempInfo->setText(QString::number(dieTemperature, 'f', 1) + symbol);
    }
}

void ThermogramViewerWidget::receiveNewKivRelEvkState(libkivrelqt5::KivRelEvkState newState) {
    switch (newState) {
    case libkivrelqt5::DISCONNECTED:
        setIsActive(false);
        ui->label_Image->clear();
        setImageInfoText(tr("KivRel not connected."));
        break;
    case libkivrelqt5::CONNECTED_IDLE:
        setIsActive(true);
        break;
    default:
        break;
    }
}

void ThermogramViewerWidget::setLabelText(QString msgLabel) {
    ui->label_Image->receiveDisplayMessage(msgLabel);
}

void ThermogramViewerWidget::setLongImageInfoText(const QString& msgStatus) {
    setImageInfoText(msgStatus);
}

void ThermogramViewerWidget::setImageInfoText(QString msgStatus) {
    // A status may be longer than the readout's two lines shown; the log
    // keeps it whole, as the tooltip does.
    qDebug().noquote() << QStringLiteral("[ThermogramViewerWidget::setImageInfoText]") << msgStatus;
    ui->label_ImageInfo->setText(msgStatus);
    ui->label_VDDInfo->setText(tr("N/A"));
    ui->label_DieTempInfo->setText(tr("N/A"));
    ui->label_SceneAvgTemp->setText(tr("N/A"));
    ui->label_SceneMinTemp->setText(tr("Min: N/A"));
    ui->label_SceneMaxTemp->setText(tr("Max: N/A"));
    ui->label_ContourPixelCount->setText(tr("Pixel Count: N/A"));
}

void ThermogramViewerWidget::setIsActive(bool mIsActive) {
    isActive = mIsActive;
    ui->label_Image->setIsActive(mIsActive);
    if (!mIsActive)
        thermogram = libkivrelqt5::Thermogram<float>();
}

void ThermogramViewerWidget::setSseUi(bool sse_enable, bool with_window) {
    ui->checkBox_EnableSSE->setChecked(sse_enable);
    emit isSseEnabled(sse_enable);
    ui->checkBox_WithWindow->setEnabled(sse_enable);
    ui->checkBox_WithWindow->setChecked(with_window);
    emit isWithWindowChanged(with_window);
}

void ThermogramViewerWidget::receiveUpdateThermogramSize(bool isBrantex) {
    ThermogramViewerLabel* label = ui->label_Image;
    label->placeTarget(-1, -1);
    qDebug() << "ThermogramViewerWidget::receiveUpdateThermogramSize = "
             << (isBrantex ? "true" : "false");
    // The first frames come at the zoom announced here, so it is the one that
    // fits the board's frames. The defaults tell only the large line apart;
    // a smaller frame than assumed fits as well until its first frame brings
    // the zoom for its own geometry.
    zoomFrame = isBrantex ? QSize(160, 120) : QSize(80, 62);
    chooseZoom(size());
    label->placeTarget(0, 0);
}

void ThermogramViewerWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ThermogramViewerLabel* label = ui->label_Image;
    const QSize newSize = event->size();
    qDebug() << "[ThermogramViewerWidget::resizeEvent] New size = " << newSize;
    qDebug() << "[ThermogramViewerWidget::resizeEvent] frame" << zoomFrame << "rotation"
             << label->getRotation() << "picture room" << pictureRoom(newSize);

    const uint previous = multiplier;
    const int m = chooseZoom(newSize);

    label->resize(newSize);
    qDebug() << "[ThermogramViewerWidget::resizeEvent] label size = " << label->size();
    qDebug() << "[ThermogramViewerWidget::resizeEvent] multiplier" << previous << ", " << m;
}

QSize ThermogramViewerWidget::pictureRoom(const QSize& viewSize) const {
    // Measured from the layouts rather than from the label's present place:
    // while a picture is too large the layout squeezes the image box and
    // the rows alike. Once the picture fits, the image box takes all the
    // height the readout rows leave at their size hints.
    QLayout* column = layout();
    const QMargins outer = column->contentsMargins();
    int height = viewSize.height() - outer.top() - outer.bottom();
    int rowsShown = 0;
    for (int i = 0; i < column->count(); ++i) {
        QLayoutItem* item = column->itemAt(i);
        if (item->isEmpty())
            continue;
        ++rowsShown;
        if (item->widget() == ui->groupBox_Image)
            continue;
        // A row's layout keeps its size hint until it is next laid out: one
        // of its boxes may have been shown or hidden just now.
        if (QLayout* row = item->layout())
            row->invalidate();
        height -= item->sizeHint().height();
    }
    height -= std::max(column->spacing(), 0) * std::max(rowsShown - 1, 0);
    // The image box's title and frame, and its grid's margins; the spacer
    // rows and columns around the label take no room of their own.
    const QMargins box = ui->groupBox_Image->contentsMargins();
    const QMargins grid = ui->gridLayout_Image->contentsMargins();
    height -= box.top() + box.bottom() + grid.top() + grid.bottom();
    const int width = viewSize.width() - outer.left() - outer.right() - box.left() - box.right() -
                      grid.left() - grid.right();
    return QSize(std::max(width, 0), std::max(height, 0));
}

bool ThermogramViewerWidget::pictureFits(uint m) const {
    const int rotation = ui->label_Image->getRotation();
    const QSize picture =
        (rotation == 1 || rotation == 3 ? zoomFrame.transposed() : zoomFrame) * int(m);
    const QSize room = pictureRoom(size());
    return picture.width() <= room.width() && picture.height() <= room.height();
}

void ThermogramViewerWidget::keepRoomForPicture() {
    // The label is fixed at the size of its picture, so the layout alone
    // would hold the view at the present zoom, or let a panel short of room
    // squeeze the picture away before the view comes to choose a smaller
    // zoom. The view asks instead for its form's height, or for the readout
    // rows and the picture at zoom 1 where that is more: a window too small
    // for that scrolls the panel.
    const QSize probe(1 << 14, 1 << 14);
    const QSize smallest = zoomTurned ? zoomFrame.transposed() : zoomFrame;
    const int needed = probe.height() - pictureRoom(probe).height() + smallest.height();
    if (formMinimumHeight < 0)
        formMinimumHeight = minimumHeight();
    const int height = std::max(needed, formMinimumHeight);
    if (minimumHeight() != height)
        setMinimumHeight(height);
}

int ThermogramViewerWidget::chooseZoom(const QSize& viewSize) {
    ThermogramViewerLabel* label = ui->label_Image;
    const int rotation = label->getRotation();
    zoomTurned = rotation == 1 || rotation == 3;
    const QSize room = pictureRoom(viewSize);
    const int m = viewgeometry::chooseWindowMultiplier(room.width(), room.height(), rotation,
                                                       zoomFrame.width(), zoomFrame.height());
    const uint previous = multiplier;
    if (uint(m) != previous) {
        // Only a cue for the readouts to follow the rescaled target; a missing
        // coordinate stays -1 rather than wrapping around.
        const auto rescaled = [&](int value) {
            return value < 0 ? value : int(viewgeometry::rescaleCoordinate(value, previous, m));
        };
        emit label->targetChanged(rescaled(label->getTargetX()), rescaled(label->getTargetY()));
    }
    // Stored before the signal, so the readouts that the label's rescaled
    // target triggers already divide by the new zoom.
    multiplier = uint(m);
    chosenZoom = uint(m);
    emit windowMultiplierChanged(previous, m);
    // Last: a new minimum may resize the view, which chooses again.
    keepRoomForPicture();
    return m;
}

void ThermogramViewerWidget::_onDisplayTargetChanged(int, int) {
    if (isActive)
        updateImageInfo();
}

void ThermogramViewerWidget::_onMouseReleaseTargetChanged() {
    emit targetPixelChanged(targetCol, targetRow);
}

void ThermogramViewerWidget::on_checkBox_WithWindow_toggled(bool checked) {
    emit isWithWindowChanged(checked);
}

void ThermogramViewerWidget::on_checkBox_EnableSSE_toggled(bool checked) {
    emit isSseEnabled(checked);
    ui->checkBox_WithWindow->setEnabled(checked);
}
