#pragma once

#include "viewer/serialportlist.h"

#include <QList>
#include <QString>

namespace testsupport {

/// While it lives, panels list exactly the given serial ports in place of
/// the system's (which never include a simulated board's pseudo-terminal).
/// For tests that link the viewer library.
class ScopedSerialPorts {
public:
    explicit ScopedSerialPorts(QList<SerialPortEntry> ports) {
        serialportlist::setEnumerator([ports] { return ports; });
    }
    ~ScopedSerialPorts() { serialportlist::setEnumerator({}); }
    ScopedSerialPorts(const ScopedSerialPorts&) = delete;
    ScopedSerialPorts& operator=(const ScopedSerialPorts&) = delete;

    /// A free port with the USB ids of a supported board.
    static SerialPortEntry supportedBoard(const QString& portName) {
        SerialPortEntry entry;
        entry.portName = portName;
        entry.hasUsbIds = true;
        entry.vendorId = 0x0416;
        entry.productId = 0x5012;
        return entry;
    }
};

} // namespace testsupport
