#pragma once

#include "board/kivreldevice.h"

namespace testsupport {

/// A transport without a link, for exercising the identity and ini code of
/// the transport base alone.
class LinklessDevice : public libkivrelqt5::KivRelDevice {
public:
    bool isOpen() override { return false; }
    bool open() override { return false; }
    QString portName() override { return {}; }
    QString interfaceName() const override { return QStringLiteral("USB"); }
    void setPortName(QString) override {}
    bool flush(int) override { return true; }
    void close() override {}
    void handleReadyRead() override {}
    void handleWriteRequest(QByteArray) override {}
    void handleKivRelEvkStateChanged(libkivrelqt5::KivRelEvkState) override {}
};

} // namespace testsupport
