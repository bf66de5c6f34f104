// The panel's processing modes, orientation and mirror, tool windows, the
// forwarding slots of the image view and the debug image windows.

#include "kivrelevkviewerwidget.h"

#include "ui_kivrelevkviewerwidget.h"

#include "board/kivrelevk.h"
#include "viewer/lifedetectionwidget.h"
#include "viewer/registertestwidget.h"
#include "viewer/thermogramviewerlabel.h"
#include "viewer/thermogramviewerwidget.h"

#include <QPixmap>

void KivRelEvkViewerWidget::rotateImage() {
    orientation = (orientation + 1) % 4;
    emit thermogramRotate(libkivrelqt5::ThermogramRotation(orientation));
}

void KivRelEvkViewerWidget::flipImage() {
    flip = !flip;
    emit thermogramFlip(flip);
}

void KivRelEvkViewerWidget::showLifeDetectionWindow() {
    lifeDetectionWidget->show();
    lifeDetectionWidget->raise();
}

void KivRelEvkViewerWidget::showRegisterReadWriteMenu() {
    registerTestWidget->show();
    registerTestWidget->raise();
}

void KivRelEvkViewerWidget::reduceNETD_triggered() {
    evk->setReduceNETD(!evk->isReduceNETD());
    emit reduceNETDEnable();
}

void KivRelEvkViewerWidget::testMode() {
    evk->setTestMode(!evk->isTestMode());
    // The preset runs through the button's own handler, as a user's click.
    if (evk->isTestMode())
        ui->radioButton_FilterLow->click();
    if (evk->isDeadPixelMode()) {
        evk->setDeadPixelMode(false);
        // Makes the main window rebuild its menus with the new mode flags.
        emit evkConnectionStateChanged(getPortName(), true);
    }
}

void KivRelEvkViewerWidget::deadPixelMode() {
    evk->setDeadPixelMode(!evk->isDeadPixelMode());
    if (evk->isDeadPixelMode())
        ui->radioButton_FilterNone->click();
    if (evk->isTestMode()) {
        // A closed panel has no view any more.
        if (thermogramView)
            thermogramView->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        evk->setTestMode(false);
        emit evkConnectionStateChanged(getPortName(), true);
    }
}

void KivRelEvkViewerWidget::updateTargetPixel(uint x, uint y) {
    evk->writeTargetPixel(int(x), int(y));
}

void KivRelEvkViewerWidget::updateIsWithWindow(bool isWithWindow) {
    evk->setWithWindow(isWithWindow);
}

void KivRelEvkViewerWidget::updateIsSseEnabled(bool isSseEnabled) {
    evk->setSseEnabled(isSseEnabled);
}

void KivRelEvkViewerWidget::receiveNewDebug(QImage dbgImage, QString windowTitle) {
    QPointer<ThermogramViewerLabel> window = debugWindows.value(windowTitle);
    if (window) {
        window->setPixmap(QPixmap::fromImage(dbgImage));
    } else {
        // A window of this title was never opened, or was closed (it deletes
        // itself then): open a new one.
        window = new ThermogramViewerLabel(nullptr, dbgImage, windowTitle);
        debugWindows.insert(windowTitle, window);
        connect(window, &ThermogramViewerLabel::closing, this,
                &KivRelEvkViewerWidget::onDebugImageLabelClosed);
        connect(this, &KivRelEvkViewerWidget::widgetClose, window, &QWidget::close);
    }
    window->show();
}

void KivRelEvkViewerWidget::onDebugImageLabelClosed(QString windowTitle) {
    debugWindows.remove(windowTitle);
}

void KivRelEvkViewerWidget::receiveRREG(int value) {
    ui->doubleSpinBox_Sensitivity->setValue(value / 100.0);
}
