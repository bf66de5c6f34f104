/*
 * Replaces each frame with the per-pixel mean of a history of frames that the caller keeps between
 * calls, either in blocks or as a sliding window.
 */
#include "historyaverage.h"

#include <algorithm>

namespace libkivrelqt5 {

bool applyHistoryAverage(cv::Mat& frame, std::deque<cv::Mat>& history, HistoryAverageType type,
                         int length) {
    if (frame.empty())
        return true;
    const std::size_t limit = static_cast<std::size_t>(std::max(length, 1));

    // A change of frame size or type discards the history, so frames of different shapes are never
    // summed together.
    if (!history.empty() &&
        (history.front().size() != frame.size() || history.front().type() != frame.type()))
        history.clear();

    history.push_back(frame.clone());

    // The standard type returns false until length frames are held, then averages them and leaves
    // the history empty: with length 3, frames 1 and 2 give no output and frame 3 gives the mean
    // of all three.
    if (type == HISTORY_AVERAGE_STANDARD) {
        if (history.size() < limit)
            return false;
    } else {
        while (history.size() > limit)
            history.pop_front();
    }

    // Summed in float so integer frames do not saturate; convertTo then divides by the count and
    // converts back to the frame's type.
    cv::Mat sum = cv::Mat::zeros(frame.size(), CV_MAKETYPE(CV_32F, frame.channels()));
    const std::size_t count = history.size();
    for (std::size_t i = 0; i < count; ++i) {
        cv::Mat held = history.front();
        history.pop_front();
        cv::add(sum, held, sum, cv::noArray(), sum.type());
        if (type != HISTORY_AVERAGE_STANDARD)
            history.push_back(held);
    }
    sum.convertTo(frame, frame.type(), 1.0 / static_cast<double>(count));
    return true;
}

} // namespace libkivrelqt5
