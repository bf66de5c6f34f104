/*
 * Simulates a thermal-camera kit board that a host reaches over a loopback TCP socket or a
 * pseudo-terminal. Incoming bytes go through receiveBytes, which cuts out '#'-framed requests for
 * handleFrame. handleFrame answers register reads and writes through reply, and writes to the
 * capture register start, stop or trigger thermograms. Every outgoing frame passes through
 * sendFrame into the mPending queue; pump and writePiece drain that queue onto whichever link
 * useLink or pickLink last chose, in timed pieces when splitting is on. Settings and records read
 * by other threads are guarded by mMutex, while link, queue and timer work is moved into the
 * board's own thread by inOwnThread or by blocking invocations.
 */
#include "simulatedboard.h"

#include "pseudoterminal.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {

// Writes to the capture and divider registers have effects; writes to any other address are only
// stored and read back.
constexpr int RegisterCapture = 0xB1;
constexpr int CaptureStop = 0x00;
constexpr int CaptureSingle = 0x01;
constexpr int CaptureContinuous = 0x03;
constexpr int RegisterFpsDivider = 0xB4;
// The divider a board starts with. streamingRate treats the rate set by setFrameRate as the rate
// at this divider.
constexpr int DefaultFpsDivider = 3;
constexpr int SeriesEnd = 0xFF;
constexpr int RawSkippedBytes = 160; // what the host's raw-stream header insertion fills in
// Bytes cut from the end of each thermogram payload while wrong-size replies are on.
constexpr int WrongThermogramShort = 240;
// The longest wait, in ms, for the host to read a half frame before a pseudo-terminal cut closes
// the link anyway.
constexpr int CutGiveUpMs = 2000;
// 240 bytes every 20 ms: about 12 KB a second.
constexpr int BabbleIntervalMs = 20;
constexpr int BabbleBytesPerTick = 240;

// Example: 0x1A5 keeps its low byte and gives "A5"; 7 gives "07". Negative values are masked the
// same way, so -1 gives "FF".
QByteArray hex2(int value) {
    return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0');
}

// Sums the bytes as unsigned values, so a byte above 0x7F adds 128 to 255. Only the low 16 bits
// are kept, written as four uppercase hex digits.
QByteArray checksumField(const QByteArray& text) {
    quint32 sum = 0;
    for (char c : text)
        sum += quint8(c);
    return QByteArray::number(sum & 0xFFFF, 16).toUpper().rightJustified(4, '0');
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

/// Two hex digits of either case; anything else (signs, blanks) is refused.
int hexByte(const QByteArray& text, bool* ok) {
    *ok = text.size() == 2 && isHexDigit(text[0]) && isHexDigit(text[1]);
    return *ok ? text.toInt(nullptr, 16) : -1;
}

} // namespace

// Builds an outgoing frame: '#', four hex length digits, the command, the payload and four
// checksum digits. The length counts the command, the payload and the checksum. Example: "WREG"
// with an empty payload gives "#0008WREG" followed by the checksum of "0008WREG". The '#' is not
// part of the checksum.
QByteArray boardFrame(const QByteArray& command, const QByteArray& payload) {
    const QByteArray length =
        QByteArray::number(payload.size() + 8, 16).toUpper().rightJustified(4, '0');
    const QByteArray text = length + command + payload;
    return '#' + text + checksumField(text);
}

// mClock stamps each received frame with the milliseconds since construction.
SimulatedBoard::SimulatedBoard(QObject* parent)
    : QObject(parent) {
    mClock.start();
}

SimulatedBoard::~SimulatedBoard() {
    // The children report their disconnection when they are destroyed, after
    // this object's own part is gone: stop listening to them first.
    if (mClient)
        mClient->disconnect(this);
    if (mPty)
        mPty->disconnect(this);
}

