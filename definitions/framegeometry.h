#pragma once

// Layout of the thermogram payload last decoded by any board's parser, for
// readers outside the decoder. The decoders of all boards share these values
// (the last decoded frame wins); relaxed atomics so every reader sees whole
// values.

#include <atomic>

namespace libkivrelqt5 {

inline std::atomic<int> frameCols{80};
inline std::atomic<int> frameRows{62};
inline std::atomic<int> frameHeaderRows{1};
inline std::atomic<int> frameFooterRows{1};
inline std::atomic<int> frameHeaderBytes{80 * 1 * 2};
inline std::atomic<int> frameFooterBytes{80 * 1 * 2};
inline std::atomic<int> frameBytes{(62 + 1 + 1) * 80 * 2};

} // namespace libkivrelqt5
