#pragma once

// The program's start-up steps, apart from main() so that tests can run them.

class QApplication;
class QWidget;

namespace kivrelapp {

/// The program's version, shown in the main window's title.
extern const char* const applicationVersion;

/// What must be set before the application object exists: high-DPI scaling
/// off (Qt ignores the attribute once the object is there) and the embedded
/// resources registered.
void prepareApplication();

/// Gives the application its window icon, font, version and organisation and
/// titles `mainWindow`. No plug-in path is added: Qt already searches the
/// program's own directory, and the working directory is no place to load
/// code from.
void setUpApplication(QApplication& app, QWidget& mainWindow);

} // namespace kivrelapp
