// Thermogram decoding of arbitrary payloads: a record is either empty or
// consistent with its size, and decoding never reads outside the payload.

#include "board/serialprocessor.h"
#include "definitions/thermogram.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray payload(reinterpret_cast<const char*>(data), int(size));
    const libkivrelqt5::Thermogram<ushort> t(payload);
    if (!t.pixels.empty()) {
        if (t.pixels.size() != std::size_t(t.width) * std::size_t(t.height) ||
            t.header.size() != std::size_t(t.width))
            __builtin_trap();
    }
    for (int i = -2; i < int(size) + 2; i += 97) {
        const int w = libkivrelqt5::SerialProcessor::readWordLE(payload, i);
        if (w < 0 || w > 0xFFFF)
            __builtin_trap();
    }
    return 0;
}
