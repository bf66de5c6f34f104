// The frame parser fed an arbitrary byte stream, cut into chunks whose sizes
// are taken from the input itself: every frame must come out the same however
// the stream is split, and nothing may crash or read out of bounds. Fed
// through the link backlog, taken after each chunk, the same frames come out
// but for thermograms dropped as stale, and those are counted.

#include "board/serialprocessor.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

struct Dispatch {
    int kind;
    QByteArray data;
    bool operator==(const Dispatch& o) const { return kind == o.kind && data == o.data; }
};

QVector<Dispatch> parse(const QByteArray& stream, const QVector<int>& cuts,
                        quint64* backlogDrops = nullptr) {
    libkivrelqt5::SerialProcessor parser;
    QVector<Dispatch> out;
    QObject::connect(&parser, &libkivrelqt5::SerialProcessor::newThermogramReady,
                     [&](QByteArray raw, libkivrelqt5::Thermogram<ushort> img) {
                         if (img.pixels.size() != size_t(img.width) * size_t(img.height))
                             __builtin_trap();
                         out.push_back({0, raw});
                     });
    QObject::connect(&parser, &libkivrelqt5::SerialProcessor::newSmartDeviceControl,
                     [&](QByteArray in, int cmd, int value) {
                         if (cmd < 0 || cmd > 255 || value < 0 || value > 255)
                             __builtin_trap();
                         out.push_back({1, in});
                     });
    QObject::connect(&parser, &libkivrelqt5::SerialProcessor::newRREG, [&](int v) {
        out.push_back({2, QByteArray::number(v)});
    });
    QObject::connect(&parser, &libkivrelqt5::SerialProcessor::newWREG, [&]() {
        out.push_back({3, {}});
    });
    QObject::connect(&parser, &libkivrelqt5::SerialProcessor::newWRSE, [&]() {
        out.push_back({4, {}});
    });
    QObject::connect(
        &parser, &libkivrelqt5::SerialProcessor::newRRSE,
        [&](QString mt, QString sn, QString, QString, QString, QString, QString, QString, QString) {
            out.push_back({5, (mt + sn).toUtf8()});
        });
    auto feed = [&](const QByteArray& chunk) {
        if (!backlogDrops) {
            parser.processNewDataPacket(chunk);
            return;
        }
        parser.linkBacklog()->append(chunk);
        parser.processBacklog();
    };
    int pos = 0;
    for (int cut : cuts) {
        if (pos >= stream.size())
            break;
        feed(stream.mid(pos, cut));
        pos += cut;
    }
    if (pos < stream.size())
        feed(stream.mid(pos));
    if (backlogDrops)
        *backlogDrops = parser.linkBacklog()->dropped();
    return out;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte says how many of the following bytes are chunk sizes.
    const std::size_t nCuts = std::min<std::size_t>(data[0] % 16, size - 1);
    QVector<int> cuts;
    for (std::size_t i = 0; i < nCuts; ++i)
        cuts.push_back(1 + data[1 + i] * 64);
    const QByteArray stream(reinterpret_cast<const char*>(data + 1 + nCuts), int(size - 1 - nCuts));
    const QVector<Dispatch> split = parse(stream, cuts);
    const QVector<Dispatch> whole = parse(stream, {});
    if (!(split == whole))
        __builtin_trap();

    quint64 drops = 0;
    const QVector<Dispatch> kept = parse(stream, cuts, &drops);
    int next = 0;
    quint64 missing = 0;
    for (const Dispatch& d : whole) {
        if (next < kept.size() && kept[next] == d)
            ++next;
        else if (d.kind == 0)
            ++missing;
        else
            __builtin_trap(); // only thermograms may be dropped
    }
    if (next != kept.size() || missing != drops)
        __builtin_trap();
    return 0;
}
