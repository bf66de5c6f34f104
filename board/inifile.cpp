#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextCodec>
#include <QVariant>

#include <algorithm>

namespace libkivrelqt5 {

namespace {

const QByteArray utf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");

// The bytes as UTF-8 when they are valid UTF-8; a null string otherwise.
QString decodedUtf8(const QByteArray& bytes) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return QString();
    return text.isNull() ? QStringLiteral("") : text;
}

// The lines of `text` that hold something, trimmed, with their numbers from
// 1; blank and comment lines are passed over. Stops when `visit` says so.
template <typename F> void forEachLine(const QString& text, F&& visit) {
    int number = 0;
    for (const QStringRef& rawLine : text.splitRef(QLatin1Char('\n'))) {
        ++number;
        const QStringRef line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (!visit(number, line))
            return;
    }
}

// Every top-level key's value as its last line gives it, trimmed, as parts
// of `text`. A section header ends the top level, except [General].
QHash<QStringRef, QStringRef> valuesOfLines(const QString& text) {
    QHash<QStringRef, QStringRef> values;
    bool topLevel = true;
    forEachLine(text, [&](int, const QStringRef& line) {
        if (line.startsWith(QLatin1Char('['))) {
            const int end = line.indexOf(QLatin1Char(']'));
            topLevel = end > 0 && line.mid(1, end - 1).trimmed() == QLatin1String("General");
            return true;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (topLevel && equals > 0)
            values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
        return true;
    });
    return values;
}

bool isAscii(const QByteArray& bytes) {
    return std::all_of(bytes.cbegin(), bytes.cend(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What Qt's reader found wrong, where a line shows it.
QString formatFault(const QString& text) {
    QString fault = QStringLiteral("it is not in the ini format");
    forEachLine(text, [&](int number, const QStringRef& line) {
        if (line.startsWith(QLatin1Char('[')) && !line.contains(QLatin1Char(']'))) {
            fault = QStringLiteral("it is not in the ini format: line %1 opens a section with "
                                   "\"[\" and does not close it with \"]\"")
                        .arg(number);
            return false;
        }
        return true;
    });
    return fault;
}

} // namespace

IniFile::IniFile(const QString& path) {
    read(path);
}

IniFile::~IniFile() = default;

void IniFile::read(const QString& path) {
    const QFileInfo info(path);
    mExists = info.exists();
    if (!mExists)
        return;

    // One read of the file: everything below works on these bytes.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        mError = file.errorString();
        return;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        mError = file.errorString();
        return;
    }
    file.close();

    // Plain ASCII, the usual file, reads the same either way; only other
    // bytes need the decoding now, and Qt's reader a codec.
    const bool marked = bytes.startsWith(utf8Mark);
    const bool ascii = isAscii(bytes);
    bool utf8 = ascii;
    if (!ascii) {
        mText = decodedUtf8(marked ? bytes.mid(utf8Mark.size()) : bytes);
        utf8 = !mText.isNull();
        if (utf8 && marked)
            bytes.remove(0, utf8Mark.size());
        else if (!utf8)
            mText = QString::fromLatin1(bytes);
    } else {
        mBytes = bytes;
    }

    // Qt's reader reads only from a path, and keeps what it parsed of a path
    // for later readers of the same path: a copy of its own, under a fresh
    // name, gives it the bytes read above without the mark, and leaves
    // nothing behind for the next reading of the user's file.
    QString parsedPath = path;
    mCopy = std::make_unique<QTemporaryFile>(
        QDir::temp().filePath(QStringLiteral("kivrel-ini-XXXXXX.ini")));
    if (mCopy->open() && mCopy->write(bytes) == bytes.size() && mCopy->flush()) {
        parsedPath = mCopy->fileName();
        mCopy->close();
    }
    mSettings = std::make_unique<QSettings>(parsedPath, QSettings::IniFormat);
    if (utf8 && !ascii)
        mSettings->setIniCodec("UTF-8");

    switch (mSettings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::FormatError:
        mError = formatFault(text());
        break;
    case QSettings::AccessError:
        mError = QStringLiteral("it cannot be read");
        break;
    }
}

const QString& IniFile::text() const {
    if (mText.isNull())
        mText = QString::fromLatin1(mBytes);
    return mText;
}

bool IniFile::contains(const QString& key) const {
    return mSettings && mSettings->contains(key);
}

QString IniFile::value(const QString& key) const {
    if (!mSettings)
        return QString();
    const QVariant value = mSettings->value(key);
    if (value.type() != QVariant::StringList)
        return value.toString();
    if (!mLinesRead) {
        mLines = valuesOfLines(text());
        mLinesRead = true;
    }
    const QString joined = value.toStringList().join(QLatin1Char(','));
    const auto line = mLines.constFind(QStringRef(&key));
    return line == mLines.constEnd() ? joined : line.value().toString();
}

} // namespace libkivrelqt5
