/*
 * Mirrors a life-detection settings record in its controls and emits the whole record after every
 * edit. receiveNewLifeDetectionConfig writes incoming settings into the controls and then stores
 * them. Each control's slot updates one field of the stored record and emits it. The two min/max
 * pairs limit each other's spin boxes through boundEdited, so a minimum box cannot exceed its
 * maximum's value.
 */
#include "lifedetectionwidget.h"

#include "ui_lifedetectionwidget.h"

#include <QMetaType>
#include <QPixmap>

using libkivrelqt5::LifeDetectionConfig;

LifeDetectionWidget::LifeDetectionWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::LifeDetectionWidget) {
    ui->setupUi(this);
    // The panel keeps the window for its whole life: closing only hides it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Default title until setPortName gives one with the port.
    setWindowTitle(titleText);
    // Registering the record type lets it travel through queued signal connections.
    qRegisterMetaType<LifeDetectionConfig>();
}

LifeDetectionWidget::~LifeDetectionWidget() {
    delete ui;
}

// The port is prefixed with no space: "COM3" gives "(COM3)KivRel Life Detection".
void LifeDetectionWidget::setPortName(QString port) {
    titleText = QStringLiteral("KivRel Life Detection");
    if (!port.isEmpty())
        titleText.prepend(QLatin1Char('(') + port + QLatin1Char(')'));
    setWindowTitle(titleText);
}

void LifeDetectionWidget::setFrameSize(int width, int height) {
    // The 64-bit product cannot overflow; an 80 x 62 frame reads "Total Area: 4960 px".
    ui->groupBox_BinaryImage->setTitle(
        QStringLiteral("Binary Image (Total Area: %1 px)").arg(qint64(width) * height));
}

void LifeDetectionWidget::receiveNewLifeDetectionConfig(LifeDetectionConfig newConfig) {
    // Each control change runs its edit slot, which emits a partly updated
    // record; the panel ignores those while it syncs. The limits go first so
    // that a value is never clamped by the previous record's bounds.
    ui->groupBox_Config->setChecked(newConfig.enabled);
    ui->checkBox_IsCheckArea->setCheckState(newConfig.isCheckArea ? Qt::Checked : Qt::Unchecked);
    // Example: the old record is 10..20 and the new one 30..40. MinTemp's maximum becomes 40
    // first, so the value 30 is not clamped to 20.
    ui->doubleSpinBox_MinTemp->setMaximum(newConfig.maxTemp);
    ui->doubleSpinBox_MinTemp->setValue(newConfig.minTemp);
    ui->doubleSpinBox_MaxTemp->setMinimum(newConfig.minTemp);
    ui->doubleSpinBox_MaxTemp->setValue(newConfig.maxTemp);
    ui->doubleSpinBox_MinArea->setMaximum(newConfig.maxArea);
    ui->doubleSpinBox_MinArea->setValue(newConfig.minArea);
    ui->doubleSpinBox_MaxArea->setMinimum(newConfig.minArea);
    ui->doubleSpinBox_MaxArea->setValue(newConfig.maxArea);
    // All nine fields, so the circularity bounds that have no control survive.
    config = newConfig;
}

void LifeDetectionWidget::receiveNewDisplayImage(QImage qimg) {
    // A null image replaces any previous picture with text.
    if (qimg.isNull())
        ui->label_Image->setText(QStringLiteral("Life Detection NOT ENABLED."));
    else
        ui->label_Image->setPixmap(QPixmap::fromImage(qimg));
}

void LifeDetectionWidget::on_groupBox_Config_toggled(bool isChecked) {
    config.enabled = isChecked;
    emit newLifeDetectionConfig(config);
}

// The argument is unused; the checked state is read from the box itself.
void LifeDetectionWidget::on_checkBox_IsCheckArea_stateChanged(int) {
    config.isCheckArea = ui->checkBox_IsCheckArea->isChecked();
    emit newLifeDetectionConfig(config);
}

void LifeDetectionWidget::on_doubleSpinBox_MinTemp_valueChanged(double arg1) {
    boundEdited(&LifeDetectionConfig::minTemp, arg1, ui->doubleSpinBox_MaxTemp,
                &QDoubleSpinBox::setMinimum);
}

void LifeDetectionWidget::on_doubleSpinBox_MaxTemp_valueChanged(double arg1) {
    boundEdited(&LifeDetectionConfig::maxTemp, arg1, ui->doubleSpinBox_MinTemp,
                &QDoubleSpinBox::setMaximum);
}

void LifeDetectionWidget::on_doubleSpinBox_MinArea_valueChanged(double arg1) {
    boundEdited(&LifeDetectionConfig::minArea, arg1, ui->doubleSpinBox_MaxArea,
                &QDoubleSpinBox::setMinimum);
}

void LifeDetectionWidget::on_doubleSpinBox_MaxArea_valueChanged(double arg1) {
    boundEdited(&LifeDetectionConfig::maxArea, arg1, ui->doubleSpinBox_MinArea,
                &QDoubleSpinBox::setMaximum);
}

// Limiting the partner can clamp its value, which runs the partner's slot and emits a record that
// still has this field's old value. The emission at the end then carries both new values.
void LifeDetectionWidget::boundEdited(double LifeDetectionConfig::*field, double value,
                                      QDoubleSpinBox* partner,
                                      void (QDoubleSpinBox::*limitPartner)(double)) {
    (partner->*limitPartner)(value);
    config.*field = value;
    emit newLifeDetectionConfig(config);
}
