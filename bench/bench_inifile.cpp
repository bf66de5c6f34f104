// An ini file of about 8.7 MB read into the parameters record, as the main
// window loads it: every key's value holding commas (which Qt's reader
// splits), or the same file with dots for the commas.

#include "board/iniparameters.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

#define KIV_BENCH_KEY(type, key, defaultValue) #key,
const char* const keys[] = {KIV_INI_PARAMETERS(KIV_BENCH_KEY)};
#undef KIV_BENCH_KEY

void BM_IniFile(benchmark::State& state) {
    const bool commas = state.range(0) != 0;
    QByteArray content;
    for (const char* key : keys)
        content += QByteArray(key) + "=1,5,a\n";
    for (int i = 0; content.size() < 8'700'000; ++i)
        content += "note_" + QByteArray::number(i) + "=a remark on the run, kept as text\n";
    if (!commas) {
        const int end = content.indexOf("note_");
        content.replace(0, end, content.left(end).replace(',', '.'));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        state.SkipWithError("cannot write the ini file");
        return;
    }
    file.close();

    for (auto _ : state) {
        const IniParameters parameters = IniParameters::fromFile(path);
        benchmark::DoNotOptimize(parameters.colormap);
    }
    state.SetBytesProcessed(state.iterations() * content.size());
    state.SetLabel(commas ? "63 values with commas" : "no commas");
}

BENCHMARK(BM_IniFile)->ArgName("commas")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
