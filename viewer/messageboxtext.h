#pragma once

// Message box texts that stay on the screen whatever they quote.

#include <QString>

class QMessageBox;

/// The text of a box that quotes files or boards: such a text may hold any
/// number of lines of any length, and a message box grows with its text
/// until its buttons are off the screen.
namespace messageboxtext {

/// The most lines of the box's width a text takes; the box is then well
/// inside a 1366 x 768 screen.
constexpr int kMaximumRows = 24;
/// The most rows one line of the text takes.
constexpr int kMaximumLineRows = 3;
/// A row's width in pixels, a little less than the width a message box
/// wraps its text at on a screen of 1000 pixels or more.
constexpr int kRowWidth = 460;

/// Gives `box` `text`, shortened to fit when it would not: a line longer
/// than three rows loses its middle to "…", and of more lines than the box
/// holds the first stand, then "and N more". The box's details then hold
/// the whole text (QMessageBox::setDetailedText). Measured in the box's
/// font; the text is plain text, whatever it holds.
void setText(QMessageBox& box, const QString& text);

} // namespace messageboxtext
