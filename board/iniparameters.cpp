#include "iniparameters.h"

#include "inifile.h"

#include <QDebug>
#include <QVariant>

#include <cmath>

namespace {

void reportUnparsed(const char* key, const QString& text) {
    qDebug().nospace() << "[IniParameters::fromIniFile] " << key << ": " << text
                       << " is not a number, read as 0";
}

// Qt's own text-to-bool rule: false for "", "0" and "false" in any case.
bool convert(const char*, const QString& text, bool) {
    return QVariant(text).toBool();
}

int convert(const char* key, const QString& text, int) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) {
        reportUnparsed(key, text);
        return 0;
    }
    return value;
}

float convert(const char* key, const QString& text, float) {
    bool ok = false;
    const float value = text.toFloat(&ok);
    // "inf" and "nan" parse, but no key means them and they would poison
    // every later conversion into register codes.
    if (!ok || !std::isfinite(value)) {
        reportUnparsed(key, text);
        return 0.0f;
    }
    return value;
}

QString convert(const char*, const QString& text, const QString&) {
    return text;
}

template <typename T> void read(const libkivrelqt5::IniFile& ini, const char* key, T& field) {
    const QString name = QLatin1String(key);
    if (ini.contains(name))
        field = convert(key, ini.value(name), field);
}

} // namespace

IniParameters IniParameters::fromIniFile(const libkivrelqt5::IniFile& ini) {
    IniParameters parameters;
#define KIV_INI_READ(type, key, defaultValue) read(ini, #key, parameters.key);
    KIV_INI_PARAMETERS(KIV_INI_READ)
#undef KIV_INI_READ
    return parameters;
}

IniParameters IniParameters::fromFile(const QString& path) {
    return fromIniFile(libkivrelqt5::IniFile(path));
}
