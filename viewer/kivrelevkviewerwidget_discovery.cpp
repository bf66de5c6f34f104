// The panel's search for Wi-Fi boards on the local networks and its relay of
// raw board data.

#include "kivrelevkviewerwidget.h"

void KivRelEvkViewerWidget::startHostScan() {}

void KivRelEvkViewerWidget::uppdateIpList(QString ip) {
    Q_UNUSED(ip)
}

void KivRelEvkViewerWidget::portScanComplete() {}

void KivRelEvkViewerWidget::receiveNewDataPackage(QByteArray data) {
    Q_UNUSED(data)
}
