#include "pseudoterminal.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

PseudoTerminal::PseudoTerminal(QObject* parent)
    : QObject(parent) {}

PseudoTerminal::~PseudoTerminal() {
    // Whoever listened may be half destroyed by now.
    blockSignals(true);
    close();
}

bool PseudoTerminal::open() {
    close();
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    char name[PATH_MAX] = {};
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        return false;
    }
    // Raw line discipline on the slave (termios set through the master), so
    // that binary thermograms pass unchanged and nothing is echoed back.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    mMaster = fd;
    mPath = QString::fromLocal8Bit(name);
    mPeer = false;
    mHungUp = false;

    mReadNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(mReadNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::readMaster);
    mWriteNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    mWriteNotifier->setEnabled(false);
    connect(mWriteNotifier, &QSocketNotifier::activated, this, [this] {
        mWriteNotifier->setEnabled(false);
        emit writable();
    });
    mHangUpPoll = new QTimer(this);
    mHangUpPoll->setInterval(20);
    connect(mHangUpPoll, &QTimer::timeout, this, &PseudoTerminal::checkHangUp);
    return true;
}

void PseudoTerminal::close() {
    if (mMaster < 0)
        return;
    delete mReadNotifier;
    delete mWriteNotifier;
    delete mHangUpPoll;
    mReadNotifier = nullptr;
    mWriteNotifier = nullptr;
    mHangUpPoll = nullptr;
    ::close(mMaster);
    mMaster = -1;
    mPath.clear();
    const bool hadPeer = mPeer;
    mPeer = false;
    if (hadPeer)
        emit peerDisconnected();
}

qint64 PseudoTerminal::write(const char* data, qint64 size) {
    if (mMaster < 0 || mHungUp)
        return -1;
    const ssize_t n = ::write(mMaster, data, size_t(size));
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            mWriteNotifier->setEnabled(true);
            return 0;
        }
        hangUp();
        return -1;
    }
    if (n < size)
        mWriteNotifier->setEnabled(true);
    return n;
}

int PseudoTerminal::unreadBySlave() const {
    if (mPath.isEmpty())
        return 0;
    // A second slave descriptor shares the host's input queue; it is only
    // asked for the count and closed again.
    const int fd = ::open(mPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0)
        pending = 0;
    ::close(fd);
    return pending;
}

void PseudoTerminal::readMaster() {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(mMaster, buffer, sizeof buffer);
        if (n > 0) {
            if (!mPeer) {
                mPeer = true;
                emit peerConnected();
            }
            emit dataReceived(QByteArray(buffer, int(n)));
            if (mMaster < 0) // a receiver closed the terminal
                return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // EIO: the last slave descriptor was closed.
        hangUp();
        return;
    }
}

void PseudoTerminal::hangUp() {
    if (mHungUp)
        return;
    mHungUp = true;
    // The hang-up condition stays readable until a host opens the slave
    // again; poll for that instead of spinning on the notifier.
    mReadNotifier->setEnabled(false);
    mWriteNotifier->setEnabled(false);
    mHangUpPoll->start();
    const bool hadPeer = mPeer;
    mPeer = false;
    if (hadPeer)
        emit peerDisconnected();
}

void PseudoTerminal::checkHangUp() {
    pollfd p{mMaster, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP))
        return;
    mHungUp = false;
    mHangUpPoll->stop();
    mReadNotifier->setEnabled(true);
    mPeer = true;
    emit peerConnected();
}

} // namespace testsupport
