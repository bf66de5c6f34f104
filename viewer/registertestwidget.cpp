/*
 * A tool window for reading and writing single 8-bit board registers by hand. Addresses and the
 * write value are typed as hexadecimal text, and the write value can also be set with eight bit
 * boxes; each edit updates a validity flag and the stored byte, then refreshes the matching
 * button's state and glyph. The buttons emit read and write requests, and a write to one of four
 * known addresses also emits a change signal. A value the board sends back is shown in a read-only
 * field and eight disabled bit boxes.
 */
#include "registertestwidget.h"

#include "ui_registertestwidget.h"

#include <QCheckBox>
#include <QDebug>
#include <QEvent>

namespace {

const QChar validGlyph(0x2714);   // ✔
const QChar invalidGlyph(0x2716); // ✖

// Upper-case and zero-padded to two digits: 10 gives "0A", 255 gives "FF".
QString twoHexDigits(uint8_t value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

RegisterTestWidget::RegisterTestWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::RegisterTestWidget) {
    ui->setupUi(this);
    // The read boxes only show what the board sent, so the user cannot tick them.
    for (QCheckBox* box :
         {ui->checkBox_ReadValueBit0, ui->checkBox_ReadValueBit1, ui->checkBox_ReadValueBit2,
          ui->checkBox_ReadValueBit3, ui->checkBox_ReadValueBit4, ui->checkBox_ReadValueBit5,
          ui->checkBox_ReadValueBit6, ui->checkBox_ReadValueBit7})
        box->setEnabled(false);
    ui->lineEdit_ReadValue->setReadOnly(true);
    // All three validity flags start false, so both buttons start disabled and show the invalid
    // glyph.
    updateWriteButton();
    updateReadButton();
    setPortName(QStringLiteral("Not connected"));
    ui->lineEdit_WriteAddress->installEventFilter(this);
    ui->lineEdit_ReadAddress->installEventFilter(this);
}

RegisterTestWidget::~RegisterTestWidget() {
    delete ui;
}

void RegisterTestWidget::setPortName(QString port) {
    portName = port;
    setWindowTitle(titleBase + QLatin1Char('(') + portName + QLatin1Char(')'));
}

void RegisterTestWidget::updateWriteButton() {
    const bool valid = isWriteAddressValid && isWriteValueValid;
    ui->toolButton_Write->setEnabled(valid);
    ui->toolButton_Write->setText(valid ? validGlyph : invalidGlyph);
}

void RegisterTestWidget::updateReadButton() {
    ui->toolButton_Read->setEnabled(isReadAddressValid);
    ui->toolButton_Read->setText(isReadAddressValid ? validGlyph : invalidGlyph);
}

void RegisterTestWidget::updateWriteValueByBitPattern() {
    qDebug() << "updateWriteValueByBitPattern";
    const QCheckBox* boxes[8] = {ui->checkBox_WriteValueBit0, ui->checkBox_WriteValueBit1,
                                 ui->checkBox_WriteValueBit2, ui->checkBox_WriteValueBit3,
                                 ui->checkBox_WriteValueBit4, ui->checkBox_WriteValueBit5,
                                 ui->checkBox_WriteValueBit6, ui->checkBox_WriteValueBit7};
    // Any combination of the eight boxes is a valid byte, so this path always validates the value.
    isWriteValueValid = true;
    uint8_t value = 0;
    // Box n sets bit n: ticking boxes 0 and 3 gives 0x09, shown as "09".
    for (int bit = 0; bit < 8; ++bit)
        if (boxes[bit]->isChecked())
            value |= uint8_t(1u << bit);
    mWriteValue = value;
    // setText does not emit textEdited, so this does not run the field's own slot and loop back
    // into the boxes.
    ui->lineEdit_WriteValue->setText(twoHexDigits(mWriteValue));
    // The value is valid now, so a valid address must enable the button at
    // once rather than after the next edit of a text field.
    updateWriteButton();
}

void RegisterTestWidget::receiveRegisterRead(int readValue) {
    // Only the low byte is shown: 0x1A5 shows as "A5".
    const auto value = uint8_t(readValue & 0xFF);
    QCheckBox* boxes[8] = {ui->checkBox_ReadValueBit0, ui->checkBox_ReadValueBit1,
                           ui->checkBox_ReadValueBit2, ui->checkBox_ReadValueBit3,
                           ui->checkBox_ReadValueBit4, ui->checkBox_ReadValueBit5,
                           ui->checkBox_ReadValueBit6, ui->checkBox_ReadValueBit7};
    for (int bit = 0; bit < 8; ++bit)
        boxes[bit]->setChecked(value & (1u << bit));
    ui->lineEdit_ReadValue->setText(twoHexDigits(value));
    qDebug().nospace() << "RREG value: " << int(value);
}

void RegisterTestWidget::on_toolButton_Write_clicked() {
    emit registerWriteRequest(mWriteAddress, mWriteValue);
    qDebug().nospace() << "mWriteAddress: " << int(mWriteAddress);
    qDebug().nospace() << "mWriteValue: " << int(mWriteValue);
    // The panel's controls follow writes to the registers it shows.
    switch (mWriteAddress) {
    case 0xB9:
        emit gainChange(mWriteValue);
        break;
    case 0xC2:
        emit sensitivityChange(mWriteValue);
        break;
    case 0xCA:
        emit emissivityChange(mWriteValue);
        break;
    case 0xCB:
        emit tempOffsetChange(mWriteValue);
        break;
    default:
        break;
    }
}

void RegisterTestWidget::on_toolButton_Read_clicked() {
    emit registerReadRequest(mReadAddress);
}

// Each box recomputes the whole byte from all eight boxes, whichever one changed.
void RegisterTestWidget::on_checkBox_WriteValueBit0_stateChanged(int) {
    updateWriteValueByBitPattern();
}
void RegisterTestWidget::on_checkBox_WriteValueBit1_stateChanged(int) {
    updateWriteValueByBitPattern();
}
void RegisterTestWidget::on_checkBox_WriteValueBit2_stateChanged(int) {
    updateWriteValueByBitPattern();
}
void RegisterTestWidget::on_checkBox_WriteValueBit3_stateChanged(int) {
    updateWriteValueByBitPattern();
}
void RegisterTestWidget::on_checkBox_WriteValueBit4_stateChanged(int) {
    updateWriteValueByBitPattern();
}
void RegisterTestWidget::on_checkBox_WriteValueBit5_stateChanged(int) {
    updateWriteValueByBitPattern();
}
void RegisterTestWidget::on_checkBox_WriteValueBit6_stateChanged(int) {
    updateWriteValueByBitPattern();
}
void RegisterTestWidget::on_checkBox_WriteValueBit7_stateChanged(int) {
    updateWriteValueByBitPattern();
}

void RegisterTestWidget::on_lineEdit_WriteAddress_textEdited(const QString& arg1) {
    bool ok = false;
    // Empty or non-hexadecimal text fails the parse and disables the button. The stored address
    // keeps its last valid value, and a parsed value above 0xFF keeps only its low byte ("1B9"
    // gives 0xB9).
    const uint address = arg1.toUInt(&ok, 16);
    isWriteAddressValid = ok;
    if (ok)
        mWriteAddress = uint8_t(address & 0xFF);
    updateWriteButton();
}

void RegisterTestWidget::on_lineEdit_WriteValue_textEdited(const QString& arg1) {
    qDebug().nospace().noquote() << "on_lineEdit_WriteValue_textEdited: " << arg1;
    bool ok = false;
    const uint value = arg1.toUInt(&ok, 16);
    isWriteValueValid = ok;
    // Invalid text leaves the boxes and the stored value at their last valid state; only the
    // button reflects the failure.
    if (ok) {
        QCheckBox* boxes[8] = {ui->checkBox_WriteValueBit0, ui->checkBox_WriteValueBit1,
                               ui->checkBox_WriteValueBit2, ui->checkBox_WriteValueBit3,
                               ui->checkBox_WriteValueBit4, ui->checkBox_WriteValueBit5,
                               ui->checkBox_WriteValueBit6, ui->checkBox_WriteValueBit7};
        // Blocked, so that setting the boxes does not write the field back.
        for (int bit = 0; bit < 8; ++bit) {
            const bool wasBlocked = boxes[bit]->blockSignals(true);
            boxes[bit]->setChecked(value & (1u << bit));
            // Restores the earlier blocking state rather than unblocking outright.
            boxes[bit]->blockSignals(wasBlocked);
        }
        mWriteValue = uint8_t(value & 0xFF);
    }
    updateWriteButton();
}

void RegisterTestWidget::on_lineEdit_ReadAddress_textEdited(const QString& arg1) {
    bool ok = false;
    const uint address = arg1.toUInt(&ok, 16);
    isReadAddressValid = ok;
    if (ok)
        mReadAddress = uint8_t(address & 0xFF);
    updateReadButton();
}

bool RegisterTestWidget::eventFilter(QObject* watched, QEvent* event) {
    // Only releases are handled, after the line edit has placed the cursor on press.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (QLineEdit* field : {ui->lineEdit_WriteAddress, ui->lineEdit_ReadAddress}) {
            // With the mask, a click lands the cursor where the user clicked;
            // typing into an empty field should start at its first position.
            if (watched == field && field->text().isEmpty())
                field->setCursorPosition(0);
        }
    }
    // The base filter lets the event reach the field, so clicks still work normally.
    return QWidget::eventFilter(watched, event);
}