// Runs f at once when called from the board's thread. Otherwise it queues f on the board's event
// loop and returns before f has run, so the caller cannot rely on its effect yet. Whatever f
// captures must stay valid until it runs.
template <typename F> void SimulatedBoard::inOwnThread(F&& f) {
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

// --- links ------------------------------------------------------------------

bool SimulatedBoard::listenTcp(quint16 port) {
    // Unlike inOwnThread, this waits. From another thread it blocks until the board's thread has
    // finished, so the result can be returned. The board's thread must be running its event loop,
    // or the call does not return.
    if (QThread::currentThread() == thread())
        return listenTcpNow(port);
    bool ok = false;
    QMetaObject::invokeMethod(
        this, [&] { ok = listenTcpNow(port); }, Qt::BlockingQueuedConnection);
    return ok;
}

bool SimulatedBoard::listenTcpNow(quint16 port) {
    // The server is created once and reused. A later call closes it and listens again, possibly on
    // a different port.
    if (!mServer) {
        mServer = new QTcpServer(this);
        mServer->setMaxPendingConnections(4);
        connect(mServer, &QTcpServer::newConnection, this, &SimulatedBoard::acceptClient);
    }
    mServer->close();
    // Loopback only: the board is never reachable from the network.
    if (!mServer->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        // A port of 0 means nothing is listening; tcpAddress then reports port 0.
        mTcpPort = 0;
        return false;
    }
    // serverPort gives the port actually bound, which differs from the argument when 0 let the
    // system choose.
    mTcpPort = mServer->serverPort();
    return true;
}

quint16 SimulatedBoard::tcpPort() const {
    return mTcpPort;
}

QString SimulatedBoard::tcpAddress() const {
    return QStringLiteral("127.0.0.1:%1").arg(tcpPort());
}

bool SimulatedBoard::openPty() {
    if (QThread::currentThread() == thread())
        return openPtyNow();
    bool ok = false;
    QMetaObject::invokeMethod(
        this, [&] { ok = openPtyNow(); }, Qt::BlockingQueuedConnection);
    return ok;
}

bool SimulatedBoard::openPtyNow() {
    // The terminal and its connections are created once. Later calls only reopen it, which gives a
    // new slave path.
    if (!mPty) {
        mPty = new PseudoTerminal(this);
        // Data or a new peer on the terminal makes it the active link, which drops a request
        // half-read from TCP.
        connect(mPty, &PseudoTerminal::dataReceived, this, [this](const QByteArray& data) {
            useLink(Link::Pty);
            receiveBytes(data);
        });
        connect(mPty, &PseudoTerminal::writable, this, &SimulatedBoard::pump);
        connect(mPty, &PseudoTerminal::peerConnected, this, [this] {
            useLink(Link::Pty);
            emit clientConnected();
        });
        connect(mPty, &PseudoTerminal::peerDisconnected, this, [this] { linkLost(Link::Pty); });
    }
    const bool ok = mPty->open();
    // ptyPath may read the path from another thread, so it is copied under the mutex. After a
    // failed open the path is empty.
    QMutexLocker lock(&mMutex);
    mPtyPath = mPty->path();
    return ok;
}

QString SimulatedBoard::ptyPath() const {
    QMutexLocker lock(&mMutex);
    return mPtyPath;
}

// Only one TCP host is served. Each new connection replaces the current one: the old socket is
// aborted and reported lost before the new one is announced.
void SimulatedBoard::acceptClient() {
    while (QTcpSocket* socket = mServer->nextPendingConnection()) {
        if (mClient) {
            QTcpSocket* old = mClient;
            mClient = nullptr;
            old->disconnect(this);
            old->abort();
            old->deleteLater();
            linkLost(Link::Tcp);
        }
        mClient = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Ignores a socket that is no longer the current client.
            if (socket != mClient)
                return;
            useLink(Link::Tcp);
            receiveBytes(socket->readAll());
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The socket is deleted in every case; only the loss of the current client resets the
            // link.
            socket->deleteLater();
            if (socket != mClient)
                return;
            mClient = nullptr;
            linkLost(Link::Tcp);
        });
        useLink(Link::Tcp);
        emit clientConnected();
    }
}

