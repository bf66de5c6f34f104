/*
 * TCP transport of a board: it connects to the host:port held as its port name, writes command
 * frames to the socket, relays received bytes as dataPacketReady and reports a lost link. When
 * mIsUsbHeader is false the board sends raw thermogram bytes without frame fields, so a frame
 * prefix and filler bytes are inserted at the start of each 10240-byte payload for the parser.
 * linkUp is set once the socket reaches the connected state and cleared by close() or by the first
 * lost-link report, so an error and the disconnect that follows emit linkLost only once. `mutex`
 * guards the address text.
 */
#include "kivrelevksocket.h"

#include "defaults.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>

namespace libkivrelqt5 {

namespace {
// A raw stream is cut into 80 x 62 thermogram payloads of this many bytes.
constexpr int rawFrameBytes = 10240;
// The payload bytes before the header row, never interpreted by the decoder.
constexpr int fillerBytes = 160;
// How long open() blocks in waitForConnected; the timeout message shows it in seconds, 1000 giving
// "1 s".
constexpr int connectWaitMs = 1000;

/// Why a connection that was tried did not come about, for the user.
QString connectFailure(const QTcpSocket& socket) {
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("the connection was refused");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("the host was not found");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("the host is unreachable (") + socket.errorString() + ')';
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no answer within %1 s (timed out)").arg(connectWaitMs / 1000.0);
    default:
        return socket.errorString();
    }
}
} // namespace

// The stateChanged handler stores each socket state in lastState, so socketState() reads it
// without touching the socket.
KivRelEvkSocket::KivRelEvkSocket(QObject* parent)
    : KivRelDevice(parent)
    , connectTimer(new QTimer(this))
    , socket(new QTcpSocket(this)) {
    connectTimer->setInterval(100);
    connectTimer->start();

    connect(socket, &QTcpSocket::readyRead, this, &KivRelEvkSocket::handleReadyRead);
    connect(socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) {
                lastState = int(state);
                if (state == QAbstractSocket::ConnectedState)
                    linkUp = true;
            });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { reportLinkLost(socket->errorString()); });
    connect(socket, &QAbstractSocket::disconnected, this,
            [this] { reportLinkLost(QStringLiteral("disconnected")); });
}

KivRelEvkSocket::~KivRelEvkSocket() = default;

bool KivRelEvkSocket::isOpen() {
    return socket->isOpen();
}

// Without a colon the whole text is taken as both host and port, so "board" gives host "board" and
// port 0 because toUShort fails; "host:5000" gives ("host", 5000), and a port above 65535 also
// gives 0.
QPair<QString, quint16> KivRelEvkSocket::splitAddress(const QString& address) {
    const int colon = address.indexOf(QLatin1Char(':'));
    const QString hostPart = colon < 0 ? address : address.left(colon);
    const QString portPart = colon < 0 ? address : address.mid(colon + 1);
    bool ok = false;
    const quint16 portNumber = portPart.toUShort(&ok, 10);
    return {hostPart, ok ? portNumber : quint16(0)};
}

// Returns an empty string when the address is usable; a colon at position 0 (no host) or none at
// all is malformed, and the port is parsed as a uint so that "70000" is reported instead of being
// taken as something else.
QString KivRelEvkSocket::addressProblem(const QString& address) {
    if (address.isEmpty())
        return QStringLiteral("no address given");
    const int colon = address.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return QStringLiteral("malformed address, expected host:port");
    bool ok = false;
    const uint portNumber = address.mid(colon + 1).toUInt(&ok, 10);
    if (!ok || portNumber == 0 || portNumber > 65535)
        return QStringLiteral("malformed address, the port must be a number from 1 to 65535");
    return QString();
}

bool KivRelEvkSocket::open() {
    const QString text = portName();
    // Port 0 or a host without a port can never be a board; trying would
    // only report the attempt's outcome (refused, or a wait) instead of the
    // mistake in the address.
    const QString problem = addressProblem(text);
    if (!problem.isEmpty()) {
        setErrorString(problem);
        return false;
    }
    const auto parts = splitAddress(text);
    host = parts.first;
    port = parts.second;
    // A new connection starts a fresh payload count and is not up until the stateChanged handler
    // sees the connected state.
    linkUp = false;
    byteCounter = 0;
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    const bool connected = socket->waitForConnected(connectWaitMs);
    setErrorString(connected ? QString() : connectFailure(*socket));
    return connected;
}

QString KivRelEvkSocket::portName() {
    QMutexLocker lock(&mutex);
    return address;
}

void KivRelEvkSocket::setPortName(QString name) {
    QMutexLocker lock(&mutex);
    address = name;
}

// True only when nothing is left to write; the loop waits again because waitForBytesWritten may
// return after part of the data has gone out, and it stops at the deadline or on failure.
bool KivRelEvkSocket::flush(int msecs) {
    if (socket->state() != QAbstractSocket::ConnectedState)
        return socket->bytesToWrite() == 0;
    const QDeadlineTimer deadline(msecs);
    while (socket->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!socket->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    return socket->bytesToWrite() == 0;
}

QString KivRelEvkSocket::interfaceName() const {
    return QStringLiteral("TCP/IP");
}

QAbstractSocket::SocketState KivRelEvkSocket::socketState() const {
    return QAbstractSocket::SocketState(lastState.load());
}

void KivRelEvkSocket::close() {
    // Our own close is not a lost link.
    linkUp = false;
    // abort discards unsent bytes and resets the socket at once instead of waiting for them to go
    // out.
    socket->abort();
    socket->close();
}

void KivRelEvkSocket::handleReadyRead() {
    QByteArray packet = socket->readAll();
    // Counts bytes, inserted ones included, against the payload size; a packet that crosses it is
    // not split. Example: at 9000, a 2000-byte packet brings the count to 11000, which resets it
    // to 0, so the next packet gets the prefix.
    if (!mIsUsbHeader) {
        if (byteCounter == 0) {
            packet.prepend(QByteArray(fillerBytes, '0'));
            packet.prepend(tcpFramePrefix());
        }
        byteCounter += packet.size();
        if (byteCounter >= rawFrameBytes)
            byteCounter = 0;
    }
    emit dataPacketReady(packet);
}

void KivRelEvkSocket::handleWriteRequest(QByteArray dataOut) {
    qDebug().noquote().nospace() << "handleWriteRequest " << dataOut;
    if (!socket->isOpen()) {
        qDebug() << "Host not open. Write request ignored.";
        return;
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        qDebug() << "Host not connected. Write request ignored.";
        return;
    }
    // Only the bytes before the first NUL are sent, so a zero-padded command buffer goes out
    // without its padding.
    const int end = dataOut.indexOf('\0');
    const QByteArray frame = end < 0 ? dataOut : dataOut.left(end);
    const qint64 written = socket->write(frame);
    if (written == 0) {
        qDebug() << "Serve could not send message";
    } else if (written < 0) {
        qDebug().noquote().nospace()
            << "[KivRelEvkSocket::handleWriteRequest] Write failed: " << socket->errorString();
    }
}

void KivRelEvkSocket::handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState newState) {
    Q_UNUSED(newState)
}

void KivRelEvkSocket::reportLinkLost(const QString& reason) {
    // Only the first report after the link came up gets past this, whether it comes from
    // errorOccurred or disconnected.
    if (!linkUp.exchange(false))
        return;
    qDebug().noquote().nospace() << "[KivRelEvkSocket::reportLinkLost] Connection to " << portName()
                                 << " lost: " << reason;
    emit linkLost(reason);
}

} // namespace libkivrelqt5
