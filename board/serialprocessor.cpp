#include "serialprocessor.h"

#include <QDebug>
#include <QMetaType>

#include <algorithm>

namespace libkivrelqt5 {

namespace {

enum ParserState : int {
    WaitForStart = 0,
    ReadLength = 1,
    ParseLength = 2,
    ReadCommand = 3,
    LookUpCommand = 4,
    ReadPayload = 5,
    ReadChecksum = 6,
    ChecksumComplete = 7,
    Dispatch = 8,
};

constexpr int fieldSize = 4;
constexpr int identitySeriesBytes = 60;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/// Register values come back in either letter case; anything that is not a
/// hexadecimal number reads as 0.
int parseAnyCaseHex(const QByteArray& text) {
    if (text.isEmpty())
        return 0;
    int value = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return 0;
        value = value * 16 + digit;
    }
    return value;
}

QString payloadText(const QByteArray& payload) {
    return QString::fromLatin1(payload);
}

// Words of a thermogram sent without frame fields are pixel temperatures in
// deci-Kelvin; this range holds every scene the sensors see, and few words
// of random bytes fall into it (about one in twelve).
constexpr int plausibleLowestDeciKelvin = 1500;
constexpr int plausibleHighestDeciKelvin = 7000;
// About a frame of the smallest geometry, before bytes are said to look like
// thermograms, and the share of words that must read as temperatures.
constexpr quint64 rawLookWords = 2500;
constexpr double rawLookShare = 0.8;

} // namespace

SerialProcessor::SerialProcessor(QObject* parent)
    : QObject(parent) {
    qRegisterMetaType<libkivrelqt5::Thermogram<ushort>>("libkivrelqt5::Thermogram<ushort>");
    resetParser();
}

int SerialProcessor::parseUpperHex(const QByteArray& text) {
    // Unsigned so that an over-long text wraps instead of overflowing; the
    // protocol's fields have at most four digits.
    uint value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<uint>(c - '0');
        else if (c >= 'A' && c <= 'F')
            value = value * 16 + static_cast<uint>(c - 'A' + 10);
        else
            return -1;
    }
    return static_cast<int>(value);
}

int SerialProcessor::readWordLE(const QByteArray& data, int i) {
    // Callers index kept payloads with geometry values that another board may
    // have changed meanwhile, so an index off the end must not read past it.
    if (i < 0 || i >= data.size() - 1)
        return 0;
    const auto lo = static_cast<uchar>(data.at(i));
    const auto hi = static_cast<uchar>(data.at(i + 1));
    return lo + 256 * hi;
}

void SerialProcessor::resetParser() {
    state = WaitForStart;
    lengthBuffer.clear();
    dataLength = -1;
    commandBuffer.clear();
    command.reset();
    payload.clear();
    checksumBuffer.clear();
}

void SerialProcessor::processNewDataPacket(QByteArray newPacket) {
    chunkStart = linkTaken;
    cutFrames(newPacket);
}

void SerialProcessor::lookAt(const QByteArray& bytes) {
    // Only while no thermogram comes is it asked what the bytes look like;
    // once enough words have been seen the answer stands until the next.
    if (lookWords[0] < rawLookWords || lookWords[1] < rawLookWords) {
        int previous = lookLastByte;
        for (int i = 0; i < bytes.size(); ++i) {
            const int byte = static_cast<uchar>(bytes[i]);
            if (previous >= 0) {
                const int word = previous + 256 * byte;
                const int alignment = int((chunkStart + quint64(i)) & 1);
                ++lookWords[alignment];
                lookTemperatures[alignment] +=
                    word >= plausibleLowestDeciKelvin && word <= plausibleHighestDeciKelvin;
            }
            previous = byte;
        }
        lookLastByte = previous;
    }
    // A thermogram frame the board sends with its own fields, which the
    // transport's inserted header, followed by its '0' filler, did not make.
    static const QByteArray headers[] = {"#2808GFRA", "#9B08GFRA", "#14D0GFRA"};
    for (const QByteArray& header : headers) {
        for (int at = bytes.indexOf(header); at >= 0 && !lookFramed;
             at = bytes.indexOf(header, at + 1)) {
            const QByteArray after = bytes.mid(at + header.size(), 4);
            lookFramed = after.size() == 4 && after != "0000";
        }
    }
    bool raw = false;
    for (int a = 0; a < 2; ++a)
        raw = raw || (lookWords[a] >= rawLookWords &&
                      double(lookTemperatures[a]) >= rawLookShare * double(lookWords[a]));
    backlog->noteLooks(raw, lookFramed);
}

