/*
 * Turns a Graph of Nodes into a GraphDef, either as protocol-buffer wire bytes or as
 * protocol-buffer text. The binary path nests length-delimited messages from the inside out. Each
 * helper builds a sub-message in its own string, and putBytesField prefixes it with tag and byte
 * length before it goes into its parent: tensor or shape into AttrValue, then into the attr entry,
 * the NodeDef and the GraphDef. The text path walks the same nodes and attributes but skips every
 * Tensor attribute, so Const values appear only in the binary form. Both forms end with producer
 * version 26.
 */
#include "graphwriter.h"

#include <cstring>
#include <sstream>

namespace tfgraph {

namespace {

// Wire types of the protocol-buffer encoding.
constexpr int kVarint = 0;
constexpr int kBytes = 2;

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last; e.g.
// 300 (0x12C) gives 0xAC, then 300 >> 7 = 2 gives 0x02.
void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// The field number sits above the three wire-type bits: field 2 with kBytes gives (2 << 3) | 2 =
// 18.
void putTag(std::string& out, int field, int wireType) {
    putVarint(out, (static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(wireType));
}

// int32/int64 negatives are ten-byte varints of their two's complement.
void putIntField(std::string& out, int field, int64_t v) {
    putTag(out, field, kVarint);
    putVarint(out, static_cast<uint64_t>(v));
}

// The prefix counts bytes, so `bytes` may hold zero bytes, as packed float content does.
void putBytesField(std::string& out, int field, const std::string& bytes) {
    putTag(out, field, kBytes);
    putVarint(out, bytes.size());
    out += bytes;
}

// Each dimension is its own Dim sub-message; a scalar's empty dims give an empty shape message.
std::string shapeBytes(const std::vector<int64_t>& dims) {
    std::string s;
    for (int64_t d : dims) {
        std::string dim;
        putIntField(dim, 1, d);   // Dim.size
        putBytesField(s, 2, dim); // TensorShapeProto.dim
    }
    return s;
}

std::string tensorBytes(const Tensor& t) {
    std::string s;
    // The DataType enum values 1 and 3 are written directly as the dtype number.
    putIntField(s, 1, t.type == Tensor::Type::Float ? Attr::DT_FLOAT : Attr::DT_INT32);
    putBytesField(s, 2, shapeBytes(t.shape));
    if (t.type == Tensor::Type::Float) {
        // tensor_content holds the raw little-endian values
        std::string content;
        content.reserve(t.floats.size() * 4);
        for (float f : t.floats) {
            uint32_t bits;
            // memcpy takes the float's bits without breaking aliasing rules; the shifts then emit
            // them lowest byte first whatever the host's byte order.
            std::memcpy(&bits, &f, sizeof bits);
            for (int i = 0; i < 4; ++i)
                content.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
        }
        putBytesField(s, 4, content);
    } else {
        // OpenCV reads integer scalars (such as a concatenation axis) from int_val
        putIntField(s, 7, t.intValue);
    }
    return s;
}

// Each Kind writes exactly one field of the AttrValue: list 1, s 2, i 3, b 5, type 6, shape 7,
// tensor 8.
std::string attrBytes(const Attr& a) {
    std::string s;
    switch (a.kind) {
    case Attr::Kind::Type:
        putIntField(s, 6, a.dataType);
        break;
    case Attr::Kind::String:
        putBytesField(s, 2, a.string);
        break;
    case Attr::Kind::Int:
        putIntField(s, 3, a.integer);
        break;
    case Attr::Kind::Bool:
        putIntField(s, 5, a.boolean ? 1 : 0);
        break;
    case Attr::Kind::IntList: {
        // Packed: all the varints go into one length-delimited field rather than one tag per
        // value; an empty list gives an empty packed field.
        std::string packed;
        for (int64_t v : a.list)
            putVarint(packed, static_cast<uint64_t>(v));
        std::string list;
        putBytesField(list, 3, packed); // ListValue.i, packed
        putBytesField(s, 1, list);
        break;
    }
    case Attr::Kind::Shape:
        putBytesField(s, 7, shapeBytes(a.list));
        break;
    case Attr::Kind::Tensor:
        putBytesField(s, 8, tensorBytes(a.tensor));
        break;
    }
    return s;
}

// NodeDef fields in order: name, op, each input in its order, then each attribute as a map entry
// (key 1, value 2). std::map yields the entries sorted by key, so the output is deterministic.
std::string nodeBytes(const Node& n) {
    std::string s;
    putBytesField(s, 1, n.name);
    putBytesField(s, 2, n.op);
    for (const std::string& in : n.inputs)
        putBytesField(s, 3, in);
    for (const auto& [key, value] : n.attrs) {
        std::string entry;
        putBytesField(entry, 1, key);
        putBytesField(entry, 2, attrBytes(value));
        putBytesField(s, 5, entry);
    }
    return s;
}

// Only quote and backslash are escaped; every other byte, newline included, passes through
// unchanged.
std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q.push_back('\\');
        q.push_back(c);
    }
    return q + "\"";
}

// Every type other than DT_INT32 prints as DT_FLOAT.
const char* typeName(Attr::DataType t) {
    return t == Attr::DT_INT32 ? "DT_INT32" : "DT_FLOAT";
}

// An empty shape writes nothing here, leaving an empty shape block.
void writeShapeText(std::ostream& o, const std::vector<int64_t>& dims, const std::string& indent) {
    for (int64_t d : dims)
        o << indent << "dim {\n" << indent << "  size: " << d << "\n" << indent << "}\n";
}

void writeAttrText(std::ostream& o, const Attr& a, const std::string& indent) {
    switch (a.kind) {
    case Attr::Kind::Type:
        o << indent << "type: " << typeName(a.dataType) << "\n";
        break;
    case Attr::Kind::String:
        o << indent << "s: " << quoted(a.string) << "\n";
        break;
    case Attr::Kind::Int:
        o << indent << "i: " << a.integer << "\n";
        break;
    case Attr::Kind::Bool:
        o << indent << "b: " << (a.boolean ? "true" : "false") << "\n";
        break;
    case Attr::Kind::IntList:
        o << indent << "list {\n";
        for (int64_t v : a.list)
            o << indent << "  i: " << v << "\n";
        o << indent << "}\n";
        break;
    case Attr::Kind::Shape:
        o << indent << "shape {\n";
        writeShapeText(o, a.list, indent + "  ");
        o << indent << "}\n";
        break;
    case Attr::Kind::Tensor:
        break; // constant values live in the binary graph only
    }
}

} // namespace

