/*
 * Builds a layer-by-layer description of a convolutional denoiser and turns it into a graph of
 * TensorFlow-style nodes. `denoiserLayers` fixes the 19 convolutions' shapes, and `randomDenoiser`
 * fills their weights from a seeded generator. `denoiserGraph` wires them in order: two plain
 * convolutions, two residual blocks, then a final convolution whose output is subtracted from the
 * input. The helpers in the anonymous namespace emit the Const, Conv2D, BiasAdd and Relu nodes for
 * each layer and return the output node's name, which feeds the next layer.
 */
#include "denoisergraph.h"

#include <cmath>
#include <random>

namespace tfgraph {

namespace {

// Names follow `conv2d_<n>`, so each n must be unique or node names collide in the graph.
Conv layer(int n, int rows, int cols, int in, int out, bool relu = true) {
    Conv c;
    c.name = "conv2d_" + std::to_string(n);
    c.kernelRows = rows;
    c.kernelCols = cols;
    c.inChannels = in;
    c.outChannels = out;
    c.relu = relu;
    return c;
}

Node constNode(const std::string& name, Tensor t) {
    Node n;
    n.name = name;
    n.op = "Const";
    // Only Float maps to `DT_FLOAT`; every other tensor type is tagged `DT_INT32`.
    n.attrs["dtype"] = Attr::type(t.type == Tensor::Type::Float ? Attr::DT_FLOAT : Attr::DT_INT32);
    n.attrs["value"] = Attr::tensorValue(std::move(t));
    return n;
}

// Adds the nodes of one convolution and returns the name of its output node.
std::string addConv(Graph& g, const Conv& c, const std::string& input) {
    Tensor kernel;
    // Kernel shape is rows, cols, in, out, which Conv2D reads as height, width, input and output
    // channels.
    kernel.shape = {c.kernelRows, c.kernelCols, c.inChannels, c.outChannels};
    kernel.floats = c.kernel;
    g.add(constNode(c.name + "/kernel", std::move(kernel)));

    Tensor bias;
    bias.shape = {c.outChannels};
    bias.floats = c.bias;
    g.add(constNode(c.name + "/bias", std::move(bias)));

    Node conv;
    conv.name = c.name + "/convolution";
    conv.op = "Conv2D";
    conv.inputs = {input, c.name + "/kernel"};
    conv.attrs["T"] = Attr::type(Attr::DT_FLOAT);
    conv.attrs["data_format"] = Attr::str("NHWC");
    conv.attrs["dilations"] = Attr::ints({1, 1, 1, 1});
    conv.attrs["padding"] = Attr::str("SAME");
    conv.attrs["strides"] = Attr::ints({1, 1, 1, 1});
    conv.attrs["use_cudnn_on_gpu"] = Attr::boolValue(true);
    g.add(std::move(conv));

    Node add;
    add.name = c.name + "/BiasAdd";
    add.op = "BiasAdd";
    add.inputs = {c.name + "/convolution", c.name + "/bias"};
    add.attrs["T"] = Attr::type(Attr::DT_FLOAT);
    add.attrs["data_format"] = Attr::str("NHWC");
    g.add(std::move(add));
    // A layer without relu ends at its BiasAdd, so its output can be negative.
    if (!c.relu)
        return c.name + "/BiasAdd";

    Node relu;
    relu.name = c.name + "/Relu";
    relu.op = "Relu";
    relu.inputs = {c.name + "/BiasAdd"};
    relu.attrs["T"] = Attr::type(Attr::DT_FLOAT);
    g.add(std::move(relu));
    return c.name + "/Relu";
}

Node binaryOp(const std::string& name, const std::string& op, const std::string& a,
              const std::string& b) {
    Node n;
    n.name = name;
    n.op = op;
    n.inputs = {a, b};
    n.attrs["T"] = Attr::type(Attr::DT_FLOAT);
    return n;
}

// One residual block: layers[first .. first+7], returns the name of its sum.
std::string addBlock(Graph& g, const std::vector<Conv>& layers, size_t first,
                     const std::string& input, int index) {
    // Two branches: `a` splits into 1x3 and 3x1 paths, while `c`→`d`→`e` splits likewise; the four
    // 16-channel results are concatenated.
    const std::string a = addConv(g, layers[first], input);
    const std::string b1 = addConv(g, layers[first + 1], a);
    const std::string b2 = addConv(g, layers[first + 2], a);
    const std::string c = addConv(g, layers[first + 3], input);
    const std::string d = addConv(g, layers[first + 4], c);
    const std::string e = addConv(g, layers[first + 5], d);
    const std::string b3 = addConv(g, layers[first + 6], e);
    const std::string b4 = addConv(g, layers[first + 7], e);

    const std::string concat = "concatenate_" + std::to_string(index) + "/concat";
    Tensor axis;
    axis.type = Tensor::Type::Int32;
    axis.intValue = 3; // channels of NHWC
    g.add(constNode(concat + "/axis", axis));
    Node cat;
    cat.name = concat;
    cat.op = "ConcatV2";
    cat.inputs = {b1, b2, b3, b4, concat + "/axis"};
    // The four branches of 16 channels each concatenate to 64, matching the block's input so the
    // residual Add lines up.
    cat.attrs["N"] = Attr::integerValue(4);
    cat.attrs["T"] = Attr::type(Attr::DT_FLOAT);
    cat.attrs["Tidx"] = Attr::type(Attr::DT_INT32);
    g.add(std::move(cat));

    const std::string sum = "add_" + std::to_string(index) + "/add";
    g.add(binaryOp(sum, "Add", input, concat));
    return sum;
}

} // namespace

std::vector<Conv> denoiserLayers() {
    std::vector<Conv> l = {layer(1, 7, 7, 1, 64), layer(2, 3, 3, 64, 64)};
    // Bases 3 and 11 put each block's eight layers at vector indices 2–9 and 10–17, which
    // `denoiserGraph` relies on.
    for (int base : {3, 11}) {
        l.push_back(layer(base, 1, 1, 64, 32));
        l.push_back(layer(base + 1, 1, 3, 32, 16));
        l.push_back(layer(base + 2, 3, 1, 32, 16));
        l.push_back(layer(base + 3, 1, 1, 64, 32));
        l.push_back(layer(base + 4, 1, 3, 32, 32));
        l.push_back(layer(base + 5, 3, 1, 32, 32));
        l.push_back(layer(base + 6, 1, 3, 32, 16));
        l.push_back(layer(base + 7, 3, 1, 32, 16));
    }
    l.push_back(layer(19, 3, 3, 64, 1, false));
    return l;
}

std::vector<Conv> randomDenoiser(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Conv> layers = denoiserLayers();
    for (Conv& c : layers) {
        // The bound shrinks with fan-in: the 7x7x1 first layer gives sqrt(6/49) ≈ 0.35, and the
        // 3x3x64 second gives sqrt(6/576) ≈ 0.10.
        const float limit = std::sqrt(6.0f / float(c.kernelRows * c.kernelCols * c.inChannels));
        std::uniform_real_distribution<float> weight(-limit, limit);
        std::uniform_real_distribution<float> bias(-0.1f, 0.1f);
        // All weights and biases come from one generator in layer order, so the same seed
        // reproduces every value.
        c.kernel.resize(c.kernelSize());
        for (float& w : c.kernel)
            w = weight(rng);
        c.bias.resize(static_cast<size_t>(c.outChannels));
        for (float& b : c.bias)
            b = bias(rng);
    }
    return layers;
}

Graph denoiserGraph(const std::vector<Conv>& layers) {
    Graph g;
    Node input;
    input.name = "input";
    input.op = "Placeholder";
    input.attrs["dtype"] = Attr::type(Attr::DT_FLOAT);
    // Batch, height and width are left open (-1); only the single channel is fixed.
    input.attrs["shape"] = Attr::shape({-1, -1, -1, 1});
    g.add(std::move(input));

    std::string x = addConv(g, layers[0], "input");
    x = addConv(g, layers[1], x);
    x = addBlock(g, layers, 2, x, 1);
    x = addBlock(g, layers, 10, x, 2);
    // `layers[18]` is `conv2d_19`, built without relu, so its estimate can take either sign.
    const std::string noise = addConv(g, layers[18], x);
    // The result is the input minus the estimated noise, ending the graph at `subtract_1/sub`.
    g.add(binaryOp("subtract_1/sub", "Sub", "input", noise));
    return g;
}

} // namespace tfgraph