void SerialProcessor::processBacklog() {
    const QByteArray bytes = backlog->takeAll();
    if (bytes.isEmpty())
        return;
    // A frame split over two backlogs is finished from the parser state as
    // always; only the frames completed within this backlog are held.
    isHolding = true;
    chunkStart = linkTaken;
    linkTaken += quint64(bytes.size());
    lookAt(bytes);
    completedBytes = 0;
    cutFrames(bytes);
    // A frame begun in an earlier backlog counts here whole, so bytes that
    // did make a frame may be taken for stray ones only while it comes.
    if (completedBytes < bytes.size())
        backlog->noteStrayBytes();
    isHolding = false;
    while (!held.empty()) {
        const HeldFrame frame = std::move(held.front());
        held.pop_front();
        dispatchedStart = frame.start;
        handleReceivedMessage(frame.command, frame.payload);
    }
    heldThermograms = 0;
    if (droppedOfBacklog > 0)
        noteDropped(droppedOfBacklog);
    droppedOfBacklog = 0;
}

void SerialProcessor::frameComplete(EvkCommand received, const QByteArray& frame) {
    // '#', length, command, payload and checksum.
    completedBytes += 1 + 3 * fieldSize + frame.size();
    const bool isThermogram = received == GFRA && isThermogramPayloadSize(frame.size());
    if (isThermogram) {
        // A whole thermogram came, whether it is shown or dropped as stale.
        backlog->noteThermogram();
        lookWords[0] = lookWords[1] = 0;
        lookTemperatures[0] = lookTemperatures[1] = 0;
        lookFramed = false;
    }
    if (!isHolding) {
        dispatchedStart = frameStart;
        handleReceivedMessage(received, frame);
        return;
    }
    held.push_back({received, frame, frameStart});
    heldThermograms += isThermogram;
    for (;;) {
        dispatchHeldUpToThermogram();
        if (heldThermograms <= kMaxNewerThermogramsWaiting + 1)
            break;
        // The oldest thermogram held has too many newer ones behind it.
        held.pop_front();
        --heldThermograms;
        ++droppedOfBacklog;
    }
}

void SerialProcessor::dispatchHeldUpToThermogram() {
    while (!held.empty() && !(held.front().command == GFRA &&
                              isThermogramPayloadSize(held.front().payload.size()))) {
        const HeldFrame frame = std::move(held.front());
        held.pop_front();
        dispatchedStart = frame.start;
        handleReceivedMessage(frame.command, frame.payload);
    }
}

void SerialProcessor::noteDropped(quint64 count) {
    const quint64 total = backlog->noteDropped(count);
    dropsSinceLog += count;
    if (dropLogClock.isValid() && dropLogClock.elapsed() < 1000)
        return;
    qDebug() << "[SerialProcessor::processBacklog] Parsing falls behind the board: dropped"
             << dropsSinceLog << "stale thermograms," << total << "in all";
    dropsSinceLog = 0;
    dropLogClock.start();
}

void SerialProcessor::cutFrames(const QByteArray& chunk) {
    const char* bytes = chunk.constData();
    const int size = chunk.size();
    int pos = 0;

    // States 2, 4, 7 and 8 take no byte, so they run even when the chunk is
    // used up: a frame that ends with the chunk is dispatched in this call.
    for (;;) {
        switch (state) {
        case WaitForStart:
            if (pos >= size)
                return;
            if (bytes[pos++] == '#') {
                frameStart = chunkStart + quint64(pos - 1);
                state = ReadLength;
            }
            break;

        case ReadLength:
            if (pos >= size)
                return;
            lengthBuffer.append(bytes[pos++]);
            if (lengthBuffer.size() == fieldSize)
                state = ParseLength;
            break;

        case ParseLength: {
            const int n = parseUpperHex(lengthBuffer);
            if (n == -1) {
                qDebug() << "[SerialProcessor::processNewDataPacket] Length Parse Error!";
                resetParser();
                break;
            }
            dataLength = n - 8;
            if (dataLength < 0) {
                qDebug() << "[SerialProcessor::processNewDataPacket] Parsed data length is "
                            "negative!";
                resetParser();
                break;
            }
            state = ReadCommand;
            break;
        }

        case ReadCommand:
            if (pos >= size)
                return;
            commandBuffer.append(bytes[pos++]);
            if (commandBuffer.size() == fieldSize)
                state = LookUpCommand;
            break;

        case LookUpCommand:
            command = valueFromName<EvkCommand>(commandBuffer.constData());
            if (!command) {
                qDebug().noquote()
                    << "[SerialProcessor::processNewDataPacket] Parsed bad command. Buffer: "
                    << payloadText(commandBuffer);
                resetParser();
                break;
            }
            if (dataLength == 0) {
                state = ReadChecksum;
            } else {
                payload.reserve(dataLength);
                state = ReadPayload;
            }
            break;

        case ReadPayload: {
            if (pos >= size)
                return;
            // Whole runs at once: the bytes are taken as they are, so this
            // is the same as one byte per round, only faster.
            const int run = std::min(size - pos, dataLength - payload.size());
            payload.append(bytes + pos, run);
            pos += run;
            if (payload.size() == dataLength)
                state = ReadChecksum;
            break;
        }

        case ReadChecksum:
            if (pos >= size)
                return;
            checksumBuffer.append(bytes[pos++]);
            if (checksumBuffer.size() == fieldSize)
                state = ChecksumComplete;
            break;

        case ChecksumComplete:
            // The boards' checksums are read but not verified.
            state = Dispatch;
            break;

        case Dispatch:
        default: {
            const EvkCommand received = *command;
            const QByteArray frame = payload;
            resetParser();
            frameComplete(received, frame);
            break;
        }
        }
    }
}

