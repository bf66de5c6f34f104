/*
 * Fits a message text into a bounded box by measuring each line in rows of kRowWidth pixels in the
 * box's font. Lines over kMaximumLineRows rows lose their middle. Lines are added until the row
 * budget would overflow, and then an "and N more" line ends the text. When anything was cut, the
 * full text goes into the details.
 */
#include "messageboxtext.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>

namespace messageboxtext {

void setText(QMessageBox& box, const QString& text) {
    const QFontMetrics metrics(box.font());
    const auto rowsOf = [&](const QString& line) {
        // Rounds up with a minimum of one row, so an empty line takes a row and a 1000-pixel line
        // takes (1000 + 459) / 460 = 3.
        return std::max(1, (metrics.horizontalAdvance(line) + kRowWidth - 1) / kRowWidth);
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Room for the "and N more" line, which is short.
    const int room = kMaximumRows - 1;
    QStringList shown;
    int rows = 0;
    bool shortened = false;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (rowsOf(line) > kMaximumLineRows) {
            // Elided to at most 3 * 460 = 1380 pixels.
            line = metrics.elidedText(line, Qt::ElideMiddle, kMaximumLineRows * kRowWidth);
            shortened = true;
        }
        const int lineRows = rowsOf(line);
        const bool last = i + 1 == lines.size();
        // Only the last line may use the final row, since nothing follows it. With 23 rows used, a
        // one-row last line fits (24), but any earlier line stops here (24 > 23).
        if (rows + lineRows > (last ? kMaximumRows : room)) {
            // Counts this line and all after it: stopping at index 20 of 30 lines gives "and 10
            // more".
            shown << QStringLiteral("and %1 more").arg(lines.size() - i);
            shortened = true;
            break;
        }
        shown << line;
        rows += lineRows;
    }
    // What a file holds is shown as written, never taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(shown.join(QLatin1Char('\n')));
    // Details stay empty when nothing was cut.
    box.setDetailedText(shortened ? text : QString());
}

} // namespace messageboxtext