Attr Attr::type(DataType t) {
    Attr a;
    a.kind = Kind::Type;
    a.dataType = t;
    return a;
}

Attr Attr::str(const std::string& s) {
    Attr a;
    a.kind = Kind::String;
    a.string = s;
    return a;
}

Attr Attr::integerValue(int64_t i) {
    Attr a;
    a.kind = Kind::Int;
    a.integer = i;
    return a;
}

Attr Attr::boolValue(bool b) {
    Attr a;
    a.kind = Kind::Bool;
    a.boolean = b;
    return a;
}

Attr Attr::ints(std::vector<int64_t> values) {
    Attr a;
    a.kind = Kind::IntList;
    a.list = std::move(values);
    return a;
}

Attr Attr::shape(std::vector<int64_t> dims) {
    Attr a;
    a.kind = Kind::Shape;
    a.list = std::move(dims);
    return a;
}

Attr Attr::tensorValue(tfgraph::Tensor t) {
    Attr a;
    a.kind = Kind::Tensor;
    a.tensor = std::move(t);
    return a;
}

// The returned reference points into the vector; a later add may reallocate it and leave the
// reference dangling.
Node& Graph::add(Node node) {
    nodeList.push_back(std::move(node));
    return nodeList.back();
}

// Nodes go out in the order they were added, as repeated field 1, then the versions message as
// field 4.
std::string Graph::binary() const {
    std::string out;
    for (const Node& n : nodeList)
        putBytesField(out, 1, nodeBytes(n)); // GraphDef.node
    std::string versions;
    putIntField(versions, 1, 26); // VersionDef.producer
    putBytesField(out, 4, versions);
    return out;
}

std::string Graph::text() const {
    std::ostringstream o;
    for (const Node& n : nodeList) {
        o << "node {\n  name: " << quoted(n.name) << "\n  op: " << quoted(n.op) << "\n";
        for (const std::string& in : n.inputs)
            o << "  input: " << quoted(in) << "\n";
        for (const auto& [key, value] : n.attrs) {
            // The whole attr entry is skipped, key included, not left with an empty value.
            if (value.kind == Attr::Kind::Tensor)
                continue;
            o << "  attr {\n    key: " << quoted(key) << "\n    value {\n";
            writeAttrText(o, value, "      ");
            o << "    }\n  }\n";
        }
        o << "}\n";
    }
    // Matches the producer that binary() writes.
    o << "versions {\n  producer: 26\n}\n";
    return o.str();
}

} // namespace tfgraph
