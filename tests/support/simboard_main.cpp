// A simulated kit board for trying the viewer without hardware.

#include "simulatedboard.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using testsupport::Geometry;
using testsupport::SimulatedBoard;

// Builds a SimulatedBoard from the command line, starts its TCP listener and, if asked, its
// pseudo-terminal, prints where a host can reach it, and runs the event loop until the process is
// stopped. Bad arguments exit with 2; a link that cannot be opened exits with 1.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("simboard"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated thermal-camera kit board on 127.0.0.1 (and a pseudo-terminal)."));
    parser.addHelpOption();
    // The default makes parser.value(port) return "3333" when --port is absent, so the toUInt
    // check further down also covers the default.
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port (default 3333)."),
                                  QStringLiteral("port"), QStringLiteral("3333"));
    const QCommandLineOption pty(QStringLiteral("pty"),
                                 QStringLiteral("Also open a pseudo-terminal and print its path."));
    const QCommandLineOption geometry(QStringLiteral("geometry"),
                                      QStringLiteral("80x62 (default), 160x120 or 50x50."),
                                      QStringLiteral("geometry"), QStringLiteral("80x62"));
    // An example of the rule in the help text: --fps 10, and later a divider of 6 written by the
    // host, give 10 x 3 / 6 = 5 frames a second. SimulatedBoard::streamingRate does the scaling.
    const QCommandLineOption fps(
        QStringLiteral("fps"),
        QStringLiteral("Frames per second while streaming, at the board's first "
                       "frame-rate divider 3 (default 10); a divider "
                       "written later (the panel's \"Down\" and "
                       "\"Up\") scales it: fps x 3 / divider."),
        QStringLiteral("fps"), QStringLiteral("10"));
    const QCommandLineOption raw(
        QStringLiteral("raw"),
        QStringLiteral("Send thermograms without frame fields, as a board with its "
                       "USB header off does; the viewer then needs the "
                       "panel's Header \"USB\" box unticked after "
                       "connecting."));
    const QCommandLineOption garbage(QStringLiteral("garbage"),
                                     QStringLiteral("Random bytes between frames."));
    const QCommandLineOption split(QStringLiteral("split"),
                                   QStringLiteral("Cut every write into N-byte pieces MS apart."),
                                   QStringLiteral("N:MS"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Answer nothing."));
    const QCommandLineOption babble(
        QStringLiteral("babble"),
        QStringLiteral("Send bytes that never make a whole frame, without pause, in place of "
                       "thermograms; register requests are still answered."));
    const QCommandLineOption dropReplies(
        QStringLiteral("drop-replies"),
        QStringLiteral("Lose the first N replies to CMD (WREG, RREG, WRSE or RRSE)."),
        QStringLiteral("CMD:N"));
    parser.addOptions({port, pty, geometry, fps, raw, garbage, split, silent, babble, dropReplies});
    // process() ends the program by itself on --help or on an unknown option, before any board is
    // built.
    parser.process(app);

    QTextStream err(stderr);
    // The board lives on main's stack in the application thread. Its calls below therefore run
    // directly and are never queued.
    SimulatedBoard board;

    // Only the three listed spellings are accepted, with exact case and no spaces.
    const QString g = parser.value(geometry);
    if (g == QLatin1String("80x62")) {
        board.setGeometry(Geometry::G80x62);
    } else if (g == QLatin1String("160x120")) {
        board.setGeometry(Geometry::G160x120);
    } else if (g == QLatin1String("50x50")) {
        board.setGeometry(Geometry::G50x50);
    } else {
        err << "unknown geometry " << g << " (80x62, 160x120 or 50x50)\n";
        return 2;
    }

    bool ok = false;
    const double rate = parser.value(fps).toDouble(&ok);
    if (!ok || rate <= 0.0) {
        err << "bad --fps " << parser.value(fps) << "\n";
        return 2;
    }
    board.setFrameRate(rate);
    board.setRawStream(parser.isSet(raw));
    board.setGarbageBetweenFrames(parser.isSet(garbage));
    board.setSilent(parser.isSet(silent));
    // Example: "--split 64:5" gives parts ["64", "5"], so writes are at most 64 bytes and 5 ms
    // apart. A chunk of 0 passes and leaves writes unsplit, because pump splits only when the
    // chunk is above zero.
    if (parser.isSet(split)) {
        const QStringList parts = parser.value(split).split(QLatin1Char(':'));
        bool okChunk = false, okPause = false;
        // parts.value returns an empty string for a missing element, and toInt fails on it. So a
        // bare "64" fails okPause as well as the size check.
        const int chunk = parts.value(0).toInt(&okChunk);
        const int pause = parts.value(1).toInt(&okPause);
        if (parts.size() != 2 || !okChunk || !okPause || chunk < 0 || pause < 0) {
            err << "bad --split " << parser.value(split) << " (expected N:MS)\n";
            return 2;
        }
        board.setSplitWrites(chunk, pause);
    }

    // Example: "--drop-replies RREG:2" queues two Drop faults for RREG. The first two RREG
    // requests go unanswered and the third is answered normally. Command names must be upper case
    // to match the list.
    if (parser.isSet(dropReplies)) {
        const QStringList parts = parser.value(dropReplies).split(QLatin1Char(':'));
        bool okCount = false;
        const int count = parts.value(1).toInt(&okCount);
        const QByteArray command = parts.value(0).toLatin1();
        static const QList<QByteArray> replies = {"WREG", "RREG", "WRSE", "RRSE"};
        if (parts.size() != 2 || !okCount || count < 0 || !replies.contains(command)) {
            err << "bad --drop-replies " << parser.value(dropReplies) << " (expected CMD:N)\n";
            return 2;
        }
        for (int i = 0; i < count; ++i)
            board.faultNextReply(command, SimulatedBoard::ReplyFault::Drop);
    }

    // ok is reused from the --fps check and overwritten here. toUInt refuses a minus sign, and the
    // range check keeps the value inside quint16 before the cast. A port of 0 passes: the system
    // then picks a free port, and tcpAddress reports it.
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535) {
        err << "bad --port " << parser.value(port) << "\n";
        return 2;
    }
    // listenTcp binds loopback only, so the printed address is always on 127.0.0.1.
    if (!board.listenTcp(quint16(portNumber))) {
        err << "cannot listen on 127.0.0.1:" << portNumber << "\n";
        return 1;
    }
    // Babbling is switched on after the listener is up. Its timer sends nothing until a host link
    // exists, because babble returns whenever pickLink finds no link.
    board.setBabbling(parser.isSet(babble));
    QTextStream out(stdout);
    out << "listening on " << board.tcpAddress() << "\n";
    // The path changes from run to run, so it is printed for the host to open as a serial port.
    if (parser.isSet(pty)) {
        if (!board.openPty()) {
            err << "cannot open a pseudo-terminal\n";
            return 1;
        }
        out << "serial port " << board.ptyPath() << "\n";
    }
    // The flush lets a script that reads stdout through a pipe see the address lines before the
    // event loop starts.
    out.flush();

    // The lambdas capture out by reference. It stays valid because main returns only after
    // app.exec() does. Each line is flushed at once for the same reason as above.
    QObject::connect(&board, &SimulatedBoard::clientConnected, [&] {
        out << "host connected\n";
        out.flush();
    });
    QObject::connect(&board, &SimulatedBoard::clientDisconnected, [&] {
        out << "host disconnected\n";
        out.flush();
    });
    return app.exec();
}
