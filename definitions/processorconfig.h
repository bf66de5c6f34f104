#pragma once

// Every processing and display setting of one board. The controller owns the
// master copy and sends the whole record by value to its processor whenever
// it changes.

#include "enums.h"

#include <QMetaType>
#include <QString>

#include <vector>

namespace libkivrelqt5 {

/// The spatial filter of the pixel-filter stage.
struct PixelFilterConfig {
    PixelFilterType filterType = PIXEL_FILTER_SIDE_WINDOW_BILATERAL;
    bool isEnabled = false;
    int kernelSize = 1;
    std::vector<double> params{3.0, 3.0};

    PixelFilterConfig() = default;
    PixelFilterConfig(PixelFilterType type, bool enabled, int kernel)
        : filterType(type)
        , isEnabled(enabled)
        , kernelSize(kernel) {}
};

/// What life detection looks for: a temperature band and blob size and shape.
struct LifeDetectionConfig {
    bool enabled = false;
    // The band is in degrees Celsius whatever the display unit, as the
    // window that edits it shows it; detection converts it to the frame's
    // unit, so a change of unit leaves it meaning the same temperatures.
    double minTemp = 28.0;
    double maxTemp = 40.0;
    bool isCheckArea = true;
    double minArea = 15.0;
    double maxArea = 300.0;
    bool isCheckCircularity = false;
    double minCircularity = 0.8;
    double maxCircularity = 0.95;
};

/// The per-module correction settings of the test mode; field names are the
/// ini keys.
struct SseSettings {
    bool sse_enable = false;
    bool with_window = false;
    bool ambient_correction = false;
    bool dnlce_enable = false;
    float otf = 0.0f;
    float temp_offset = 0.0f;
    int test_mode_contour_threshold = 0;

    float a1k_no_window_ifov = 0, a1k_no_window_p0 = 0, a1k_no_window_p1 = 0, a1k_no_window_p2 = 0,
          a1k_no_window_p3 = 0, a1k_no_window_p4 = 0, a1k_no_window_p5 = 0;
    float a2k_no_window_ifov = 0, a2k_no_window_p0 = 0, a2k_no_window_p1 = 0, a2k_no_window_p2 = 0,
          a2k_no_window_p3 = 0, a2k_no_window_p4 = 0, a2k_no_window_p5 = 0;
    float b3r_no_window_ifov = 0, b3r_no_window_p0 = 0, b3r_no_window_p1 = 0, b3r_no_window_p2 = 0,
          b3r_no_window_p3 = 0, b3r_no_window_p4 = 0, b3r_no_window_p5 = 0;
    float a1k_with_window_ifov = 0, a1k_with_window_p0 = 0, a1k_with_window_p1 = 0,
          a1k_with_window_p2 = 0, a1k_with_window_p3 = 0, a1k_with_window_p4 = 0,
          a1k_with_window_p5 = 0;
    float a2k_with_window_ifov = 0, a2k_with_window_p0 = 0, a2k_with_window_p1 = 0,
          a2k_with_window_p2 = 0, a2k_with_window_p3 = 0, a2k_with_window_p4 = 0,
          a2k_with_window_p5 = 0;
    float b3r_with_window_ifov = 0, b3r_with_window_p0 = 0, b3r_with_window_p1 = 0,
          b3r_with_window_p2 = 0, b3r_with_window_p3 = 0, b3r_with_window_p4 = 0,
          b3r_with_window_p5 = 0;
};

/// Heat-up compensation: an offset that follows the sensor's die temperature.
struct HeatupCompensation {
    bool pw_heatup_compensation = false;
    int pw_heatup_compensation_algo = 0;
    float pw_heatup_compensation_a0 = 0.0f;
    float pw_heatup_compensation_a1 = 0.0f;
};

/// The device defaults of an ini file as the controller hands them to the
/// transport.
struct IniDeviceSettings {
    bool default_settings = false;
    float gain = 1.0f;
    float emissivity = 0.97f;
    float sensitivity = 1.0f;
    float temp_offset = 0.0f;
    float otf = 0.0f;
    bool hasInitFile = false;
    QString filter_level = QStringLiteral("Low");
    QString colormap = QStringLiteral("INFERNO");
    bool record_add_header = false;
    int recording_autostop_by_sec = 0;
    int recording_autostop_by_frames = 0;
};

/// Every processing and display setting of one board.
struct ThermogramProcessorConfig {
    int moduleType = 0;
    int windowMultiplier = 1;
    TemperatureUnit temperatureUnit = DEGREE_C;
    ColorPalette colorPalette = HEATED_IRON;
    bool isAutoscale = true;
    bool isRemoveExtremeMinMax = false;
    float percentile = 0.001f;
    double scaleMax = 36.0;
    double scaleMin = 21.0;
    PixelFilterConfig pixelFilter{PIXEL_FILTER_SIDE_WINDOW_BILATERAL, false, 1};
    TrelmFilterType trelmType = TRELMalone;
    bool isTrelmEnabled = false;
    int trelmBlurKernel = 3;
    HistoryAverageType historyType = HISTORY_AVERAGE_ROLLING;
    bool isHistoryEnabled = false;
    int historyLength = 4;
    bool isDnnNetdEnabled = true;
    bool isReduceNETD = false;
    LifeDetectionConfig lifeDetection;
    bool isPixelSmootherEnabled = false;
    float pixelSmootherNoise = 0.5f;
    float pixelSmootherParamB = 0.5f;
    float pixelSmootherParamC = 0.5f;
    bool isTestMode = false;
    bool isDeadPixelMode = false;
    bool isFixedContourThreshold = false;
    double deadPixelBand = 100.0;
    int bilateralDiameter = 7;
    unsigned int bilateralSigmaColor = 23;
    unsigned int bilateralSigmaSpace = 23;
    int contourMedianKernel = 3;
    int adaptiveBlockSize = 97;
    double adaptiveC = -29.0;
    double contourAreaLimit = -9.0;
    SseSettings sse;
    HeatupCompensation heatup;
    bool isAutoscaleSmoothingBypassed = false;
    IniDeviceSettings iniDeviceSettings;

    explicit ThermogramProcessorConfig(int windowMultiplier = 1)
        : windowMultiplier(windowMultiplier) {}
};

} // namespace libkivrelqt5

Q_DECLARE_METATYPE(libkivrelqt5::LifeDetectionConfig)
Q_DECLARE_METATYPE(libkivrelqt5::ThermogramProcessorConfig)
