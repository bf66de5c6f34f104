/*
 * Smooths a single-channel frame while keeping edges. For each pixel, bilateral weights are
 * computed once over its clipped square neighbourhood. A weighted mean is then formed in each of
 * five windows that share those weights, and the pixel takes the mean nearest its own value. The
 * per-window buffers are indexed by row times width plus column, so filter resizes them whenever
 * the frame size changes.
 */
#include "sidewindowfilter.h"

#include <algorithm>
#include <cmath>

namespace libkivrelqt5 {

SideWindowFilter::SideWindowFilter(int width, int height, int radius, float rangeSigma,
                                   float spatialSigma)
    : radius(std::max(radius, 0))
    , height(0)
    , width(0)
    , pixelCount(0)
    , rangeSigma(rangeSigma)
    , spatialSigma(spatialSigma) {
    // Offsets come from the clamped radius, so a negative one shrinks every window to the centre
    // cell; with radius 2 the lower-left window spans columns x-2..x and rows y..y+2.
    const int r = this->radius;
    windows = {{
        {-r, 0, 0, r},  // lower left
        {0, r, 0, r},   // lower right
        {-r, 0, -r, 0}, // upper left
        {0, r, -r, 0},  // upper right
        {-r, r, -r, r}, // full square
    }};
    resize(width, height);
}

void SideWindowFilter::resize(int newWidth, int newHeight) {
    width = std::max(newWidth, 0);
    height = std::max(newHeight, 0);
    pixelCount = width * height;
    // Buffers restart at zero, but filter writes each entry before it reads it.
    for (auto& output : windowOutputs)
        output.assign(static_cast<std::size_t>(pixelCount), 0.0f);
}

cv::Mat SideWindowFilter::filter(const cv::Mat& frame) {
    cv::Mat input;
    if (frame.type() == CV_32FC1)
        input = frame;
    else
        frame.convertTo(input, CV_32F);
    if (input.cols != width || input.rows != height)
        resize(input.cols, input.rows);

    const int side = 2 * radius + 1;
    // Spatial weights by offset; the range weight of each neighbour is shared
    // by every window that contains it.
    std::vector<float> spatial(static_cast<std::size_t>(side * side));
    // With sigma 3 each denominator is 18, so a neighbour one column away gets spatial weight
    // exp(-1/18) ≈ 0.95.
    const float spatialDenominator = 2.0f * spatialSigma * spatialSigma;
    const float rangeDenominator = 2.0f * rangeSigma * rangeSigma;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            spatial[(dy + radius) * side + dx + radius] =
                std::exp(-static_cast<float>(dx * dx + dy * dy) / spatialDenominator);
    std::vector<float> weight(spatial.size());

    cv::Mat output(height, width, CV_32F);
    for (int y = 0; y < height; ++y) {
        const float* centreRow = input.ptr<float>(y);
        float* out = output.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            const float c = centreRow[x];
            // Each window below is clipped the same way inside this area, so stale weights left
            // outside it from an earlier pixel are never read.
            const int rowFirst = std::max(y - radius, 0);
            const int rowLast = std::min(y + radius, height - 1);
            const int colFirst = std::max(x - radius, 0);
            const int colLast = std::min(x + radius, width - 1);
            for (int yy = rowFirst; yy <= rowLast; ++yy) {
                const float* row = input.ptr<float>(yy);
                for (int xx = colFirst; xx <= colLast; ++xx) {
                    const float diff = row[xx] - c;
                    // At radius 1, offset (1, -1) maps to k = 0 * 3 + 2 = 2.
                    const int k = (yy - y + radius) * side + xx - x + radius;
                    // A neighbour 3 units from the centre, with range sigma 3, keeps exp(-9/18) ≈
                    // 0.61 of its spatial weight.
                    weight[k] = spatial[k] * std::exp(-(diff * diff) / rangeDenominator);
                }
            }

            const int index = y * width + x;
            int best = 0;
            float bestDistance = 0.0f;
            for (int w = 0; w < 5; ++w) {
                const auto& win = windows[w];
                const int y0 = std::max(y + win[2], 0);
                const int y1 = std::min(y + win[3], height - 1);
                const int x0 = std::max(x + win[0], 0);
                const int x1 = std::min(x + win[1], width - 1);
                float sum = 0.0f;
                float weightSum = 0.0f;
                for (int yy = y0; yy <= y1; ++yy) {
                    const float* row = input.ptr<float>(yy);
                    for (int xx = x0; xx <= x1; ++xx) {
                        const float omega = weight[(yy - y + radius) * side + xx - x + radius];
                        sum += omega * row[xx];
                        weightSum += omega;
                    }
                }
                // The centre is in every window with weight 1; only a NaN
                // centre leaves weightSum unusable.
                const float value = weightSum > 0.0f ? sum / weightSum : c;
                windowOutputs[w][index] = value;
                const float distance = (value - c) * (value - c);
                // Only a strictly smaller distance replaces the choice, so ties keep the earlier
                // window and the full square wins only when it is strictly closer than every
                // quadrant.
                if (w == 0 || distance < bestDistance) {
                    best = w;
                    bestDistance = distance;
                }
            }
            out[x] = windowOutputs[best][index];
        }
    }
    return output;
}

} // namespace libkivrelqt5
