#pragma once

// The enumerations shared by the board link, the pipeline and the viewer.
// Six of them carry the text of their value names, so that a value can be
// shown by name, found from a name read from a file or the wire, and listed.

#include <QMetaType>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libkivrelqt5 {

namespace enumdetail {

constexpr bool isNameEnd(char c) {
    return c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\0';
}

constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

constexpr std::size_t countNames(std::string_view declaration) {
    std::size_t n = declaration.empty() ? 0 : 1;
    for (char c : declaration)
        n += c == ',' ? 1 : 0;
    return n;
}

/// Cuts the declaration text at its commas into the raw value names, each
/// exactly as declared ("KELVIN = 0"), without the blanks around it.
template <std::size_t N>
constexpr std::array<std::string_view, N> rawNames(std::string_view declaration) {
    std::array<std::string_view, N> out{};
    std::size_t begin = 0;
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t end = declaration.find(',', begin);
        if (end == std::string_view::npos)
            end = declaration.size();
        std::size_t first = begin;
        while (first < end && isBlank(declaration[first]))
            ++first;
        std::size_t last = end;
        while (last > first && isBlank(declaration[last - 1]))
            --last;
        out[i] = declaration.substr(first, last - first);
        begin = end + 1;
    }
    return out;
}

/// The bare name: the part of a raw name before its first blank or '='.
template <std::size_t N>
constexpr std::array<std::string_view, N> bareNames(const std::array<std::string_view, N>& raw) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t len = 0;
        while (len < raw[i].size() && !isNameEnd(raw[i][len]))
            ++len;
        out[i] = raw[i].substr(0, len);
    }
    return out;
}

/// Values in declaration order: an explicit "= n" sets the value, every
/// other name takes the previous value plus one, as the compiler does.
template <std::size_t N>
constexpr std::array<int, N> declaredValues(const std::array<std::string_view, N>& raw) {
    std::array<int, N> out{};
    int next = 0;
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t eq = raw[i].find('=');
        if (eq != std::string_view::npos) {
            std::size_t p = eq + 1;
            while (p < raw[i].size() && isBlank(raw[i][p]))
                ++p;
            bool negative = p < raw[i].size() && raw[i][p] == '-';
            if (negative)
                ++p;
            int v = 0;
            while (p < raw[i].size() && raw[i][p] >= '0' && raw[i][p] <= '9')
                v = v * 10 + (raw[i][p++] - '0');
            next = negative ? -v : v;
        }
        out[i] = next++;
    }
    return out;
}

/// The comparison of a looked-up text with a raw name: every character of
/// the raw name before its first '=', blank or end must match exactly, and
/// the text must end there.
constexpr bool matchesRawName(std::string_view raw, const char* text) {
    std::size_t i = 0;
    for (; i < raw.size() && !isNameEnd(raw[i]); ++i) {
        if (text[i] != raw[i])
            return false;
    }
    return text[i] == '\0';
}

} // namespace enumdetail

/// Name tables of a reflective enumeration; specialised by KIV_REFLECTIVE_ENUM.
template <typename E> struct EnumNames;

// Declares the enumeration and its constant name tables in one go, so that
// names and values can never drift apart.
#define KIV_REFLECTIVE_ENUM(Name, ...)                                                             \
    enum Name : int { __VA_ARGS__ };                                                               \
    template <> struct EnumNames<Name> {                                                           \
        static constexpr std::string_view declaration = #__VA_ARGS__;                              \
        static constexpr std::size_t count = enumdetail::countNames(declaration);                  \
        static constexpr std::array<std::string_view, count> raw =                                 \
            enumdetail::rawNames<count>(declaration);                                              \
        static constexpr std::array<std::string_view, count> bare = enumdetail::bareNames(raw);    \
        static constexpr std::array<int, count> values = enumdetail::declaredValues(raw);          \
    };

