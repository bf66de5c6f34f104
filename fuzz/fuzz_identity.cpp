// The identity reply and the ini device values with arbitrary texts and
// numbers: the transport's identity and defaults stay well-formed.

#include "board/kivreldevice.h"
#include "tests/support/linklessdevice.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace {

QString text(FuzzedDataProvider& in, std::size_t max) {
    return QString::fromLatin1(QByteArray::fromStdString(in.ConsumeRandomLengthString(max)));
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    testsupport::LinklessDevice device;
    const int rounds = in.ConsumeIntegralInRange(1, 3);
    for (int round = 0; round < rounds && in.remaining_bytes() > 0; ++round) {
        if (in.ConsumeBool()) {
            QString t[9];
            for (QString& s : t)
                s = text(in, 16);
            device.readingKivrelInfoRRSE(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]);
        } else {
            const bool hasInitFile = in.ConsumeBool();
            const float gain = in.ConsumeFloatingPoint<float>();
            const float emissivity = in.ConsumeFloatingPoint<float>();
            const float sensitivity = in.ConsumeFloatingPoint<float>();
            const float offset = in.ConsumeFloatingPoint<float>();
            const float otf = in.ConsumeFloatingPoint<float>();
            const QString level = text(in, 12);
            const QString colormap = text(in, 16);
            device.applyIniParameters(hasInitFile, gain, emissivity, sensitivity, offset, otf,
                                      level, colormap, in.ConsumeBool(), in.ConsumeIntegral<int>(),
                                      in.ConsumeIntegral<int>());
        }
        const libkivrelqt5::DeviceInfo info = device.info();
        if (info.defaultTempOffset < -128 || info.defaultTempOffset > 127)
            __builtin_trap();
        if (info.moduleTypeCode < 1 || info.moduleTypeCode > 5)
            __builtin_trap();
        if (!info.serialNumber.startsWith(QLatin1String("SN")))
            __builtin_trap();
    }
    return 0;
}
