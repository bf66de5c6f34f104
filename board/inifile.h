#pragma once

// One ini-format file read once, its top-level values as written.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringRef>

#include <memory>

class QSettings;
class QTemporaryFile;

namespace libkivrelqt5 {

/// The top-level keys of an ini-format file (keys outside any section, or in
/// [General]) and their values as they stand in the file. The file is read
/// once, when the object is made; a value is looked up when asked for.
///
/// Qt's ini reader takes bytes as Latin-1 and keeps a UTF-8 byte-order mark
/// as part of the first key; here a file that is valid UTF-8, with or without
/// the mark, is read as UTF-8, and any other file as Latin-1. Qt's reader
/// also splits a value at every comma outside quotes and trims the parts, so
/// "/data/run 1, 2/out/" would come back as two texts: such a value is taken
/// from its line instead, trimmed. Every other value is Qt's own.
///
/// Thread: any one thread at a time (lookups fill a cache).
class IniFile {
public:
    explicit IniFile(const QString& path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    /// Whether something is at the path (a file, or a directory, which
    /// cannot be read).
    bool exists() const { return mExists; }
    /// Why the file is not a readable ini file: it cannot be opened or read,
    /// or it is not in the ini format. Empty when it is, and when there is
    /// nothing at the path. Whatever could be read before a format error is
    /// still available.
    QString errorString() const { return mError; }

    bool contains(const QString& key) const;
    /// The value of a top-level key; a null string when the key is missing.
    QString value(const QString& key) const;

private:
    void read(const QString& path);
    const QString& text() const;

    bool mExists = false;
    QString mError;
    // The file's text, decoded as it was read; mLines points into it. An
    // ASCII file is kept as its bytes until its text is needed.
    QByteArray mBytes;
    mutable QString mText;
    std::unique_ptr<QTemporaryFile> mCopy;
    std::unique_ptr<QSettings> mSettings; // Qt's reading of the file; null without one
    // Every top-level key's value as its last line gives it; filled at the
    // first value that Qt's reader split, in one pass over the text.
    mutable QHash<QStringRef, QStringRef> mLines;
    mutable bool mLinesRead = false;
};

} // namespace libkivrelqt5
