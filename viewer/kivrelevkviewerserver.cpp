#include "kivrelevkviewerserver.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>

KivRelEvkViewerServer::KivRelEvkViewerServer(QObject* parent)
    : QObject(parent)
    , server(new QTcpServer(this)) {
    qRegisterMetaType<QTcpSocket*>("QTcpSocket*");
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    connect(server, &QTcpServer::newConnection, this, &KivRelEvkViewerServer::prepareStart);
}

KivRelEvkViewerServer::~KivRelEvkViewerServer() {
    // The clients are children of the server; their last state changes must
    // not reach a half-destroyed relay.
    for (QTcpSocket* client : qAsConst(clients))
        client->disconnect(this);
}

bool KivRelEvkViewerServer::listen(const QHostAddress& address, quint16 port) {
    return server->listen(address, port);
}

quint16 KivRelEvkViewerServer::serverPort() const {
    return server->serverPort();
}

int KivRelEvkViewerServer::clientCount() const {
    return clients.size();
}

void KivRelEvkViewerServer::prepareStart() {
    while (QTcpSocket* client = server->nextPendingConnection()) {
        clients.append(client);
        qDebug() << "Connect Succeed: Size of tcpSocket = " << clients.size();
        connect(client, &QTcpSocket::readyRead, this, &KivRelEvkViewerServer::readMessage);
        connect(client, &QTcpSocket::stateChanged, this,
                &KivRelEvkViewerServer::socketStateChanged);
    }
}

void KivRelEvkViewerServer::readMessage() {
    qDebug() << "KivRelEvkViewerServer::readMessage()";
    auto* client = qobject_cast<QTcpSocket*>(sender());
    if (!client)
        return;
    currentClient = client;
    const QByteArray message = client->readAll();
    qDebug() << message << " | " << message.size();
    emit TCP_ReceiveMessage(message);
}

void KivRelEvkViewerServer::sendMessage(QByteArray input) {
    // Every connected client gets the bytes, whatever the state of the
    // clients before it; the socket sends them once the event loop runs.
    for (QTcpSocket* client : qAsConst(clients)) {
        if (client->state() != QAbstractSocket::ConnectedState)
            continue;
        if (client->bytesToWrite() > maxBacklogBytes)
            continue;
        client->write(input);
        client->flush();
    }
}

void KivRelEvkViewerServer::socketStateChanged(QAbstractSocket::SocketState newState) {
    auto* changed = qobject_cast<QTcpSocket*>(sender());
    for (QTcpSocket* client : qAsConst(clients))
        qDebug() << client->state() << " | " << newState;
    if (!changed || newState != QAbstractSocket::UnconnectedState || !clients.contains(changed))
        return;
    // Any client that went away leaves the list, not only the last sender:
    // the list is what the panel counts as listeners.
    qDebug() << "TCP disconnecting...";
    clients.removeAll(changed);
    if (currentClient == changed)
        currentClient = nullptr;
    changed->disconnect(this);
    changed->close();
    changed->deleteLater();
}
