/*
 * Carries one processed frame from the processor's thread to whoever receives resultReady: small
 * value structs for life-detection hits, the test-mode black-body contour and the dead-pixel
 * report, bundled into ThermogramProcessorResult. The whole result travels by value, and the
 * meta-type declaration at the end lets Qt hold it in a QVariant. Range and statistics fields
 * start as NaN rather than zero until a frame sets them.
 */
#pragma once

#include "definitions/enums.h"
#include "definitions/thermogram.h"

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QVector>

#include <opencv2/core/types.hpp>

#include <limits>
#include <vector>

namespace libkivrelqt5 {

/// One life-detection hit.
struct BlobInfo {
    cv::Rect boundingRect;
    double score = 1.0;
    double circularity = 0.0;
    double area = 0.0;
};

/// The black-body contour of the test mode; empty when none was measured.
struct ContourInfo {
    QPolygonF polygon; // around the measured cells, in pixels of the enlarged image
    QPointF centroid;  // frame pixels, unscaled
    double meanTemperature = 0.0;
    double minTemperature = 0.0;
    double maxTemperature = 0.0;
    int pixelCount = 0;
};

/// The dead-pixel report: cold pixels first, then hot ones, row-major.
struct DeadPixelInfo {
    bool isDeadPixelMode = false;
    int count = 0;
    QVector<QPoint> points; // x = column, y = row
};

/// One processed frame.
struct ThermogramProcessorResult {
    QImage image;
    // NaN compares unequal to everything, itself included, so an unset range is found with
    // std::isnan, not with ==.
    double displayMin = std::numeric_limits<double>::quiet_NaN();
    double displayMax = std::numeric_limits<double>::quiet_NaN();
    double sceneMin = std::numeric_limits<double>::quiet_NaN();
    double sceneMax = std::numeric_limits<double>::quiet_NaN();
    double frameMean = std::numeric_limits<double>::quiet_NaN();
    bool isAutoscale = false;
    bool isTestMode = false;
    QByteArray rawData;
    Thermogram<float> thermogram;
    int windowMultiplier = 0;
    int temperatureUnit = DEGREE_C;
    QImage lifeDetectionImage;
    std::vector<BlobInfo> blobs;
    // Unlike frameMean, this starts at 0.0, so an unset scene mean reads as a real zero.
    double sceneMean = 0.0;
    ContourInfo contour;
    DeadPixelInfo deadPixels;

    ThermogramProcessorResult() = default;
    // The parameters are ordered differently from the members: deadPixels is passed ninth, right
    // after isTestMode, but stored last. Callers must follow this parameter order. Images, raw
    // bytes, thermogram, blobs and contour are moved in.
    ThermogramProcessorResult(QImage image, double displayMin, double displayMax, double sceneMin,
                              double sceneMax, double frameMean, bool isAutoscale, bool isTestMode,
                              DeadPixelInfo deadPixels, QByteArray rawData,
                              Thermogram<float> thermogram, int windowMultiplier,
                              int temperatureUnit, QImage lifeDetectionImage,
                              std::vector<BlobInfo> blobs, double sceneMean, ContourInfo contour)
        : image(std::move(image))
        , displayMin(displayMin)
        , displayMax(displayMax)
        , sceneMin(sceneMin)
        , sceneMax(sceneMax)
        , frameMean(frameMean)
        , isAutoscale(isAutoscale)
        , isTestMode(isTestMode)
        , rawData(std::move(rawData))
        , thermogram(std::move(thermogram))
        , windowMultiplier(windowMultiplier)
        , temperatureUnit(temperatureUnit)
        , lifeDetectionImage(std::move(lifeDetectionImage))
        , blobs(std::move(blobs))
        , sceneMean(sceneMean)
        , contour(std::move(contour))
        , deadPixels(std::move(deadPixels)) {}

    // Returns the thermogram by value rather than by reference.
    Thermogram<float> getThermogram() const { return thermogram; }
};

} // namespace libkivrelqt5

// Queued signal delivery also needs the type registered at run time with qRegisterMetaType.
Q_DECLARE_METATYPE(libkivrelqt5::ThermogramProcessorResult)
