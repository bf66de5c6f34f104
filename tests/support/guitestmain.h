#pragma once

#include "testmain.h"

#include <QApplication>

/// QTEST_MAIN for widget tests, with temporary settings stores.
#define KIV_TEST_GUI_MAIN(TestObject)                                                              \
    int main(int argc, char* argv[]) {                                                             \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        testsupport::useTemporarySettings();                                                       \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
