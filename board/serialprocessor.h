#pragma once

#include "enums.h"
#include "thermogram.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace libkivrelqt5 {

/// Cuts the byte stream of one board into frames and turns each frame into a
/// typed signal: register replies, the identity series, remote-control
/// requests and decoded thermograms.
///
/// Thread: runs in the board's parser thread; its parser state is touched by
/// that thread only. Its signals reach the controller, the transport and the
/// processor through queued connections.
class SerialProcessor : public QObject {
    Q_OBJECT
public:
    explicit SerialProcessor(QObject* parent = nullptr);

    /// Reads four (or any number of) upper-case hexadecimal digits; an empty
    /// text gives 0, any other character gives -1.
    static int parseUpperHex(const QByteArray& text);

    /// The little-endian word at bytes i and i + 1; 0 when either byte lies
    /// outside the array.
    static int readWordLE(const QByteArray& data, int i);

    /// Acts on one complete frame.
    void handleReceivedMessage(EvkCommand command, const QByteArray& payload);

    /// Back to waiting for the start of a frame, all buffers empty.
    void resetParser();

public slots:
    void processNewDataPacket(QByteArray newPacket);
    void handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState newState);

signals:
    void newThermogramReady(QByteArray rawdata, libkivrelqt5::Thermogram<ushort> img);
    void newSmartDeviceControl(QByteArray input, int cmd, int value);
    void newRREG(int rregData);
    void newWREG();
    void newWRSE();
    void newRRSE(QString mt, QString sn, QString fv, QString gain, QString emissivity,
                 QString sensitivity, QString tempOffset, QString kivrelType, QString otf);
    void newKivRelType(int typeVal);
    void readSerialCompleted(QString serialNum);
    void kivrelTypeChange(bool type);

private:
    int state = 0;
    QByteArray lengthBuffer;
    int dataLength = -1;
    QByteArray commandBuffer;
    std::optional<EvkCommand> command;
    QByteArray payload;
    QByteArray checksumBuffer;
};

} // namespace libkivrelqt5