// Does nothing when the link does not change. A pending cut on the old link is forgotten as well,
// because mClosing is cleared.
void SimulatedBoard::useLink(Link link) {
    if (mLink == link)
        return;
    // Bytes meant for the other link, and a request half-read from it, are dropped.
    mLink = link;
    mPending.clear();
    mRequest.clear();
    mClosing = false;
}

// clientDisconnected is emitted for every lost link, including one that was not active. The board
// state is reset only when the active link is lost.
void SimulatedBoard::linkLost(Link link) {
    emit clientDisconnected();
    if (link != mLink)
        return;
    // Like a board that loses its host: it stops streaming and forgets what was under way.
    mLink = Link::None;
    mPending.clear();
    mRequest.clear();
    mClosing = false;
    if (mCutTimer)
        mCutTimer->stop();
    stopStreaming();
}

void SimulatedBoard::closeLink() {
    inOwnThread([this] { closeLinkNow(); });
}

void SimulatedBoard::closeLinkNow() {
    // The socket is detached from the board before abort, so its disconnected handler cannot call
    // linkLost a second time.
    if (mClient) {
        QTcpSocket* socket = mClient;
        mClient = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        linkLost(Link::Tcp);
    }
    // The terminal's signals are blocked while it closes, so its peerDisconnected cannot call
    // linkLost. linkLost then runs once here if a host held the slave side or the terminal was the
    // active link.
    if (mPty && mPty->isOpen()) {
        const bool hadPeer = mPty->hasPeer();
        mPty->blockSignals(true);
        mPty->close();
        mPty->blockSignals(false);
        {
            QMutexLocker lock(&mMutex);
            mPtyPath.clear();
        }
        if (hadPeer || mLink == Link::Pty)
            linkLost(Link::Pty);
    }
}

// --- settings ---------------------------------------------------------------

void SimulatedBoard::setIdentity(const BoardIdentity& identity) {
    QMutexLocker lock(&mMutex);
    mIdentity = identity;
    // The board type counts as set only when it differs from a default BoardIdentity. Setting it
    // to that default value leaves the type derived from the geometry.
    mBoardTypeExplicit = identity.boardType != BoardIdentity{}.boardType;
    // The scene is rebuilt before the next thermogram because its noise seed comes from the
    // serial.
    mSceneStale = true;
}

BoardIdentity SimulatedBoard::identity() const {
    QMutexLocker lock(&mMutex);
    BoardIdentity id = mIdentity;
    // Without an explicit type this gives 6 for 160x120 and 4 for the other geometries, the same
    // value readRegister reports for 0xBA.
    if (!mBoardTypeExplicit)
        id.boardType = mGeometry == Geometry::G160x120 ? 6 : 4;
    return id;
}

void SimulatedBoard::setGeometry(Geometry geometry) {
    QMutexLocker lock(&mMutex);
    mGeometry = geometry;
    mSceneStale = true;
}

Geometry SimulatedBoard::geometry() const {
    QMutexLocker lock(&mMutex);
    return mGeometry;
}

void SimulatedBoard::setFrameRate(double fps) {
    {
        QMutexLocker lock(&mMutex);
        // A non-positive rate falls back to 10 fps.
        mFps = fps > 0.0 ? fps : 10.0;
    }
    // A running stream is restarted so the new rate applies from now on. The restart runs in the
    // board's thread, where the timer lives.
    inOwnThread([this] {
        if (mStreaming)
            startStreaming();
    });
}

double SimulatedBoard::frameRate() const {
    QMutexLocker lock(&mMutex);
    return mFps;
}

double SimulatedBoard::streamingRate() const {
    QMutexLocker lock(&mMutex);
    // The divider slows the sensor's own rate down: the rate set is the one
    // at the divider a board starts with. A divider of 0 runs as 1.
    const int divider = std::max(1, mRegisters.value(RegisterFpsDivider, DefaultFpsDivider));
    return mFps * DefaultFpsDivider / divider;
}

void SimulatedBoard::setRawStream(bool on) {
    mRaw = on;
}

void SimulatedBoard::setGarbageBetweenFrames(bool on) {
    mGarbage = on;
}

