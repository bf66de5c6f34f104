#pragma once

#include "thermogramscene.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <random>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace testsupport {

class PseudoTerminal;

/// What the board reports about itself in its identity registers.
struct BoardIdentity {
    int moduleCode = 0x13;                                       // register BB
    QByteArray serial = "0A1B2C3D4E5F";                          // E0..E5, 12 hex digits
    int firmwareMajor = 1, firmwareMinor = 2, firmwareBuild = 3; // B2 = major<<4|minor, B3 = build
    int gain = 2;                                                // B9
    int emissivity = 97;                                         // CA, percent
    int sensitivity = 100;                                       // C2
    int tempOffset = -5; // CB, signed byte, tenths of a degree
    int otf = 0;         // CD
    int boardType = 4;   // BA: 4, or 6 for the 160x120 line
};

/// One frame the board received, with its arrival time on the board's own
/// monotonic clock (ms since the board was created).
struct ReceivedFrame {
    qint64 msecsSinceStart;
    QByteArray frame;
};

/// A frame as the board writes it: '#', length, command, payload and a
/// checksum field of exactly four upper-case hex digits (the low 16 bits of
/// the sum, so that binary thermograms keep the field four characters long).
QByteArray boardFrame(const QByteArray& command, const QByteArray& payload);

/// Plays one kit board from the board's side of the protocol, over a
/// loopback TCP server (port 3333 style, one client at a time, a new client
/// replaces the old) and/or a pseudo-terminal that the host opens as a serial
/// port. Answers register requests, keeps a register map, sends thermograms
/// on B1 = 01 / 03 and offers fault modes for tests.
///
/// Threads: the board runs in the thread it lives in (usually a test's main
/// thread; it may be moved to a thread of its own, its sockets and timers are
/// children and move with it). Every public function may be called from any
/// thread: link actions are posted to the board's thread (listenTcp and
/// openPty wait for the result, so that thread must be running). `mMutex`
/// guards the identity, geometry, rate, register map, received frames and pty
/// path and the reply faults; the fault switches and counters are atomics; everything else is
/// touched by the board's thread only.
class SimulatedBoard : public QObject {
    Q_OBJECT
public:
    explicit SimulatedBoard(QObject* parent = nullptr);
    ~SimulatedBoard() override;

    bool listenTcp(quint16 port = 0); // 127.0.0.1 only; 0 = system-chosen
    quint16 tcpPort() const;
    QString tcpAddress() const; // "127.0.0.1:<port>"
    bool openPty();             // the host opens ptyPath() as a serial port
    QString ptyPath() const;    // empty when no pseudo-terminal is open

    void setIdentity(const BoardIdentity& identity);
    /// The identity as reported, with the board type that the geometry implies
    /// unless a board type other than 4 was set explicitly.
    BoardIdentity identity() const;
    void setGeometry(Geometry geometry);
    Geometry geometry() const;
    /// The streaming rate while B1 = 03 at the frame-rate divider a board
    /// starts with, 3 (default 10 fps); a divider written to B4 scales it, as
    /// the sensor's does: rate x 3 / divider.
    void setFrameRate(double fps);
    double frameRate() const;
    /// The rate the board streams at now, by the divider last written to B4.
    double streamingRate() const;
    /// Thermograms without frame fields: each one is sent as the payload from
    /// byte 160 on followed by its four checksum characters, which is exactly
    /// what the host's TCP header insertion ("#2808GFRA" and 160 filler bytes)
    /// completes into one frame.
    void setRawStream(bool on);

    // Fault modes
    /// Random non-'#' bytes before every frame, sometimes with a '#' that
    /// starts a short, self-contained rejected frame (bad length, length
    /// below 8, unknown command).
    void setGarbageBetweenFrames(bool on);
    /// Every outgoing byte leaves in pieces of `chunkBytes` with `pauseMs`
    /// between them; 0 = off.
    void setSplitWrites(int chunkBytes, int pauseMs);
    /// RREG replies of 3 characters, RRSE replies one group short and
    /// thermograms 240 bytes short.
    void setWrongSizeReplies(bool on);
    /// The board acts on nothing it receives and sends nothing on its own
    /// (no replies, no streamed thermograms); it still records every frame.
    /// The explicit send functions below still send.
    void setSilent(bool on);
    /// Instead of thermograms, bytes that never make a whole frame, without
    /// pause for as long as it is on (about 12 KB a second, like a serial
    /// line at full speed); register requests are still answered.
    void setBabbling(bool on);
    /// What becomes of one register reply: lost, held back for a while
    /// (what the board sends meanwhile overtakes it, as through a proxy that
    /// delays it), sent with a length field the host cannot read, or sent
    /// one payload character long (a size the host drops).
    enum class ReplyFault { Drop, Delay, Garble, WrongSize };
    /// The next reply with `command` (WREG, RREG, WRSE, RRSE) suffers
    /// `fault`; faults given for one command are used in order.
    void faultNextReply(const QByteArray& command, ReplyFault fault, int delayMs = 0);
    /// The next outgoing frame stops half-way and the link is closed (TCP:
    /// the client socket after its bytes are written; pty: the master once
    /// the host has read them, or after 2 s).
    void cutConnectionMidFrame();

