#include "iniparameters.h"

#include "inifile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

namespace {

// Each conversion gives whether the text reads as the type and, when it
// does not, what the key accepts.

bool convert(const QString& text, bool& value, QString& accepted) {
    // Only the words a switch is written with: Qt's rule takes every other
    // text ("no", "off", "maybe") for true.
    if (text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        value = true;
    else if (text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        value = false;
    else {
        accepted = QStringLiteral("true or false (or 1 or 0)");
        return false;
    }
    return true;
}

bool convert(const QString& text, int& value, QString& accepted) {
    bool ok = false;
    const int read = text.toInt(&ok);
    if (ok) {
        value = read;
        return true;
    }
    const qlonglong wide = text.toLongLong(&ok);
    accepted = ok && (wide > INT_MAX || wide < INT_MIN)
                   ? QStringLiteral("a whole number from %1 to %2").arg(INT_MIN).arg(INT_MAX)
                   : QStringLiteral("a whole number such as 10, without a unit or a fraction");
    return false;
}

bool convert(const QString& text, float& value, QString& accepted) {
    bool ok = false;
    const float read = text.toFloat(&ok);
    // "inf" and "nan" parse, but no key means them and they would poison
    // every later conversion into register codes.
    if (ok && std::isfinite(read)) {
        value = read;
        return true;
    }
    QString pointed = text;
    pointed.replace(QLatin1Char(','), QLatin1Char('.'));
    if (text.count(QLatin1Char(',')) == 1 && std::isfinite(pointed.toFloat(&ok)) && ok)
        accepted = QStringLiteral("a number with a point as the decimal separator (write %1)")
                       .arg(pointed);
    else
        accepted = QStringLiteral("a number such as 1.5, with a point as the decimal separator "
                                  "and without a unit");
    return false;
}

bool convert(const QString& text, QString& value, QString&) {
    value = text;
    return true;
}

template <typename T>
void read(const libkivrelqt5::IniFile& ini, const char* key, T& field, QStringList* unreadable) {
    const QString name = QLatin1String(key);
    if (!ini.contains(name))
        return;
    const QString text = ini.value(name);
    T value = field;
    QString accepted;
    if (convert(text, value, accepted)) {
        field = value;
        return;
    }
    if (!unreadable)
        return;
    // "#" starts a comment line only: after a value it is part of the value.
    if (text.contains(QLatin1Char('#')))
        accepted += QStringLiteral("; a comment after a value starts with \";\"");
    unreadable->append(
        QStringLiteral("%1=%2: accepted %3").arg(ini.writtenKey(name), text, accepted));
}

} // namespace

IniParameters IniParameters::fromIniFile(const libkivrelqt5::IniFile& ini,
                                         QStringList* unreadable) {
    IniParameters parameters;
#define KIV_INI_READ(type, key, defaultValue) read(ini, #key, parameters.key, unreadable);
    KIV_INI_PARAMETERS(KIV_INI_READ)
#undef KIV_INI_READ
    return parameters;
}

IniParameters IniParameters::fromFile(const QString& path, QStringList* unreadable) {
    return fromIniFile(libkivrelqt5::IniFile(path), unreadable);
}

namespace {

// Read from the start-up file for the first record folder; a loaded file's
// value goes nowhere.
const QString startUpKeys[] = {QStringLiteral("record_save_path")};

} // namespace

bool IniParameters::holdsAnyKey(const libkivrelqt5::IniFile& ini) {
#define KIV_INI_KEY(type, key, defaultValue) QStringLiteral(#key),
    static const QString keys[] = {KIV_INI_PARAMETERS(KIV_INI_KEY)};
#undef KIV_INI_KEY
    for (const QString& key : keys) {
        if (ini.contains(key) &&
            std::find(std::begin(startUpKeys), std::end(startUpKeys), key) == std::end(startUpKeys))
            return true;
    }
    return false;
}

QStringList IniParameters::startUpOnlyKeys(const libkivrelqt5::IniFile& ini) {
    QStringList found;
    for (const QString& key : startUpKeys) {
        if (ini.contains(key))
            found << ini.writtenKey(key);
    }
    return found;
}
