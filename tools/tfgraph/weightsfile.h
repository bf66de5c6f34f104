#pragma once

#include "denoisergraph.h"

#include <string>
#include <vector>

namespace tfgraph {

/// Reads the denoiser's learned weights as tools/train_denoiser.py writes them
/// ("KIVDNW1\n", the layer count, then per convolution in graph order its name,
/// rows, columns, input and output channels, the kernel in HWIO order and the
/// bias; little-endian int32 and float32). The layers must be exactly those of
/// denoiserLayers(), in that order, or the file is refused. Returns false and
/// sets `error` on any mismatch, short read or non-finite weight.
bool readDenoiserWeights(const std::string& path, std::vector<Conv>& layers, std::string& error);

} // namespace tfgraph