// Negative values are clamped to 0, and a chunk of 0 turns splitting off. Any running split timer
// is stopped, and pump continues at once with the new setting.
void SimulatedBoard::setSplitWrites(int chunkBytes, int pauseMs) {
    mSplitChunk = std::max(0, chunkBytes);
    mSplitPause = std::max(0, pauseMs);
    inOwnThread([this] {
        if (mSplitTimer)
            mSplitTimer->stop();
        pump();
    });
}

void SimulatedBoard::setWrongSizeReplies(bool on) {
    mWrongSizes = on;
}

void SimulatedBoard::setSilent(bool on) {
    mSilent = on;
}

// mBabbling is set at once, so sendThermogramNow stops sending thermograms even before the timer
// starts in the board's thread.
void SimulatedBoard::setBabbling(bool on) {
    mBabbling = on;
    inOwnThread([this, on] {
        if (!mBabbleTimer) {
            mBabbleTimer = new QTimer(this);
            connect(mBabbleTimer, &QTimer::timeout, this, &SimulatedBoard::babble);
        }
        if (on)
            mBabbleTimer->start(BabbleIntervalMs);
        else
            mBabbleTimer->stop();
    });
}

// Tops the queue up to at least 240 bytes on each tick and pumps it. A queue the link has not
// drained is not grown further.
void SimulatedBoard::babble() {
    if (mSilent || !pickLink() || mClosing)
        return;
    // Rejected frames and stray bytes only, each ending by itself, so the
    // replies between them are still read.
    while (mPending.size() < BabbleBytesPerTick)
        mPending += garbage();
    pump();
}

void SimulatedBoard::cutConnectionMidFrame() {
    // Arms a one-shot cut: the next frame sent is halved, and the link is closed after it.
    inOwnThread([this] { mCutArmed = true; });
}

// --- records ----------------------------------------------------------------

QList<ReceivedFrame> SimulatedBoard::receivedFrames() const {
    QMutexLocker lock(&mMutex);
    return mReceived;
}

void SimulatedBoard::clearReceivedFrames() {
    QMutexLocker lock(&mMutex);
    mReceived.clear();
}

// Returns -1 for an address never written. Defaults derived from the identity are not reported
// here.
int SimulatedBoard::registerValue(int address) const {
    QMutexLocker lock(&mMutex);
    return mRegisters.value(address, -1);
}

int SimulatedBoard::thermogramsSent() const {
    return mThermogramsSent;
}

bool SimulatedBoard::isStreaming() const {
    return mStreaming;
}

// --- requests ---------------------------------------------------------------

void SimulatedBoard::receiveBytes(const QByteArray& bytes) {
    // '#', four hex length digits, then that many bytes (command, payload,
    // checksum). Anything else is skipped until the next '#'.
    for (char c : bytes) {
        // mRequest and mRequestRemaining keep their state between calls, so a request may arrive
        // split over any number of reads.
        if (mRequest.isEmpty()) {
            if (c == '#')
                mRequest.append(c);
            continue;
        }
        // While the four length digits are being read, a non-hex byte abandons the request; a '#'
        // at that point starts a new one.
        if (mRequest.size() < 5) {
            if (!isHexDigit(c)) {
                mRequest.clear();
                if (c == '#')
                    mRequest.append(c);
                continue;
            }
            mRequest.append(c);
            if (mRequest.size() == 5) {
                // Example: "#000C" leaves 12 bytes: a four-letter command, four payload characters
                // and the four checksum digits. A length below 8 cannot hold the command and
                // checksum, so the request is dropped.
                mRequestRemaining = mRequest.mid(1, 4).toInt(nullptr, 16);
                if (mRequestRemaining < 8)
                    mRequest.clear();
            }
            continue;
        }
        mRequest.append(c);
        // When the count reaches zero the request is complete. It is handed on whole, with its
        // '#', length and last four bytes.
        if (--mRequestRemaining == 0) {
            const QByteArray frame = mRequest;
            mRequest.clear();
            handleFrame(frame);
        }
    }
}

