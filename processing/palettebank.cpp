#include "palettebank.h"

#include "definitions/enums.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace libkivrelqt5 {

namespace {

constexpr int kEntries = 256;
// A channel that an anchor leaves to its neighbours.
constexpr int kFree = -1;

// One fixed colour of a stored table. Between two anchors that fix a channel
// the channel runs in a straight line, so the anchors below are the whole
// colour data of each table.
struct Anchor {
    int entry;
    int blue;
    int green;
    int red;
};

constexpr Anchor kInferno[] = {
    {0, 4, 0, 1},         {16, 36, 6, 15},     {32, 74, 9, 40},     {48, 102, 2, 68},
    {64, 110, 8, 92},     {80, 111, 20, 115},  {96, 106, 31, 139},  {112, 98, 42, 162},
    {128, 85, 54, 185},   {144, 69, 70, 206},  {160, 50, 90, 224},  {176, 29, 115, 236},
    {192, 6, 143, 243},   {208, 10, 173, 244}, {224, 49, 205, 240}, {240, 103, 235, 233},
    {255, 163, 255, 245},
};

// Blue climbs fast out of black to a first peak held over 53..57, and is
// switched off entirely over the orange stretch 167..192.
constexpr Anchor kHeatedIron[] = {
    {0, 0, 0, 0},         {8, 64, 0, 0},           {16, 98, 1, 12},     {32, 142, 0, 63},
    {48, 163, 0, 107},    {53, 167, kFree, kFree}, {56, 167, 0, 127},   {57, 167, kFree, kFree},
    {64, 165, 2, 145},    {80, 151, 17, 176},      {96, 125, 34, 202},  {112, 94, 58, 222},
    {128, 61, 83, 239},   {144, 31, 110, 251},     {160, 8, 138, 254},  {167, 0, 150, 255},
    {176, 0, 165, 255},   {192, 0, 191, 255},      {208, 26, 215, 255}, {224, 74, 235, 255},
    {240, 152, 249, 250}, {255, 254, 254, 254},
};

// Blue stays almost off up to 214 and only then rises quickly towards white.
constexpr Anchor kBlackBody[] = {
    {0, 0, 0, 0},         {16, 9, 15, 33},     {32, 16, 21, 57},    {48, 21, 26, 83},
    {64, 25, 29, 110},    {80, 30, 32, 139},   {96, 34, 33, 168},   {112, 32, 55, 187},
    {128, 25, 78, 202},   {144, 12, 99, 217},  {149, 5, 105, 222},  {160, 4, 125, 224},
    {176, 3, 151, 227},   {192, 4, 177, 229},  {208, 5, 201, 229},  {214, 6, 211, 229},
    {215, 17, 212, 229},  {216, 32, 213, 230}, {224, 93, 221, 238}, {240, 179, 238, 250},
    {255, 255, 255, 255},
};

constexpr Anchor kPlasma[] = {
    {0, 135, 0, 47},     {16, 151, 0, 70},    {32, 162, 0, 92},    {48, 168, 0, 114},
    {64, 168, 0, 135},   {80, 162, 0, 154},   {96, 150, 28, 172},  {112, 135, 50, 188},
    {128, 120, 70, 202}, {144, 106, 89, 215}, {160, 92, 108, 226}, {176, 78, 129, 235},
    {192, 64, 150, 242}, {208, 49, 173, 246}, {224, 35, 198, 245}, {240, 29, 225, 239},
    {255, 21, 250, 228},
};

// Moreland's cool-to-warm diverging map, every eighth entry.
constexpr Anchor kCoolWarm[] = {
    {0, 192, 76, 59},     {8, 204, 90, 68},     {16, 215, 104, 77},   {24, 225, 117, 87},
    {32, 234, 130, 98},   {40, 241, 142, 108},  {48, 247, 154, 119},  {56, 251, 165, 130},
    {64, 254, 176, 141},  {72, 255, 185, 152},  {80, 255, 194, 163},  {88, 253, 201, 174},
    {96, 249, 208, 184},  {104, 244, 213, 194}, {112, 238, 217, 204}, {120, 230, 219, 213},
    {128, 221, 221, 221}, {136, 209, 216, 229}, {144, 197, 211, 236}, {152, 185, 204, 241},
    {160, 173, 196, 245}, {168, 160, 187, 247}, {176, 148, 177, 247}, {184, 135, 166, 247},
    {192, 123, 154, 244}, {200, 111, 141, 241}, {208, 99, 127, 236},  {216, 88, 112, 229},
    {224, 77, 96, 222},   {232, 66, 80, 213},   {240, 56, 62, 203},   {248, 47, 40, 192},
    {255, 39, 11, 181},
};

// Only the warm half; the cold half is the inverted grey ramp.
constexpr Anchor kIronGlowUpper[] = {
    {128, 9, 0, 0},      {144, 120, 0, 36},   {160, 136, 1, 116},
    {176, 137, 10, 189}, {192, 49, 57, 224},  {208, 12, 112, 239},
    {224, 13, 171, 247}, {240, 39, 227, 255}, {255, 249, 255, 255},
};

// Blue peaks over 62..64 before green takes over.
constexpr Anchor kRainbow[] = {
    {0, 74, 3, 1},           {16, 106, 28, 0},     {32, 154, 61, 0},     {48, 200, 88, 0},
    {62, 223, kFree, kFree}, {64, 223, 113, 0},    {80, 172, 142, 8},    {88, 120, 153, 22},
    {96, 60, 171, 67},       {112, 6, 198, 146},   {128, 3, 215, 212},   {144, 8, 206, 239},
    {160, 19, 174, 253},     {176, 34, 118, 255},  {192, 59, 33, 251},   {208, 83, 32, 247},
    {224, 112, 101, 251},    {240, 155, 178, 255}, {255, 208, 233, 255},
};

// The entries at which the grey ramp sits one level below the identity.
constexpr int kGrayscaleDips[] = {
    15,  23,  27,  30,  46,  47,  53,  54,  60,  61,  85,  87,  92,  94,  99,  101, 106, 108,
    113, 115, 120, 122, 127, 165, 170, 174, 175, 179, 184, 188, 189, 193, 198, 202, 203, 207,
    211, 212, 216, 217, 221, 225, 226, 230, 231, 235, 239, 240, 244, 245, 249, 253, 254,
};

constexpr int kBezierRed[] = {0, 72, 133, 191, 222, 252, 255, 255, 255};
constexpr int kBezierGreen[] = {0, 31, 47, 91, 124, 172, 201, 232, 255};
constexpr int kBezierBlue[] = {0, 16, 16, 20, 28, 56, 94, 147, 255};

struct Planes {
    uchar blue[kEntries] = {};
    uchar green[kEntries] = {};
    uchar red[kEntries] = {};
};

int channelOf(const Anchor& a, int channel) {
    return channel == 0 ? a.blue : channel == 1 ? a.green : a.red;
}

uchar* planeOf(Planes& p, int channel) {
    return channel == 0 ? p.blue : channel == 1 ? p.green : p.red;
}

// Joins the anchors that fix a channel by straight lines, rounded to the
// nearest level; entries before the first or after the last anchor of the
// channel are left as they are.
template <std::size_t N> void interpolate(Planes& planes, const Anchor (&anchors)[N]) {
    for (int channel = 0; channel < 3; ++channel) {
        uchar* plane = planeOf(planes, channel);
        const Anchor* previous = nullptr;
        for (const Anchor& a : anchors) {
            const int value = channelOf(a, channel);
            if (value == kFree)
                continue;
            if (!previous) {
                plane[a.entry] = static_cast<uchar>(value);
            } else {
                const int x0 = previous->entry;
                const int y0 = channelOf(*previous, channel);
                const double slope = double(value - y0) / double(a.entry - x0);
                for (int x = x0 + 1; x <= a.entry; ++x)
                    plane[x] = static_cast<uchar>(std::lround(y0 + slope * (x - x0)));
            }
            previous = &a;
        }
    }
}

cv::Mat merged(const Planes& planes) {
    // cv::merge copies, so wrapping the local planes without copying is safe.
    const cv::Mat channels[] = {
        cv::Mat(kEntries, 1, CV_8UC1, const_cast<uchar*>(planes.blue)),
        cv::Mat(kEntries, 1, CV_8UC1, const_cast<uchar*>(planes.green)),
        cv::Mat(kEntries, 1, CV_8UC1, const_cast<uchar*>(planes.red)),
    };
    cv::Mat table;
    cv::merge(channels, 3, table);
    return table;
}

template <std::size_t N> cv::Mat fromAnchors(const Anchor (&anchors)[N]) {
    Planes planes;
    interpolate(planes, anchors);
    return merged(planes);
}

} // namespace

