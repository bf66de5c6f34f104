#pragma once

#include "kivreldevice.h"

#include <QAbstractSocket>
#include <QPair>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>

namespace libkivrelqt5 {

/// The transport of a Wi-Fi board: a TCP connection to "host:port". For a
/// board that streams bare pixel words it puts a thermogram frame header in
/// front of each frame's worth of bytes.
///
/// Thread: created in the GUI thread, named and opened there, then moved with
/// its socket and timer children to the board's transport thread, where
/// reads, writes and close run. `mIsUsbHeader` is written by the panel in the
/// GUI thread and `socketState()` may be read from any thread (both atomic).
/// `byteCounter` and the address parts are touched by the transport's thread
/// only; `mutex` (inherited) guards the address text.
class KivRelEvkSocket : public KivRelDevice {
    Q_OBJECT
public:
    explicit KivRelEvkSocket(QObject* parent = nullptr);
    ~KivRelEvkSocket() override;

    bool isOpen() override;
    bool open() override;
    QString portName() override;
    void setPortName(QString name) override;
    bool flush(int msecs) override;
    QString interfaceName() const override;

    /// The socket's state as last reported by the socket.
    QAbstractSocket::SocketState socketState() const;

    /// Host (text before the first ':', or all of it) and port (text after
    /// the first ':', or all of it, as a decimal number; 0 when it is not one).
    static QPair<QString, quint16> splitAddress(const QString& address);

    /// Why `address` cannot name a board's TCP server (a host, a colon and a
    /// port from 1 to 65535); empty when it can.
    static QString addressProblem(const QString& address);

    /// Started at construction as a repeating 100 ms timer; the panel uses it
    /// to watch the connection.
    QTimer* connectTimer;

    /// True when the stream already consists of complete frames.
    std::atomic<bool> mIsUsbHeader{false};

    /// Bytes passed on since the last inserted frame header.
    int byteCounter = 0;

public slots:
    void close() override;
    void handleReadyRead() override;
    void handleWriteRequest(QByteArray dataOut) override;
    void handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState newState) override;

private:
    void reportLinkLost(const QString& reason);

    QTcpSocket* socket;
    QString host;
    quint16 port = 0;
    QString address;
    std::atomic<int> lastState{int(QAbstractSocket::UnconnectedState)};
    // Set once connected, cleared by close() and when linkLost is emitted.
    std::atomic<bool> linkUp{false};
};

} // namespace libkivrelqt5
