/*
 * Finds hosts on this computer's IPv4 /24 networks that accept a TCP connection on the probe port.
 * The static helpers turn the addresses of interfaces that are up and not loopback into distinct
 * "a.b.c" prefixes. A scanner moves itself into its own thread: scheduleScan queues a copy of the
 * block, beginToScanner appends it as a job, and startNextScan takes the jobs in order. Each host
 * gets one socket attempt and a single-shot timer; a connection, an error or a timeout all end in
 * finishCurrentHost, which reports an accepting host and queues the next probe, so nothing blocks
 * the thread. The destructor's stopping flag ends the chain between probes.
 */
#include "portscanner.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Valid host numbers of a /24 block; startNextScan clamps each job to this range.
constexpr int lowestHost = 1;
constexpr int highestHost = 255;

} // namespace

portscanner::Settings& portscanner::settings() {
    static Settings current;
    return current;
}

QString portscanner::networkPrefix(QNetworkInterface::InterfaceFlags flags,
                                   const QHostAddress& address) {
    if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
        return QString();
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() ||
        address.isNull())
        return QString();
    const QString text = address.toString();
    return text.left(text.lastIndexOf(QLatin1Char('.')));
}

QStringList portscanner::networkPrefixes(
    const QList<QPair<QNetworkInterface::InterfaceFlags, QHostAddress>>& addresses) {
    QStringList prefixes;
    for (const auto& entry : addresses) {
        const QString prefix = networkPrefix(entry.first, entry.second);
        // Keeps the first occurrence, so two addresses on one network give one prefix.
        if (!prefix.isEmpty() && !prefixes.contains(prefix))
            prefixes << prefix;
    }
    return prefixes;
}

QStringList portscanner::localNetworkPrefixes() {
    // The interfaces, not the host name: a host name often resolves to a
    // loopback address only, and then no network would be searched.
    QList<QPair<QNetworkInterface::InterfaceFlags, QHostAddress>> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            addresses << qMakePair(networkInterface.flags(), entry.ip());
    }
    return networkPrefixes(addresses);
}

portscanner::portscanner(QObject* parent)
    : portscanner(parent, settings().probePort, settings().connectTimeoutMs) {}

portscanner::portscanner(QObject* parent, quint16 probePort, int connectTimeoutMs)
    : QObject(parent)
    , scanSocket(new QTcpSocket(this))
    , waitTimer(new QTimer(this))
    , probePort(probePort)
    , connectTimeoutMs(connectTimeoutMs) {
    // Boards are found on the local network only, never through a proxy.
    scanSocket->setProxy(QNetworkProxy::NoProxy);
    waitTimer->setSingleShot(true);
    // Connected, error and timeout all end the same host; isHostPending lets only the first of
    // them count.
    connect(scanSocket.data(), &QTcpSocket::connected, this, [this] { finishCurrentHost(true); });
    connect(scanSocket.data(), &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { finishCurrentHost(false); });
    connect(waitTimer.data(), &QTimer::timeout, this, [this] { finishCurrentHost(false); });

    // The socket and the timer belong to the scan thread: they must end there.
    connect(&scanThread, &QThread::finished, scanSocket.data(), &QObject::deleteLater);
    connect(&scanThread, &QThread::finished, waitTimer.data(), &QObject::deleteLater);
    // The priority is set after start because QThread::setPriority does nothing on a thread that
    // is not running.
    scanThread.start(QThread::InheritPriority);
    scanThread.setPriority(QThread::TimeCriticalPriority);
    // The socket and timer are children, so they move with the scanner; from here on, queued calls
    // and their signals run in scanThread.
    moveToThread(&scanThread);
}

portscanner::~portscanner() {
    // A scan in progress stops at its current host; the thread then ends at
    // once, since no probe blocks it.
    stopping = true;
    scanThread.quit();
    scanThread.wait();
}

void portscanner::setPrefix(QString newPrefix) {
    prefix = newPrefix;
}

void portscanner::setStartHost(int newStartHost) {
    startHost = newStartHost;
}

void portscanner::scheduleScan(int delayMs) {
    // Copied here in the calling thread, so a later setPrefix or setStartHost cannot change a scan
    // already queued.
    const QString blockPrefix = prefix;
    const int blockStart = startHost;
    QMetaObject::invokeMethod(
        this,
        [this, blockPrefix, blockStart, delayMs] {
            if (delayMs <= 0)
                beginToScanner(blockPrefix, blockStart);
            else
                QTimer::singleShot(delayMs, this, [this, blockPrefix, blockStart] {
                    beginToScanner(blockPrefix, blockStart);
                });
        },
        Qt::QueuedConnection);
}

void portscanner::beginToScanner(QString blockPrefix, int blockStart) {
    jobs.append(qMakePair(blockPrefix, blockStart));
    if (!isScanning)
        startNextScan();
}

void portscanner::startNextScan() {
    if (jobs.isEmpty() || stopping) {
        isScanning = false;
        return;
    }
    isScanning = true;
    const auto job = jobs.takeFirst();
    scanPrefix = job.first;
    // Example with hostCount 17: start 250 probes 250 to 255, since 266 is clamped; start 0 probes
    // 1 to 16.
    currentHost = qMax(job.second, lowestHost);
    lastHost = qMin(job.second + hostCount - 1, highestHost);
    probeCurrentHost();
}

void portscanner::probeCurrentHost() {
    if (stopping)
        return;
    // The block is done: report it, then go on to the next queued job, if any.
    if (currentHost > lastHost) {
        emit threadScanCompleted();
        startNextScan();
        return;
    }
    // Resets the socket after the previous host's attempt before it is reused.
    scanSocket->abort();
    isHostPending = true;
    // Started before the connect, so a host that never answers fails after connectTimeoutMs.
    waitTimer->start(connectTimeoutMs);
    scanSocket->connectToHost(
        QHostAddress(QStringLiteral("%1.%2").arg(scanPrefix).arg(currentHost)), probePort,
        QIODevice::ReadWrite);
}

void portscanner::finishCurrentHost(bool accepted) {
    // A late second signal for a host that is already finished is ignored here.
    if (!isHostPending)
        return;
    isHostPending = false;
    waitTimer->stop();
    // A board may serve one client only: hold no connection it accepted.
    scanSocket->abort();
    if (accepted)
        emit hostIsConnected(QStringLiteral("%1.%2").arg(scanPrefix).arg(currentHost));
    ++currentHost;
    // Outside the socket's own signal, which may still be on the stack.
    QMetaObject::invokeMethod(this, &portscanner::probeCurrentHost, Qt::QueuedConnection);
}
