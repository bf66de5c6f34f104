#include "recorder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

// Creates `path` with every missing parent. QDir::mkpath cannot tell why it
// failed; the user is told the system's reason.
static bool makeDirectory(const QString& path, QString* reason) {
#ifdef Q_OS_WIN
    const std::filesystem::path target(path.toStdWString());
#else
    const std::filesystem::path target(QFile::encodeName(path).toStdString());
#endif
    std::error_code error;
    std::filesystem::create_directories(target, error);
    if (!error)
        return true;
    *reason = QString::fromLocal8Bit(error.message().c_str());
    return false;
}

// The record-button images are compiled into the static viewer library, whose
// resource initialiser the linker would otherwise drop. The panel builds its
// recorder before its form, so the images are there when the form loads them.
static void initViewerResources() {
    Q_INIT_RESOURCE(viewer);
}

namespace recordfile {

namespace {

float headerWord(const std::vector<float>& header, std::size_t index) {
    return index < header.size() ? header[index] : 0.0f;
}

// Header words are 16-bit values; anything else must not make the
// float-to-integer conversion undefined.
std::uint32_t toUnsigned(float value) {
    if (!(value > 0.0f))
        return 0;
    if (value >= 4294967295.0f)
        return 4294967295u;
    return static_cast<std::uint32_t>(value);
}

// Appends the fields of one line. Numbers are written as a C++ stream writes
// a float by default (six significant digits, general notation, no trailing
// zeros), which std::to_chars does exactly, independent of any locale and
// far faster than a stream for a 19,200-pixel line.
class LineWriter {
public:
    explicit LineWriter(std::size_t fields) { bytes.reserve(static_cast<int>(fields * 8 + 64)); }

    void text(const QByteArray& value) { bytes.append(value); }
    void separator() { bytes.append(','); }
    void number(float value) {
        char buffer[32];
        const auto end =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
        bytes.append(buffer, static_cast<int>(end.ptr - buffer));
    }
    void integer(std::uint32_t value) {
        char buffer[16];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value);
        bytes.append(buffer, static_cast<int>(end.ptr - buffer));
    }
    QByteArray take() { return std::move(bytes); }

private:
    QByteArray bytes;
};

} // namespace

QString startStamp(const QDateTime& localTime) {
    return localTime.toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"));
}

