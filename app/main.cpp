// KivRelEvkViewer: the viewer and control program of the thermal-imaging kit.
#include "app/mainwindow.h"
#include "app/startup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    kivrelapp::prepareApplication();
    QApplication app(argc, argv);
    MainWindow window;
    kivrelapp::setUpApplication(app, window);
    window.show();
    return app.exec();
}
