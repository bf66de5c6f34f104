#pragma once

/// One calibration sample of a black-body frame: the sensor's own
/// temperature, the two scene temperatures measured, and the gain and offset
/// that carry the reference temperatures onto the measured ones
/// (measured = sigma x reference + delta). All in degrees Celsius.
struct CalibrationSample {
    float sensorTemperature = 0.0f;
    float ambientPeak = 0.0f;
    float blackBodyPeak = 0.0f;
    float sigma = 0.0f;
    float delta = 0.0f;
};
