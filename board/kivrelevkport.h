#pragma once

#include "kivreldevice.h"

#include <QSerialPort>

#include <atomic>

namespace libkivrelqt5 {

/// The transport of a USB board: a virtual serial port at 115200 8N1.
///
/// Thread: created in the GUI thread, named and opened there, then moved with
/// its serial port child to the board's transport thread, where reads, writes
/// and close run. `mutex` (inherited) guards the port name.
class KivRelEvkPort : public KivRelDevice {
    Q_OBJECT
public:
    explicit KivRelEvkPort(QObject* parent = nullptr);
    ~KivRelEvkPort() override;

    bool isOpen() override;
    bool open() override;
    QString portName() override;
    void setPortName(QString name) override;
    bool flush(int msecs) override;
    QString interfaceName() const override;

public slots:
    void close() override;
    void handleReadyRead() override;
    void handleWriteRequest(QByteArray dataOut) override;
    void handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState newState) override;

private:
    void handleError(QSerialPort::SerialPortError error);

    static constexpr int readBufferSize = 8192;

    QSerialPort* serialPort;
    QString mPortName;
    // Set on open, cleared once linkLost has been emitted for this link.
    std::atomic<bool> linkUp{false};
};

} // namespace libkivrelqt5
