#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

/// A small TCP relay: accepts clients, passes on what each client sends as a
/// signal and sends a byte array to every connected client.
///
/// Thread: the thread it lives in (the GUI thread), with its server and
/// client sockets. Sending never waits for a client: what a client has not
/// taken yet stays in its socket's buffer, up to `maxBacklogBytes`.
class KivRelEvkViewerServer : public QObject {
    Q_OBJECT
public:
    explicit KivRelEvkViewerServer(QObject* parent = nullptr);
    ~KivRelEvkViewerServer() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 serverPort() const;
    int clientCount() const;
    /// A client that has this much output still unsent misses what is sent
    /// until it catches up, so that a stalled client cannot grow the buffer
    /// without end.
    static constexpr qint64 maxBacklogBytes = 16 * 1024 * 1024;

signals:
    void TCP_ClientConnected(QTcpSocket* newClient);
    void TCP_ReceiveMessage(QByteArray msg = QByteArray());

public slots:
    void sendMessage(QByteArray input = QByteArray());
    void readMessage();

private slots:
    void prepareStart();
    void socketStateChanged(QAbstractSocket::SocketState newState);

private:
    QList<QTcpSocket*> clients;
    QTcpServer* server;
    QTcpSocket* currentClient = nullptr;
};
