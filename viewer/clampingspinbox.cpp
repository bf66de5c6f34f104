#include "clampingspinbox.h"

#include <cmath>

QValidator::State ClampingSpinBox::validate(QString& input, int& pos) const {
    const QValidator::State state = QDoubleSpinBox::validate(input, pos);
    double value = 0.0;
    // Intermediate keeps the keystroke, and the finished edit fixes it up.
    if (state == QValidator::Invalid && isPastTheRange(input, &value))
        return QValidator::Intermediate;
    return state;
}

void ClampingSpinBox::fixup(QString& input) const {
    double value = 0.0;
    if (isPastTheRange(input, &value)) {
        input = prefix() + textFromValue(qBound(minimum(), value, maximum())) + suffix();
        return;
    }
    QDoubleSpinBox::fixup(input);
}

bool ClampingSpinBox::isPastTheRange(const QString& input, double* value) const {
    QString text = input;
    if (!prefix().isEmpty() && text.startsWith(prefix()))
        text.remove(0, prefix().size());
    if (!suffix().isEmpty() && text.endsWith(suffix()))
        text.chop(suffix().size());
    text = text.trimmed();
    // No more decimals than the box shows: those it refuses within the
    // range, too.
    const int point = text.indexOf(locale().decimalPoint());
    if (point >= 0 && text.size() - point - 1 > decimals())
        return false;
    if (point >= 0 && decimals() == 0)
        return false;
    // Only what a box takes within its range, so no exponent either.
    const QLocale numbers = locale();
    for (const QChar c : text) {
        if (!c.isDigit() && c != numbers.decimalPoint() && c != numbers.groupSeparator() &&
            c != numbers.negativeSign() && c != numbers.positiveSign())
            return false;
    }
    bool ok = false;
    const double number = locale().toDouble(text, &ok);
    if (!ok || !std::isfinite(number) || (number >= minimum() && number <= maximum()))
        return false;
    *value = number;
    return true;
}
