/*
 * Draws a label's text itself, in a fixed number of lines, rather than letting QLabel paint it.
 * layOut is the one place the text is broken into lines. shownLines, isElided and paintEvent call
 * it with the same font, the width inside frame and margin, and the line count, so what is drawn
 * and what the tooltip reports agree. followText refreshes the tooltip and repaints after every
 * change of text, line count, size, font or style. The size hints come from the font and line
 * count, not from the text.
 */
#include "elidinglabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

ElidingLabel::ElidingLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The height is the lines'; the width is what the layout gives.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidingLabel::setLineCount(int count) {
    // Zero or negative counts become 1.
    lines = std::max(count, 1);
    // A wrapping label: the readable-text checks measure it by its lines.
    setWordWrap(lines > 1);
    updateGeometry();
    followText();
}

void ElidingLabel::setText(const QString& text) {
    // An unchanged text skips the layout that followText would redo.
    if (text == this->text())
        return;
    QLabel::setText(text);
    followText();
}

QStringList ElidingLabel::layOut(const QString& text, const QFont& font, int width, int lines,
                                 bool* elided) {
    if (elided)
        *elided = false;
    if (text.isEmpty())
        return {};
    const QFontMetrics metrics(font);
    QString plain = text;
    // QTextLayout lays out one paragraph; a line separator forces a break inside it where a
    // newline stood.
    plain.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QStringList shown;
    bool shortened = false;
    // A width of zero or less counts as one pixel, so the layout still advances.
    width = std::max(width, 1);
    QTextLayout layout(plain, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Stops early when the text runs out, so fewer than `lines` strings may come back.
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int start = line.textStart();
        const int end = start + line.textLength();
        // Only the last allowed line, and only when text remains after it, takes the rest; e.g.
        // three wrapped lines with lines = 2 join lines two and three, simplified, into one elided
        // line.
        if (i == lines - 1 && end < plain.size()) {
            // The last line takes the rest of the text, shortened to fit.
            QString rest = plain.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            shown << metrics.elidedText(rest.simplified(), Qt::ElideRight, width);
            shortened = true;
            break;
        }
        QString part = plain.mid(start, end - start);
        part.remove(QChar::LineSeparator);
        shown << part.trimmed();
        // A line the font metrics measure wider than `width` is elided on its own and counts as
        // shortened.
        if (metrics.horizontalAdvance(shown.last()) > width) {
            shown.last() = metrics.elidedText(shown.last(), Qt::ElideRight, width);
            shortened = true;
        }
    }
    layout.endLayout();
    if (elided)
        *elided = shortened;
    return shown;
}

QRect ElidingLabel::textRoom() const {
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

QStringList ElidingLabel::shownLines() const {
    return layOut(text(), font(), textRoom().width(), lines);
}

bool ElidingLabel::isElided() const {
    bool elided = false;
    layOut(text(), font(), textRoom().width(), lines, &elided);
    return elided;
}

void ElidingLabel::followText() {
    // The whole text where the label shows only a part of it; it also goes
    // to the log where it is a message rather than a reading.
    setToolTip(isElided() ? text() : QString());
    update();
}

QSize ElidingLabel::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const QMargins frame = contentsMargins();
    const int m = 2 * margin();
    const int width = metrics.horizontalAdvance(QStringLiteral("…")) + m;
    // One font height plus a line spacing per further line; e.g. 3 lines at height 16, spacing 18
    // give 16 + 2 × 18 = 52, plus margins.
    const int height = metrics.height() + (lines - 1) * metrics.lineSpacing() + m;
    return QSize(width + frame.left() + frame.right(), height + frame.top() + frame.bottom());
}

QSize ElidingLabel::sizeHint() const {
    // The preferred size is the minimum, so the label asks the layout for no width for its text.
    return minimumSizeHint();
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = textRoom();
    const QStringList shown = shownLines();
    const QFontMetrics metrics = fontMetrics();
    const int blockHeight =
        shown.isEmpty() ? 0 : metrics.height() + int(shown.size() - 1) * metrics.lineSpacing();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    int top = room.top();
    // room.bottom() is inclusive, so the block's top is bottom + 1 − blockHeight.
    if (align & Qt::AlignBottom)
        top = room.bottom() + 1 - blockHeight;
    else if (align & Qt::AlignVCenter)
        top = room.top() + (room.height() - blockHeight) / 2;
    const Qt::Alignment across = align & Qt::AlignHorizontal_Mask;
    for (const QString& line : shown) {
        // Each line advances by lineSpacing, the same measure blockHeight uses.
        const QRect lineRect(room.left(), top, room.width(), metrics.height());
        style()->drawItemText(&painter, lineRect, int(across | Qt::AlignVCenter), palette(),
                              isEnabled(), line, foregroundRole());
        top += metrics.lineSpacing();
    }
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    followText();
}

void ElidingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Font and style change both the size hints and where lines break, so geometry and tooltip are
    // both renewed.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
        followText();
    }
}
