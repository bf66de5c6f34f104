#pragma once

#include "graphwriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tfgraph {

/// Shape and weights of one convolution of the denoiser; the kernel is in
/// TensorFlow's HWIO order (rows, columns, input channel, output channel).
struct Conv {
    std::string name; ///< "conv2d_N"
    int kernelRows = 0;
    int kernelCols = 0;
    int inChannels = 0;
    int outChannels = 0;
    bool relu = true;
    std::vector<float> kernel;
    std::vector<float> bias;

    size_t kernelSize() const {
        return static_cast<size_t>(kernelRows) * kernelCols * inChannels * outChannels;
    }
};

/// The 19 convolutions of the residual denoiser, in graph order, without weights.
std::vector<Conv> denoiserLayers();

/// Uniform random weights, reproducible from `seed`: kernels within
/// +-sqrt(6 / fan-in) (so activations keep their size through the layers),
/// biases within +-0.1.
std::vector<Conv> randomDenoiser(uint32_t seed);

/// The frozen graph: "input" Placeholder (NHWC, one channel), conv2d_1 .. conv2d_19
/// as Const kernel/bias, Conv2D "SAME", BiasAdd and Relu, the two residual
/// blocks with their ConcatV2 and Add, and "subtract_1/sub" = input - conv2d_19.
Graph denoiserGraph(const std::vector<Conv>& layers);

} // namespace tfgraph