// Every complete frame is recorded and signalled, also when the board is silent or does not know
// the command.
void SimulatedBoard::handleFrame(const QByteArray& frame) {
    {
        QMutexLocker lock(&mMutex);
        mReceived.append({mClock.elapsed(), frame});
    }
    emit frameReceived(frame);
    if (mSilent)
        return;

    // Example: for "#000CWREGB103" plus a checksum (17 bytes), the command is at offset 5 and the
    // payload is mid(9, 4) = "B103". That request writes 03 to register B1 and starts continuous
    // capture.
    const QByteArray command = frame.mid(5, 4);
    const QByteArray payload = frame.mid(9, frame.size() - 13);
    bool ok = false;

    if (command == "WREG") {
        const int address = hexByte(payload.left(2), &ok);
        bool valueOk = false;
        const int value = hexByte(payload.mid(2, 2), &valueOk);
        if (!ok || !valueOk || payload.size() != 4)
            return;
        // The acknowledgement is sent before the write takes effect, so it comes ahead of the
        // thermogram that a single-capture write sends.
        reply("WREG", {});
        handleRegisterWrite(address, value);
    } else if (command == "RREG") {
        const int address = hexByte(payload, &ok);
        if (!ok)
            return;
        int value;
        {
            QMutexLocker lock(&mMutex);
            value = readRegister(address);
        }
        // With wrong sizes on, an extra '0' makes the payload three characters long.
        reply("RREG", mWrongSizes ? hex2(value) + '0' : hex2(value));
    } else if (command == "RRSE") {
        QByteArray out;
        {
            QMutexLocker lock(&mMutex);
            // Reads two-digit addresses until the payload ends, a byte is not hex or the FF end
            // marker appears. Example: "B2B3FF" gives "B2" followed by the value of B2, then "B3"
            // followed by the value of B3.
            for (int i = 0; i + 2 <= payload.size(); i += 2) {
                const int address = hexByte(payload.mid(i, 2), &ok);
                if (!ok || address == SeriesEnd)
                    break;
                out += hex2(address) + hex2(readRegister(address));
            }
        }
        // Drops the last address and value pair.
        if (mWrongSizes)
            out.chop(4);
        reply("RRSE", out);
    } else if (command == "WRSE") {
        QList<QPair<int, int>> pairs;
        // Steps four characters per pair. The loop condition only guarantees an address; a missing
        // value fails hexByte and ends the list. The reply is sent even when no pair was valid.
        for (int i = 0; i + 2 <= payload.size(); i += 4) {
            const int address = hexByte(payload.mid(i, 2), &ok);
            if (!ok || address == SeriesEnd)
                break;
            bool valueOk = false;
            const int value = hexByte(payload.mid(i + 2, 2), &valueOk);
            if (!valueOk)
                break;
            pairs.append({address, value});
        }
        reply("WRSE", {});
        for (const auto& p : pairs)
            handleRegisterWrite(p.first, p.second);
    }
    // Other commands get no answer, as from a board that does not know them.
}

// The value is stored first, so the restart below already sees the new divider through
// streamingRate.
void SimulatedBoard::handleRegisterWrite(int address, int value) {
    {
        QMutexLocker lock(&mMutex);
        mRegisters.insert(address, value);
    }
    if (address == RegisterFpsDivider && mStreaming)
        startStreaming(); // paced anew from now on
    if (address != RegisterCapture)
        return;
    switch (value) {
    case CaptureStop:
        stopStreaming();
        break;
    case CaptureSingle:
        // A single capture ends a running stream and sends one thermogram at once.
        stopStreaming();
        sendThermogramNow();
        break;
    case CaptureContinuous:
        startStreaming();
        break;
    default:
        break;
    }
}

