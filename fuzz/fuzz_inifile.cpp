// An ini file of arbitrary contents read into the parameters record through
// the same code the program uses when the user loads a file.

#include "board/defaults.h"
#include "board/inidevicevalues.h"
#include "board/inifile.h"
#include "board/iniparameters.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
QTemporaryDir* dir = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    dir = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = dir->filePath(QStringLiteral("input.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    // The checks of a loaded file in the main window's order, and the
    // start-up record folder the same file would give.
    const libkivrelqt5::IniFile ini(path);
    QStringList unreadable;
    const IniParameters parameters = IniParameters::fromIniFile(ini, &unreadable);
    const bool holds = IniParameters::holdsAnyKey(ini);
    const QStringList startUpKeys = IniParameters::startUpOnlyKeys(ini);
    const QStringList refused = libkivrelqt5::refusedIniDeviceValues(parameters, ini);
    const QStringList heatup = libkivrelqt5::refusedIniHeatupValues(parameters, ini);
    const QStringList sections = ini.sections();
    const QString recordDir = libkivrelqt5::recordDirFromIni(path, QDate(2024, 11, 26));
    const IniParameters copy = parameters;
    (void)copy;
    (void)holds;
    (void)refused;
    (void)heatup;
    (void)startUpKeys;
    (void)sections;
    (void)recordDir;
    return 0;
}
