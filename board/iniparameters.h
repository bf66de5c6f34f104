#pragma once

// The settings an ini file carries for every connected board, as one plain
// record whose field names are the file's keys.

#include "defaults.h"

#include <QString>
#include <QStringList>

namespace libkivrelqt5 {
class IniFile;
}

// The seven correction coefficients of one module type in one window set,
// named module_window_coefficient. The defaults differ only in ifov.
#define KIV_INI_COEFFICIENT_SET(X, module, window, ifov)                                           \
    X(float, module##_##window##_ifov, ifov)                                                       \
    X(float, module##_##window##_p0, 8.1f)                                                         \
    X(float, module##_##window##_p1, 1.21f)                                                        \
    X(float, module##_##window##_p2, 0.0125f)                                                      \
    X(float, module##_##window##_p3, 0.03f)                                                        \
    X(float, module##_##window##_p4, 1.15f)                                                        \
    X(float, module##_##window##_p5, -0.023f)

#define KIV_INI_WINDOW_SET(X, window)                                                              \
    KIV_INI_COEFFICIENT_SET(X, a1k, window, 0.5625f)                                               \
    KIV_INI_COEFFICIENT_SET(X, a2k, window, 1.125f)                                                \
    KIV_INI_COEFFICIENT_SET(X, b3r, window, 1.3125f)

/// The 42 module coefficients, (float, key, default) in record order: the
/// no-window sets first, then the with-window sets. The per-module correction
/// settings of the processing configuration use the same names.
#define KIV_INI_MODULE_COEFFICIENTS(X)                                                             \
    KIV_INI_WINDOW_SET(X, no_window)                                                               \
    KIV_INI_WINDOW_SET(X, with_window)

/// Every key of the ini file as (type, key, default), in record order. One
/// table gives the fields, their defaults and the reading, so the three can
/// never disagree.
#define KIV_INI_PARAMETERS(X)                                                                      \
    X(bool, default_settings, true)                                                                \
    X(float, gain, 1.0f)                                                                           \
    X(float, emissivity, 0.97f)                                                                    \
    X(float, sensitivity, 1.0f)                                                                    \
    X(float, temp_offset, 0.0f)                                                                    \
    X(QString, filter_level, QStringLiteral("low"))                                                \
    X(QString, colormap, QStringLiteral("rainbow"))                                                \
    X(QString, record_save_path, libkivrelqt5::defaultOutputDir())                                 \
    X(float, otf, 0.0f)                                                                            \
    X(bool, ambient_correction, false)                                                             \
    X(bool, record_add_header, false)                                                              \
    X(int, recording_autostop_by_sec, 0)                                                           \
    X(int, recording_autostop_by_frames, 0)                                                        \
    X(bool, pw_heatup_compensation, false)                                                         \
    X(int, pw_heatup_compensation_algo, 0)                                                         \
    X(float, pw_heatup_compensation_a0, 1.5f)                                                      \
    X(float, pw_heatup_compensation_a1, -0.05f)                                                    \
    X(bool, sse_enable, false)                                                                     \
    X(bool, with_window, false)                                                                    \
    X(bool, dnlce_enable, false)                                                                   \
    X(int, test_mode_contour_threshold, 190)                                                       \
    KIV_INI_MODULE_COEFFICIENTS(X)

/// The settings of one ini file: device defaults, display, recording,
/// heat-up compensation and the per-module test-mode correction. A plain
/// value; default construction gives every key its default.
///
/// Thread: GUI thread only; it travels over direct connections and is not a
/// registered meta-type.
struct IniParameters {
#define KIV_INI_FIELD(type, key, defaultValue) type key = defaultValue;
    KIV_INI_PARAMETERS(KIV_INI_FIELD)
#undef KIV_INI_FIELD

    /// Reads the top-level keys of `ini` (keys outside any section, or in
    /// [General], in any letter case); a missing key keeps its default,
    /// other keys and named sections are ignored.
    ///
    /// A value must read as its key's type: a number with a point as the
    /// decimal separator, a whole number for the counts, true or false (or 1
    /// or 0, in any case) for the switches. One that does not keeps the
    /// default and is named in `unreadable`, when given, as
    /// "key=value: accepted ...", key and value as the file writes them, in
    /// the record's order. A file with such a value is no file to apply.
    static IniParameters fromIniFile(const libkivrelqt5::IniFile& ini,
                                     QStringList* unreadable = nullptr);
    /// fromIniFile() of the ini-format file at `path`; a missing, unreadable
    /// or malformed file gives the defaults.
    static IniParameters fromFile(const QString& path, QStringList* unreadable = nullptr);
    /// Whether `ini` holds at least one of the record's keys at its top
    /// level, other than the keys read only at start-up. A file without any
    /// sets nothing: most likely it is some other file, its keys stand in a
    /// section, or it is meant as the start-up file.
    static bool holdsAnyKey(const libkivrelqt5::IniFile& ini);
    /// The keys of `ini`, as it writes them, that the program reads only
    /// from its start-up file beside it (record_save_path) and a loaded
    /// file carries in the record to no effect.
    static QStringList startUpOnlyKeys(const libkivrelqt5::IniFile& ini);
};
