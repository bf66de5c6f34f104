#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

namespace testsupport {

/// Clicks `button` where a user would. A check box or radio button takes the
/// click on its indicator: one stretched by its layout reacts only to its
/// indicator and text, so a click on its middle may land on nothing and be
/// lost without a trace. Any other button is clicked in its middle. For
/// widget tests.
inline void clickButton(QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    QPoint at = button->rect().center();
    if (qobject_cast<QRadioButton*>(button))
        at = button->style()
                 ->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button)
                 .center();
    else if (qobject_cast<QCheckBox*>(button))
        at =
            button->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, button).center();
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

} // namespace testsupport
