#pragma once

#include <QByteArray>
#include <QMutex>
#include <QtGlobal>

#include <atomic>

namespace libkivrelqt5 {

/// The bytes one board's transport has received and its parser has not taken
/// yet, the time the last of them came, and the count of thermograms the
/// parser dropped unread.
///
/// Why a byte backlog and not one queued event per chunk: a chunk is cut
/// where the link happened to deliver, not where frames end, so chunks can
/// never be dropped without cutting a frame. The parser instead takes the
/// whole backlog at once, cuts every complete frame out of it and dispatches
/// only the newest thermograms of it (see SerialProcessor::processBacklog);
/// the bytes waiting here are bounded by what arrives while the parser works
/// through one backlog, and that work no longer grows with the backlog's
/// thermogram count. Only one wake-up is ever on its way to the parser: the
/// transport posts one when it appends to an empty backlog.
///
/// Thread: shared by the transport's thread (append) and the parser's thread
/// (take); `mutex` guards `bytes`, the drop count and the arrival time are
/// atomic and read by the controller's thread too, as are the received byte
/// count, the request mark, the reply count and what the last thermogram
/// and the bytes since look like. Shared, so that the drop
/// count outlives the parser.
class LinkBacklog {
public:
    /// Appends a received chunk; true when the backlog was empty before, that
    /// is when the parser must be woken to take it.
    bool append(const QByteArray& chunk);
    /// Everything received and not taken yet, in order; empties the backlog.
    QByteArray takeAll();
    /// Bytes waiting for the parser.
    int size() const;
    /// When the last chunk was appended, in milliseconds of the monotonic
    /// clock of steadyMsecs(); 0 before the first.
    qint64 lastArrivalMsecs() const { return lastArrival.load(); }
    /// Now, on that clock.
    static qint64 steadyMsecs();
    /// Bytes appended since the backlog was made: the link offset of the
    /// next byte to come.
    quint64 received() const { return appended.load(); }

    /// The request mark: the link offset at which a request the controller
    /// waits on was written to the board. Only frames that begin there or
    /// later can answer it. Cleared (no frame can) until the request is
    /// written; set in the transport's thread right after the write.
    void clearRequestMark() { requestAt.store(noRequestMark); }
    void markRequestWritten() { requestAt.store(appended.load()); }
    quint64 requestMark() const { return requestAt.load(); }
    /// Register replies the parser has acted on. A board answers writes in
    /// the order it got them and sends its reply to a write before what the
    /// write makes it do, so the frames it sent before taking a request come
    /// before the reply to it, and its answer after.
    void noteReply() { replyCount.fetch_add(1); }
    quint64 replies() const { return replyCount.load(); }
    static constexpr quint64 noRequestMark = ~quint64(0);

    /// When the parser last cut a whole thermogram out of the bytes (on the
    /// clock of steadyMsecs()), 0 before the first; and what the bytes since
    /// then look like when they made none: 16-bit words of temperatures,
    /// as a board sends its thermograms without frame fields, or frames
    /// whose own header the transport's inserted one swallows.
    void noteThermogram() {
        lastThermogram.store(steadyMsecs());
        rawLike.store(false);
        framedLike.store(false);
    }
    qint64 lastThermogramMsecs() const { return lastThermogram.load(); }
    void noteLooks(bool raw, bool framed) {
        rawLike.store(raw);
        framedLike.store(framed);
    }
    bool looksRawSinceThermogram() const { return rawLike.load(); }
    /// When the parser last took bytes that made no whole frame (stray
    /// bytes, rejected frames, or a frame not finished yet), on that clock.
    void noteStrayBytes() { lastStray.store(steadyMsecs()); }
    qint64 lastStrayMsecs() const { return lastStray.load(); }
    bool looksFramedSinceThermogram() const { return framedLike.load(); }

    /// Counts `count` dropped thermograms; returns the count so far.
    quint64 noteDropped(quint64 count) { return drops += count; }
    quint64 dropped() const { return drops.load(); }

private:
    mutable QMutex mutex;
    QByteArray bytes; // guarded by mutex
    std::atomic<quint64> drops{0};
    std::atomic<qint64> lastArrival{0};
    std::atomic<quint64> appended{0};
    std::atomic<quint64> requestAt{noRequestMark};
    std::atomic<quint64> replyCount{0};
    std::atomic<qint64> lastThermogram{0};
    std::atomic<qint64> lastStray{0};
    std::atomic<bool> rawLike{false};
    std::atomic<bool> framedLike{false};
};

} // namespace libkivrelqt5
