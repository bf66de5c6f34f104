#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace testsupport {

/// The master side of a pseudo-terminal in raw mode: the host opens path()
/// as if it were a USB serial port. Lives in the thread of its owner; all
/// I/O is non-blocking and driven by socket notifiers and a timer that are
/// its children (so moveToThread takes them along).
class PseudoTerminal : public QObject {
    Q_OBJECT
public:
    explicit PseudoTerminal(QObject* parent = nullptr);
    ~PseudoTerminal() override;

    bool open();
    /// Closing the master makes the slave path vanish: the host sees its port fail.
    void close();
    bool isOpen() const { return mMaster >= 0; }
    QString path() const { return mPath; }
    /// True while a host holds the slave side open, as far as the master can tell.
    bool hasPeer() const { return mPeer; }
    /// True after the host closed the slave side, until one opens it again.
    bool isHungUp() const { return mHungUp; }

    /// Writes what the terminal takes now; returns the byte count (may be
    /// short), or -1 when no host holds the slave side (the bytes are lost).
    qint64 write(const char* data, qint64 size);
    /// Bytes the host has not read yet, as far as the line discipline reports.
    int unreadBySlave() const;

signals:
    void dataReceived(QByteArray data);
    /// Emitted after a short write once the terminal takes more bytes.
    void writable();
    void peerConnected();
    void peerDisconnected();

private:
    void readMaster();
    void hangUp();
    void checkHangUp();

    int mMaster = -1;
    QString mPath;
    bool mPeer = false;
    bool mHungUp = false;
    QSocketNotifier* mReadNotifier = nullptr;
    QSocketNotifier* mWriteNotifier = nullptr;
    QTimer* mHangUpPoll = nullptr; // watches for a host re-opening the slave after a hang-up
};

} // namespace testsupport
