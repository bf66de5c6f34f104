/*
 * Converts temperatures among the four TemperatureUnit values and gives each unit's display
 * symbol.
 */
#include "enums.h"

namespace libkivrelqt5 {

double convertTemperature(double x, int from, int to) {
    // A unit outside 0..3 or an unchanged unit returns the value as is, so the switches below only
    // see two distinct units in 0..3.
    if (from < KELVIN || from > DECI_KELVIN || to < KELVIN || to > DECI_KELVIN || from == to)
        return x;
    switch (from) {
    case KELVIN:
        switch (to) {
        case DEGREE_C:
            return x - 273.15;
        case DEGREE_F:
            return x * 9 / 5 - 459.67;
        default:
            return x * 10;
        }
    case DEGREE_C:
        switch (to) {
        case KELVIN:
            return x + 273.15;
        case DEGREE_F:
            return x * 9 / 5 + 32;
        default:
            // Deci-kelvin is ten times kelvin: 20 °C gives 200 + 2731.5 = 2931.5.
            return x * 10 + 2731.5;
        }
    case DEGREE_F:
        switch (to) {
        case KELVIN:
            return (x + 459.67) * 5 / 9;
        case DEGREE_C:
            return (x - 32) * 5 / 9;
        default:
            // Kelvin times ten folded into one factor: 32 °F gives 491.67 * 50 / 9 = 2731.5.
            return (x + 459.67) * 50 / 9;
        }
    default: // DECI_KELVIN
        switch (to) {
        case KELVIN:
            return x / 10;
        case DEGREE_C:
            return x / 10 - 273.15;
        default:
            return (x / 10) * 9 / 5 - 459.67;
        }
    }
}

const char* temperatureUnitSymbol(int unit) {
    switch (unit) {
    case KELVIN:
        return "K";
    case DEGREE_C:
        return "\u00B0C";
    case DEGREE_F:
        return "\u00B0F";
    case DECI_KELVIN:
        return "dK";
    default:
        return "";
    }
}

} // namespace libkivrelqt5
