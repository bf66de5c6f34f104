#include "kivrelevk.h"

#include "frame.h"
#include "iniparameters.h"
#include "linkbacklog.h"
#include "processing/thermogramprocessor.h"
#include "resultbacklog.h"
#include "serialprocessor.h"

#include <QDebug>
#include <QMetaMethod>
#include <QMetaObject>

#include <algorithm>

namespace libkivrelqt5 {

namespace {

// Long enough for one frame to leave a serial port at 115200 baud or a
// loopback socket, short enough that a vanished board cannot hang the GUI.
constexpr int stopFrameFlushMsecs = 500;
constexpr int targetPixelIntervalMsecs = 500;
constexpr int presetPauseMsecs = 20;
// A single capture waits at least this long for its frame, and longer at a
// large divider: the sensor's full rate is taken to be no slower than 4
// frames a second, so a frame at divider d takes at most d quarter seconds.
constexpr int singleCaptureMinimumWaitMsecs = 5000;
constexpr int slowestFrameMsecsPerDivider = 250;
// Bytes that keep coming stretch that wait by no more than a whole frame of
// the largest geometry takes over the slowest link served, a serial port at
// 115200 baud (8N1: 11520 bytes a second), with half again as margin: the
// 39693 bytes of a 160 x 120 frame take 3446 ms there, so 5169 ms.
constexpr int slowestLinkBytesPerSecond = 115200 / 10;
constexpr int largestFrameBytes = 1 + 4 + 4 + brantexPayloadBytes + 4;
constexpr int largestFrameTransferMsecs =
    (largestFrameBytes * 1000 + slowestLinkBytesPerSecond - 1) / slowestLinkBytesPerSecond;
constexpr int singleCaptureStretchMsecs = largestFrameTransferMsecs * 3 / 2;
static_assert(singleCaptureStretchMsecs == 5169, "the figure the README gives");
// Whole frames that do not answer a single capture may keep it waiting for
// this many such frames over the slowest link: what a board may still have
// on its way before the answer (a frame being sent and two more in its
// output), and the answer itself.
constexpr int singleCaptureFramesAhead = 4;
// The link is quiet after a board's single frame once no bytes came for a
// frame time at the divider, and a second at least.
constexpr int singleCaptureMinimumQuietMsecs = 1000;
// Writes awaiting their replies that are remembered at most.
constexpr std::size_t maxOwedReplies = 256;
// How often a stream checks that frames come.
constexpr int streamWatchMsecs = 250;

} // namespace

KivRelEvk::KivRelEvk(int windowMultiplier, int commandIntervalMsecs)
    : QObject(nullptr)
    , config(windowMultiplier) {
    clock.start();
    lastTargetPixelWrite.start();

    qRegisterMetaType<KivRelEvkState>("libkivrelqt5::KivRelEvkState");
    qRegisterMetaType<Thermogram<ushort>>("libkivrelqt5::Thermogram<ushort>");
    qRegisterMetaType<ThermogramProcessorConfig>("libkivrelqt5::ThermogramProcessorConfig");
    qRegisterMetaType<ThermogramProcessorResult>("libkivrelqt5::ThermogramProcessorResult");
    // The workers declare their state slots with the unqualified name.
    qRegisterMetaType<KivRelEvkState>("KivRelEvkState");
    // The register value signal is declared with the typedef name; without
    // the alias it could not be queued or spied on.
    qRegisterMetaType<uint8_t>("uint8_t");

    connect(&commandTimer, &QTimer::timeout, this, &KivRelEvk::_sendCommand);
    commandTimer.start(commandIntervalMsecs);

    singleCaptureTimer.setSingleShot(true);
    // Never ends a capture before its wait is over.
    singleCaptureTimer.setTimerType(Qt::PreciseTimer);
    connect(&singleCaptureTimer, &QTimer::timeout, this, &KivRelEvk::singleCaptureTimedOut);

    streamWatchTimer.setInterval(streamWatchMsecs);
    connect(&streamWatchTimer, &QTimer::timeout, this, &KivRelEvk::checkStream);
}

KivRelEvk::~KivRelEvk() {
    disconnectDevice();
}

bool KivRelEvk::isSupportedUsbId(quint16 vendorId, quint16 productId) {
    return vendorId == 0x0416 &&
           (productId == 0x5012 || productId == 0xB002 || productId == 0xB020);
}

// ---------------------------------------------------------------------------
// Connection, state and worker threads

bool KivRelEvk::connectDevice(KivRelDevice* newDevice) {
    if (!newDevice) {
        qDebug() << "[KivRelEvk::connectDevice] No transport given";
        return false;
    }
    // A second transport would run beside the first, both feeding one
    // parser, and the first would never be closed.
    if (isConnected() || isDisconnecting) {
        qDebug() << "[KivRelEvk::connectDevice] Already connected to a board; disconnect it first";
        return false;
    }
    device = newDevice;
    if (!device->open()) {
        // Named by the link that was tried, with the transport's reason.
        qDebug().nospace() << "Could not open " << qPrintable(device->interfaceName()) << ": "
                           << device->portName() << " (" << qPrintable(device->errorString())
                           << ")";
        // The transport stays with the caller; nothing here may use it.
        device = nullptr;
        return false;
    }
    qDebug() << "Successfully opened";
    // A new board, or the same one after a reset: nothing is known to have
    // been written to it yet.
    writtenRegisters.clear();

    KivRelDevice* transport = device.data();
    transport->moveToThread(&deviceThread);
    connect(&deviceThread, &QThread::finished, transport, &QObject::deleteLater);

    auto* parser = new SerialProcessor(nullptr);
    linkBacklog = parser->linkBacklog();
    parser->moveToThread(&parserThread);
    connect(&parserThread, &QThread::finished, parser, &QObject::deleteLater);

    // Nothing of the last board's kind carries over: the software filter
    // belongs to the 160 x 120 line, and the test-mode correction to the
    // module its identity names; this board's kind is not known yet.
    config.isTrelmEnabled = false;
    config.moduleType = 0;
    auto* processor = new ThermogramProcessor(config);
    backlog = processor->frameBacklog();
    processor->moveToThread(&processorThread);
    connect(&processorThread, &QThread::finished, processor, &QObject::deleteLater);

    const quint64 connection = ++connectionCount;
    // What a connection's workers hand to this thread is still queued when
    // the connection ends; none of it may reach the next connection (a stale
    // result would end its single capture, a stale reply release its command
    // queue early).
    auto current = [this, connection] {
        return isCurrentConnection(connection);
    };

    connect(this, &KivRelEvk::_stateUpdated, transport, &KivRelDevice::handleKivRelEvkStateChanged);
    connect(this, &KivRelEvk::_stateUpdated, parser, &SerialProcessor::handleKivRelEvkStateChanged);
    connect(this, &KivRelEvk::_stateUpdated, processor,
            &ThermogramProcessor::handleKivRelEvkStateChanged);
    // Received bytes go into the link backlog in the transport's thread; the
    // parser is woken once per backlog and takes it whole. The parser outlives
    // the transport's thread (see disconnectDevice), so posting to it is safe.
    connect(
        transport, &KivRelDevice::dataPacketReady, transport,
        [link = linkBacklog, parser](const QByteArray& chunk) {
            if (link->append(chunk))
                QMetaObject::invokeMethod(parser, &SerialProcessor::processBacklog,
                                          Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    hasBoardReplied = false;
    owedReplies.clear();
    repliesSeen = 0;
    auto replied = [this, current](EvkCommand command) {
        return [this, current, command] {
            if (current()) {
                hasBoardReplied = true;
                noteReply(command);
                receiveDataPacketReady();
            }
        };
    };
    connect(parser, &SerialProcessor::newRREG, this, replied(RREG));
    connect(parser, &SerialProcessor::newWREG, this, replied(WREG));
    connect(parser, &SerialProcessor::newWRSE, this, replied(WRSE));
    connect(parser, &SerialProcessor::newRRSE, this, replied(RRSE));
    connect(this, &KivRelEvk::_writeRequestReady, transport, &KivRelDevice::handleWriteRequest);
    connect(parser, &SerialProcessor::newRREG, this, [this, current](int value) {
        if (current())
            emit registerReadResultReady(uint8_t(value));
    });
    connect(parser, &SerialProcessor::newWRSE, this, [this, current] {
        if (current())
            emit registerWRSEResultReady();
    });
    connect(parser, &SerialProcessor::newRRSE, transport, &KivRelDevice::readingKivrelInfoRRSE);
    // Once the board's kind is known, and whenever its frames tell another,
    // what applies to one kind only follows it. Posted from the transport's
    // thread after the flag has been set there; this object outlives that
    // thread (see disconnectDevice).
    const auto kindKnown = [this, current] {
        QMetaObject::invokeMethod(
            this,
            [this, current] {
                if (current())
                    followBoardKind();
            },
            Qt::QueuedConnection);
    };
    // The identity reply names the 160 x 120 line before its first frame, so
    // the processor can set its network up for that size while the stream
    // starts. Runs in the transport's thread, which ends before the
    // processor's: the processor still exists here.
    connect(
        transport, &KivRelDevice::kivRelInfoReady, transport,
        [transport, processor, kindKnown] {
            kindKnown();
            if (!transport->mIsBrantex.load())
                return;
            const ThermogramLayout* layout = thermogramLayout(brantexPayloadBytes);
            const QSize size(layout->cols, layout->rows);
            QMetaObject::invokeMethod(
                processor, [processor, size] { processor->expectFrameSize(size); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(parser, &SerialProcessor::kivrelTypeChange, transport,
            [transport, kindKnown](bool isBrantex) {
                // Every frame tells the kind; this thread alone writes the
                // flag, so only a change is worth a call.
                const bool changed = transport->mIsBrantex.load() != isBrantex;
                transport->setBrantexType(isBrantex);
                if (changed)
                    kindKnown();
            });
    // Counted in the parser's thread before the queued delivery below is
    // posted, so the processor always knows how many newer frames wait. The
    // parser updates the shared count rather than calling the processor: it
    // may still hand on a frame while the processor's thread is ending.
    connect(
        parser, &SerialProcessor::newThermogramReady, parser,
        [backlog = backlog] { backlog->noteQueued(); }, Qt::DirectConnection);
    connect(parser, &SerialProcessor::newThermogramReady, processor,
            &ThermogramProcessor::processNewThermogram);
    // Results wait in the result backlog, not in this thread's event queue:
    // a held-up GUI thread finds only the newest few (see ResultBacklog). The
    // processor's thread posts one wake-up per backlog; this object outlives
    // that thread (see disconnectDevice), so posting to it is safe.
    resultBacklog = std::make_shared<ResultBacklog>();
    const auto taken = [this, current, results = resultBacklog] {
        for (ThermogramProcessorResult& result : results->takeAll())
            if (current())
                _receiveProcessorResult(std::move(result));
    };
    connect(
        processor, &ThermogramProcessor::resultReady, processor,
        [this, taken, results = resultBacklog](const ThermogramProcessorResult& result) {
            if (results->add(result))
                QMetaObject::invokeMethod(this, taken, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(this, &KivRelEvk::_newThermogramProcessorConfigReady, processor,
            &ThermogramProcessor::receiveNewConfig);
    connect(processor, &ThermogramProcessor::debugReady, this,
            [this, current](const QImage& image, const QString& title) {
                if (current())
                    _receiveDebug(image, title);
            });
    connect(this, &KivRelEvk::TCP_MessageReady, transport, &KivRelDevice::handleWriteRequest);
    connect(this, &KivRelEvk::TCP_MessageReady, parser, &SerialProcessor::processNewDataPacket);
    connect(parser, &SerialProcessor::newSmartDeviceControl, this,
            [this, current](const QByteArray& input, int cmd, int value) {
                if (current())
                    _receiveSmartDeviceControl(input, cmd, value);
            });
    // Every chunk received would otherwise wait in this thread's event queue
    // for the relay, with nothing to take it when no one relays, and pile up
    // while this thread is held up. Posted from the transport's thread, which
    // ends before this object does.
    connect(
        transport, &KivRelDevice::dataPacketReady, transport,
        [this, current](const QByteArray& data) {
            if (!isRelayWanted.load())
                return;
            QMetaObject::invokeMethod(
                this,
                [this, current, data] {
                    if (current())
                        _receiveDataPackageToTCP(data);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    // A board that goes away ends the connection as a disconnect would.
    connect(
        transport, &KivRelDevice::linkLost, this,
        [this, connection](QString reason) { handleLinkLost(connection, reason); },
        Qt::QueuedConnection);

    deviceThread.start(QThread::InheritPriority);
    parserThread.start(QThread::InheritPriority);
    processorThread.start(QThread::InheritPriority);

    setState(CONNECTED_IDLE);
    return true;
}

quint64 KivRelEvk::droppedFrames() const {
    return (backlog ? backlog->dropped() : 0) + (linkBacklog ? linkBacklog->dropped() : 0) +
           (resultBacklog ? resultBacklog->dropped() : 0);
}

bool KivRelEvk::isCurrentConnection(quint64 connection) const {
    return connection == connectionCount && isConnected() && !isDisconnecting;
}

void KivRelEvk::disconnectDevice() {
    if (isDisconnecting)
        return;
    isDisconnecting = true;

    writeStopFrameNow();

    // Upstream first, each thread gone before the next is told to stop, so
    // no worker ever hands a frame to one that its thread is deleting (Qt's
    // connection bookkeeping does not survive a receiver destroyed while the
    // sender emits from another thread).
    deviceThread.quit();
    deviceThread.wait();
    parserThread.quit();
    parserThread.wait();
    processorThread.quit();
    processorThread.wait();
    // The transport was deleted with its thread (the guard is null by now
    // unless it never moved there); either way it is no longer ours to use.
    device = nullptr;
    // Bytes the parser never took and results this thread never took are
    // released now; the drop counts stay.
    if (linkBacklog)
        linkBacklog->takeAll();
    if (resultBacklog)
        resultBacklog->takeAll();

    setState(DISCONNECTED);

    commandQueue.clear();
    isReadyToSend = true;
    isDisconnecting = false;
}

void KivRelEvk::writeStopFrameNow() {
    qDebug() << "[KivrelEvk::deivceWriteStopContinuous]";
    if (!device || !deviceThread.isRunning())
        return;
    // Written in the transport's own thread and flushed there, so the board
    // has the frame before the thread (and with it the link) ends.
    const QByteArray frame = frames.captureStop;
    KivRelDevice* transport = device.data();
    QMetaObject::invokeMethod(
        transport,
        [transport, frame] {
            transport->handleWriteRequest(frame);
            transport->flush(stopFrameFlushMsecs);
        },
        Qt::BlockingQueuedConnection);
}

void KivRelEvk::handleLinkLost(quint64 connection, const QString& reason) {
    if (!isCurrentConnection(connection))
        return;
    qDebug() << "[KivRelEvk::handleLinkLost] Board lost:" << reason;
    // Taken now: the transport goes with its thread.
    const QString portName = device ? device->portName() : QString();
    disconnectDevice();
    emit linkLost(portName, reason);
}

void KivRelEvk::getSingle() {
    if (!isConnected()) {
        qDebug() << "[KivRelEvk::getSingle] No board connected";
        return;
    }
    // No frame answers this capture until its request has been written.
    if (linkBacklog)
        linkBacklog->clearRequestMark();
    singleReplyAt.reset();
    singleCandidate.reset();
    setState(GETTING_SINGLE);
    enqueueFrame(frames.captureSingle);
}

void KivRelEvk::toggleGettingContinuous() {
    if (mState == CONNECTED_IDLE) {
        // A new stream measures its own rate, not one stretched over a pause.
        frameTimes.clear();
        setState(GETTING_CONTINUOUS);
        enqueueFrame(frames.captureContinuous);
        streamAskedAt = LinkBacklog::steadyMsecs();
        isStreamStalled = false;
        streamWatchTimer.start();
    } else if (mState == GETTING_CONTINUOUS) {
        deivceWriteStopContinuous();
        setState(CONNECTED_IDLE);
    } else {
        qDebug() << "[KivRelEvk::toggleGettingContinuous] Not defined for this state!";
    }
}

void KivRelEvk::setState(KivRelEvkState newState) {
    mState = newState;
    if (newState != GETTING_SINGLE) {
        singleCaptureTimer.stop();
        singleCandidate.reset();
    }
    if (newState != GETTING_CONTINUOUS)
        streamWatchTimer.stop();
    emit _stateUpdated(newState);
}

int KivRelEvk::singleCaptureWaitMsecs() const {
    return std::max(singleCaptureMinimumWaitMsecs,
                    2 * int(mFpsDivider) * slowestFrameMsecsPerDivider);
}

int KivRelEvk::singleCaptureLongestWaitMsecs() const {
    return singleCaptureWaitMsecs() + singleCaptureStretchMsecs;
}

int KivRelEvk::singleCaptureLimitMsecs() const {
    return singleCaptureWaitMsecs() + singleCaptureFramesAhead * singleCaptureStretchMsecs;
}

int KivRelEvk::singleCaptureQuietMsecs() const {
    return std::max(singleCaptureMinimumQuietMsecs, int(mFpsDivider) * slowestFrameMsecsPerDivider);
}

void KivRelEvk::singleCaptureTimedOut() {
    if (mState != GETTING_SINGLE)
        return;
    // Over a slow link a frame takes longer to arrive than the wait is long:
    // the wait runs from the request or from the last bytes received,
    // whichever came later, and ends only after that long without any.
    // Bytes that never make a whole frame stretch it only so far, counted
    // from the request or the last whole frame; whole frames that keep
    // coming without answering the request (a board still sending what it
    // had on its way) stretch it up to a limit.
    const qint64 now = LinkBacklog::steadyMsecs();
    const qint64 lastArrival = linkBacklog ? linkBacklog->lastArrivalMsecs() : 0;
    const qint64 lastThermogram = linkBacklog ? linkBacklog->lastThermogramMsecs() : 0;
    const qint64 quiet = now - std::max(singleCaptureSentAt, lastArrival);
    const qint64 sinceFrame = now - std::max(singleCaptureSentAt, lastThermogram);
    const qint64 waited = now - singleCaptureSentAt;
    const int wait = singleCaptureWaitMsecs();
    const int longest = singleCaptureLongestWaitMsecs();
    const int limit = singleCaptureLimitMsecs();
    const int quietEnough = singleCaptureQuietMsecs();

    // The board sends nothing after its single frame: once the link is
    // quiet, the last frame that came after the request is the answer,
    // though the reply to the request was lost on the way.
    const bool candidateStands = singleCandidate && quiet >= quietEnough;
    const bool ends = quiet >= wait || sinceFrame >= longest || waited >= limit;
    if (!candidateStands && !ends) {
        qint64 next = std::min({wait - quiet, longest - sinceFrame, limit - waited});
        if (singleCandidate)
            next = std::min<qint64>(next, quietEnough - quiet);
        singleCaptureTimer.start(int(std::max<qint64>(1, next)));
        return;
    }
    if (singleCandidate) {
        qDebug().noquote() << QStringLiteral(
                                  "[KivRelEvk::singleCaptureTimedOut] No reply to the single "
                                  "capture's request within %1 ms; the last frame after the "
                                  "request is its answer")
                                  .arg(waited);
        ThermogramProcessorResult answer = std::move(*singleCandidate);
        singleCandidate.reset();
        // The board has answered the request, so it has answered every
        // write before it too: replies still awaited are lost.
        owedReplies.clear();
        takeResult(std::move(answer));
        return;
    }
    // Bytes that made no frame; replies to the request and the writes
    // before it do not count.
    const bool bytesCame = linkBacklog && linkBacklog->lastStrayMsecs() > singleCaptureSentAt;
    // The board did not answer; a frame that still comes finds the capture
    // over and the processor dropping frames.
    if (quiet >= wait) {
        qDebug().noquote() << QStringLiteral(
                                  "[KivRelEvk::singleCaptureTimedOut] No frame within %1 ms of "
                                  "the last bytes received, single capture ended")
                                  .arg(wait);
    } else if (sinceFrame >= longest) {
        qDebug().noquote() << QStringLiteral(
                                  "[KivRelEvk::singleCaptureTimedOut] No frame within %1 ms of "
                                  "the request although bytes kept coming, single capture ended")
                                  .arg(waited);
    } else {
        qDebug().noquote() << QStringLiteral(
                                  "[KivRelEvk::singleCaptureTimedOut] Frames kept coming for %1 "
                                  "ms, none of them after the request, single capture ended")
                                  .arg(waited);
    }
    setState(CONNECTED_IDLE);
    emit singleCaptureFailed(int(waited), bytesCame);
}

void KivRelEvk::checkStream() {
    if (mState != GETTING_CONTINUOUS || !linkBacklog)
        return;
    // Bounded as a single capture's wait is: nothing for the wait, or bytes
    // that make no whole frame for the longest wait.
    const qint64 now = LinkBacklog::steadyMsecs();
    const qint64 lastFrame = std::max(streamAskedAt, linkBacklog->lastThermogramMsecs());
    const bool bytesCame = linkBacklog->lastStrayMsecs() > lastFrame;
    const qint64 since = now - lastFrame;
    const int bound = bytesCame ? singleCaptureLongestWaitMsecs() : singleCaptureWaitMsecs();
    if (since < bound) {
        if (isStreamStalled) {
            isStreamStalled = false;
            qDebug() << "[KivRelEvk::checkStream] Frames come again";
            emit streamResumed();
        }
        return;
    }
    const bool looksRaw = bytesCame && linkBacklog->looksRawSinceThermogram();
    const bool looksFramed = bytesCame && linkBacklog->looksFramedSinceThermogram();
    const auto looks = std::make_tuple(bytesCame, looksRaw, looksFramed);
    if (isStreamStalled && looks == stallLooks)
        return;
    isStreamStalled = true;
    stallLooks = looks;
    qDebug().noquote() << QStringLiteral("[KivRelEvk::checkStream] No frame for %1 ms while "
                                         "streaming; bytes came: %2, they look like thermograms "
                                         "without frame fields: %3, like framed thermograms: %4")
                              .arg(since)
                              .arg(bytesCame)
                              .arg(looksRaw)
                              .arg(looksFramed);
    emit streamStalled(int(since), bytesCame, looksRaw, looksFramed);
}

bool KivRelEvk::answersSingleRequest(const ThermogramProcessorResult& img) {
    // Only a frame that the board began after it had taken the request
    // answers a single capture: one that begins after the request was
    // written to the link and after the board's reply to it, which follows
    // the replies to every write before. Frames of a stream that the board
    // sent while the stop and the request waited their turn, or that were
    // still on their way, are neither the single frame nor shown as it.
    const quint64 start = img.thermogram.linkOffset;
    const quint64 request = linkBacklog ? linkBacklog->requestMark() : LinkBacklog::noRequestMark;
    if (request == LinkBacklog::noRequestMark || start < request) {
        qDebug() << "[KivRelEvk::answersSingleRequest] A frame from before the single capture's "
                    "request, not shown";
        return false;
    }
    // A board that has not replied to anything over this connection may
    // never acknowledge writes; its frame counts once the request is out.
    // Replies parsed before the frame may not have reached this thread yet.
    const bool boardReplies = hasBoardReplied || img.thermogram.linkReplies > 0;
    if (!boardReplies || (singleReplyAt && img.thermogram.linkReplies >= *singleReplyAt))
        return true;
    // Either a frame the board sent before it took the request, or its
    // answer with the reply to the request lost: kept until the reply
    // comes or the link goes quiet (see singleCaptureTimedOut).
    qDebug() << "[KivRelEvk::answersSingleRequest] A frame from before the board's reply to the "
                "single capture's request, kept back";
    singleCandidate = img;
    const int quietEnough = singleCaptureQuietMsecs();
    if (!singleCaptureTimer.isActive() || singleCaptureTimer.remainingTime() > quietEnough)
        singleCaptureTimer.start(quietEnough);
    return false;
}

std::optional<double> KivRelEvk::framesPerSecond(const std::deque<qint64>& times) {
    if (times.size() < 2)
        return std::nullopt;
    const qint64 span = times.back() - times.front();
    if (span <= 0)
        return std::nullopt;
    return double(times.size() - 1) / (span / 1000.0);
}

void KivRelEvk::_receiveProcessorResult(libkivrelqt5::ThermogramProcessorResult img) {
    if (mState == GETTING_SINGLE && !answersSingleRequest(img))
        return;
    takeResult(std::move(img));
}

void KivRelEvk::takeResult(ThermogramProcessorResult img) {
    emit newResultReady(img);

    if (mState == GETTING_CONTINUOUS) {
        frameTimes.push_back(clock.elapsed());
        if (img.isAutoscale) {
            config.scaleMin = img.displayMin;
            config.scaleMax = img.displayMax;
        }
        while (int(frameTimes.size()) > maxFrameTimes)
            frameTimes.pop_front();
        if (const auto fps = framesPerSecond(frameTimes))
            emit guiFpsReady(*fps);
    } else if (mState == GETTING_SINGLE) {
        setState(CONNECTED_IDLE);
    }

    const QPointF centroid = img.contour.centroid;
    if ((centroid.x() != 0 || centroid.y() != 0) &&
        lastTargetPixelWrite.elapsed() >= targetPixelIntervalMsecs) {
        lastTargetPixelWrite.restart();
        writeTargetPixel(int(centroid.x()), int(centroid.y()));
    }
}

void KivRelEvk::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&KivRelEvk::TCP_DataReady))
        isRelayWanted.store(true);
}

void KivRelEvk::disconnectNotify(const QMetaMethod& signal) {
    // An invalid method: all of this object's connections were cut at once.
    // Asked later, from this object's thread: Qt may call this with a mutex
    // of its connection lists held (a receiver being destroyed), which
    // isSignalConnected takes too. Meanwhile a few chunks more are relayed.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&KivRelEvk::TCP_DataReady))
        QMetaObject::invokeMethod(
            this,
            [this] {
                isRelayWanted.store(
                    isSignalConnected(QMetaMethod::fromSignal(&KivRelEvk::TCP_DataReady)));
            },
            Qt::QueuedConnection);
}

void KivRelEvk::_receiveDataPackageToTCP(QByteArray data) {
    emit TCP_DataReady(data);
}

void KivRelEvk::_receiveDebug(QImage dbgImage, QString windowTitle) {
    emit newDebugReady(dbgImage, windowTitle);
}

// ---------------------------------------------------------------------------
// Command queue, pacing and register access

void KivRelEvk::enqueueCommand(const char* data, int size) {
    const QByteArray frame(data, size);
    if (!isConnected()) {
        qDebug() << "[KivRelEvk::enqueueCommand] No board connected, frame dropped:" << frame;
        return;
    }
    commandQueue.push_back(frame);
    noteRegisterWrite(frame);
}

void KivRelEvk::noteRegisterWrite(const QByteArray& frame) {
    // "#000CWREG", register, value, checksum field.
    static const QByteArray writePrefix = "#000CWREG";
    if (!frame.startsWith(writePrefix) || frame.size() < writePrefix.size() + 4)
        return;
    bool addressOk = false;
    bool valueOk = false;
    const int address = frame.mid(writePrefix.size(), 2).toInt(&addressOk, 16);
    const int value = frame.mid(writePrefix.size() + 2, 2).toInt(&valueOk, 16);
    if (addressOk && valueOk)
        writtenRegisters.insert(address, value);
}

std::optional<int> KivRelEvk::writtenRegister(int address) const {
    const auto found = writtenRegisters.constFind(address);
    if (found == writtenRegisters.constEnd())
        return std::nullopt;
    return found.value();
}

void KivRelEvk::enqueueFrame(const QByteArray& frame) {
    enqueueCommand(frame.constData(), frame.size());
}

void KivRelEvk::_sendCommand() {
    if (!isReadyToSend) {
        if (waitTicks == 0)
            isReadyToSend = true;
        --waitTicks;
        return;
    }
    if (commandQueue.empty())
        return;
    const QByteArray frame = commandQueue.front();
    waitTicks = 4;
    commandQueue.pop_front();
    isReadyToSend = false;
    // The wait for a single frame starts when the board is asked for it,
    // not while the request still waits its turn in the queue.
    const bool isSingleRequest = frame == frames.captureSingle && mState == GETTING_SINGLE;
    noteWriteSent(frame, isSingleRequest);
    if (isSingleRequest) {
        singleCaptureSentAt = LinkBacklog::steadyMsecs();
        singleCaptureTimer.start(singleCaptureWaitMsecs());
    }
    emit _writeRequestReady(frame);
    qDebug() << "_sendCommand " << frame;
    // Marked in the transport's thread just after the write, which was
    // posted there first; received bytes are counted in that thread too, so
    // every byte before the mark came before the request left.
    if (isSingleRequest && device && linkBacklog)
        QMetaObject::invokeMethod(
            device.data(), [link = linkBacklog] { link->markRequestWritten(); },
            Qt::QueuedConnection);
}

void KivRelEvk::receiveDataPacketReady() {
    isReadyToSend = true;
}

void KivRelEvk::noteWriteSent(const QByteArray& frame, bool isSingleRequest) {
    if (!isConnected())
        return;
    // A board that never replies would have them pile up.
    if (owedReplies.size() >= maxOwedReplies)
        owedReplies.pop_front();
    // Only the latest single request's reply tells that its answer follows.
    if (isSingleRequest)
        for (OwedReply& owed : owedReplies)
            owed.isSingleRequest = false;
    const QByteArray name = frame.mid(5, 4);
    if (const auto command = valueFromName<EvkCommand>(name.constData()))
        owedReplies.push_back({*command, LinkBacklog::steadyMsecs(), isSingleRequest});
}

void KivRelEvk::noteReply(EvkCommand command) {
    ++repliesSeen;
    // Replies come in the order of the writes: the writes before the oldest
    // one of this reply's command, of other commands, will get none. A
    // reply of a command that no write waits for (one overtaken on its way)
    // tells nothing.
    const auto answered =
        std::find_if(owedReplies.begin(), owedReplies.end(),
                     [command](const OwedReply& owed) { return owed.command == command; });
    if (answered == owedReplies.end())
        return;
    if (answered != owedReplies.begin())
        qDebug() << "[KivRelEvk::noteReply] Replies that never came are taken for lost:"
                 << int(answered - owedReplies.begin());
    const bool isSingleRequest = answered->isSingleRequest;
    owedReplies.erase(owedReplies.begin(), answered + 1);
    if (isSingleRequest && mState == GETTING_SINGLE)
        singleReplyAt = repliesSeen;
}

void KivRelEvk::receiveRegisterReadRequest(int address) {
    // A register number outside a byte would change the frame's length; a
    // clamped one would read another register.
    if (address < 0 || address > 0xFF) {
        qDebug() << "[KivRelEvk] read request: address out of range, dropped:" << address;
        return;
    }
    const QByteArray frame = registerReadFrame(address);
    noteWriteSent(frame, false);
    emit _writeRequestReady(frame);
    qDebug() << "[KivRelEvk] read request: " << frame << " address: " << address;
}

void KivRelEvk::receiveRegisterWriteRequest(int address, int value) {
    if (address < 0 || address > 0xFF || value < 0 || value > 0xFF) {
        qDebug() << "[KivRelEvk] write request: address or value out of range, dropped:" << address
                 << value;
        return;
    }
    const QByteArray frame = registerWriteFrame(address, value);
    if (isConnected())
        noteRegisterWrite(frame);
    noteWriteSent(frame, false);
    emit _writeRequestReady(frame);
    qDebug() << "[KivRelEvk] write request: " << frame;
}

void KivRelEvk::getDefaultRRSE() {
    qDebug() << "KivRelEvk::getDefaultRRSE(): is called";
    enqueueFrame(frames.readIdentity);
}

QString KivRelEvk::frameChecksum(const QString& text) {
    return libkivrelqt5::frameChecksum(text);
}

// ---------------------------------------------------------------------------
// Device settings

bool KivRelEvk::isBrantex() const {
    return isConnected() && device && device->mIsBrantex.load();
}

void KivRelEvk::setAutoGain() {
    if (isBrantex())
        return;
    enqueueFrame(frames.gainAuto);
    qDebug() << "auto_gain_request: " << frames.gainAuto;
}

void KivRelEvk::setGain(int choice) {
    if (isBrantex())
        return;
    const QByteArray* frame = &frames.gainOff;
    switch (encodeGain(choice)) {
    case 0x02:
        frame = &frames.gainQuarter;
        break;
    case 0x03:
        frame = &frames.gainHalf;
        break;
    case 0x04:
        frame = &frames.gainOne;
        break;
    default:
        break;
    }
    enqueueFrame(*frame);
    qDebug() << "gain_changed_request: " << *frame;
}

namespace {

void logClamp(const char* where, double requested, int sent) {
    qDebug() << where << "value out of range:" << requested << "sent as" << sent;
}

} // namespace

void KivRelEvk::setEmissivity(double percent) {
    const RegisterValue v = encodeEmissivity(percent);
    if (v.clamped)
        logClamp("[KivRelEvk::setEmissivity]", percent, v.value);
    const QByteArray frame = uncheckedRegisterWrite(frames.emissivityPrefix, v.value);
    enqueueFrame(frame);
    qDebug() << "emissivity_changed_request: " << frame;
}

void KivRelEvk::setSensitivity(double factor) {
    const RegisterValue v = encodeSensitivity(factor);
    if (v.clamped)
        logClamp("[KivRelEvk::setSensitivity]", factor, v.value);
    qDebug() << hexByte(v.value);
    const QByteArray frame = uncheckedRegisterWrite(frames.sensitivityPrefix, v.value);
    enqueueFrame(frame);
    qDebug() << "sensitivity_changed_request: " << frame;
}

void KivRelEvk::setTempOffset(double degrees) {
    config.sse.temp_offset = float(degrees);
    emitConfig();
    const RegisterValue v = encodeTempOffset(degrees);
    if (v.clamped)
        logClamp("[KivRelEvk::setTempOffset]", degrees, v.value);
    const QByteArray frame = uncheckedRegisterWrite(frames.tempOffsetPrefix, v.value);
    enqueueFrame(frame);
    qDebug() << "tempOffset_changed_request: " << frame;
}

void KivRelEvk::setOtf(int value) {
    const RegisterValue v = encodeOtf(value);
    if (v.clamped)
        logClamp("[KivRelEvk::setOtf]", value, v.value);
    const QByteArray frame = uncheckedRegisterWrite(frames.otfPrefix, v.value);
    enqueueFrame(frame);
    qDebug() << "otf_changed_request: " << frame;
}

void KivRelEvk::setFpsDivider(int divider) {
    const RegisterValue v = encodeFpsDivider(divider);
    if (v.clamped)
        logClamp("[KivRelEvk::setFpsDivider]", divider, v.value);
    mFpsDivider = quint8(v.value);
    const QByteArray frame = registerWriteFrame(0xB4, v.value);
    enqueueFrame(frame);
    qDebug() << "[KivRelEvk::setFpsDivider] out is" << frame;
}

void KivRelEvk::fpsDividerLimits(int& minimum, int& maximum) const {
    minimum = fpsDividerMinimum;
    maximum = fpsDividerMaximum;
}

void KivRelEvk::setSmootherNoiseByFpsDivider() {
    float noise = 2;
    switch (mFpsDivider) {
    case 1:
        noise = 12;
        break;
    case 2:
        noise = 8;
        break;
    case 3:
        noise = 6;
        break;
    case 4:
        noise = 4;
        break;
    default:
        break;
    }
    setSmootherNoise(noise);
}

void KivRelEvk::writeRegD0Filter(bool on) {
    if (isBrantex())
        return;
    enqueueFrame(on ? frames.filterD0On : frames.filterD0Off);
    config.isPixelSmootherEnabled = false;
}

void KivRelEvk::writeReg25Low(bool on) {
    if (!isBrantex())
        enqueueFrame(on ? frames.filter25Low : frames.filter25Off);
    emitConfig();
}

void KivRelEvk::writeReg25High(bool on) {
    if (!isBrantex())
        enqueueFrame(on ? frames.filter25High : frames.filter25Off);
    emitConfig();
}

void KivRelEvk::writeReg20OrTrelm(bool on) {
    isFilter20Wanted = on;
    if (isBrantex()) {
        config.isTrelmEnabled = on;
        emitConfig();
    } else if (on) {
        enqueueFrame(frames.filter20On);
        // Left on by a 160 x 120 board this controller held before, it
        // would hold back this board's pixels.
        if (config.isTrelmEnabled) {
            config.isTrelmEnabled = false;
            emitConfig();
        }
    } else {
        enqueueFrame(frames.filter20Off);
        config.isTrelmEnabled = false;
        emitConfig();
    }
}

void KivRelEvk::followBoardKind() {
    const bool trelm = isFilter20Wanted && isBrantex();
    if (config.isTrelmEnabled == trelm)
        return;
    config.isTrelmEnabled = trelm;
    emitConfig();
}

void KivRelEvk::setReduceNETD(bool on) {
    config.isReduceNETD = on;
    enqueueFrame(frames.reduceNetd);
    writeTargetPixel(40, 31);
    emitConfig();
}

void KivRelEvk::writeTargetPixel(int x, int y) {
    if (!config.isReduceNETD || config.isDnnNetdEnabled)
        return;
    const RegisterValue column = encodeRegisterByte(x);
    const RegisterValue row = encodeRegisterByte(y);
    if (column.clamped || row.clamped)
        qDebug() << "[KivRelEvk::writeTargetPixel] target out of range:" << x << y;
    enqueueFrame(uncheckedRegisterWrite(frames.targetColumnPrefix, column.value));
    enqueueFrame(uncheckedRegisterWrite(frames.targetRowPrefix, row.value));
    enqueueFrame(frames.targetPixelCommit);
}

void KivRelEvk::deivceWriteStopContinuous() {
    enqueueFrame(frames.captureStop);
    qDebug() << "[KivrelEvk::deivceWriteStopContinuous]";
}

void KivRelEvk::pauseOnTransportThread(int msecs) {
    // The transport's thread keeps running while connected, so this is a
    // bounded pause between two register writes; without a board it returns
    // at once.
    deviceThread.wait(msecs);
}

void KivRelEvk::applyFilterPresetHigh() {
    writeReg25High(true);
    writeReg20OrTrelm(true);
    writeRegD0Filter(false);
    setSmootherNoiseByFpsDivider();
    setSmootherParamB(0.5);
    setSmootherParamC(0.5);
    setPixelFilterEnabled(false);
    setPixelFilterType(PIXEL_FILTER_SIDE_WINDOW_BILATERAL);
    setPixelFilterKernel(1);
    setHistoryEnabled(false);
    setHistoryType(HISTORY_AVERAGE_ROLLING);
    setHistoryLength(4);
    setDnnNetdEnabled(true);
}

void KivRelEvk::applyFilterPresetLow() {
    writeReg20OrTrelm(true);
    pauseOnTransportThread(presetPauseMsecs);
    writeReg25Low(true);
    pauseOnTransportThread(presetPauseMsecs);
    writeRegD0Filter(true);
    setSmootherNoiseByFpsDivider();
    setSmootherParamB(0.5);
    setSmootherParamC(0.5);
    setPixelFilterEnabled(false);
    setHistoryEnabled(false);
    setDnnNetdEnabled(false);
}

void KivRelEvk::applyFilterPresetNone() {
    writeReg25Low(false);
    writeReg20OrTrelm(false);
    writeRegD0Filter(false);
    setPixelFilterEnabled(false);
    setHistoryEnabled(false);
    setDnnNetdEnabled(false);
}

// ---------------------------------------------------------------------------
// Display settings

void KivRelEvk::emitConfig() {
    emit _newThermogramProcessorConfigReady(config);
}

void KivRelEvk::setTemperatureUnit(int unit) {
    config.scaleMin = convertTemperature(config.scaleMin, config.temperatureUnit, unit);
    config.scaleMax = convertTemperature(config.scaleMax, config.temperatureUnit, unit);
    // One record with the converted range and the new unit together: the
    // processor never sees a range in one unit labelled with another.
    config.temperatureUnit = static_cast<TemperatureUnit>(unit);
    emitConfig();
}

bool KivRelEvk::setColorPalette(std::string name) {
    qDebug() << "paletteNum input String = " << name.c_str();
    const auto palette = valueFromName<ColorPalette>(name.c_str());
    if (!palette)
        return false;
    config.colorPalette = *palette;
    emitConfig();
    return true;
}

bool KivRelEvk::setColorPaletteType(int value) {
    for (ColorPalette type : enumValues<ColorPalette>()) {
        qDebug() << "Input = " << value << " | "
                 << "type._value = " << int(type);
        if (type == value) {
            const std::string name(*nameOf<ColorPalette>(type));
            qDebug() << "Palette name = " << name.c_str();
            setColorPalette(name);
            return true;
        }
    }
    qDebug() << "Cannot setColorPaletteType(" << value << ")";
    return false;
}

void KivRelEvk::setAutoscaleEnabled(bool on) {
    config.isAutoscale = on;
    emitConfig();
}

void KivRelEvk::setRemoveExtremeMinMax(bool on) {
    config.isRemoveExtremeMinMax = on;
    emitConfig();
}

void KivRelEvk::setPercentile(double percentile) {
    config.percentile = float(percentile);
    emitConfig();
}

void KivRelEvk::setScaleRange(double minimum, double maximum) {
    config.scaleMin = minimum;
    config.scaleMax = maximum;
    emitConfig();
}

void KivRelEvk::setLifeDetectionConfig(libkivrelqt5::LifeDetectionConfig lifeDetection) {
    config.lifeDetection = lifeDetection;
    emitConfig();
}

void KivRelEvk::setTestMode(bool on) {
    config.isTestMode = on;
    emitConfig();
}

void KivRelEvk::setDeadPixelMode(bool on) {
    config.isDeadPixelMode = on;
    emitConfig();
}

void KivRelEvk::setSmootherNoise(float noise) {
    config.pixelSmootherNoise = noise;
    emitConfig();
}

void KivRelEvk::setSmootherParamB(float b) {
    config.pixelSmootherParamB = b;
    emitConfig();
}

void KivRelEvk::setSmootherParamC(float c) {
    config.pixelSmootherParamC = c;
    emitConfig();
}

void KivRelEvk::setPixelFilterEnabled(bool on) {
    config.pixelFilter.isEnabled = on;
    emitConfig();
}

void KivRelEvk::setPixelFilterType(int type) {
    config.pixelFilter.filterType = static_cast<PixelFilterType>(type);
    emitConfig();
}

void KivRelEvk::setPixelFilterKernel(int kernel) {
    config.pixelFilter.kernelSize = kernel;
    emitConfig();
}

void KivRelEvk::setHistoryEnabled(bool on) {
    config.isHistoryEnabled = on;
    emitConfig();
}

void KivRelEvk::setHistoryType(int type) {
    config.historyType = static_cast<HistoryAverageType>(type);
    emitConfig();
}

void KivRelEvk::setHistoryLength(int length) {
    config.historyLength = length;
    emitConfig();
}

void KivRelEvk::setDnnNetdEnabled(bool on) {
    config.isDnnNetdEnabled = on;
    emitConfig();
}

void KivRelEvk::setSseEnabled(bool on) {
    config.sse.sse_enable = on;
    emitConfig();
}

void KivRelEvk::setWithWindow(bool on) {
    config.sse.with_window = on;
    emitConfig();
}

void KivRelEvk::receiveWindowMulti(uint oldMulti, int newMulti) {
    Q_UNUSED(oldMulti)
    config.windowMultiplier = newMulti;
    emitConfig();
}

std::vector<std::string> KivRelEvk::colorPaletteNames() {
    return enumNames<ColorPalette>();
}

// ---------------------------------------------------------------------------
// Ini hand-over

void KivRelEvk::applyHeatupCompensation(IniParameters ini) {
    config.heatup.pw_heatup_compensation = ini.pw_heatup_compensation;
    config.heatup.pw_heatup_compensation_algo = ini.pw_heatup_compensation_algo;
    config.heatup.pw_heatup_compensation_a0 = ini.pw_heatup_compensation_a0;
    config.heatup.pw_heatup_compensation_a1 = ini.pw_heatup_compensation_a1;
    emitConfig();
}

void KivRelEvk::applySseIni(IniParameters ini) {
    emit getSseIni(ini.sse_enable, ini.with_window);

    SseSettings& s = config.sse;
    s.sse_enable = ini.sse_enable;
    s.with_window = ini.with_window;
    s.ambient_correction = ini.ambient_correction;
    s.dnlce_enable = ini.dnlce_enable;
    s.otf = ini.otf;
    s.temp_offset = ini.temp_offset;
    s.test_mode_contour_threshold = ini.test_mode_contour_threshold;
#define KIV_COPY_COEFFICIENT(type, key, defaultValue) s.key = ini.key;
    KIV_INI_MODULE_COEFFICIENTS(KIV_COPY_COEFFICIENT)
#undef KIV_COPY_COEFFICIENT
    emitConfig();
}

void KivRelEvk::applyIniDeviceSettings(IniParameters ini) {
    IniDeviceSettings d;
    d.default_settings = ini.default_settings;
    if (ini.default_settings) {
        d.gain = 1.0f;
        d.emissivity = 97.0f;
        d.sensitivity = 1.0f;
        d.temp_offset = 3.3f;
        d.otf = 0.0f;
        d.filter_level = QStringLiteral("low");
        d.colormap = QStringLiteral("rainbow");
        d.hasInitFile = false;
        d.record_add_header = false;
        d.recording_autostop_by_sec = 0;
        d.recording_autostop_by_frames = 0;
    } else {
        d.gain = ini.gain;
        d.emissivity = ini.emissivity * 100.0f;
        d.sensitivity = ini.sensitivity;
        d.temp_offset = ini.temp_offset;
        d.otf = ini.otf;
        d.filter_level = ini.filter_level;
        d.colormap = ini.colormap;
        d.hasInitFile = true;
        d.record_add_header = ini.record_add_header;
        d.recording_autostop_by_sec = ini.recording_autostop_by_sec;
        d.recording_autostop_by_frames = ini.recording_autostop_by_frames;
    }
    config.iniDeviceSettings = d;
    emitConfig();
}

void KivRelEvk::forwardIniToDevice() {
    if (!isConnected() || !device) {
        qDebug() << "[KivRelEvk::forwardIniToDevice] No board connected";
        return;
    }
    const IniDeviceSettings& d = config.iniDeviceSettings;
    device->applyIniParameters(d.hasInitFile, d.gain, d.emissivity, d.sensitivity, d.temp_offset,
                               d.otf, d.filter_level, d.colormap, d.record_add_header,
                               d.recording_autostop_by_sec, d.recording_autostop_by_frames);
}

void KivRelEvk::updateModuleType() {
    if (!isConnected() || !device) {
        qDebug() << "[KivRelEvk::updateModuleType] No board connected";
        return;
    }
    config.moduleType = device->info().moduleTypeCode;
}

// ---------------------------------------------------------------------------
// Remote control and relay

void KivRelEvk::_receiveSmartDeviceControl(QByteArray input, int cmd, int value) {
    qDebug() << "_receiveSmartDeviceControl: " << input << " | cmd = " << cmd
             << " | value = " << value;
    switch (cmd) {
    case 0:
        emit getTargetTempChanged(value);
        break;
    case 1:
        if (value <= 2)
            emit getDeviceCtl(value);
        else
            qDebug() << "Remote control device On/Off error, value = " << value;
        break;
    case 2:
        qDebug() << "Remote control color palette";
        setColorPaletteType(value);
        break;
    case 3:
        config.scaleMin = value;
        emitConfig();
        break;
    case 4:
        config.scaleMax = value;
        emitConfig();
        break;
    default:
        qDebug() << "Invalid command";
        break;
    }
}

void KivRelEvk::getMsgFromTCPClient(QString message) {
    emit TCP_MessageReady(message.toUtf8());
}

} // namespace libkivrelqt5
