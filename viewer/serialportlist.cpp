/*
 * Lists the serial ports offered for a board connection. It takes them from a process-wide
 * enumerator when one is installed, otherwise from QSerialPortInfo. It then keeps, in order, the
 * free ports whose USB vendor and product ids belong to a supported board.
 */
#include "serialportlist.h"

#include "board/kivrelevk.h"

#include <QSerialPortInfo>

namespace serialportlist {

namespace {

Enumerator& installedEnumerator() {
    // Created on first use and empty until setEnumerator installs one.
    static Enumerator enumerator;
    return enumerator;
}

QList<SerialPortEntry> systemPorts() {
    QList<SerialPortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        SerialPortEntry entry;
        entry.portName = info.portName();
        // A port counts as having USB ids only when both ids are reported.
        entry.hasUsbIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
        entry.vendorId = info.vendorIdentifier();
        entry.productId = info.productIdentifier();
        entry.isBusy = info.isBusy();
        ports.append(entry);
    }
    return ports;
}

} // namespace

QList<SerialPortEntry> availablePorts() {
    const Enumerator& enumerator = installedEnumerator();
    // An empty std::function tests false, so a cleared enumerator falls back to the system list.
    return enumerator ? enumerator() : systemPorts();
}

void setEnumerator(Enumerator enumerator) {
    installedEnumerator() = std::move(enumerator);
}

QStringList supportedPortNames(const QList<SerialPortEntry>& ports) {
    QStringList names;
    for (const SerialPortEntry& port : ports) {
        // Skipped before the id check, so a port without ids is never checked with its zero
        // defaults.
        if (port.isBusy || !port.hasUsbIds)
            continue;
        if (!libkivrelqt5::KivRelEvk::isSupportedUsbId(port.vendorId, port.productId))
            continue;
        names.append(port.portName);
    }
    return names;
}

} // namespace serialportlist