// The caller must hold mMutex. A written value takes precedence over the identity. Addresses E0 to
// E5 each read one pair of hex digits of the serial, in order; a serial that is too short or not
// hex gives 0.
int SimulatedBoard::readRegister(int address) const {
    const auto written = mRegisters.constFind(address);
    if (written != mRegisters.constEnd())
        return written.value();
    const BoardIdentity& id = mIdentity;
    if (address >= 0xE0 && address <= 0xE5) {
        bool ok = false;
        const int v = id.serial.mid((address - 0xE0) * 2, 2).toInt(&ok, 16);
        return ok ? v : 0;
    }
    switch (address) {
    case 0xBB:
        return id.moduleCode & 0xFF;
    case 0xB2:
        return ((id.firmwareMajor & 0xF) << 4) | (id.firmwareMinor & 0xF);
    case 0xB3:
        return id.firmwareBuild & 0xFF;
    case 0xB9:
        return id.gain & 0xFF;
    case 0xCA:
        return id.emissivity & 0xFF;
    case 0xC2:
        return id.sensitivity & 0xFF;
    case 0xCB:
        return id.tempOffset & 0xFF;
    case 0xBA:
        return mBoardTypeExplicit ? id.boardType & 0xFF : (mGeometry == Geometry::G160x120 ? 6 : 4);
    case 0xCD:
        return id.otf & 0xFF;
    default:
        return 0;
    }
}

// --- sending ----------------------------------------------------------------

void SimulatedBoard::faultNextReply(const QByteArray& command, ReplyFault fault, int delayMs) {
    // Faults are queued in order. Each one acts on the next reply to its command and on that reply
    // only.
    QMutexLocker lock(&mMutex);
    mReplyFaults.append({command, fault, std::max(0, delayMs)});
}

void SimulatedBoard::reply(const QByteArray& command, const QByteArray& payload) {
    std::optional<PendingFault> fault;
    {
        QMutexLocker lock(&mMutex);
        for (int i = 0; i < mReplyFaults.size(); ++i) {
            if (mReplyFaults.at(i).command == command) {
                // Only the first matching fault is taken, so faults for other commands keep their
                // place in the queue.
                fault = mReplyFaults.takeAt(i);
                break;
            }
        }
    }
    if (!fault) {
        sendFrame(boardFrame(command, payload));
        return;
    }
    switch (fault->fault) {
    case ReplyFault::Drop:
        break;
    case ReplyFault::Delay: {
        const QByteArray frame = boardFrame(command, payload);
        // The delayed frame goes through sendFrame when the timer fires. It reaches whichever link
        // is active then and may come after later replies.
        QTimer::singleShot(fault->delayMs, this, [this, frame] { sendFrame(frame); });
        break;
    }
    case ReplyFault::Garble: {
        QByteArray frame = boardFrame(command, payload);
        // Puts a non-hex 'g' in place of the first length digit.
        frame[1] = 'g';
        sendFrame(frame);
        break;
    }
    case ReplyFault::WrongSize:
        // Makes the payload one character longer than the correct answer.
        sendFrame(boardFrame(command, payload + '0'));
        break;
    }
}

// cmd and value are masked to one byte each by hex2.
void SimulatedBoard::sendOven(int cmd, int value) {
    inOwnThread([this, cmd, value] { sendFrame(boardFrame("OVEN", hex2(cmd) + hex2(value))); });
}

void SimulatedBoard::sendHost(int cmd, int value) {
    inOwnThread([this, cmd, value] { sendFrame(boardFrame("HOST", hex2(cmd) + hex2(value))); });
}

void SimulatedBoard::sendThermogram() {
    inOwnThread([this] { sendThermogramNow(); });
}

void SimulatedBoard::sendThermogramNow() {
    // Nothing is sent while no host link exists, while a cut is closing the link or while the
    // board is babbling.
    if (!pickLink() || mClosing || mBabbling)
        return;
    {
        QMutexLocker lock(&mMutex);
        // The scene is built lazily and rebuilt after the geometry or identity changes.
        if (mSceneStale || !mScene) {
            // The noise differs from board to board but repeats for the same serial.
            mScene.emplace(mGeometry, qHash(mIdentity.serial));
            mSceneStale = false;
        }
    }
    // fetch_add returns the count before the increment, so the first thermogram has sequence 0.
    const qint64 sequence = mThermogramsSent.fetch_add(1);
    QByteArray payload = mScene->render(sequence);
    if (mWrongSizes)
        payload.chop(WrongThermogramShort);
    QByteArray frame = boardFrame("GFRA", payload);
    if (mRaw)
        frame = payload.mid(RawSkippedBytes) + frame.right(4);
    sendFrame(frame);
    emit thermogramSent(sequence);
}

