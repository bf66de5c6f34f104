#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

namespace Ui {
class RegisterTestWidget;
}

/// The tool window for reading and writing single 8-bit board registers by
/// hand, in hexadecimal or bit by bit.
///
/// GUI thread only. The panel creates it without a parent, owns it and
/// deletes it; closing the window only hides it and keeps its fields.
class RegisterTestWidget : public QWidget {
    Q_OBJECT
public:
    explicit RegisterTestWidget(QWidget* parent = nullptr);
    ~RegisterTestWidget() override;

    /// Titles the window "RegisterTestWidget(<port>)".
    void setPortName(QString port);
    /// Sets the write value from the eight write bit boxes.
    void updateWriteValueByBitPattern();

signals:
    void registerWriteRequest(int writeAddress, int writeValue);
    void registerReadRequest(int readAddress);
    void gainChange(int value);
    void emissivityChange(int value);
    void sensitivityChange(int value);
    void tempOffsetChange(int value);

public slots:
    /// Shows a register value the board sent, whoever asked for it.
    void receiveRegisterRead(int readValue);

private slots:
    void on_toolButton_Write_clicked();
    void on_toolButton_Read_clicked();
    void on_checkBox_WriteValueBit0_stateChanged(int arg1);
    void on_checkBox_WriteValueBit1_stateChanged(int arg1);
    void on_checkBox_WriteValueBit2_stateChanged(int arg1);
    void on_checkBox_WriteValueBit3_stateChanged(int arg1);
    void on_checkBox_WriteValueBit4_stateChanged(int arg1);
    void on_checkBox_WriteValueBit5_stateChanged(int arg1);
    void on_checkBox_WriteValueBit6_stateChanged(int arg1);
    void on_checkBox_WriteValueBit7_stateChanged(int arg1);
    void on_lineEdit_WriteAddress_textEdited(const QString& arg1);
    void on_lineEdit_WriteValue_textEdited(const QString& arg1);
    void on_lineEdit_ReadAddress_textEdited(const QString& arg1);

protected:
    /// Puts the cursor of an empty address field at its first mask position
    /// when it is clicked; never consumes the event.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateWriteButton();
    void updateReadButton();

    Ui::RegisterTestWidget* ui;
    bool isWriteAddressValid = false;
    bool isWriteValueValid = false;
    bool isReadAddressValid = false;
    uint8_t mWriteAddress = 0;
    uint8_t mWriteValue = 0;
    uint8_t mReadAddress = 0;
    QString titleBase = QStringLiteral("RegisterTestWidget");
    QString portName;
};
