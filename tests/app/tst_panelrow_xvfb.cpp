// The main window's size and its row of panels on a real X server (Xvfb),
// whose screen is the size CTest gives in KIV_XVFB_SCREEN (1366x768,
// 1600x1000, 1920x1080): the offscreen platform has one small screen, where
// a window sized wrongly for a larger one still passes. With one to four
// panels, from the window's first show on, through each board geometry
// connected and streaming, a lost link and panels added and moved with the
// row scrolled down: every panel acted on that fits the view is whole across
// with its top row in view, a panel that was whole stays whole when the
// row's scroll bars come or go, and a panel's change moves no other panel
// across.
#include "buttonclick.h"
#include "guitestmain.h"
#include "simulatedboard.h"

#include "app/mainwindow.h"
#include "app/startup.h"
#include "viewer/kivrelevkviewerwidget.h"
#include "viewer/thermogramviewerlabel.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using Panel = KivRelEvkViewerWidget;
using testsupport::Geometry;
using testsupport::SimulatedBoard;

namespace {

// The test's own X server, started before the application object so that the
// application is its client; it picks a free display itself.
struct OwnXServer {
    pid_t pid = 0;
    QByteArray display; // ":N", or empty where Xvfb could not start
    QByteArray screen;

    explicit OwnXServer(const QByteArray& size)
        : screen(size) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeFds[1], 3); // -displayfd 3, without the close-on-exec flag
            const QByteArray screenArg = size + "x24";
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screenArg.constData(),
                     "-nolisten", "tcp", "-nolisten", "unix", "-noreset",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        QByteArray number;
        pollfd wait{pipeFds[0], POLLIN, 0};
        char c = 0;
        while (pid > 0 && ::poll(&wait, 1, 30000) > 0 && ::read(pipeFds[0], &c, 1) == 1 &&
               c != '\n')
            number += c;
        ::close(pipeFds[0]);
        if (!number.isEmpty())
            display = ":" + number;
    }
    ~OwnXServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

OwnXServer* xServer = nullptr;

} // namespace

