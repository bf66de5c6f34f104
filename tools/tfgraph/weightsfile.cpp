/*
 * Reads the denoiser weights file and checks it against the layer list from denoiserLayers(). The
 * fields are read in a fixed order: magic, layer count, then for each layer its name, four
 * dimensions, kernel and bias. `layers` is assigned only after the whole file, its end included,
 * has passed. Any failure leaves `layers` untouched and sets `error`.
 */
#include "weightsfile.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace tfgraph {

namespace {

// The files are written little-endian; so is every machine this builds on.
bool readInt(std::istream& in, int32_t& v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4))
        return false;
    // Bytes are assembled lowest first, so the value does not depend on the host's byte order.
    v = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

// On failure `v` is already resized and partly filled; the caller discards the layer.
bool readFloats(std::istream& in, std::vector<float>& v, size_t count) {
    v.resize(count);
    for (float& f : v) {
        int32_t bits = 0;
        if (!readInt(in, bits))
            return false;
        std::memcpy(&f, &bits, sizeof f);
        // NaN and infinities are refused, so they cannot reach the graph's constants.
        if (!std::isfinite(f))
            return false;
    }
    return true;
}

} // namespace

bool readDenoiserWeights(const std::string& path, std::vector<Conv>& layers, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    char magic[8];
    if (!in.read(magic, 8) || std::memcmp(magic, "KIVDNW1\n", 8) != 0) {
        error = path + " is not a denoiser weights file";
        return false;
    }
    // The expected layers supply the names and shapes to compare against, and their vectors
    // receive the data, so no weight count is taken from the file alone.
    std::vector<Conv> expected = denoiserLayers();
    int32_t count = 0;
    if (!readInt(in, count) || count != int32_t(expected.size())) {
        error = "wrong layer count";
        return false;
    }
    for (Conv& c : expected) {
        int32_t nameLength = 0;
        // The 1..64 bound keeps a corrupt length from allocating a huge string.
        if (!readInt(in, nameLength) || nameLength <= 0 || nameLength > 64) {
            error = "bad layer name before " + c.name;
            return false;
        }
        std::string name(size_t(nameLength), '\0');
        int32_t rows = 0, cols = 0, inChannels = 0, outChannels = 0;
        if (!in.read(&name[0], nameLength) || !readInt(in, rows) || !readInt(in, cols) ||
            !readInt(in, inChannels) || !readInt(in, outChannels)) {
            error = "file ends in " + c.name;
            return false;
        }
        if (name != c.name || rows != c.kernelRows || cols != c.kernelCols ||
            inChannels != c.inChannels || outChannels != c.outChannels) {
            error = "layer " + name + " does not match " + c.name + " of the graph";
            return false;
        }
        if (!readFloats(in, c.kernel, c.kernelSize()) ||
            !readFloats(in, c.bias, size_t(c.outChannels))) {
            error = "short or non-finite weights in " + c.name;
            return false;
        }
    }
    // Even one trailing byte refuses the file.
    if (in.peek() != std::ifstream::traits_type::eof()) {
        error = "data after the last layer";
        return false;
    }
    layers = std::move(expected);
    return true;
}

} // namespace tfgraph
