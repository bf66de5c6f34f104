#pragma once

// Whether every text and value that a window's widgets show can be read
// whole: each label, button, check box, radio button, line edit, combo box,
// spin box and group-box title is measured with its own font against the
// rectangle its style draws the text in, clipped by every parent on the way
// to the window or to a scroll area's content, which scrolls into view; and
// none is drawn in a font too small to read. Header-only, so that the
// session driver loaded into the real program measures exactly as the
// in-process tests do.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace testsupport {
namespace textroom {

// A widget's name for a report line: its object name, or its class and the
// name of its nearest named parent.
inline QString nameOf(const QWidget* widget) {
    if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QLatin1String("qt_")))
        return widget->objectName();
    QString name = QString::fromLatin1(widget->metaObject()->className());
    for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        if (!w->objectName().isEmpty())
            return w->objectName() + QLatin1Char('/') + name;
    return name;
}

// Whether `widget` is what a scroll area scrolls: all of it can be brought
// into view.
inline bool isScrolledContent(const QWidget* widget) {
    const QWidget* viewport = widget->parentWidget();
    const auto* area =
        viewport ? qobject_cast<const QScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->widget() == widget;
}

// `room` (in the widget's coordinates) without what lies outside its parents,
// up to the window or to the content of a scroll area.
inline QRect visiblePart(const QWidget* widget, QRect room) {
    QPoint offset;
    for (const QWidget* w = widget; w;
         w = w->isWindow() || isScrolledContent(w) ? nullptr : w->parentWidget()) {
        room &= w->rect().translated(offset);
        offset -= w->pos();
    }
    return room;
}

// The text as a button or a label shows it: mnemonic markers taken out.
inline QString shownText(QString text) {
    for (int i = 0; i < text.size(); ++i)
        if (text[i] == QLatin1Char('&'))
            text.remove(i, 1);
    return text;
}

// The size that `text` takes in `metrics`: its widest line, its lines' height.
inline QSize textSize(const QFontMetrics& metrics, const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    return QSize(width, metrics.height() + int(lines.size() - 1) * metrics.lineSpacing());
}

/// What a widget shows and the room it has for it.
struct Measure {
    QStringList texts; // every text the widget may show in that room
    QSize extra;       // what besides the text takes the room (an icon)
    QRect room;        // in the widget's coordinates
};

// A line edit's text area, as QLineEdit paints into it.
inline QRect lineEditRoom(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->contentsRect();
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (edit->isReadOnly())
        option.state |= QStyle::State_ReadOnly;
    QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    room = room.marginsRemoved(edit->textMargins());
    // QLineEdit keeps two pixels on either side, and the cursor one more
    // after the last character, before it scrolls.
    return room.adjusted(2, 0, -3, 0);
}

inline bool measureLabel(const QLabel* label, Measure* m) {
    if (label->text().isEmpty() || label->wordWrap() || !label->pixmap(Qt::ReturnByValue).isNull())
        return false;
    QRect room = label->contentsRect();
    const int margin = label->margin();
    room.adjust(margin, margin, -margin, -margin);
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0)
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin;
    if (indent > 0) {
        const Qt::Alignment align =
            QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (align & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    m->room = room;
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        m->texts << document.toPlainText();
    } else {
        m->texts << label->text();
    }
    return true;
}

inline bool measureButton(const QAbstractButton* button, Measure* m) {
    const QString text = shownText(button->text());
    const bool hasIcon = !button->icon().isNull();
    if (text.isEmpty() && !hasIcon)
        return false;
    QStyle* style = button->style();
    if (const auto* tool = qobject_cast<const QToolButton*>(button)) {
        QStyleOptionToolButton option;
        option.initFrom(tool);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        option.toolButtonStyle = tool->toolButtonStyle();
        option.subControls = QStyle::SC_ToolButton;
        if (tool->menu() || tool->popupMode() == QToolButton::MenuButtonPopup) {
            option.subControls |= QStyle::SC_ToolButtonMenu;
            option.features |= QStyleOptionToolButton::MenuButtonPopup;
        }
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, tool);
        m->room = style->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButton, tool)
                      .adjusted(frame, frame, -frame, -frame);
        const bool showsText = !hasIcon || tool->toolButtonStyle() != Qt::ToolButtonIconOnly;
        const bool showsIcon = hasIcon && tool->toolButtonStyle() != Qt::ToolButtonTextOnly;
        if (showsText)
            m->texts << text;
        if (showsIcon)
            m->extra = button->iconSize() + QSize(showsText ? 4 : 0, 0);
        return true;
    }
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button)) {
        element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<const QRadioButton*>(button)) {
        element = QStyle::SE_RadioButtonContents;
    } else if (const auto* push = qobject_cast<const QPushButton*>(button)) {
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (push->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        if (push->isFlat())
            option.features |= QStyleOptionButton::Flat;
        if (push->menu())
            option.features |= QStyleOptionButton::HasMenu;
    }
    m->room = style->subElementRect(element, &option, button);
    if (!text.isEmpty())
        m->texts << text;
    if (hasIcon)
        m->extra = button->iconSize() + QSize(text.isEmpty() ? 0 : 4, 0);
    return true;
}

