#include "lifedetection.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>

namespace libkivrelqt5 {

namespace {

bool isAccepted(const LifeDetectionConfig& config, double area, double circularity) {
    // Written so that a NaN circularity fails its check.
    const bool areaOk = !config.isCheckArea || (config.minArea <= area && area <= config.maxArea);
    const bool circularityOk =
        !config.isCheckCircularity ||
        (config.minCircularity <= circularity && circularity <= config.maxCircularity);
    return areaOk && circularityOk;
}

} // namespace

cv::Mat detectLife(const cv::Mat& display, const LifeDetectionConfig& config, TemperatureUnit unit,
                   std::vector<BlobInfo>& blobs) {
    cv::Mat values;
    if (display.type() == CV_32FC1)
        values = display;
    else
        display.convertTo(values, CV_32F);

    // The band means the same temperatures in every display unit. Its ends
    // are taken to the frame's own precision, so that a pixel showing a
    // bound's value lies in the band in every unit, as the ends belong to it.
    const float low = static_cast<float>(convertTemperature(config.minTemp, DEGREE_C, unit));
    const float high = static_cast<float>(convertTemperature(config.maxTemp, DEGREE_C, unit));
    cv::Mat mask(values.size(), CV_8UC1);
    for (int y = 0; y < values.rows; ++y) {
        const float* v = values.ptr<float>(y);
        uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < values.cols; ++x)
            m[x] = (low <= v[x] && v[x] <= high) ? 255 : 0;
    }

    cv::Mat band;
    cv::cvtColor(mask, band, cv::COLOR_GRAY2BGR);

    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty())
        return band;

    // Outer borders form the top level; holes hang below them and are not
    // examined.
    for (int i = 0; i >= 0 && i < static_cast<int>(contours.size()); i = hierarchy[i][0]) {
        const std::vector<cv::Point>& contour = contours[i];
        const double area = cv::contourArea(contour);
        const double perimeter = cv::arcLength(contour, true);
        const double circularity = 4.0 * CV_PI * area / (perimeter * perimeter);
        if (!isAccepted(config, area, circularity))
            continue;

        BlobInfo blob;
        blob.boundingRect = cv::boundingRect(contour);
        blob.score = 1.0;
        blob.circularity = circularity;
        blob.area = area;
        blobs.push_back(blob);

        // One call each, in blue, green, red order.
        const int blue = std::rand() & 0xFF;
        const int green = std::rand() & 0xFF;
        const int red = std::rand() & 0xFF;
        cv::rectangle(band, blob.boundingRect, cv::Scalar(blue, green, red), 1, cv::LINE_8);
    }
    return band;
}

} // namespace libkivrelqt5
