#pragma once

#include "testmain.h"
#include "viewer/portscanner.h"

#include <QApplication>

namespace testsupport {

/// Keeps every Wi-Fi search of a widget test on the loopback network, also in
/// a test that never meant to press "Find"; a test that searches on purpose
/// sets its own prefixes and ports on top of this.
inline void searchLoopbackOnly() {
    portscanner::settings().networkPrefixes = [] {
        return QStringList{"127.0.0"};
    };
}

} // namespace testsupport

/// QTEST_MAIN for widget tests, with temporary settings stores and Wi-Fi
/// searches kept on loopback.
#define KIV_TEST_GUI_MAIN(TestObject)                                                              \
    int main(int argc, char* argv[]) {                                                             \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        testsupport::useTemporarySettings();                                                       \
        testsupport::searchLoopbackOnly();                                                         \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