QString timeField(const QDateTime& localTime) {
    // Qt writes no offset for local time; as an offset-from-UTC time it does,
    // and an offset of 0 becomes UTC, written as "Z".
    return localTime.toOffsetFromUtc(localTime.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString safeName(const QString& name) {
    QString safe = name;
    for (QChar& c : safe) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                             (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_';
        if (!allowed)
            c = QLatin1Char('_');
    }
    return safe;
}

QString boardName(int interfaceIndex, const QString& serialNumber, const QString& portName) {
    switch (interfaceIndex) {
    case 0:
        return safeName(serialNumber);
    case 1: {
        // The port is after the last colon, so a host that holds colons
        // itself (an IPv6 address) stays whole.
        const int colon = portName.lastIndexOf(QLatin1Char(':'));
        const QString host = colon < 0 ? portName : portName.left(colon);
        const QString port = colon < 0 ? QString() : portName.mid(colon + 1);
        return safeName(QStringLiteral("TCP") + host + QLatin1Char('.') + port);
    }
    default:
        return QString();
    }
}

QString fileName(const QString& name, const QString& startStamp, int sequence) {
    // '_' sorts after the '.' of the first file's extension, and two digits
    // keep the later ones in their order.
    const QString suffix =
        sequence <= 1 ? QString() : QStringLiteral("_%1").arg(sequence, 2, 10, QLatin1Char('0'));
    return name + QLatin1Char(' ') + startStamp + suffix + QStringLiteral(".txt");
}

QString stopwatchText(unsigned sec) {
    return QStringLiteral("%1:%2")
        .arg(sec / 60, 2, 10, QLatin1Char('0'))
        .arg(sec % 60, 2, 10, QLatin1Char('0'));
}

QByteArray formatLine(const QDateTime& writtenAt, const std::vector<float>& pixels,
                      const std::vector<float>& header, bool addHeader, int width, int height,
                      uint targetX, uint targetY, float targetTemperature) {
    if (width <= 0 || height <= 0 ||
        pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return QByteArray();

    const float word1 = headerWord(header, 1);
    const float word2 = headerWord(header, 2);
    const float word3 = headerWord(header, 3);
    const float word4 = headerWord(header, 4);
    const float voltage = word1 / 10000.0f;
    const float dieTemperature = (word2 - 27315.0f) / 100.0f;
    const float wideWord = word4 * 65535.0f + word3;
    const float roundedTarget = std::round(targetTemperature * 10.0f) / 10.0f;

    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    LineWriter out(count + (addHeader ? static_cast<std::size_t>(width) : 0) + 8);
    out.text(timeField(writtenAt).toLatin1());
    out.separator();
    out.number(headerWord(header, 0));
    out.separator();
    out.number(voltage);
    out.separator();
    out.number(dieTemperature);
    out.separator();
    out.integer(toUnsigned(wideWord));
    out.separator();
    out.integer(targetX);
    out.separator();
    out.integer(targetY);
    out.separator();
    out.number(roundedTarget);
    out.separator();
    if (addHeader) {
        for (int i = 0; i < width; ++i) {
            out.number(headerWord(header, static_cast<std::size_t>(i)));
            out.separator();
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.separator();
        out.number(pixels[i]);
    }
    return out.take();
}

} // namespace recordfile

// Whether something, a dangling link too, holds the name `path`.
static bool isTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

Recorder::Recorder(QWidget* parent, QString path)
    : QFileDialog(parent)
    , mDirectory(std::move(path)) {
    initViewerResources();
}

Recorder::~Recorder() = default;

void Recorder::startRecording(const QString& name) {
    if (mIsRecording)
        return; // a second timer would double the tick
    mStartStamp = recordfile::startStamp(QDateTime::currentDateTime());
    mRecordName = recordfile::safeName(name);
    mRecordNamed = !mRecordName.isEmpty();
    mLayoutFixed = false;
    mRecordPath.clear();
    mRecordPathName.clear();
    mRecordingDirectory = mDirectory;
    mDurationTimer = new QTimer(this);
    connect(mDurationTimer, &QTimer::timeout, this, &Recorder::durationIncrement);
    mIsRecording = true;
    mDurationTimer->start(1000);
    emit recordStateChanged(true, 0);
}

void Recorder::stopRecording() {
    mIsRecording = false;
    if (mDurationTimer) {
        mDurationTimer->stop();
        delete mDurationTimer;
        mDurationTimer = nullptr;
    }
    mSeconds = 0;
    qDebug().nospace() << "mFrameCounter: " << mFrameCounter;
    mFrameCounter = 0;
    emit recordStateChanged(false, 0);
}

bool Recorder::isRecording() const {
    return mIsRecording;
}

void Recorder::record(QString name, libkivrelqt5::Thermogram<float> thermogram, bool addHeader,
                      uint targetX, uint targetY, float targetTemperature) {
    if (!mIsRecording)
        return;
    // The first line names the file of the whole recording, also when the
    // name is still empty: a serial number that arrives during a recording
    // must not split it over two files.
    if (!mRecordNamed) {
        mRecordName = recordfile::safeName(name);
        mRecordNamed = true;
    }
    // The first line also fixes the layout: a reader splits every line of a
    // file the same way, so an ini file loaded during the recording changes
    // the header words of the next recording, and a frame of another size
    // gets no line here. A frame without its pixels writes no line and fixes
    // nothing.
    const bool holdsPixels =
        thermogram.width > 0 && thermogram.height > 0 &&
        thermogram.pixels.size() >= static_cast<std::size_t>(thermogram.width) *
                                        static_cast<std::size_t>(thermogram.height);
    if (!mLayoutFixed && holdsPixels) {
        mAddHeader = addHeader;
        mWidth = thermogram.width;
        mHeight = thermogram.height;
        mLayoutFixed = true;
    } else if (mLayoutFixed && (thermogram.width != mWidth || thermogram.height != mHeight)) {
        qDebug().noquote() << QStringLiteral("[Recorder::record] A frame of %1 x %2 in a "
                                             "recording of %3 x %4 frames, not recorded")
                                  .arg(thermogram.width)
                                  .arg(thermogram.height)
                                  .arg(mWidth)
                                  .arg(mHeight);
        return;
    }
    writeRecordLine(mRecordName, thermogram.pixels, thermogram.header,
                    mLayoutFixed ? mAddHeader : addHeader, thermogram.width, thermogram.height,
                    targetX, targetY, targetTemperature);
}

bool Recorder::writeRecordLine(QString name, const std::vector<float>& pixels,
                               const std::vector<float>& header, bool addHeader, int width,
                               int height, uint targetX, uint targetY, float targetTemperature) {
    const QDir dir(mIsRecording ? mRecordingDirectory : mDirectory);
    const QString safe = recordfile::safeName(name);
    const bool hasFile = !mRecordPath.isEmpty() && safe == mRecordPathName;
    QString path = hasFile
                       ? mRecordPath
                       : dir.path() + QDir::separator() + recordfile::fileName(safe, mStartStamp);
    if (!dir.exists()) {
        qDebug().noquote() << QStringLiteral("The directory ") + dir.absolutePath() +
                                  QStringLiteral(" does not exist. Try to create new directory.");
        QString reason;
        if (!makeDirectory(dir.absolutePath(), &reason)) {
            qDebug().noquote() << "Cannot create directory path...";
            failWrite(tr("The record file\n%1\ncannot be created: its directory cannot be made: %2")
                          .arg(QDir::toNativeSeparators(path), reason));
            return false;
        }
    }

    const QByteArray line =
        recordfile::formatLine(QDateTime::currentDateTime(), pixels, header, addHeader, width,
                               height, targetX, targetY, targetTemperature);
    if (line.isEmpty()) {
        qDebug().noquote() << "[Recorder::writeRecordLine] Frame without pixels, not recorded";
        return false;
    }

    // Unbuffered, so that each write reaches the system at once and a
    // failing one leaves the system's reason in errorString(): a buffered
    // file reports a short write as "Unknown error".
    QFile file(path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered;
    bool opened = false;
    if (hasFile) {
        opened = file.open(mode | QIODevice::Append);
    } else {
        // The recording's first line makes a file of its own, never one that
        // is there: a recording started in the same second as the last one,
        // perhaps in another unit, or a file of an earlier run. Made
        // exclusively, so two panels of one name cannot share it either.
        for (int sequence = 1; sequence <= recordfile::maxSequence; ++sequence) {
            path =
                dir.path() + QDir::separator() + recordfile::fileName(safe, mStartStamp, sequence);
            file.setFileName(path);
            opened = file.open(mode | QIODevice::NewOnly);
            if (opened || !isTaken(path))
                break;
        }
        if (opened) {
            mRecordPath = path;
            mRecordPathName = safe;
        }
    }
    if (!opened) {
        qDebug().noquote() << QStringLiteral("Open record file failure : ") + path;
        failWrite(tr("The record file\n%1\ncannot be opened: %2")
                      .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    const auto writeFailed = [this, &path](const QString& reason) {
        qDebug().noquote() << QStringLiteral("Write record file failure : ") + path;
        failWrite(tr("The record file\n%1\ncannot be written: %2")
                      .arg(QDir::toNativeSeparators(path), reason));
        return false;
    };
    const qint64 sizeBefore = file.size();
    const QByteArray whole = line + '\n';
    // A filling disk takes part of a line and refuses the rest; only the
    // write that takes nothing tells why.
    qint64 done = 0;
    while (done < whole.size()) {
        const qint64 n = file.write(whole.constData() + done, whole.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    if (done != whole.size()) {
        const QString reason = file.errorString();
        // Leave no part of a line: later lines append to this file.
        if (done > 0 && !file.isSequential() && !file.resize(sizeBefore))
            qDebug().noquote() << QStringLiteral("[Recorder::writeRecordLine] Cannot cut ") + path +
                                      QStringLiteral(" back to its last whole line: ") +
                                      file.errorString();
        file.close();
        return writeFailed(reason);
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return writeFailed(file.errorString());

    ++mFrameCounter;
    emit recordEmitPulseInFrames(mFrameCounter);
    return true;
}

QString Recorder::browseDirectory() {
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr("Open Directory"), QStringLiteral("/home"),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled chooser returns nothing; recording into the process's
    // current directory instead would be a surprise.
    if (!chosen.isEmpty())
        mDirectory = chosen;
    return mDirectory;
}

QString Recorder::recordDirectory() const {
    return mDirectory;
}

void Recorder::setRecordDirectory(const QString& path) {
    mDirectory = path;
}

QString Recorder::recordFilePath(const QString& name) const {
    if (!mIsRecording)
        return QString();
    const QString fixed = mRecordNamed ? mRecordName : recordfile::safeName(name);
    if (!mRecordPath.isEmpty() && fixed == mRecordPathName)
        return mRecordPath;
    const QString base = QDir(mRecordingDirectory).path() + QDir::separator();
    QString path;
    for (int sequence = 1; sequence <= recordfile::maxSequence; ++sequence) {
        path = base + recordfile::fileName(fixed, mStartStamp, sequence);
        if (!isTaken(path))
            break;
    }
    return path;
}

std::uint32_t Recorder::frameCounter() const {
    return mFrameCounter;
}

std::uint32_t Recorder::elapsedSeconds() const {
    return mSeconds;
}

void Recorder::receiveFilePathChanged(QString path) {
    mDirectory = path;
}

void Recorder::durationIncrement() {
    ++mSeconds;
    emit recordEmitPulseInSec(mSeconds);
}

void Recorder::failWrite(const QString& message) {
    if (mIsRecording)
        stopRecording();
    emit recordWriteFailed(message);
}
