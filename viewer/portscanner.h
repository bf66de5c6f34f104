#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

class QTcpSocket;
class QTimer;

/// Probes a block of hosts of one IPv4 /24 network for a board's TCP port.
///
/// Thread: built in the GUI thread, then lives in its own `scanThread` with
/// its probe socket and wait timer; every scan runs there, driven by the
/// socket's signals, so the thread can quit between two probes. `prefix` and
/// `startHost` are the GUI thread's: `scheduleScan` copies them into the
/// queued trigger, and a scan only ever reads the copies it was handed. The
/// scan state below `jobs` belongs to the scan thread. `stopping` is the one
/// member both threads touch.
class portscanner : public QObject {
    Q_OBJECT
public:
    /// Where and how the panels search for Wi-Fi boards: one set for the
    /// whole program, read by the GUI thread only. Tests replace it before
    /// they build a panel, so that no search of theirs leaves the loopback
    /// network.
    struct Settings {
        /// The networks to search, each as its first three numbers ("10.0.0").
        std::function<QStringList()> networkPrefixes = &portscanner::localNetworkPrefixes;
        quint16 probePort = 3333;
        int connectTimeoutMs = 500;
        int scannerCount = 15;
        quint16 httpPort = 80;
        int transferTimeoutMs = 5000;
        qint64 maxInfoBytes = 64 * 1024;
    };
    static Settings& settings();

    /// The prefix of the /24 network that `address` belongs to, or an empty
    /// text when it is no IPv4 address of an interface that is up and not a
    /// loopback interface.
    static QString networkPrefix(QNetworkInterface::InterfaceFlags flags,
                                 const QHostAddress& address);
    /// The prefixes of the given interface addresses, in their order, each
    /// network once.
    static QStringList
    networkPrefixes(const QList<QPair<QNetworkInterface::InterfaceFlags, QHostAddress>>& addresses);
    /// The prefixes of this computer's own networks.
    static QStringList localNetworkPrefixes();

    /// Takes the probe port and connection wait of `settings()`.
    explicit portscanner(QObject* parent = nullptr);
    portscanner(QObject* parent, quint16 probePort, int connectTimeoutMs);
    ~portscanner() override;

    // GUI thread: the block that the next scheduleScan carries.
    void setPrefix(QString prefix);
    void setStartHost(int startHost);
    /// Queues a scan of the block last given, to begin `delayMs` from now in
    /// the scan thread. Scans run one after another in the order scheduled.
    void scheduleScan(int delayMs);

public slots:
    /// Scan thread: probes hosts `startHost` to `startHost` + 16 of the
    /// network `prefix` (only host numbers 1 to 255), after any scan still
    /// running.
    void beginToScanner(QString prefix, int startHost);

signals:
    void hostIsConnected(QString ip);
    void threadScanCompleted();

private:
    void startNextScan();
    void probeCurrentHost();
    void finishCurrentHost(bool accepted);

    // Children of the scanner, deleted in the scan thread when it ends.
    QPointer<QTcpSocket> scanSocket;
    QPointer<QTimer> waitTimer;
    QThread scanThread;
    QString prefix;
    int startHost = 1;
    int hostCount = 17;
    quint16 probePort = 3333;
    int connectTimeoutMs = 500;
    std::atomic_bool stopping{false};

    QList<QPair<QString, int>> jobs;
    bool isScanning = false;
    bool isHostPending = false;
    QString scanPrefix;
    int currentHost = 0;
    int lastHost = 0;
};