    void sendOven(int cmd, int value); // "#000COVEN" + 2 hex cmd + 2 hex value + checksum
    void sendHost(int cmd, int value);
    void sendThermogram(); // one GFRA frame now
    void closeLink();      // "unplug": close the TCP client and the pty master

    QList<ReceivedFrame> receivedFrames() const;
    void clearReceivedFrames();
    int registerValue(int address) const; // -1 when never written
    int thermogramsSent() const;
    bool isStreaming() const;

signals:
    void frameReceived(QByteArray frame);
    void clientConnected();
    void clientDisconnected();
    /// `sequence` counts the board's thermograms from 0; header words 3 and 4
    /// of the thermogram carry it too.
    void thermogramSent(qint64 sequence);
    /// The frame with this command was the one cut half-way; for a thermogram
    /// it comes just before its thermogramSent.
    void frameCut(QByteArray command);

private:
    enum class Link { None, Tcp, Pty };

    template <typename F> void inOwnThread(F&& f);

    bool listenTcpNow(quint16 port);
    bool openPtyNow();
    void closeLinkNow();
    void acceptClient();
    void useLink(Link link);
    bool pickLink(); // the link for output the board starts itself; false when none
    void linkLost(Link link);
    void receiveBytes(const QByteArray& bytes);
    void handleFrame(const QByteArray& frame);
    void handleRegisterWrite(int address, int value);
    int readRegister(int address) const; // caller holds mMutex
    void reply(const QByteArray& command, const QByteArray& payload);
    void sendFrame(QByteArray frame);
    void sendThermogramNow();
    void startStreaming();
    void stopStreaming();
    void streamTick();
    qint64 backlog() const;
    void pump();
    void writePiece(qint64 maxBytes);
    void finishCut();
    QByteArray garbage();
    void babble();

    // Board thread only
    QTcpServer* mServer = nullptr;
    QTcpSocket* mClient = nullptr;
    PseudoTerminal* mPty = nullptr;
    QTimer* mStreamTimer = nullptr;
    QTimer* mSplitTimer = nullptr;
    QTimer* mCutTimer = nullptr;
    QTimer* mBabbleTimer = nullptr;
    Link mLink = Link::None;
    QByteArray mPending; // outgoing bytes not yet handed to the link
    bool mCutArmed = false;
    bool mClosing = false; // a cut frame is on its way; everything else is dropped
    QElapsedTimer mCutClock;
    QByteArray mRequest; // the request frame being collected
    int mRequestRemaining = 0;
    std::optional<ThermogramScene> mScene;
    QElapsedTimer mStreamClock;
    qint64 mStreamed = 0;
    std::mt19937 mGarbageRandom{7};

    QElapsedTimer mClock; // started at construction, read under mMutex

    mutable QMutex mMutex;
    BoardIdentity mIdentity;
    bool mBoardTypeExplicit = false;
    Geometry mGeometry = Geometry::G80x62;
    bool mSceneStale = true;
    double mFps = 10.0;
    QHash<int, int> mRegisters;
    QList<ReceivedFrame> mReceived;
    QString mPtyPath;
    struct PendingFault {
        QByteArray command;
        ReplyFault fault;
        int delayMs;
    };
    QList<PendingFault> mReplyFaults;

    std::atomic<quint16> mTcpPort{0};
    std::atomic<bool> mRaw{false};
    std::atomic<bool> mGarbage{false};
    std::atomic<int> mSplitChunk{0};
    std::atomic<int> mSplitPause{0};
    std::atomic<bool> mWrongSizes{false};
    std::atomic<bool> mSilent{false};
    std::atomic<bool> mBabbling{false};
    std::atomic<int> mThermogramsSent{0};
    std::atomic<bool> mStreaming{false};
};

} // namespace testsupport
