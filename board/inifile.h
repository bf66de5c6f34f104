#pragma once

// One ini-format file read once, its top-level values as written.

#include <QHash>
#include <QString>
#include <QStringList>

namespace libkivrelqt5 {

/// The top-level keys of an ini-format file (keys outside any section, or in
/// [General]) and their values as the file's author wrote them. The file is
/// read once, when the object is made.
///
/// Every line that holds something is a key=value pair, a [section] header
/// or a comment (";" or "#" first). Any other line, or a section header
/// without its "]", makes the file malformed: errorString() names the line,
/// and the file gives no values at all, so that a half-read file is never
/// taken for a file of defaults.
///
/// A value is the text after the first "=", trimmed; a ";" outside double
/// quotes starts a comment, and double quotes are dropped, keeping what they
/// enclose as it is. Backslashes and commas are plain characters: Qt's
/// reader would take "C:\data\run1\" for escapes and a line continuation,
/// and split "a, b" in two.
///
/// Keys, like the name General, are matched without regard to letter case,
/// as the ini files of the desktop this kit came from are read: "Gain" is
/// the key "gain". A key given twice, in one spelling or two, keeps the
/// value of its last line.
///
/// A file that is valid UTF-8, with or without the byte-order mark, is read
/// as UTF-8, any other file as Latin-1.
///
/// Thread: any; the object does not change after construction.
class IniFile {
public:
    explicit IniFile(const QString& path);

    /// Whether something is at the path (a file, or a directory, which
    /// cannot be read).
    bool exists() const { return mExists; }
    /// Why the file is not a readable ini file: it cannot be opened or read,
    /// or one of its lines is not in the ini format. Empty when it is, and
    /// when there is nothing at the path.
    QString errorString() const { return mError; }

    bool contains(const QString& key) const;
    /// The value of a top-level key; a null string when the key is missing.
    QString value(const QString& key) const;
    /// The key as the line that gives its value spells it; `key` itself
    /// when the key is missing.
    QString writtenKey(const QString& key) const;
    /// The named sections other than General, as first written, in the
    /// order of the file; their keys are not read.
    QStringList sections() const { return mSections; }

private:
    void read(const QString& path);
    void parse(const QString& text);

    struct Entry {
        QString key; // as written
        QString value;
    };

    bool mExists = false;
    QString mError;
    QHash<QString, Entry> mValues; // by the key in small letters; empty while mError is set
    QStringList mSections;
};

} // namespace libkivrelqt5
