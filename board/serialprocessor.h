#pragma once

#include "definitions/enums.h"
#include "definitions/thermogram.h"
#include "linkbacklog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace libkivrelqt5 {

/// Cuts the byte stream of one board into frames and turns each frame into a
/// typed signal: register replies, the identity series, remote-control
/// requests and decoded thermograms.
///
/// Thread: runs in the board's parser thread; its parser state is touched by
/// that thread only. Its signals reach the controller, the transport and the
/// processor through queued connections. The link backlog is shared with the
/// transport's thread and guards itself (see linkbacklog.h).
///
/// A parser that falls behind (a busy machine starves its thread) must catch
/// up rather than decode and hand on every frame it missed. Fed through the
/// link backlog, it takes all waiting bytes at once and drops the thermograms
/// followed by more than kMaxNewerThermogramsWaiting newer ones in them, whole
/// and undecoded, counted in the backlog's drop count; every other frame is
/// dispatched in order. Chunks handed to processNewDataPacket are dispatched
/// in full.
class SerialProcessor : public QObject {
    Q_OBJECT
public:
    explicit SerialProcessor(QObject* parent = nullptr);

    /// Reads four (or any number of) upper-case hexadecimal digits; an empty
    /// text gives 0, any other character gives -1.
    static int parseUpperHex(const QByteArray& text);

    /// The little-endian word at bytes i and i + 1; 0 when either byte lies
    /// outside the array.
    static int readWordLE(const QByteArray& data, int i);

    /// Acts on one complete frame.
    void handleReceivedMessage(EvkCommand command, const QByteArray& payload);

    /// Back to waiting for the start of a frame, all buffers empty.
    void resetParser();

    /// Thermograms of one backlog followed by more than this many newer ones
    /// in it are dropped.
    static constexpr int kMaxNewerThermogramsWaiting = 2;

    /// The bytes on their way to processBacklog; the transport's thread
    /// appends to it and posts processBacklog when it was empty.
    std::shared_ptr<LinkBacklog> linkBacklog() const { return backlog; }

public slots:
    void processNewDataPacket(QByteArray newPacket);
    /// Takes everything in the link backlog and acts on its frames.
    void processBacklog();
    void handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState newState);

signals:
    void newThermogramReady(QByteArray rawdata, libkivrelqt5::Thermogram<ushort> img);
    void newSmartDeviceControl(QByteArray input, int cmd, int value);
    void newRREG(int rregData);
    void newWREG();
    void newWRSE();
    void newRRSE(QString mt, QString sn, QString fv, QString gain, QString emissivity,
                 QString sensitivity, QString tempOffset, QString kivrelType, QString otf);
    void newKivRelType(int typeVal);
    void readSerialCompleted(QString serialNum);
    void kivrelTypeChange(bool type);

private:
    struct HeldFrame {
        EvkCommand command;
        QByteArray payload;
        quint64 start;
    };

    void cutFrames(const QByteArray& bytes);
    void frameComplete(EvkCommand command, const QByteArray& payload);
    void dispatchHeldUpToThermogram();
    void noteDropped(quint64 count);
    void lookAt(const QByteArray& bytes);

    int state = 0;
    QByteArray lengthBuffer;
    int dataLength = -1;
    QByteArray commandBuffer;
    std::optional<EvkCommand> command;
    QByteArray payload;
    QByteArray checksumBuffer;
    // Link offsets (see LinkBacklog::received): of the first byte of the
    // bytes being cut, of the frame being read and of the frame being acted
    // on. Bytes handed to processNewDataPacket are not the link's; frames
    // in them count as beginning where the link's bytes have got to.
    quint64 linkTaken = 0;
    quint64 chunkStart = 0;
    quint64 frameStart = 0;
    quint64 dispatchedStart = 0;

    const std::shared_ptr<LinkBacklog> backlog = std::make_shared<LinkBacklog>();
    // While a backlog is cut: its frames from the oldest thermogram still
    // kept on, in order, and how many thermograms they hold.
    bool isHolding = false;
    std::deque<HeldFrame> held;
    int heldThermograms = 0;
    quint64 droppedOfBacklog = 0;
    // What the bytes since the last thermogram look like (see
    // LinkBacklog::looksRawSinceThermogram): 16-bit words at even and at odd
    // link offsets, how many of them read as temperatures, the byte before
    // the bytes being looked at, and thermogram frame headers that are not
    // the transport's own.
    quint64 lookWords[2] = {0, 0};
    quint64 lookTemperatures[2] = {0, 0};
    int lookLastByte = -1;
    bool lookFramed = false;
    // Bytes of the frames completed within the backlog being cut.
    qint64 completedBytes = 0;
    // Drops are logged at most once a second.
    QElapsedTimer dropLogClock;
    quint64 dropsSinceLog = 0;
};

} // namespace libkivrelqt5