inline bool measureCombo(const QComboBox* combo, Measure* m) {
    for (int i = 0; i < combo->count(); ++i)
        m->texts << combo->itemText(i);
    if (combo->isEditable()) {
        if (!combo->lineEdit())
            return false;
        m->room = lineEditRoom(combo->lineEdit()).translated(combo->lineEdit()->pos());
        m->texts << combo->currentText();
        return true;
    }
    if (m->texts.isEmpty())
        return false;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = false;
    option.frame = combo->hasFrame();
    option.currentText = combo->currentText();
    option.iconSize = combo->iconSize();
    option.subControls = QStyle::SC_All;
    // The label is drawn one pixel in from either side of the edit field.
    m->room =
        combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
            .adjusted(1, 0, -1, 0);
    return true;
}

// A number box's current text and the texts of both ends of its range, any
// of which it may come to show.
inline bool measureSpinBox(const QAbstractSpinBox* box, Measure* m) {
    const QLineEdit* edit = box->findChild<QLineEdit*>();
    if (!edit)
        return false;
    m->room = lineEditRoom(edit).translated(edit->pos());
    m->texts << box->text();
    if (const auto* spin = qobject_cast<const QDoubleSpinBox*>(box)) {
        for (double end : {spin->minimum(), spin->maximum()})
            m->texts << spin->prefix() + spin->textFromValue(end) + spin->suffix();
    } else if (const auto* spin = qobject_cast<const QSpinBox*>(box)) {
        for (int end : {spin->minimum(), spin->maximum()})
            m->texts << spin->prefix() + QString::number(end) + spin->suffix();
    }
    if (!box->specialValueText().isEmpty())
        m->texts << box->specialValueText();
    return true;
}

// A group box's title must lie within the box.
inline QString groupBoxFault(const QGroupBox* box) {
    if (box->title().isEmpty())
        return QString();
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = Qt::Alignment(box->alignment());
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    if (box->isFlat())
        option.features |= QStyleOptionFrame::Flat;
    QRect title =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    if (box->isCheckable())
        title |= box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                              QStyle::SC_GroupBoxCheckBox, box);
    const QRect shown = visiblePart(box, title);
    if (shown == title)
        return QString();
    return QStringLiteral("%1: title \"%2\" needs %3 px, has %4")
        .arg(nameOf(box), box->title())
        .arg(title.width())
        .arg(shown.width());
}

/// The smallest font, in pixels, that a text is read in at arm's length.
constexpr int smallestReadablePixels = 11;

/// One line for each text that a visible widget of `window` cannot show
/// whole: the widget's path, the text, the room it needs and the room it has.
inline QStringList cutTexts(const QWidget* window) {
    QStringList faults;
    QList<const QWidget*> widgets{window};
    for (const QWidget* child : window->findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->window() != window)
            continue;
        // A spin box's or combo box's own line edit is measured with its box.
        if (qobject_cast<const QLineEdit*>(widget) && widget->parentWidget() &&
            (qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) ||
             qobject_cast<const QComboBox*>(widget->parentWidget())))
            continue;
        if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
            const QString fault = groupBoxFault(box);
            if (!fault.isEmpty())
                faults << fault;
            continue;
        }
        Measure m;
        bool measured = false;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            measured = measureLabel(label, &m);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            measured = measureButton(button, &m);
        else if (const auto* combo = qobject_cast<const QComboBox*>(widget))
            measured = measureCombo(combo, &m);
        else if (const auto* box = qobject_cast<const QAbstractSpinBox*>(widget))
            measured = measureSpinBox(box, &m);
        else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            m.room = lineEditRoom(edit);
            m.texts << edit->displayText();
            measured = !edit->displayText().isEmpty();
        }
        if (!measured)
            continue;
        const int pixels = QFontInfo(widget->font()).pixelSize();
        if (pixels < smallestReadablePixels)
            faults << QStringLiteral("%1: \"%2\" in a %3 px font")
                          .arg(nameOf(widget), m.texts.value(0))
                          .arg(pixels);
        const QRect room = visiblePart(widget, m.room);
        if (m.texts.isEmpty())
            m.texts << QString();
        for (const QString& text : m.texts) {
            QSize needed = textSize(widget->fontMetrics(), text);
            if (text.isEmpty())
                needed = QSize(0, 0);
            needed = QSize(needed.width() + m.extra.width(),
                           std::max(needed.height(), m.extra.height()));
            if (needed.width() <= room.width() && needed.height() <= room.height())
                continue;
            faults << QStringLiteral("%1: \"%2\" needs %3 x %4 px, has %5 x %6")
                          .arg(nameOf(widget), text)
                          .arg(needed.width())
                          .arg(needed.height())
                          .arg(std::max(room.width(), 0))
                          .arg(std::max(room.height(), 0));
        }
    }
    return faults;
}

} // namespace textroom
} // namespace testsupport
