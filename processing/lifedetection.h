#pragma once

#include "definitions/processorconfig.h"
#include "processing/thermogramprocessorresult.h"

#include <opencv2/core.hpp>

#include <vector>

namespace libkivrelqt5 {

/// Finds the outer borders of the regions whose temperature lies in the
/// configured band, keeps those that pass the area and circularity checks as
/// blobs (appended in the order found) and returns the CV_8UC3 band image:
/// white where in the band, each blob's bounding rectangle outlined in a
/// colour from the program-wide C random generator. The band is set in
/// degrees Celsius; `display` holds the frame in `unit`, into which the band
/// is converted.
///
/// Thread: the processor's thread.
cv::Mat detectLife(const cv::Mat& display, const LifeDetectionConfig& config, TemperatureUnit unit,
                   std::vector<BlobInfo>& blobs);

} // namespace libkivrelqt5
