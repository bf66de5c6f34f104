#pragma once

#include <QDoubleSpinBox>

/// A number box that takes a value typed past its range as the limit it
/// passes, where a plain QDoubleSpinBox drops the keystroke that leaves the
/// range: "150" typed into a box of 0 to 100 would end as 15, and the edit
/// would hand on that other number. Here the keystroke stays, and the
/// finished edit (Enter, leaving the box) shows the limit and gives it.
///
/// Thread: GUI, as every widget.
class ClampingSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    using QDoubleSpinBox::QDoubleSpinBox;

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

private:
    // Whether `input` is a number the box could show but for its range; the
    // number goes to `value`.
    bool isPastTheRange(const QString& input, double* value) const;
};
