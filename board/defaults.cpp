#include "defaults.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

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

QString iniValueText(const QSettings& ini, const QString& key) {
    const QVariant value = ini.value(key);
    if (value.type() != QVariant::StringList)
        return value.toString();
    const QString joined = value.toStringList().join(QLatin1Char(','));
    QFile file(ini.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return joined;
    // The top level is the part before any section and the [General]
    // section; a key given twice counts with its last line, as in QSettings.
    // Bytes are taken as Latin-1, as QSettings reads a file without a codec.
    bool topLevel = true;
    QString text = joined;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            const int end = line.indexOf(']');
            topLevel = end > 0 && line.mid(1, end - 1).trimmed() == "General";
            continue;
        }
        const int equals = line.indexOf('=');
        if (!topLevel || equals <= 0)
            continue;
        if (QString::fromLatin1(line.left(equals).trimmed()) == key)
            text = QString::fromLatin1(line.mid(equals + 1).trimmed());
    }
    return text;
}

QString recordDirFromIni(const QString& iniPath, const QDate& date) {
    const QSettings ini(iniPath, QSettings::IniFormat);
    const QString key = QStringLiteral("record_save_path");
    const QString base = ini.contains(key) ? iniValueText(ini, key) : defaultOutputDir();
    return base + date.toString(QStringLiteral("yyyyMMdd"));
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