PaletteChoice paletteChoice(int colorPalette) {
    PaletteChoice choice;
    switch (colorPalette) {
    case INFERNO:
        choice.bankIndex = 0;
        break;
    case HEATED_IRON:
        choice.bankIndex = 2;
        break;
    case BLACK_BODY:
        choice.bankIndex = 3;
        break;
    case PLASMA:
        choice.bankIndex = 4;
        break;
    case COOLWARM:
        choice.bankIndex = 5;
        break;
    case IRON_GLOW:
        choice.bankIndex = 7;
        break;
    case GRAYSCALE:
        choice.bankIndex = 6;
        break;
    case BONE:
        choice.opencvMap = cv::COLORMAP_BONE;
        break;
    case BEZIER:
        choice.bankIndex = 1;
        break;
    case OCEAN:
        choice.opencvMap = cv::COLORMAP_OCEAN;
        break;
    case RAINBOW:
        choice.bankIndex = 8;
        break;
    case SUMMER:
        choice.opencvMap = cv::COLORMAP_SUMMER;
        break;
    default:
        break;
    }
    return choice;
}

PaletteBank::PaletteBank()
    : tables{buildInfernoPalette(),    buildBezierPalette(kBezierRed, kBezierGreen, kBezierBlue, 9),
             buildHeatedIronPalette(), buildBlackBodyPalette(),
             buildPlasmaPalette(),     buildCoolWarmPalette(),
             buildGrayscalePalette(),  buildIronGlowPalette(),
             buildRainbowPalette()} {}

