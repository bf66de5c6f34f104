#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tfgraph {

/// A tensor of a Const node: float data (any shape) or a 32-bit integer scalar.
struct Tensor {
    enum class Type { Float, Int32 };
    Type type = Type::Float;
    std::vector<int64_t> shape; ///< empty for a scalar
    std::vector<float> floats;  ///< row-major, for Type::Float
    int32_t intValue = 0;       ///< for Type::Int32 (scalars only)
};

/// One attribute value of a node (the subset of TensorFlow's AttrValue this writer needs).
struct Attr {
    enum class Kind { Type, String, Int, Bool, IntList, Shape, Tensor };
    enum DataType { DT_FLOAT = 1, DT_INT32 = 3 };

    Kind kind = Kind::Int;
    DataType dataType = DT_FLOAT;
    std::string string;
    int64_t integer = 0;
    bool boolean = false;
    std::vector<int64_t> list; ///< IntList entries, or Shape dimensions (-1 = unknown)
    tfgraph::Tensor tensor;

    static Attr type(DataType t);
    static Attr str(const std::string& s);
    static Attr integerValue(int64_t i);
    static Attr boolValue(bool b);
    static Attr ints(std::vector<int64_t> values);
    static Attr shape(std::vector<int64_t> dims);
    static Attr tensorValue(tfgraph::Tensor t);
};

/// One NodeDef.
struct Node {
    std::string name;
    std::string op;
    std::vector<std::string> inputs;
    std::map<std::string, Attr> attrs; ///< sorted by key, as TensorFlow writes them
};

/// A GraphDef written in protocol-buffer wire form (with every constant) or in
/// protocol-buffer text form (Const nodes without their "value", as OpenCV's
/// TensorFlow reader takes a structure file beside the weights).
class Graph {
public:
    Node& add(Node node);
    const std::vector<Node>& nodes() const { return nodeList; }

    std::string binary() const;
    std::string text() const;

private:
    std::vector<Node> nodeList;
};

} // namespace tfgraph
