#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

/// One serial port as the system reports it.
struct SerialPortEntry {
    QString portName;
    bool hasUsbIds = false;
    quint16 vendorId = 0;
    quint16 productId = 0;
    bool isBusy = false;
};

/// The serial ports offered for a board connection. The system's list comes
/// from QSerialPortInfo; a replacement can be installed for the whole
/// process (QSerialPortInfo does not list pseudo-terminals, so tests put a
/// simulated board's terminal there). GUI thread only.
namespace serialportlist {

using Enumerator = std::function<QList<SerialPortEntry>()>;

/// The installed enumerator's ports, or the system's when none is installed.
QList<SerialPortEntry> availablePorts();

/// Installs `enumerator` in place of the system's list; an empty one brings
/// the system's list back.
void setEnumerator(Enumerator enumerator);

/// Names of the ports a board can be connected through, in the given order:
/// free ports with the USB ids of a supported board.
QStringList supportedPortNames(const QList<SerialPortEntry>& ports);

} // namespace serialportlist
