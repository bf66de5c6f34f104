/*
 * Reads one ini-format file into a case-insensitive table of its top-level keys, keeping each
 * key's spelling and value. The constructor calls read(), which records whether the path exists,
 * loads the bytes, drops a UTF-8 byte-order mark, decodes them and hands the text to parse().
 * parse() walks the text line by line, switching collection on and off at section headers and
 * stopping at the first malformed line. Lookups lower-case the key they are given, so they match
 * whatever spelling parse() stored.
 */
#include "inifile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringRef>
#include <QTextCodec>

namespace libkivrelqt5 {

namespace {

// Stripped from the raw bytes so that the mark does not become the first character of the first
// key.
const QByteArray utf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");

// The bytes as UTF-8 when they are valid UTF-8; a null string otherwise.
QString decodedUtf8(const QByteArray& bytes) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // invalidChars counts bad sequences; remainingChars is non-zero when the bytes end inside a
    // multi-byte character, so a truncated file also falls back to Latin-1.
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return QString();
    // An empty file may decode to a null string, which read() would take for invalid UTF-8;
    // returning an empty non-null string keeps the two cases apart.
    return text.isNull() ? QStringLiteral("") : text;
}

// The value part of a key=value line: up to a ";" outside double quotes,
// trimmed, without the quotes themselves.
QString valueOf(const QStringRef& written) {
    QString value;
    value.reserve(written.size());
    bool quoted = false;
    // `end` stays at the full length when no unquoted ";" appears, so an unclosed quote keeps the
    // rest of the line, semicolons included.
    int end = written.size();
    for (int i = 0; i < written.size(); ++i) {
        const QChar c = written.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(';') && !quoted) {
            end = i;
            break;
        }
    }
    const QStringRef kept = written.left(end).trimmed();
    // Quotes are dropped after trimming: ` "a;b" ; note` keeps `"a;b"` and gives a;b, and spaces
    // inside the quotes survive.
    for (const QChar c : kept) {
        if (c != QLatin1Char('"'))
            value.append(c);
    }
    return value;
}

// The line itself in a message, when it is short text and not bytes of
// some other kind of file.
QString quotedLine(const QStringRef& line) {
    constexpr int shown = 40;
    for (const QChar c : line) {
        // One unprintable character, such as a NUL from a binary file, leaves the message without
        // any quotation.
        if (!c.isPrint())
            return QString();
    }
    // A 60-character line shows its first 40 characters followed by "...".
    const QString text = line.size() <= shown ? line.toString()
                                              : line.left(shown).toString() + QStringLiteral("...");
    return QStringLiteral(" (\"%1\")").arg(text);
}

} // namespace

IniFile::IniFile(const QString& path) {
    read(path);
}

void IniFile::read(const QString& path) {
    const QFileInfo info(path);
    // A missing path returns with mError empty, so callers fall back to defaults without an error.
    mExists = info.exists();
    if (!mExists)
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        mError = file.errorString();
        return;
    }
    QByteArray bytes = file.readAll();
    // readAll() may stop short on a read error; checking error() keeps a partial file from being
    // parsed as if it were whole.
    if (file.error() != QFileDevice::NoError) {
        mError = file.errorString();
        return;
    }
    if (bytes.startsWith(utf8Mark))
        bytes.remove(0, utf8Mark.size());
    QString text = decodedUtf8(bytes);
    // Latin-1 maps every byte to a character, so this fallback always yields text.
    if (text.isNull())
        text = QString::fromLatin1(bytes);
    parse(text);
}

void IniFile::parse(const QString& text) {
    bool topLevel = true;
    int number = 0;
    int at = 0;
    while (at < text.size()) {
        // Lines end in "\n", "\r\n" or a lone "\r", as in Qt's reader.
        int end = at;
        while (end < text.size() && text.at(end) != QLatin1Char('\n') &&
               text.at(end) != QLatin1Char('\r'))
            ++end;
        const QStringRef line = text.midRef(at, end - at).trimmed();
        // number is 1-based and counts "\r\n" as one line, as an editor shows it.
        ++number;
        // Steps past the terminator; for "\r\n" the extra step skips the "\n", which would
        // otherwise end a second, empty line.
        at = end + 1;
        if (end + 1 < text.size() && text.at(end) == QLatin1Char('\r') &&
            text.at(end + 1) == QLatin1Char('\n'))
            ++at;

        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        // Anything after the "]" is ignored: "[Data] x" opens the section Data.
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.indexOf(QLatin1Char(']'));
            if (close < 0) {
                mError = QStringLiteral("it is not in the ini format: line %1 opens a section with "
                                        "\"[\" and does not close it with \"]\"")
                             .arg(number);
                break;
            }
            const QString section = line.mid(1, close - 1).trimmed().toString();
            // Any section other than General stops collection until the next General header;
            // "[GENERAL]" counts as General too.
            topLevel = section.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0;
            // A section repeated in any letter case is listed once, with its first spelling.
            if (!topLevel && !mSections.contains(section, Qt::CaseInsensitive))
                mSections.append(section);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            mError = QStringLiteral("it is not in the ini format: line %1%2 is no key=value "
                                    "pair, no [section] and no comment")
                         .arg(number)
                         .arg(quotedLine(line));
            break;
        }
        const QStringRef key = line.left(equals).trimmed();
        // A line such as "=5" has an empty key and is skipped; insert() replaces an earlier entry
        // of the same lower-cased key, so the last line wins and its spelling is the one kept.
        if (topLevel && !key.isEmpty())
            mValues.insert(key.toString().toLower(),
                           Entry{key.toString(), valueOf(line.mid(equals + 1))});
    }
    // The loop may have stored lines before the malformed one; clearing them means an error never
    // comes with partial values.
    if (!mError.isEmpty()) {
        mValues.clear();
        mSections.clear();
    }
}

bool IniFile::contains(const QString& key) const {
    return mValues.contains(key.toLower());
}

QString IniFile::value(const QString& key) const {
    return mValues.value(key.toLower()).value;
}

QString IniFile::writtenKey(const QString& key) const {
    const auto found = mValues.constFind(key.toLower());
    // A missing key gives back `key` as the caller spelled it.
    return found == mValues.constEnd() ? key : found->key;
}

} // namespace libkivrelqt5
