#pragma once

// How an ini file's device values become the board defaults of a transport,
// and which of them the board and the panel can take. The transport's
// conversion and the check of a loaded file use the same functions, so that
// a value that passes the check is sent as the file gives it.

#include <QString>
#include <QStringList>

struct IniParameters;

namespace libkivrelqt5 {

class IniFile;

/// B9 gain code of an ini gain: 4, 3 and 2 for 1, 0.5 and 0.25 (to the
/// hundredth), 1 (Auto) for any other value.
int iniGainCode(float gain);

/// The values below are rounded, halves away from zero: scaling a float such
/// as 0.53 by 100 gives 52.99997, which truncation would turn into 52. A
/// value beyond the int range saturates.

/// CA: emissivity in percent (the ini fraction already scaled by 100).
int iniEmissivityPercent(float percent);
constexpr int iniEmissivityMinimum = 1;
constexpr int iniEmissivityMaximum = 100;

/// C2: sensitivity factor in hundredths.
int iniSensitivityHundredths(float factor);
constexpr int iniSensitivityMaximum = 255;

/// CB: temperature offset in tenths of a degree, within the signed byte
/// -128..127 only when the offset is.
int iniTempOffsetTenths(float degrees);
constexpr int iniTempOffsetMinimum = -128;
constexpr int iniTempOffsetMaximum = 127;

/// CD: otf in hundredths.
int iniOtfHundredths(float otf);
constexpr int iniOtfMaximum = 255;

/// "None", "Low" or "High" for an ini filter level in any letter case; an
/// empty string for any other text.
QString iniFilterLevel(const QString& text);

/// The `ColorPalette` name of an ini colormap in any letter case, aliases
/// included ("heatediron", "cool_warm", ...); an empty string for any other
/// text.
QString iniColormap(const QString& text);

/// The device values of `ini` that lie outside what the board and the panel
/// take, each as "key=value: accepted ...", key and value as `file` gives them, in
/// the record's order; empty when every one fits. Only values in force are
/// checked: with default_settings=true the board keeps its own values and
/// the file's go nowhere.
QStringList refusedIniDeviceValues(const IniParameters& ini, const IniFile& file);

/// The heat-up compensation's offset term, degrees, and its slope, degrees
/// per degree of die temperature, that a loaded file may set. Far beyond
/// them the float frame no longer resolves the scene under the offset: of a
/// frame of 1700 distinct values, an offset of 10^4 degrees leaves 1400,
/// 10^6 about 100 and from 10^9 on one, a picture all of one colour.
constexpr float iniHeatupA0Limit = 1000.0f;
constexpr float iniHeatupA1Limit = 1.0f;

/// The heat-up coefficients of `ini` outside those limits, as
/// refusedIniDeviceValues() gives its values. Only coefficients in force
/// are checked: with pw_heatup_compensation=true and algorithm 0, whatever
/// default_settings says.
QStringList refusedIniHeatupValues(const IniParameters& ini, const IniFile& file);

} // namespace libkivrelqt5
