#include "kivrelevkport.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>

namespace libkivrelqt5 {

namespace {

/// Why a serial port did not open, for the user: what the error means for a
/// board's port, then the system's own words.
QString openFailure(QSerialPort::SerialPortError error, const QString& systemText) {
    QString reason;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        reason = QStringLiteral("the port does not exist");
        break;
    case QSerialPort::PermissionError:
        // Qt reports a port that another program holds (busy or locked) as a
        // permission error too.
        reason = QStringLiteral("the port is in use or access is denied");
        break;
    case QSerialPort::OpenError:
        reason = QStringLiteral("the port is already open");
        break;
    default:
        return systemText.isEmpty() ? QStringLiteral("unknown error") : systemText;
    }
    return systemText.isEmpty() ? reason : reason + QStringLiteral(" (") + systemText + ')';
}

} // namespace

KivRelEvkPort::KivRelEvkPort(QObject* parent)
    : KivRelDevice(parent)
    , serialPort(new QSerialPort(this)) {
    serialPort->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setParity(QSerialPort::NoParity);
    serialPort->setStopBits(QSerialPort::OneStop);
    serialPort->setReadBufferSize(readBufferSize);
    connect(serialPort, &QSerialPort::readyRead, this, &KivRelEvkPort::handleReadyRead);
    connect(serialPort, &QSerialPort::errorOccurred, this, &KivRelEvkPort::handleError);
}

KivRelEvkPort::~KivRelEvkPort() = default;

bool KivRelEvkPort::isOpen() {
    return serialPort->isOpen();
}

bool KivRelEvkPort::open() {
    const QString name = portName();
    if (name.isEmpty()) {
        setErrorString(QStringLiteral("no port chosen"));
        return false;
    }
    serialPort->setPortName(name);
    const bool opened = serialPort->open(QIODevice::ReadWrite);
    linkUp = opened;
    setErrorString(opened ? QString()
                          : openFailure(serialPort->error(), serialPort->errorString()));
    return opened;
}

QString KivRelEvkPort::portName() {
    QMutexLocker lock(&mutex);
    return mPortName;
}

void KivRelEvkPort::setPortName(QString name) {
    QMutexLocker lock(&mutex);
    mPortName = name;
}

bool KivRelEvkPort::flush(int msecs) {
    if (!serialPort->isOpen())
        return serialPort->bytesToWrite() == 0;
    const QDeadlineTimer deadline(msecs);
    while (serialPort->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!serialPort->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    const qint64 left = serialPort->bytesToWrite();
    if (left > 0) {
        // The last frame before the link closes (the stop frame) did not
        // reach the board.
        qDebug().noquote().nospace()
            << "[KivRelEvkPort::flush] " << left << " bytes not written to port " << portName()
            << " within " << msecs << " ms: " << serialPort->errorString();
    }
    return left == 0;
}

QString KivRelEvkPort::interfaceName() const {
    return QStringLiteral("USB");
}

void KivRelEvkPort::close() {
    qDebug() << "EvkPort::close()";
    linkUp = false;
    serialPort->close();
}

void KivRelEvkPort::handleReadyRead() {
    emit dataPacketReady(serialPort->readAll());
}

void KivRelEvkPort::handleWriteRequest(QByteArray dataOut) {
    if (!isOpen()) {
        qDebug() << "KivRelEvkPort not open. Write request ignored.";
        return;
    }
    if (serialPort->write(dataOut) < 0) {
        qDebug().noquote().nospace()
            << "[KivRelEvkPort::handleWriteRequest] Write failed: " << serialPort->errorString();
    }
}

void KivRelEvkPort::handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState newState) {
    Q_UNUSED(newState)
}

void KivRelEvkPort::handleError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::WriteError) {
        // QSerialPort keeps the bytes it failed to write and tries them again
        // on every turn of the event loop, failing each time, with every later
        // frame queued behind them. They are dropped; an unanswered command
        // then times out in the controller's queue as on a lost reply.
        const QString reason = serialPort->errorString();
        const qint64 dropped = serialPort->bytesToWrite();
        serialPort->clear(QSerialPort::Output);
        qDebug().noquote().nospace() << "[KivRelEvkPort::handleError] Write to port " << portName()
                                     << " failed, " << dropped << " bytes dropped: " << reason;
        return;
    }
    // An unplugged board shows up as a resource error, or first as a read
    // error when the driver reports end of file. Either way the port never
    // delivers again, and its read notifier would fire without pause, so the
    // port is closed here and the owner of the link is told once.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    const QString reason = serialPort->errorString();
    if (serialPort->isOpen())
        serialPort->close();
    if (!linkUp.exchange(false))
        return;
    qDebug().noquote().nospace() << "[KivRelEvkPort::handleError] Port " << portName()
                                 << " lost: " << reason;
    emit linkLost(reason);
}

} // namespace libkivrelqt5
