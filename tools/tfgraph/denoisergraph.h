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

/// Weights that make the network an edge-preserving smoother of a 0..1 frame:
/// conv2d_1 forms, for each of the 8 neighbours q of a pixel p, the difference
/// D = x(p) - x(q) split into ReLU pieces that conv2d_2 recombines into a tent
/// (D for |D| <= threshold, falling to 0 at twice the threshold), so that noise
/// is averaged away while steps larger than the noise are kept.  A ninth piece
/// per neighbour is 1 where x(q) is 0, which is what the zero padding outside
/// the frame looks like; it switches that neighbour off, so border pixels
/// average over their neighbours inside the frame instead of being pulled
/// towards 0.  The residual branches carry nothing and conv2d_19 adds the tents
/// into the noise estimate: output = x - sum(tent(D)) / 9, a 3 x 3 mean on flat
/// ground.
std::vector<Conv> designedDenoiser(float threshold = 0.08f);

/// The frozen graph: "input" Placeholder (NHWC, one channel), conv2d_1 .. conv2d_19
/// as Const kernel/bias, Conv2D "SAME", BiasAdd and Relu, the two residual
/// blocks with their ConcatV2 and Add, and "subtract_1/sub" = input - conv2d_19.
Graph denoiserGraph(const std::vector<Conv>& layers);

} // namespace tfgraph
