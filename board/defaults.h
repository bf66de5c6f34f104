#pragma once

// Values and objects that exist once per process and are shared by the board
// link, the panels and the image views. Each is created on first use and
// lives until the process ends.
//
// Thread: all of them are meant for the GUI thread (the TCP frame prefix is a
// constant and may be read anywhere).

#include <QByteArray>
#include <QDate>
#include <QPen>
#include <QSettings>
#include <QString>

namespace libkivrelqt5 {

/// Where records go unless an ini file says otherwise. On Windows this is the
/// kit's traditional "C:/KivRelEvkViewer/output/"; elsewhere that text would
/// be a relative folder named "C:", so the user's documents folder is used.
QString defaultOutputDir();

/// The ini file beside the program that is read at start-up for its
/// "record_save_path" key only.
QString startupIniPath();

/// The record directory of `iniPath`'s "record_save_path" (default:
/// defaultOutputDir()) with `date` appended as "yyyyMMdd", without separator,
/// always as an absolute, clean path: a relative folder is taken from the
/// folder that holds `iniPath`, a leading "~/" is the home folder, and (but on
/// Windows) a Windows drive path gives the default. A missing file gives the
/// default without a word; a file that cannot be read or is malformed gives
/// it too, and a debug line says why.
QString recordDirFromIni(const QString& iniPath, const QDate& date);

/// The directory every panel's recorder starts in: recordDirFromIni() of the
/// start-up ini with the date of the first call. Computed once; needs the
/// application object (for the program's directory).
QString startupRecordDir();

/// The per-user store (ini format, user scope, "Ostelvan" /
/// "KivRelEvkViewer"); distinct from the start-up ini file.
QSettings& userSettings();

/// The pen of the image overlays: pure green, width 2, solid, square cap,
/// bevel join.
const QPen& overlayPen();

/// The header that the TCP transport puts in front of a raw pixel stream.
QByteArray tcpFramePrefix();

} // namespace libkivrelqt5
