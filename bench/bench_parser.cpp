// Thermogram streams through the frame parser in chunks of typical sizes:
// a USB read, one TCP segment, the serial read buffer and a large burst.

#include "benchframes.h"

#include "board/serialprocessor.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Parser(benchmark::State& state) {
    const bench::Geometry g = bench::geometryFromIndex(state.range(0));
    const int chunk = int(state.range(1));
    QByteArray stream;
    const int framesInStream = 16;
    for (int i = 0; i < framesInStream; ++i)
        stream += bench::thermogramFrame(g, i);

    libkivrelqt5::SerialProcessor parser;
    std::int64_t frames = 0;
    QObject::connect(
        &parser, &libkivrelqt5::SerialProcessor::newThermogramReady,
        [&frames](const QByteArray&, const libkivrelqt5::Thermogram<ushort>&) { ++frames; });
    for (auto _ : state) {
        for (int pos = 0; pos < stream.size(); pos += chunk)
            parser.processNewDataPacket(stream.mid(pos, chunk));
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.SetLabel(bench::geometryInfo(g).name);
}

BENCHMARK(BM_Parser)
    ->ArgNames({"geometry", "chunk"})
    ->ArgsProduct({{0, 1, 2}, {64, 1460, 8192, 65536}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