KIV_REFLECTIVE_ENUM(TemperatureUnit, KELVIN = 0, DEGREE_C = 1, DEGREE_F = 2, DECI_KELVIN = 3)
KIV_REFLECTIVE_ENUM(EvkCommand, WREG, RREG, WRSE, RRSE, RRAL, WEEP, REEP, WFLA, RFLA, GFRA, GFAV,
                    GFRC, WCAL, SFMO, SCMO, CCAP, DACA, TEST, SERR, FTES, OVEN, HOST)
KIV_REFLECTIVE_ENUM(ColorPalette, INFERNO, HEATED_IRON, BLACK_BODY, PLASMA, COOLWARM, IRON_GLOW,
                    GRAYSCALE, BONE, BEZIER, OCEAN, RAINBOW, SUMMER)
KIV_REFLECTIVE_ENUM(PixelFilterType, PIXEL_FILTER_MEDIAN, PIXEL_FILTER_MEAN,
                    PIXEL_FILTER_SIDE_WINDOW_MEDIAN, PIXEL_FILTER_SIDE_WINDOW_BILATERAL)
KIV_REFLECTIVE_ENUM(TrelmFilterType, TRELMalone, BGSmoothTRELM)
KIV_REFLECTIVE_ENUM(HistoryAverageType, HISTORY_AVERAGE_ROLLING, HISTORY_AVERAGE_STANDARD)

/// Index of the first raw name that `text` (NUL-terminated) matches, if any.
template <typename E> constexpr std::optional<std::size_t> indexOfName(const char* text) {
    if (!text)
        return std::nullopt;
    for (std::size_t i = 0; i < EnumNames<E>::count; ++i) {
        if (enumdetail::matchesRawName(EnumNames<E>::raw[i], text))
            return i;
    }
    return std::nullopt;
}

/// Index of the first declared value equal to `value`, if any.
template <typename E> constexpr std::optional<std::size_t> indexOfValue(int value) {
    for (std::size_t i = 0; i < EnumNames<E>::count; ++i) {
        if (EnumNames<E>::values[i] == value)
            return i;
    }
    return std::nullopt;
}

template <typename E> constexpr std::optional<E> valueFromName(const char* text) {
    if (auto i = indexOfName<E>(text))
        return static_cast<E>(EnumNames<E>::values[*i]);
    return std::nullopt;
}

/// The bare name of a value ("DEGREE_C" for 1), if the value is declared.
template <typename E> constexpr std::optional<std::string_view> nameOf(int value) {
    if (auto i = indexOfValue<E>(value))
        return EnumNames<E>::bare[*i];
    return std::nullopt;
}

template <typename E> std::vector<std::string> enumNames() {
    std::vector<std::string> out;
    out.reserve(EnumNames<E>::count);
    for (std::string_view name : EnumNames<E>::bare)
        out.emplace_back(name);
    return out;
}

template <typename E> std::vector<E> enumValues() {
    std::vector<E> out;
    out.reserve(EnumNames<E>::count);
    for (int v : EnumNames<E>::values)
        out.push_back(static_cast<E>(v));
    return out;
}

/// The board state as the controller keeps it.
enum KivRelEvkState : int {
    DISCONNECTED = 0,
    CONNECTED_IDLE = 1,
    GETTING_SINGLE = 2,
    GETTING_CONTINUOUS = 3,
};

/// Display orientation in quarter turns.
enum ThermogramRotation : int {
    ROTATION_0 = 0,
    ROTATION_90 = 1,
    ROTATION_180 = 2,
    ROTATION_270 = 3,
};

/// Converts a temperature between two units (TemperatureUnit values); a unit
/// outside 0..3 on either side gives the value back unchanged.
double convertTemperature(double value, int fromUnit, int toUnit);

/// "K", "°C", "°F" or "dK"; empty for an unknown unit.
const char* temperatureUnitSymbol(int unit);

} // namespace libkivrelqt5

Q_DECLARE_METATYPE(libkivrelqt5::KivRelEvkState)
