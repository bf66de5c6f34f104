#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

class QTcpSocket;

/// Probes a block of hosts of one IPv4 /24 network for a board's TCP port.
///
/// Thread: built in the GUI thread, then lives in its own `scanThread` with
/// its probe socket; `beginToScanner` runs there. The block to scan is given
/// before each trigger from the GUI thread.
class portscanner : public QObject {
    Q_OBJECT
public:
    explicit portscanner(QObject* parent = nullptr);
    ~portscanner() override;

    void setPrefix(QString prefix);
    void setStartHost(int startHost);

public slots:
    void beginToScanner();

signals:
    void hostIsConnected(QString ip);
    void threadScanCompleted();

private:
    // A child of the scanner, deleted in the scanner's thread when it ends.
    QPointer<QTcpSocket> scanSocket;
    QThread scanThread;
    QString prefix;
    int startHost = 1;
    int hostCount = 17;
    int probePort = 3333;
    int connectTimeoutMs = 500;
};