bool SimulatedBoard::pickLink() {
    // A host that opened the pseudo-terminal but has not written yet still
    // gets what the board sends on its own.
    if (mLink == Link::None) {
        // A TCP host takes precedence over the pseudo-terminal when both are present.
        if (mClient)
            useLink(Link::Tcp);
        else if (mPty && mPty->isOpen() && !mPty->isHungUp())
            useLink(Link::Pty);
    }
    return mLink != Link::None;
}

void SimulatedBoard::sendFrame(QByteArray frame) {
    if (!pickLink() || mClosing)
        return;
    // With garbage on, random bytes are queued ahead of each frame.
    if (mGarbage)
        mPending += garbage();
    // The frame's command is reported, and only the first half is queued: a 100-byte frame sends
    // 50 bytes. mClosing then blocks every later frame until the link is reset.
    if (mCutArmed) {
        mCutArmed = false;
        mClosing = true;
        emit frameCut(frame.mid(5, 4));
        frame.truncate(frame.size() / 2);
        mCutClock.start();
    }
    mPending += frame;
    pump();
}

QByteArray SimulatedBoard::garbage() {
    // Rejected frames that end by themselves, so the real frame after them is still found.
    static const char* const rejected[] = {"#zq1!", "#0007", "#000CQQQQ", "#12g4"};
    QByteArray out;
    std::uniform_int_distribution<int> count(1, 24);
    std::uniform_int_distribution<int> byte(0, 255);
    const int n = count(mGarbageRandom);
    for (int i = 0; i < n; ++i) {
        char c = char(byte(mGarbageRandom));
        out += c == '#' ? '~' : c;
    }
    // One time in four, a rejected frame is appended after the random bytes. Any '#' among the
    // random bytes becomes '~', so only these strings start frames.
    if (mGarbageRandom() % 4 == 0)
        out += rejected[mGarbageRandom() % 4];
    return out;
}

qint64 SimulatedBoard::backlog() const {
    // Counts the board's own queue plus the bytes the TCP socket has not yet written. Bytes held
    // by the pseudo-terminal are not counted.
    return mPending.size() + (mClient && mLink == Link::Tcp ? mClient->bytesToWrite() : 0);
}

void SimulatedBoard::pump() {
    // With a chunk size set, one piece is written now and the rest on each timer tick, mSplitPause
    // ms apart. While the timer runs, a later call only leaves its bytes queued for the next tick.
    const int chunk = mSplitChunk;
    if (chunk > 0) {
        if (mPending.isEmpty()) {
            if (mSplitTimer)
                mSplitTimer->stop();
            finishCut();
            return;
        }
        if (!mSplitTimer) {
            mSplitTimer = new QTimer(this);
            mSplitTimer->setTimerType(Qt::PreciseTimer);
            connect(mSplitTimer, &QTimer::timeout, this, [this] {
                // mSplitChunk is read again here, so if splitting is turned off meanwhile the rest
                // of the queue goes out in one piece.
                writePiece(mSplitChunk > 0 ? mSplitChunk.load() : mPending.size());
                if (mPending.isEmpty()) {
                    mSplitTimer->stop();
                    finishCut();
                }
            });
        }
        if (!mSplitTimer->isActive()) {
            writePiece(chunk);
            mSplitTimer->start(mSplitPause);
        }
        return;
    }
    // Unsplit: the whole queue is written at once. A short terminal write leaves the rest queued
    // until writable calls pump again.
    writePiece(mPending.size());
    if (mPending.isEmpty())
        finishCut();
}

