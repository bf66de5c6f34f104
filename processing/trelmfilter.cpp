#include "trelmfilter.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace libkivrelqt5 {

float trelmBlendWeight(int distance) {
    const float w = std::exp(-2.0f * (static_cast<float>(distance) / 15.0f - 2.2f));
    return 0.98f / (w + 1.0f) + 0.02f;
}

namespace {

// Evaluated exactly as r*a + g - g*a in single precision and then truncated:
// that order defines the filter's output (through its rounding, a still
// pixel's background can slip down by one now and then). Separate statements
// keep the compiler from fusing the terms.
inline ushort blendBackground(ushort raw, ushort background, float a) {
    const float ra = static_cast<float>(raw) * a;
    const float sum = ra + static_cast<float>(background);
    const float ga = static_cast<float>(background) * a;
    const float next = std::clamp(sum - ga, 0.0f, 65535.0f);
    return static_cast<ushort>(next);
}

} // namespace

void applyTrelmFilter(cv::Mat& raw16, cv::Mat& background, bool& isInitialised, int blurKernel) {
    if (raw16.empty() || raw16.type() != CV_16UC1)
        return;

    if (!isInitialised || background.size() != raw16.size() || background.type() != CV_16UC1) {
        background = raw16.clone();
        isInitialised = true;
        qDebug() << "Trelm Init";
    }

    const int kernel = std::clamp(blurKernel, 1, std::min(raw16.cols, raw16.rows));
    cv::Mat blurred;
    cv::blur(raw16, blurred, cv::Size(kernel, kernel), cv::Point(-1, -1), cv::BORDER_REFLECT_101);

    for (int y = 0; y < raw16.rows; ++y) {
        ushort* r = raw16.ptr<ushort>(y);
        ushort* g = background.ptr<ushort>(y);
        const ushort* b = blurred.ptr<ushort>(y);
        for (int x = 0; x < raw16.cols; ++x) {
            const int d = std::abs(static_cast<int>(b[x]) - static_cast<int>(g[x]));
            const float a = trelmBlendWeight(d);
            const ushort next = blendBackground(r[x], g[x], a);
            g[x] = next;
            if (a > 0.2f) {
                const float mixed =
                    static_cast<float>(next) * 0.5f + static_cast<float>(b[x]) * 0.5f;
                r[x] = static_cast<ushort>(mixed);
            } else {
                r[x] = next;
            }
        }
    }
}

} // namespace libkivrelqt5