void SerialProcessor::handleReceivedMessage(EvkCommand cmd, const QByteArray& data) {
    // Replies are counted as the controller sees them: those the signals
    // below carry, not those dropped for their size.
    switch (cmd) {
    case WREG:
        qDebug().noquote() << "WREG received: " << payloadText(data);
        qDebug().noquote() << "[SerialProcessor::handleReceivedMessage] Got WREG"
                           << (data.isEmpty() ? QStringLiteral("(Empty)") : payloadText(data));
        backlog->noteReply();
        emit newWREG();
        break;

    case RREG:
        if (data.size() == 2) {
            backlog->noteReply();
            emit newRREG(parseAnyCaseHex(data));
        } else
            qDebug() << "[SerialProcessor::handleReceivedMessage]"
                     << "Wrong length for RREG";
        break;

    case WRSE:
        qDebug().noquote() << "WRSE received: " << payloadText(data);
        qDebug().noquote() << "[SerialProcessor::handleReceivedMessage] Got WRSE"
                           << (data.isEmpty() ? QStringLiteral("(Empty)") : payloadText(data));
        backlog->noteReply();
        emit newWRSE();
        break;

    case RRSE: {
        qDebug().noquote() << "RRSE received: " << payloadText(data);
        qDebug().noquote() << "dataBytes.length: " << data.size();
        if (data.size() != identitySeriesBytes) {
            qDebug() << "[SerialProcessor::handleReceivedMessage]"
                     << "Wrong length for RRSE";
            break;
        }
        qDebug().noquote() << "dataStr: " << payloadText(data);
        // Fifteen (address, value) groups of four characters; only the
        // values are taken, in the order the series was requested.
        auto value = [&data](int group) {
            return payloadText(data.mid(group * 4 + 2, 2));
        };
        const QString mt = value(0);
        QString sn;
        for (int g = 1; g <= 6; ++g)
            sn += value(g);
        const QString fv = value(7) + value(8);
        const QString gain = value(9);
        const QString emissivity = value(10);
        const QString sensitivity = value(11);
        const QString tempOffset = value(12);
        const QString kivrelType = value(13);
        const QString otf = value(14);
        qDebug().noquote() << "mt: " << mt;
        qDebug().noquote() << "emissivity: " << emissivity;
        qDebug().noquote() << "sensitivity: " << sensitivity;
        qDebug().noquote() << "tempOffset: " << tempOffset;
        qDebug().noquote() << "gain: " << gain;
        qDebug().noquote() << "otf: " << otf;
        qDebug().noquote() << "SN: " << sn;
        qDebug().noquote() << "FV: " << fv;
        backlog->noteReply();
        emit newRRSE(mt, sn, fv, gain, emissivity, sensitivity, tempOffset, kivrelType, otf);
        break;
    }

    case GFRA: {
        Thermogram<ushort> img(data);
        img.linkOffset = dispatchedStart;
        img.linkReplies = backlog->replies();
        if (img.pixels.empty()) {
            qDebug() << "[SerialProcessor::handleReceivedMessage] Got empty thermogram after "
                        "parsing!";
            break;
        }
        emit newThermogramReady(data, img);
        emit kivrelTypeChange(data.size() == brantexPayloadBytes);
        break;
    }

    case OVEN:
    case HOST: {
        qDebug() << (cmd == OVEN ? "[SerialProcessor::handleReceivedMessage] Got OVEN, length = "
                                 : "[SerialProcessor::handleReceivedMessage] Got HOST, length = ")
                 << data.size();
        // A malformed field parses as -1 and reads as 255, the low byte of
        // -1; a field missing from a short payload reads as 0.
        const int cmdNumber = parseUpperHex(data.mid(0, 2)) & 0xFF;
        const int value = parseUpperHex(data.mid(2, 2)) & 0xFF;
        emit newSmartDeviceControl(data, cmdNumber, value);
        break;
    }

    default: {
        const auto name = nameOf<EvkCommand>(cmd);
        qDebug().noquote() << "[SerialProcessor::handleReceivedMessage] Received cmd ("
                           << (name ? QString::fromLatin1(name->data(),
                                                          static_cast<int>(name->size()))
                                    : QString::number(cmd))
                           << ") not currenty supported/recognised";
        break;
    }
    }
}

void SerialProcessor::handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState newState) {
    Q_UNUSED(newState);
}

} // namespace libkivrelqt5
