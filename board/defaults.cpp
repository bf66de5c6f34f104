#include "defaults.h"

#include "inifile.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace libkivrelqt5 {

QString defaultOutputDir() {
#ifdef Q_OS_WIN
    return QStringLiteral("C:/KivRelEvkViewer/output/");
#else
    QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return base + QStringLiteral("/KivRelEvkViewer/output/");
#endif
}

QString startupIniPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/QtGuiKivRel.ini");
}

QString recordDirFromIni(const QString& iniPath, const QDate& date) {
    const IniFile ini(iniPath);
    if (!ini.errorString().isEmpty())
        qDebug().noquote() << "[libkivrelqt5::recordDirFromIni]" << iniPath
                           << "cannot be read, recording into the default directory:"
                           << ini.errorString();
    const QString key = QStringLiteral("record_save_path");
    QString base = ini.contains(key) ? ini.value(key) : defaultOutputDir();
    // The shell's "~" for the home folder, as users write it in every other
    // settings file; a folder named "~" is never what they mean.
    if (base.startsWith(QLatin1String("~/")))
        base = QDir::homePath() + base.mid(1);
#ifndef Q_OS_WIN
    // A drive such as "C:/" is a Windows folder, most often the kit's own
    // default in a file brought from there; here it would be a folder named
    // "C:" below wherever the path is taken from.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:([/\\\\]|$)"));
    if (drive.match(base).hasMatch()) {
        qDebug().noquote() << "[libkivrelqt5::recordDirFromIni]" << iniPath << "names the Windows"
                           << "folder" << base << "- recording into the default directory";
        base = defaultOutputDir();
    }
#endif
    // A relative folder belongs with the file that names it (the program's
    // folder), not with wherever the program happened to be started from.
    const QString dir = base + date.toString(QStringLiteral("yyyyMMdd"));
    return QDir::cleanPath(QFileInfo(iniPath).absoluteDir().absoluteFilePath(dir));
}

QString startupRecordDir() {
    // A run that passes midnight keeps the directory of the day it started.
    static const QString dir = recordDirFromIni(startupIniPath(), QDate::currentDate());
    return dir;
}

QSettings& userSettings() {
    static QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                              QStringLiteral("Ostelvan"), QStringLiteral("KivRelEvkViewer"));
    return settings;
}

const QPen& overlayPen() {
    static const QPen pen(QBrush(QColor(0x00, 0xFF, 0x00), Qt::SolidPattern), 2.0, Qt::SolidLine,
                          Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

QByteArray tcpFramePrefix() {
    return QByteArrayLiteral("#2808GFRA");
}

} // namespace libkivrelqt5
