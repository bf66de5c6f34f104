// Writes the denoiser's frozen graph (.pb, with weights) and its text structure
// (.pbtxt) from the learned weights (tools/tfgraph/denoiser_weights.bin, made by
// tools/train_denoiser.py), under every name given.
//
//   make_denoiser_graph WEIGHTS OUTDIR BASENAME...

#include "denoisergraph.h"
#include "weightsfile.h"

#include <fstream>
#include <iostream>

namespace {

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " WEIGHTS OUTDIR BASENAME...\n";
        return 2;
    }
    std::vector<tfgraph::Conv> layers;
    std::string error;
    if (!tfgraph::readDenoiserWeights(argv[1], layers, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    const tfgraph::Graph graph = tfgraph::denoiserGraph(layers);
    const std::string pb = graph.binary();
    const std::string pbtxt = graph.text();
    for (int i = 3; i < argc; ++i) {
        const std::string base = std::string(argv[2]) + "/" + argv[i];
        if (!writeFile(base + ".pb", pb) || !writeFile(base + ".pbtxt", pbtxt)) {
            std::cerr << "cannot write " << base << "\n";
            return 1;
        }
        std::cout << base << ".pb " << pb.size() << " bytes, .pbtxt " << pbtxt.size() << " bytes\n";
    }
    return 0;
}
