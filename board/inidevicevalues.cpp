/*
 * Turns an ini file's device values into the integers and names that the board and the panel take,
 * and lists the values a loaded file gives outside those ranges. Each converter scales its float,
 * rounds it through roundToInt() and returns the integer. The refusal lists call the same
 * converters and compare their results with the header's limits, so a value is checked exactly as
 * it would be sent. Each refused value is worded by refusal(), which prefers the file's own
 * spelling of key and value over the parsed number.
 */
#include "inidevicevalues.h"

#include "inifile.h"
#include "iniparameters.h"

#include <climits>
#include <cmath>

namespace libkivrelqt5 {

namespace {

// Ini values come from a file the user picked, so a NaN or a huge number
// must not reach the float-to-int conversion.
int roundToInt(double value) {
    // Rounding comes first because std::round passes a NaN through and keeps an infinity infinite,
    // so the tests below still catch both, clamping infinities to INT_MAX or INT_MIN.
    value = std::round(value);
    if (std::isnan(value))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    // Here value is a whole number strictly inside the int range, so the conversion is defined;
    // 52.99997 has already become 53, not 52.
    return int(value);
}

// "key=value: accepted ...", key and value as the file writes them; `read`
// stands in for a value the file does not hold.
QString refusal(const IniFile& file, const char* key, const QString& read, const char* accepted) {
    const QString name = QLatin1String(key);
    // When the key is present the message quotes the text the user typed rather than the number it
    // was parsed to; `read` only fills in for a missing key.
    const QString written = file.contains(name) ? file.value(name) : read;
    return QStringLiteral("%1=%2: accepted %3")
        .arg(file.writtenKey(name), written, QLatin1String(accepted));
}

} // namespace

int iniGainCode(float gain) {
    // Hundredths are compared, not floats, so near spellings still match: 0.249 gives 24.9,
    // rounded 25, code 2; 0.7 gives 70 and falls to 1.
    switch (roundToInt(double(gain) * 100.0)) {
    case 25:
        return 2;
    case 50:
        return 3;
    case 100:
        return 4;
    default:
        return 1;
    }
}

int iniEmissivityPercent(float percent) {
    return roundToInt(double(percent));
}

int iniSensitivityHundredths(float factor) {
    return roundToInt(double(factor) * 100.0);
}

int iniTempOffsetTenths(float degrees) {
    return roundToInt(double(degrees) * 10.0);
}

int iniOtfHundredths(float otf) {
    // 1.5 divided by 0.01 is 150 after rounding, within iniOtfMaximum; 2.56 gives 256 and is
    // refused by the check in refusedIniDeviceValues().
    return roundToInt(double(otf) / 0.01);
}

QString iniFilterLevel(const QString& text) {
    const QString level = text.toLower();
    if (level == QLatin1String("none"))
        return QStringLiteral("None");
    if (level == QLatin1String("low"))
        return QStringLiteral("Low");
    if (level == QLatin1String("high"))
        return QStringLiteral("High");
    return QString();
}

QString iniColormap(const QString& text) {
    struct Alias {
        const char* a;
        const char* b;
        const char* palette;
    };
    // Each entry holds the main spelling, a second spelling (null when there is none) and the
    // palette name returned; entries are tried in table order.
    static const Alias aliases[] = {
        {"heated_iron", "heatediron", "HEATED_IRON"},
        {"black_body", "blackbody", "BLACK_BODY"},
        {"plasma", nullptr, "PLASMA"},
        {"coolwarm", "cool_warm", "COOLWARM"},
        {"iron_glow", "ironglow", "IRON_GLOW"},
        {"grayscale", "gray_scale", "GRAYSCALE"},
        {"bone", nullptr, "BONE"},
        {"bezier", nullptr, "BEZIER"},
        {"ocean", nullptr, "OCEAN"},
        {"rainbow", nullptr, "RAINBOW"},
        {"summer", nullptr, "SUMMER"},
        {"inferno", nullptr, "INFERNO"},
    };
    const QString name = text.toLower();
    for (const Alias& alias : aliases) {
        // The null test matters: a null QLatin1String compares equal to an empty name, so without
        // it an empty colormap would map to PLASMA.
        if (name == QLatin1String(alias.a) || (alias.b && name == QLatin1String(alias.b)))
            return QString::fromLatin1(alias.palette);
    }
    return QString();
}

QStringList refusedIniDeviceValues(const IniParameters& ini, const IniFile& file) {
    QStringList refused;
    // With default_settings the file's device values are never sent, so none is refused, whatever
    // it holds.
    if (ini.default_settings)
        return refused;
    // Adds a refusal whenever `fits` is false; the order of the calls below is the order of the
    // returned list.
    const auto check = [&](bool fits, const char* key, const QString& read, const char* accepted) {
        if (!fits)
            refused << refusal(file, key, read, accepted);
    };
    // Gain needs no check: any value other than the three gains is Auto.
    const int emissivity = iniEmissivityPercent(ini.emissivity * 100.0f);
    // The ini gives a fraction, scaled to percent first: 0.97 becomes 97 and passes, 0.004 becomes
    // 0 and 1.2 becomes 120, both refused.
    check(emissivity >= iniEmissivityMinimum && emissivity <= iniEmissivityMaximum, "emissivity",
          QString::number(ini.emissivity), "0.01 to 1, a fraction (0.97 is 97 %)");
    const int sensitivity = iniSensitivityHundredths(ini.sensitivity);
    check(sensitivity >= 0 && sensitivity <= iniSensitivityMaximum, "sensitivity",
          QString::number(ini.sensitivity), "0 to 2.55");
    const int offset = iniTempOffsetTenths(ini.temp_offset);
    // -12.8 gives -128, the lowest offset that fits; -12.9 gives -129 and is refused.
    check(offset >= iniTempOffsetMinimum && offset <= iniTempOffsetMaximum, "temp_offset",
          QString::number(ini.temp_offset), "-12.8 to 12.7 (degrees)");
    // The filter and colormap checks reuse the converters: an empty result means the text names
    // nothing they know.
    check(!iniFilterLevel(ini.filter_level).isEmpty(), "filter_level", ini.filter_level,
          "none, low or high");
    check(!iniColormap(ini.colormap).isEmpty(), "colormap", ini.colormap,
          "inferno, heated_iron, black_body, plasma, coolwarm, iron_glow, grayscale, bone, "
          "bezier, ocean, rainbow or summer");
    const int otf = iniOtfHundredths(ini.otf);
    check(otf >= 0 && otf <= iniOtfMaximum, "otf", QString::number(ini.otf), "0 to 2.55");
    // The auto-stop counts are checked for sign only; 0 stands for no automatic stop.
    check(ini.recording_autostop_by_sec >= 0, "recording_autostop_by_sec",
          QString::number(ini.recording_autostop_by_sec), "0 (no automatic stop) or more");
    check(ini.recording_autostop_by_frames >= 0, "recording_autostop_by_frames",
          QString::number(ini.recording_autostop_by_frames), "0 (no automatic stop) or more");
    return refused;
}

QStringList refusedIniHeatupValues(const IniParameters& ini, const IniFile& file) {
    QStringList refused;
    if (!ini.pw_heatup_compensation || ini.pw_heatup_compensation_algo != 0)
        return refused;
    // fabs makes each limit symmetric: -1000 and 1000 pass, 1000.5 is refused; the slope works the
    // same way around 1.
    if (std::fabs(ini.pw_heatup_compensation_a0) > iniHeatupA0Limit)
        refused << refusal(file, "pw_heatup_compensation_a0",
                           QString::number(ini.pw_heatup_compensation_a0),
                           "-1000 to 1000 (degrees)");
    if (std::fabs(ini.pw_heatup_compensation_a1) > iniHeatupA1Limit)
        refused << refusal(file, "pw_heatup_compensation_a1",
                           QString::number(ini.pw_heatup_compensation_a1),
                           "-1 to 1 (degrees per degree of die temperature)");
    return refused;
}

} // namespace libkivrelqt5
