#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

class QPaintEvent;
class QFont;
class QResizeEvent;

/// A label whose text, however long, keeps the room the label was laid out
/// with: it takes a fixed number of lines and no width of its own, wraps at
/// words, elides what does not fit, and then carries the whole text in its
/// tooltip. Nothing around it moves when its text changes. GUI thread only.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    /// The lines the label keeps room for (at least 1); more than one wraps.
    void setLineCount(int lines);
    int lineCount() const { return lines; }

    /// Hides QLabel::setText, so that the tooltip follows the text.
    void setText(const QString& text);

    /// Whether the text is shown shortened at the label's present width.
    bool isElided() const;
    /// The lines as they are drawn at the label's present width.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

    /// `text` laid out in `lines` lines of `width` pixels in `font`,
    /// wrapped at words (anywhere within a word longer than a line), the last
    /// line elided when the text goes on; `elided` tells whether it did.
    static QStringList layOut(const QString& text, const QFont& font, int width, int lines,
                              bool* elided = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect textRoom() const;
    void followText();

    int lines = 1;
};
