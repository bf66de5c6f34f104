/*
 * Sets up the Qt application in two steps: prepareApplication must run before the QApplication
 * object is constructed, and setUpApplication after it, once the main window exists, to give the
 * application its icon, font, version and title.
 */
#include "startup.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QWidget>

// Resources compiled into the static libraries register only when asked.
static void registerResources() {
    // Each name is the base name of a .qrc file compiled in; a name with no such file fails to
    // link.
    Q_INIT_RESOURCE(app);
    Q_INIT_RESOURCE(viewer);
    Q_INIT_RESOURCE(dnn_model);
}

namespace kivrelapp {

const char* const applicationVersion = "2024.11.26";

void prepareApplication() {
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);
    registerResources();
}

void setUpApplication(QApplication& app, QWidget& mainWindow) {
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon.ico")));
    QFont font = QApplication::font();
    // Set in pixels rather than points, so text keeps one size whatever the screen's DPI.
    font.setPixelSize(14);
    QApplication::setFont(font);
    app.setApplicationVersion(QLatin1String(applicationVersion));
    app.setOrganizationName(QStringLiteral("Ostelvan"));
    mainWindow.setWindowTitle(QStringLiteral("KivRelView_") + QLatin1String(applicationVersion));
}

} // namespace kivrelapp
