#pragma once

#include "definitions/thermogram.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileDialog>
#include <QString>

#include <cstdint>
#include <vector>

class QTimer;

/// Widget-free pieces of the record file format, shared by the recorder and
/// the panel and called directly by the tests.
namespace recordfile {

/// "yyyy-MM-dd hh-mm-ss": the start stamp that names a recording's file.
QString startStamp(const QDateTime& localTime);

/// The first field of a line: local time in ISO 8601 with milliseconds and
/// the offset from UTC ("2024-11-26T14:03:07.123+08:00"; a zero offset is
/// written as "Z").
QString timeField(const QDateTime& localTime);

/// `name` with every character other than ASCII letters, digits, '.', '-'
/// and '_' replaced by '_', so that a serial number sent by a board or a
/// typed host cannot name a file outside the record directory.
QString safeName(const QString& name);

/// The name of a board's records: its serial number over USB (interface 0),
/// "TCP" + host + "." + port over TCP/IP (interface 1, `portName` is
/// "host:port"), made safe with safeName(). Empty for any other interface:
/// such a board records nothing.
QString boardName(int interfaceIndex, const QString& serialNumber, const QString& portName);

/// The file of the `sequence`-th recording of `name` stamped `startStamp`:
/// "<name> <start stamp>.txt" for the first, "<name> <start stamp>_02.txt"
/// and on for the later ones of the same second. Sorted by name, the files of
/// a board stay in the order they were recorded in (from 2 to 99).
QString fileName(const QString& name, const QString& startStamp, int sequence = 1);

/// The most recordings of one name that can start in one second.
constexpr int maxSequence = 99;

/// The stopwatch text for `sec` seconds: minutes ":" seconds, each at least
/// two digits; minutes are not cut (6000 s is "100:00").
QString stopwatchText(unsigned sec);

/// One record line without its line end: written time, the header-derived
/// fields, the target, optionally `width` header words and the width × height
/// pixels, all in the classic locale. Header words the frame does not carry
/// are written as 0. Returns an empty array when `pixels` holds fewer than
/// width × height values.
QByteArray formatLine(const QDateTime& writtenAt, const std::vector<float>& pixels,
                      const std::vector<float>& header, bool addHeader, int width, int height,
                      uint targetX, uint targetY, float targetTemperature);

} // namespace recordfile

/// Records a board's processed frames as text lines, one file per recording,
/// and keeps the record directory, the stopwatch tick and the line count.
///
/// A recording whose file cannot be created or written ends at that frame:
/// every later frame would fail the same way, and a stopwatch that runs on
/// would tell the user that data is being saved.
///
/// It is a dialog that is never shown; `browseDirectory` opens the system's
/// directory chooser on top of it. Thread: lives in the GUI thread (it is a
/// widget); its tick, every slot and every file write run there, so no member
/// needs a lock.
class Recorder : public QFileDialog {
    Q_OBJECT
public:
    explicit Recorder(QWidget* parent = nullptr, QString path = QString());
    ~Recorder() override;

    /// Starts a recording stamped with the current second. A non-empty `name`
    /// names its file for the whole recording; otherwise the name of the
    /// first recorded frame does, even when that one is empty.
    void startRecording(const QString& name = QString());
    void stopRecording();
    bool isRecording() const;

    /// Writes one line for `thermogram` while recording; otherwise nothing.
    /// The first line of a recording fixes `addHeader` and the frame size for
    /// all of its lines: later values of `addHeader` wait for the next
    /// recording, and a frame of another size is not recorded.
    void record(QString name, libkivrelqt5::Thermogram<float> thermogram, bool addHeader,
                uint targetX, uint targetY, float targetTemperature);

    /// Appends one line to the recording's file, creating the directory when
    /// missing. The first line for `name` creates the file "<dir>/<name>
    /// <start stamp>.txt"; where that is taken (by an earlier recording of the
    /// same second, say), the next free fileName() sequence: a recording never
    /// adds to a file that is there already. Only written lines are counted.
    /// When the directory, the file or the line cannot be made, the recording
    /// stops and recordWriteFailed tells the system's reason; a line the disk
    /// takes only in part is cut off again, so the file keeps whole lines only.
    /// Returns whether the line was written.
    bool writeRecordLine(QString name, const std::vector<float>& pixels,
                         const std::vector<float>& header, bool addHeader, int width, int height,
                         uint targetX, uint targetY, float targetTemperature);

    /// Asks for a directory and makes it the record directory of the next
    /// recording (the current one stays in its file); a cancelled
    /// chooser keeps the current one. Returns the record directory.
    QString browseDirectory();

    QString recordDirectory() const;
    void setRecordDirectory(const QString& path);

    /// The file the current recording writes to for `name`: once its first
    /// line is written the file it made, before that the first one free now
    /// (empty when not recording).
    QString recordFilePath(const QString& name) const;

    std::uint32_t frameCounter() const;
    std::uint32_t elapsedSeconds() const;

public slots:
    void receiveFilePathChanged(QString path);

signals:
    void recordStateChanged(bool isRecording, qlonglong recordtime);
    void recordEmitPulseInSec(uint sec);
    void recordEmitPulseInFrames(uint frames);
    /// A line could not be written, so the recording has stopped; `message`
    /// names the record file and the reason, for the user.
    void recordWriteFailed(QString message);

private slots:
    void durationIncrement();

private:
    void failWrite(const QString& message);

    // Held as text rather than in a dialog: a file dialog keeps its old
    // directory when given one that does not exist yet, and a missing
    // directory must be created by the first line.
    QString mDirectory;
    // mDirectory when the current recording started: a directory chosen
    // during a recording is for the next one, so one recording stays in one file.
    QString mRecordingDirectory;
    std::uint32_t mFrameCounter = 0;
    QTimer* mDurationTimer = nullptr;
    bool mIsRecording = false;
    std::uint32_t mSeconds = 0;
    QString mStartStamp;
    QString mRecordName;
    bool mRecordNamed = false; // mRecordName holds for the rest of the recording
    // The file the first line of the current recording created, and the name
    // it was made for; empty until then.
    QString mRecordPath;
    QString mRecordPathName;
    // The layout of every line of the current recording, from its first line.
    bool mLayoutFixed = false;
    bool mAddHeader = false;
    int mWidth = 0;
    int mHeight = 0;
};