class TestPanelRowUnderXvfb : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    std::vector<std::unique_ptr<SimulatedBoard>> boards;

    QScrollArea* area() const { return window->findChild<QScrollArea*>("scrollArea_Panels"); }
    QScrollBar* across() const { return area()->horizontalScrollBar(); }
    QScrollBar* down() const { return area()->verticalScrollBar(); }
    QList<Panel*> panels() const {
        auto* row = window->findChild<QHBoxLayout*>("horizontalLayout");
        QList<Panel*> list;
        for (int i = 0; i < row->count(); ++i)
            list << qobject_cast<Panel*>(row->itemAt(i)->widget());
        return list;
    }
    // The part of the row in view, in the row's coordinates.
    QRect shown() const {
        return QRect(QPoint(across()->value(), down()->value()), area()->viewport()->size());
    }
    bool wholeAcross(const Panel* panel) const {
        return panel->x() >= shown().left() && panel->geometry().right() <= shown().right();
    }
    bool fitsTheView(const Panel* panel) const {
        return panel->width() <= area()->viewport()->width();
    }
    QString describe(const Panel* panel) const {
        return QStringLiteral("panel %1 of %2 at x %3..%4, the view x %5..%6, window %7 x %8")
            .arg(panels().indexOf(const_cast<Panel*>(panel)))
            .arg(panels().size())
            .arg(panel->x())
            .arg(panel->geometry().right())
            .arg(shown().left())
            .arg(shown().right())
            .arg(window->width())
            .arg(window->height());
    }
    // Waits until the window, the row and its view have stopped changing:
    // the X server answers a resize on its own time.
    void settle() {
        const auto state = [this] {
            QString text = QStringLiteral("%1 %2 %3 %4 %5 %6")
                               .arg(window->width())
                               .arg(window->height())
                               .arg(across()->value())
                               .arg(across()->maximum())
                               .arg(down()->value())
                               .arg(down()->maximum());
            for (const Panel* panel : panels())
                text += QStringLiteral(" %1,%2").arg(panel->x()).arg(panel->height());
            return text;
        };
        QElapsedTimer waited;
        waited.start();
        QString last = state();
        int still = 0;
        while (still < 4 && waited.elapsed() < 20000) {
            QTest::qWait(50);
            const QString now = state();
            still = now == last ? still + 1 : 0;
            last = now;
        }
    }

    void click(Panel* panel, const char* button) {
        auto* widget = panel->findChild<QAbstractButton*>(QLatin1String(button));
        QVERIFY2(widget && widget->isEnabled(), button);
        testsupport::clickButton(widget);
    }
    void connectAndStream(Panel* panel, SimulatedBoard& board) {
        panel->findChild<QComboBox*>("comboBox_Interface")->setCurrentIndex(1);
        auto* edit = panel->findChild<QLineEdit*>("lineEdit_ipaddr");
        edit->clear();
        QTest::keyClicks(edit, board.tcpAddress());
        click(panel, "pushButton_Connect");
        QTRY_VERIFY_WITH_TIMEOUT(panel->getIsConnected(), 20000);
        // A panel starts the stream as it connects; one that has not is
        // started with its Stream button.
        auto* stream = panel->findChild<QAbstractButton*>("pushButton_GetContinuous");
        QVERIFY(stream);
        QElapsedTimer waited;
        waited.start();
        while (stream->text() != QLatin1String("Stop") && waited.elapsed() < 10000)
            QTest::qWait(50);
        if (stream->text() != QLatin1String("Stop")) {
            QTRY_VERIFY_WITH_TIMEOUT(stream->isEnabled(), 20000);
            click(panel, "pushButton_GetContinuous");
        }
        QTRY_VERIFY_WITH_TIMEOUT(board.isStreaming(), 20000);
        auto* picture = panel->findChild<ThermogramViewerLabel*>("label_Image");
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(!picture->getImage().isNull(), 20000);
    }

    // What a change must leave as it was: which panels were whole across and
    // where each panel was across in the row, its controls with it.
    struct Before {
        QList<Panel*> whole;
        QHash<Panel*, QPair<int, int>> across; // x and width in the row
    };
    Before before() const {
        Before kept;
        for (Panel* panel : panels()) {
            if (wholeAcross(panel))
                kept.whole << panel;
            kept.across.insert(panel, {panel->x(), panel->width()});
        }
        return kept;
    }
    // The rules after a change of `changed` (null: a change of none).
    void holdsTheRules(const Before& kept, Panel* changed, const QString& step) {
        settle();
        const QSize screen = window->screen()->availableGeometry().size();
        QVERIFY2(window->frameGeometry().width() <= screen.width() &&
                     window->frameGeometry().height() <= screen.height(),
                 qPrintable(step));
        if (changed && fitsTheView(changed))
            QVERIFY2(wholeAcross(changed), qPrintable(step + ": " + describe(changed)));
        for (Panel* panel : kept.whole) {
            if (panel == changed || !panels().contains(panel))
                continue;
            QVERIFY2(wholeAcross(panel), qPrintable(step + ", kept whole: " + describe(panel)));
        }
        for (Panel* panel : panels()) {
            if (panel == changed || !kept.across.contains(panel))
                continue;
            const QPair<int, int> was = kept.across[panel];
            QVERIFY2(was == qMakePair(panel->x(), panel->width()),
                     qPrintable(QStringLiteral("%1: panel %2 moved across from x %3, %4 wide, to "
                                               "x %5, %6 wide")
                                    .arg(step)
                                    .arg(panels().indexOf(panel))
                                    .arg(was.first)
                                    .arg(was.second)
                                    .arg(panel->x())
                                    .arg(panel->width())));
        }
    }

