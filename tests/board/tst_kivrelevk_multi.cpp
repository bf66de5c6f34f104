/*
 * Runs four KivRelEvk controllers at once against four SimulatedBoard instances, two reached
 * through KivRelEvkSocket over TCP and two through KivRelEvkPort on pseudo-terminals. The setup
 * loop builds each board, its transport and its controller, then starts continuous streaming. The
 * test then waits for each controller to deliver thermograms of the width its geometry implies. It
 * disconnects every controller, expects each transport to be deleted and each board's register to
 * return to zero, and finally scans the captured log for Qt's cross-thread warnings.
 */
#include "board/kivrelevk.h"
#include "board/kivrelevkport.h"
#include "board/kivrelevksocket.h"

#include "logcapture.h"
#include "simulatedboard.h"
#include "testmain.h"

#include <memory>
#include <vector>

using namespace libkivrelqt5;
using testsupport::Geometry;
using testsupport::SimulatedBoard;

class TestKivRelEvkMulti : public QObject {
    Q_OBJECT

private slots:
    void fourBoardsStreamAtOnce();
};

// Four controllers, each with its own three worker threads, stream from four
// boards of mixed geometries and links at the same time.
void TestKivRelEvkMulti::fourBoardsStreamAtOnce() {
    testsupport::LogCapture logs;

    // One row of the setup table: the board geometry, the kind of link, and the thermogram width
    // and mIsBrantex flag expected for it.
    struct Board {
        Geometry geometry;
        bool overTcp;
        int width;
        bool brantex;
    };
    const std::vector<Board> setups = {
        {Geometry::G80x62, true, 80, false},
        {Geometry::G160x120, true, 160, true},
        {Geometry::G50x50, false, 50, false},
        {Geometry::G80x62, false, 80, false},
    };

    std::vector<std::unique_ptr<SimulatedBoard>> boards;
    std::vector<std::unique_ptr<KivRelEvk>> controllers;
    // A QPointer turns null when its object is deleted, which lets the later check see that
    // disconnectDevice deleted the transport.
    std::vector<QPointer<KivRelDevice>> transports;
    std::vector<std::unique_ptr<QSignalSpy>> results;
    for (const Board& setup : setups) {
        boards.push_back(std::make_unique<SimulatedBoard>());
        SimulatedBoard& board = *boards.back();
        board.setGeometry(setup.geometry);
        KivRelDevice* transport = nullptr;
        if (setup.overTcp) {
            QVERIFY(board.listenTcp());
            auto* socket = new KivRelEvkSocket;
            socket->setPortName(board.tcpAddress());
            socket->mIsUsbHeader = true;
            transport = socket;
        } else {
            QVERIFY(board.openPty());
            auto* port = new KivRelEvkPort;
            port->setPortName(board.ptyPath());
            transport = port;
        }
        controllers.push_back(std::make_unique<KivRelEvk>(2, 30));
        KivRelEvk& evk = *controllers.back();
        results.push_back(std::make_unique<QSignalSpy>(&evk, &KivRelEvk::newResultReady));
        QVERIFY(evk.connectDevice(transport));
        transports.emplace_back(transport);
        evk.getDefaultRRSE();
        evk.toggleGettingContinuous();
    }

    for (size_t i = 0; i < setups.size(); ++i) {
        // Each board must deliver at least eight results within 20 seconds. All four stream at the
        // same time, so a slow board delays none of the others.
        QTRY_VERIFY_WITH_TIMEOUT(results[i]->count() >= 8, 20000);
        const auto last = results[i]->last().at(0).value<ThermogramProcessorResult>();
        QCOMPARE(last.thermogram.width, setups[i].width);
        QCOMPARE(transports[i]->mIsBrantex.load(), setups[i].brantex);
        QCOMPARE(controllers[i]->state(), GETTING_CONTINUOUS);
    }

    for (auto& evk : controllers)
        evk->disconnectDevice();
    for (size_t i = 0; i < setups.size(); ++i) {
        QVERIFY(transports[i].isNull());
        QTRY_COMPARE(boards[i]->registerValue(0xB1), 0);
    }

    // These fragments match Qt warnings about unregistered queued argument types, timers used from
    // a foreign thread, and threads destroyed while still running.
    for (const char* fault :
         {"Cannot queue arguments", "Timers cannot", "QObject::", "Destroyed while thread"})
        QVERIFY2(!logs.contains(fault), fault);
}

KIV_TEST_MAIN(TestKivRelEvkMulti)
#include "tst_kivrelevk_multi.moc"
