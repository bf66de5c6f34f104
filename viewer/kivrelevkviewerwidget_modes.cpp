// The panel's processing modes, orientation and mirror, tool windows, the
// forwarding slots of the image view and the debug image windows.

#include "kivrelevkviewerwidget.h"

void KivRelEvkViewerWidget::rotateImage() {}

void KivRelEvkViewerWidget::flipImage() {}

void KivRelEvkViewerWidget::showLifeDetectionWindow() {}

void KivRelEvkViewerWidget::showRegisterReadWriteMenu() {}

void KivRelEvkViewerWidget::reduceNETD_triggered() {}

void KivRelEvkViewerWidget::testMode() {}

void KivRelEvkViewerWidget::deadPixelMode() {}

void KivRelEvkViewerWidget::updateTargetPixel(uint x, uint y) {
    Q_UNUSED(x)
    Q_UNUSED(y)
}

void KivRelEvkViewerWidget::updateIsWithWindow(bool isWithWindow) {
    Q_UNUSED(isWithWindow)
}

void KivRelEvkViewerWidget::updateIsSseEnabled(bool isSseEnabled) {
    Q_UNUSED(isSseEnabled)
}

void KivRelEvkViewerWidget::receiveNewDebug(QImage dbgImage, QString windowTitle) {
    Q_UNUSED(dbgImage)
    Q_UNUSED(windowTitle)
}

void KivRelEvkViewerWidget::onDebugImageLabelClosed(QString windowTitle) {
    Q_UNUSED(windowTitle)
}

void KivRelEvkViewerWidget::receiveRREG(int value) {
    Q_UNUSED(value)
}