private slots:
    void initTestCase() {
        if (!xServer || xServer->display.isEmpty())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        qInfo().noquote() << "screen" << xServer->screen << "on" << xServer->display;
    }

    void init() {
        window = std::make_unique<MainWindow>();
        kivrelapp::setUpApplication(*qApp, *window);
    }

    void cleanup() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        boards.clear();
    }

    // The window opens with its panel whole, where the screen is wider than
    // a panel, and follows it through another interface and a board's
    // pictures.
    void opensWithItsPanelWhole() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        settle();
        Panel* panel = panels().first();
        const QSize screen = window->screen()->availableGeometry().size();
        QVERIFY(panel->width() < screen.width());
        const auto whole = [&](const char* step) {
            QVERIFY2(wholeAcross(panel) && across()->maximum() == 0,
                     qPrintable(QString("%1: %2, scroll range %3")
                                    .arg(step, describe(panel))
                                    .arg(across()->maximum())));
        };
        whole("as it opens");
        panel->findChild<QComboBox*>("comboBox_Interface")->setCurrentIndex(1);
        settle();
        whole("TCP/IP");
        boards.push_back(std::make_unique<SimulatedBoard>());
        boards.back()->setGeometry(Geometry::G160x120);
        QVERIFY(boards.back()->listenTcp());
        connectAndStream(panel, *boards.back());
        settle();
        whole("160 x 120 pictures");
    }

    // One to four panels through what a user does with them.
    void rowHoldsItsPanelsWhole_data() {
        QTest::addColumn<int>("count");
        for (int count = 1; count <= 4; ++count)
            QTest::addRow("%d panels", count) << count;
    }
    void rowHoldsItsPanelsWhole() {
        QFETCH(int, count);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        settle();
        holdsTheRules(before(), panels().first(), QStringLiteral("as it opens"));

        // Each panel added comes into view with its top row, from wherever
        // the row was read.
        const auto add = [&](bool left, const QString& step) {
            const int panelsBefore = panels().size();
            window->findChild<QAction*>(left ? "action_AddToLeft" : "action_AddToRight")->trigger();
            QTRY_COMPARE(panels().size(), panelsBefore + 1);
            Panel* added = left ? panels().first() : panels().last();
            holdsTheRules(Before{{}, {}}, added, step);
            QVERIFY2(down()->value() <= added->y(),
                     qPrintable(QStringLiteral("%1: its top at y %2, the view from y %3")
                                    .arg(step)
                                    .arg(added->y())
                                    .arg(down()->value())));
        };
        for (int i = 1; i < count; ++i) {
            add(false, QStringLiteral("panel %1 added").arg(i));
            if (QTest::currentTestFailed())
                return;
        }

        // Each board geometry, the rightmost panel first, each connected with
        // the row scrolled as far as shows it at the view's right edge: a
        // scroll bar that appears there cuts most.
        const Geometry geometries[] = {Geometry::G160x120, Geometry::G80x62, Geometry::G50x50};
        for (int i = 0; i < count && i < 3; ++i) {
            Panel* panel = panels()[count - 1 - i];
            across()->setValue(panel->geometry().right() + 1 - area()->viewport()->width());
            down()->setValue(0);
            settle();
            boards.push_back(std::make_unique<SimulatedBoard>());
            boards.back()->setGeometry(geometries[i]);
            QVERIFY(boards.back()->listenTcp());
            const Before kept = before();
            connectAndStream(panel, *boards.back());
            holdsTheRules(kept, panel,
                          QStringLiteral("panel %1 streaming geometry %2")
                              .arg(panels().indexOf(panel))
                              .arg(int(geometries[i])));
        }

        // A lost link's text in the panel that streams the largest picture.
        {
            Panel* panel = panels().last();
            across()->setValue(across()->maximum());
            settle();
            const Before kept = before();
            boards.front()->closeLink();
            QTRY_VERIFY_WITH_TIMEOUT(!panel->getIsConnected(), 20000);
            holdsTheRules(kept, panel, QStringLiteral("link lost"));
        }

        // One more to the left, the row read down to its end.
        if (count > 1) {
            if (down()->maximum() > 0)
                down()->setValue(down()->maximum());
            settle();
            add(true, QStringLiteral("added to the left, the row scrolled down to y %1")
                          .arg(down()->value()));
            if (QTest::currentTestFailed())
                return;
            ++count;
        }

        // The rightmost panel moved to the left end, the row read further
        // down: it stays whole with each press.
        if (count > 1) {
            Panel* moved = panels().last();
            across()->setValue(across()->maximum());
            if (down()->maximum() > 0)
                down()->setValue(down()->maximum());
            settle();
            for (int press = 1; press < count; ++press) {
                const Before kept = before();
                click(moved, "toolButton_MoveWidgetLeft");
                QTRY_COMPARE(panels().indexOf(moved), count - 1 - press);
                holdsTheRules(Before{{}, {}}, moved,
                              QStringLiteral("moved left %1 times").arg(press));
            }
        }
    }
};

// Under LeakSanitizer: the D-Bus library that Qt's X platform loads keeps a
// buffer to the end; the test's and the program's own leaks still count.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char* argv[]) {
    const QByteArray screen = qEnvironmentVariableIsSet("KIV_XVFB_SCREEN")
                                  ? qgetenv("KIV_XVFB_SCREEN")
                                  : QByteArrayLiteral("1366x768");
    OwnXServer server(screen);
    xServer = &server;
    if (!server.display.isEmpty()) {
        qputenv("DISPLAY", server.display);
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Raster painting alone: the GLX integration would load Mesa's
        // software driver for nothing.
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        qunsetenv("QT_QPA_PLATFORMTHEME");
        qunsetenv("SESSION_MANAGER");
    }
    kivrelapp::prepareApplication();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    testsupport::useTemporarySettings();
    testsupport::searchLoopbackOnly();
    TestPanelRowUnderXvfb test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panelrow_xvfb.moc"
