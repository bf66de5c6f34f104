#pragma once

#include "definitions/processorconfig.h"

#include <QImage>
#include <QString>
#include <QWidget>

class QDoubleSpinBox;

namespace Ui {
class LifeDetectionWidget;
}

/// The tool window in which the user edits a board's life-detection settings
/// and sees the band image the processor makes from each frame.
///
/// GUI thread only. The panel creates it without a parent, owns it and
/// deletes it; closing the window only hides it.
class LifeDetectionWidget : public QWidget {
    Q_OBJECT
public:
    explicit LifeDetectionWidget(QWidget* parent = nullptr);
    ~LifeDetectionWidget() override;

    /// Titles the window with the board's port; an empty port gives the
    /// plain title.
    void setPortName(QString port);
    /// States the area of the frames whose images the window shows in the
    /// image group's title.
    void setFrameSize(int width, int height);

public slots:
    /// Shows the settings in the controls, then makes them the current ones.
    void receiveNewLifeDetectionConfig(libkivrelqt5::LifeDetectionConfig newConfig);
    /// Shows the life-detection image; a null image means detection is off.
    void receiveNewDisplayImage(QImage qimg);

signals:
    /// The whole current settings after each edit.
    void newLifeDetectionConfig(libkivrelqt5::LifeDetectionConfig config);

private slots:
    void on_groupBox_Config_toggled(bool isChecked);
    void on_checkBox_IsCheckArea_stateChanged(int arg1);
    void on_doubleSpinBox_MinTemp_valueChanged(double arg1);
    void on_doubleSpinBox_MaxTemp_valueChanged(double arg1);
    void on_doubleSpinBox_MinArea_valueChanged(double arg1);
    void on_doubleSpinBox_MaxArea_valueChanged(double arg1);

private:
    /// An edit of one bound of a min/max pair: the partner's box is limited
    /// by it, then the record takes it and is emitted.
    void boundEdited(double libkivrelqt5::LifeDetectionConfig::*field, double value,
                     QDoubleSpinBox* partner, void (QDoubleSpinBox::*limitPartner)(double));

    Ui::LifeDetectionWidget* ui;
    libkivrelqt5::LifeDetectionConfig config;
    QString titleText = QStringLiteral("KivRel Life Detection");
};