const cv::Mat& PaletteBank::table(int bankIndex) const {
    static const cv::Mat none;
    if (bankIndex < 0 || bankIndex >= tableCount)
        return none;
    return tables[static_cast<std::size_t>(bankIndex)];
}

cv::Mat PaletteBank::buildInfernoPalette() {
    return fromAnchors(kInferno);
}

cv::Mat PaletteBank::buildBezierPalette(const int red[], const int green[], const int blue[],
                                        int n) {
    Planes planes;
    // Fewer than two points make no segment, more than 257 make segments of
    // no length; both would divide by zero below.
    const int length = n >= 2 ? kEntries / (n - 1) : 0;
    if (length > 0 && red && green && blue) {
        const int* points[] = {blue, green, red};
        for (int channel = 0; channel < 3; ++channel) {
            uchar* plane = planeOf(planes, channel);
            const int* p = points[channel];
            for (int k = 0; k + 1 < n; ++k) {
                // Whole-number step: a segment that rises less than its
                // length stays flat.
                const int step = (p[k + 1] - p[k]) / length;
                for (int i = 0; i < length; ++i)
                    plane[k * length + i] = cv::saturate_cast<uchar>(p[k] + step * i);
            }
        }
    }
    return merged(planes);
}

cv::Mat PaletteBank::buildHeatedIronPalette() {
    return fromAnchors(kHeatedIron);
}

cv::Mat PaletteBank::buildBlackBodyPalette() {
    return fromAnchors(kBlackBody);
}

cv::Mat PaletteBank::buildPlasmaPalette() {
    return fromAnchors(kPlasma);
}

cv::Mat PaletteBank::buildCoolWarmPalette() {
    return fromAnchors(kCoolWarm);
}

cv::Mat PaletteBank::buildGrayscalePalette() {
    Planes planes;
    for (int i = 0; i < kEntries; ++i)
        planes.blue[i] = static_cast<uchar>(i);
    for (int dip : kGrayscaleDips)
        planes.blue[dip] = static_cast<uchar>(dip - 1);
    std::copy(planes.blue, planes.blue + kEntries, planes.green);
    std::copy(planes.blue, planes.blue + kEntries, planes.red);
    return merged(planes);
}

cv::Mat PaletteBank::buildIronGlowPalette() {
    Planes planes;
    // Cold half: grey falling from white to black, round(255 (127 - i) / 127).
    for (int i = 0; i < 128; ++i) {
        const auto grey = static_cast<uchar>((2 * 255 * (127 - i) + 127) / 254);
        planes.blue[i] = planes.green[i] = planes.red[i] = grey;
    }
    interpolate(planes, kIronGlowUpper);
    return merged(planes);
}

cv::Mat PaletteBank::buildRainbowPalette() {
    return fromAnchors(kRainbow);
}

} // namespace libkivrelqt5
