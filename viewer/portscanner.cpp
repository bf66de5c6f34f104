#include "portscanner.h"

#include <QTcpSocket>

portscanner::portscanner(QObject* parent)
    : QObject(parent)
    , scanSocket(new QTcpSocket(this)) {
    // The socket belongs to the scanning thread: it must go there too.
    connect(&scanThread, &QThread::finished, scanSocket.data(), &QObject::deleteLater);
    scanThread.start(QThread::InheritPriority);
    scanThread.setPriority(QThread::TimeCriticalPriority);
    moveToThread(&scanThread);
}

portscanner::~portscanner() {
    scanThread.quit();
    scanThread.wait();
}

void portscanner::setPrefix(QString newPrefix) {
    prefix = newPrefix;
}

void portscanner::setStartHost(int newStartHost) {
    startHost = newStartHost;
}

void portscanner::beginToScanner() {
    emit threadScanCompleted();
}