void SimulatedBoard::writePiece(qint64 maxBytes) {
    if (mPending.isEmpty())
        return;
    const qint64 n = std::min<qint64>(maxBytes, mPending.size());
    // The TCP socket buffers the whole piece, so all of it leaves the queue. Only the terminal can
    // take part of a piece.
    if (mLink == Link::Tcp && mClient) {
        mClient->write(mPending.constData(), n);
        mClient->flush();
        mPending.remove(0, int(n));
    } else if (mLink == Link::Pty && mPty && mPty->isOpen()) {
        const qint64 written = mPty->write(mPending.constData(), n);
        if (written < 0)
            mPending.clear(); // nobody holds the slave side: the bytes are lost, as on a wire
        else
            mPending.remove(0, int(written));
    } else {
        mPending.clear();
    }
}

void SimulatedBoard::finishCut() {
    if (!mClosing)
        return;
    // disconnectFromHost lets the socket finish its buffered bytes first. The socket's
    // disconnected signal then runs linkLost.
    if (mLink == Link::Tcp && mClient) {
        mClient->disconnectFromHost(); // after the half frame has been written
        return;
    }
    if (mLink == Link::Pty && mPty) {
        // Closing the master discards what the host has not read yet, so wait for it.
        if (!mCutTimer) {
            mCutTimer = new QTimer(this);
            mCutTimer->setInterval(10);
            connect(mCutTimer, &QTimer::timeout, this, [this] {
                // Checks every 10 ms until the host has read everything or 2000 ms have passed
                // since the cut.
                if (mPty->unreadBySlave() > 0 && mCutClock.elapsed() < CutGiveUpMs)
                    return;
                mCutTimer->stop();
                closeLinkNow();
            });
        }
        mCutTimer->start();
    }
}

// --- streaming --------------------------------------------------------------

void SimulatedBoard::startStreaming() {
    if (!mStreamTimer) {
        mStreamTimer = new QTimer(this);
        mStreamTimer->setTimerType(Qt::PreciseTimer);
        connect(mStreamTimer, &QTimer::timeout, this, &SimulatedBoard::streamTick);
    }
    // Example: 10 fps ticks every 100 ms. 1000 fps would ask for 1 ms but is clamped to 5 ms, and
    // each tick then sends several frames.
    const double fps = streamingRate();
    // Above ~200 fps one tick carries several frames; the count follows the clock.
    mStreamTimer->start(std::max(5, int(std::lround(1000.0 / fps))));
    // The clock and count restart, so frames are paced from this moment.
    mStreamClock.start();
    mStreamed = 0;
    mStreaming = true;
}

void SimulatedBoard::stopStreaming() {
    if (mStreamTimer)
        mStreamTimer->stop();
    mStreaming = false;
}

void SimulatedBoard::streamTick() {
    // With no host, or while silent, the clock restarts, so no backlog of frames is owed once a
    // host appears.
    if (mSilent || mLink == Link::None) {
        mStreamed = 0;
        mStreamClock.start();
        return;
    }
    const double fps = streamingRate();
    // Example: at 10 fps, 350 ms after the start 3 frames are due.
    const qint64 due = qint64(std::floor(mStreamClock.elapsed() * fps / 1000.0));
    // A late tick catches up a little; a long stall is not made up for.
    const qint64 maxBurst = std::max<qint64>(2, qint64(fps / 50.0) + 1);
    if (due - mStreamed > maxBurst)
        mStreamed = due - maxBurst;
    // 13 is the frame overhead: '#', four length digits, four command letters and four checksum
    // digits.
    const int frameSize = layoutOf(geometry()).payloadBytes + 13;
    while (mStreamed < due) {
        // Once more than two frames' worth of bytes are waiting, the frames still due are skipped
        // instead of queued.
        if (backlog() > 2 * frameSize) {
            // The link takes no more: frames it cannot carry are never made.
            mStreamed = due;
            break;
        }
        sendThermogramNow();
        ++mStreamed;
        // A write can lose the link or stop the stream, and the loop then ends.
        if (mLink == Link::None || !mStreaming)
            break;
    }
}

} // namespace testsupport
