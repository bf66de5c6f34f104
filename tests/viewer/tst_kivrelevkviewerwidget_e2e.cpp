// The panel against the simulated board over TCP and a pseudo-terminal, with
// the real buttons pressed: connecting streams at once, the state table
// follows the board, the identity and readouts arrive, capture and the
// frame-rate divider are driven, the device controls show what the board's
// registers hold, a single frame that never comes is given up, every way of
// ending a connection restores the disconnected look, a failed connection
// says why, and a new connection waits for its own board's identity.

#include "viewer/kivrelevkviewerwidget.h"

#include "board/defaults.h"
#include "board/iniparameters.h"
#include "board/kivrelevk.h"

#include "viewer/elidinglabel.h"
#include "viewer/panoramicimagelabel.h"
#include "viewer/registertestwidget.h"
#include "viewer/thermogramviewerlabel.h"

#include "buttonclick.h"
#include "filedialog.h"
#include "guitestmain.h"
#include "logcapture.h"
#include "scopedserialports.h"
#include "simulatedboard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using testsupport::BoardIdentity;
using testsupport::Geometry;
using testsupport::LogCapture;
using testsupport::ScopedSerialPorts;
using testsupport::SimulatedBoard;

namespace {

enum class Link { Tcp, Pty };

constexpr int slowMs = 20000; // for what takes a few pacing ticks normally

const QByteArray identityRead = "#0028RRSE";
const QByteArray streamStart = "#000CWREGB10302DE";
const QByteArray captureStop = "#000CWREGB10002DB";
const QString expectedTitle = QStringLiteral("KivRel ( TQ4410A1K | SN0A1B2C3D4E5F | FW 1.2.3 )");

/// A simulated board, a panel and what the panel announced to the main
/// window, with whether the panel was still connected at each announcement.
struct Rig {
    SimulatedBoard board;
    std::unique_ptr<ScopedSerialPorts> ports;
    std::unique_ptr<KivRelEvkViewerWidget> panel;
    QList<QPair<QString, bool>> announcements;
    QList<bool> connectedWhenAnnounced;
    QString address;

    explicit Rig(Link link, const BoardIdentity& identity = BoardIdentity()) {
        board.setIdentity(identity);
        if (link == Link::Tcp) {
            board.listenTcp();
            address = board.tcpAddress();
            ports = std::make_unique<ScopedSerialPorts>(QList<SerialPortEntry>{});
        } else {
            board.openPty();
            address = board.ptyPath();
            ports = std::make_unique<ScopedSerialPorts>(
                QList<SerialPortEntry>{ScopedSerialPorts::supportedBoard(address)});
        }
        panel = std::make_unique<KivRelEvkViewerWidget>();
        // Laid out as on screen, so that every button can be clicked.
        panel->show();
        QObject::connect(panel.get(), &KivRelEvkViewerWidget::evkConnectionStateChanged,
                         panel.get(), [this](QString portName, bool isConnected) {
                             announcements << qMakePair(portName, isConnected);
                             connectedWhenAnnounced << panel->getIsConnected();
                         });
        if (link == Link::Tcp) {
            child<QComboBox>("comboBox_Interface")->setCurrentIndex(1);
            QTest::keyClicks(child<QLineEdit>("lineEdit_ipaddr"), address);
        }
    }

    template <typename T> T* child(const char* name) const {
        T* widget = panel->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("missing control %s", name);
        return widget;
    }

    void click(const char* name) { testsupport::clickButton(child<QAbstractButton>(name)); }

    /// The connect button of the chosen interface.
    const char* connectButton() const {
        return child<QComboBox>("comboBox_Interface")->currentIndex() == 1 ? "pushButton_Connect"
                                                                           : "toolButton_Connect";
    }

    QString text(const char* name) const {
        QWidget* w = child<QWidget>(name);
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->text();
        return qobject_cast<QAbstractButton*>(w)->text();
    }

    bool enabled(const char* name) const { return child<QWidget>(name)->isEnabled(); }

    /// Where each named control of the panel is shown and how large, in the
    /// panel's coordinates; the picture, which comes and goes, left out.
    QMap<QString, QRect> controlPlaces() const {
        QMap<QString, QRect> places;
        for (QWidget* w : panel->findChildren<QWidget*>()) {
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
                !w->isVisible() || qobject_cast<ThermogramViewerLabel*>(w))
                continue;
            places[w->objectName()] = QRect(w->mapTo(panel.get(), QPoint(0, 0)), w->size());
        }
        return places;
    }

    /// The controls that `now` shows elsewhere or in another size than
    /// `before`, one line each.
    static QStringList moved(const QMap<QString, QRect>& before, const QMap<QString, QRect>& now) {
        QStringList lines;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const QRect place = now.value(it.key());
            if (place != it.value())
                lines << QStringLiteral("%1: %2,%3 %4x%5 -> %6,%7 %8x%9")
                             .arg(it.key())
                             .arg(it.value().x())
                             .arg(it.value().y())
                             .arg(it.value().width())
                             .arg(it.value().height())
                             .arg(place.x())
                             .arg(place.y())
                             .arg(place.width())
                             .arg(place.height());
        }
        return lines;
    }

    int indexOfFrame(const QByteArray& start) const {
        const auto frames = board.receivedFrames();
        for (int i = 0; i < frames.size(); ++i) {
            if (frames[i].frame.startsWith(start))
                return i;
        }
        return -1;
    }

    bool received(const QByteArray& start) const { return indexOfFrame(start) >= 0; }

    /// The values written to a register, in the order the board got them.
    QList<int> writesOf(int address) const {
        const QByteArray start = "#000CWREG" + QByteArray::number(address, 16).toUpper();
        QList<int> values;
        for (const auto& received : board.receivedFrames()) {
            if (received.frame.startsWith(start))
                values << received.frame.mid(start.size(), 2).toInt(nullptr, 16);
        }
        return values;
    }

    /// Connects and waits until the board's defaults have been shown: the
    /// filter preset's last register write is queued after them.
    void connectAndShowDefaults() {
        click(connectButton());
        QTRY_VERIFY_WITH_TIMEOUT(received("#000CWREGD0"), slowMs);
    }

    /// Waits until everything the panel queued so far has reached the board:
    /// one more frame-rate write is queued behind it.
    void drainCommands() {
        const int before = writesOf(0xB4).size();
        click(child<QToolButton>("toolButton_FpsDecrease")->isEnabled() ? "toolButton_FpsDecrease"
                                                                        : "toolButton_FpsIncrease");
        QTRY_COMPARE_WITH_TIMEOUT(writesOf(0xB4).size(), before + 1, slowMs);
    }
};

// A loopback port on which nothing listens.
quint16 closedLoopbackPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

/// A loopback listener that never accepts and whose queue of connections is
/// already full: the system drops the next connection request unanswered,
/// so an attempt to connect waits until it gives up.
class UnansweringListener {
public:
    UnansweringListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 0) != 0)
            qFatal("no loopback listener");
        // One connection fills a queue of length 0.
        queued.connectToHost(QHostAddress::LocalHost, port());
        if (!queued.waitForConnected(5000))
            qFatal("the queue of the loopback listener did not fill");
    }
    ~UnansweringListener() { ::close(fd); }
    quint16 port() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

private:
    int fd = -1;
    QTcpSocket queued;
};

void addLinks() {
    QTest::addColumn<Link>("link");
    QTest::newRow("tcp") << Link::Tcp;
    QTest::newRow("pty") << Link::Pty;
}

// Every control of the eight setting groups.
QList<QWidget*> settingControls(const Rig& rig) {
    QList<QWidget*> out;
    for (const char* group :
         {"groupBox_ColorPaletteSelection", "groupBox_ColorPaletteScaling", "groupBox_Filtering",
          "groupBox_DisplayTemperatureUnit", "groupBox_Gain", "groupBox_Emissivity",
          "groupBox_Sensitivity", "groupBox_TemperatureOffset"}) {
        out << rig.child<QWidget>(group);
        out << rig.child<QWidget>(group)->findChildren<QWidget*>();
    }
    return out;
}

} // namespace

// Where a failing connection attempt goes.
enum class Target {
    Typed,       // the address column as typed
    ClosedPort,  // a loopback port nothing listens on
    Unanswering, // a loopback listener that never answers
    MissingPort, // a serial port that does not exist
    BusyPort,    // the board's serial port, held open by another program
};

// What a board does wrong when asked for its identity.
enum class Fault { Silent, WrongSize };

Q_DECLARE_METATYPE(Link)
Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(QList<Geometry>)

class TestKivRelEvkViewerWidgetEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void connectStreamsAndShowsTheBoard_data() { addLinks(); }
    void connectStreamsAndShowsTheBoard();
    void stopSingleFrameAndDisconnect_data() { addLinks(); }
    void stopSingleFrameAndDisconnect();
    void lostLinkDisconnectsThePanel_data();
    void lostLinkDisconnectsThePanel();
    void typedAddressLosesItsOuterSpaces();
    void changingTextsMoveNothing();
    void closeButtonStopsStreamingFirst();
    void frameRateButtonsStayWithinTheDivider();
    void temperatureOffsetKeepsTheBoardValue_data();
    void temperatureOffsetKeepsTheBoardValue();
    void deciKelvinRangeFitsTheBoxes();
    void tilesFollowThePanel();
    void iniValuesReachTheBoard();
    void boardDefaultsShownThenEditsSent();
    void numberBoxSendsTheFinishedValue_data();
    void numberBoxSendsTheFinishedValue();
    void deviceControlsShowWhatTheBoardUses();
    void gainShownIsTheBoardGain_data();
    void gainShownIsTheBoardGain();
    void singleCaptureWithoutFrameEnds_data();
    void singleCaptureWithoutFrameEnds();
    void streamWithoutFramesSaysSo_data();
    void streamWithoutFramesSaysSo();
    void failedConnectionSaysWhy_data();
    void failedConnectionSaysWhy();
    void newConnectionWaitsForItsOwnIdentity_data();
    void newConnectionWaitsForItsOwnIdentity();
    void filterFollowsTheConnectedBoard_data();
    void filterFollowsTheConnectedBoard();
};

void TestKivRelEvkViewerWidgetEndToEnd::connectStreamsAndShowsTheBoard() {
    QFETCH(Link, link);
    Rig rig(link);
    // Only the serial connect button brings back the last palette chosen.
    libkivrelqt5::userSettings().setValue("ColorPalette", "BONE");
    rig.click(rig.connectButton());
    QCOMPARE(rig.child<QComboBox>("comboBox_ColorPalette")->currentText(),
             QString::fromLatin1(link == Link::Pty ? "BONE" : "HEATED_IRON"));

    QVERIFY(rig.panel->getIsConnected());
    QCOMPARE(rig.panel->getPortName(), rig.address);
    QCOMPARE(rig.announcements.value(0), qMakePair(rig.address, true));
    // The register window names the board, whichever link reaches it.
    QStringList registerTitles;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<RegisterTestWidget*>(window))
            registerTitles << window->windowTitle();
    QCOMPARE(registerTitles,
             QStringList{QStringLiteral("RegisterTestWidget(%1)").arg(rig.address)});
    QVERIFY(!rig.enabled("comboBox_Interface"));
    QCOMPARE(rig.text("toolButton_Connect"), QStringLiteral("Disconnect"));
    QCOMPARE(rig.text("pushButton_Connect"), QStringLiteral("Disconnect"));
    QCOMPARE(rig.text("pushButton_GetContinuous"), QStringLiteral("Stop"));
    QVERIFY(!rig.enabled("pushButton_GetSingle"));
    QVERIFY(rig.enabled("pushButton_record"));
    QVERIFY(!rig.enabled("comboBox_SerialPortList"));
    QVERIFY(rig.child<QRadioButton>("radioButton_DegreeC")->isChecked());
    for (const char* group :
         {"groupBox_ColorPaletteSelection", "groupBox_ColorPaletteScaling", "groupBox_Filtering",
          "groupBox_DisplayTemperatureUnit", "groupBox_Gain", "groupBox_Emissivity",
          "groupBox_Sensitivity", "groupBox_TemperatureOffset"})
        QVERIFY2(rig.enabled(group), group);

    QTRY_COMPARE_WITH_TIMEOUT(
        rig.child<QWidget>("groupBox_KivRelControls")->property("title").toString(), expectedTitle,
        slowMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.isStreaming(), slowMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression("^\\d+\\.\\d$").match(rig.text("label_FpsDisplay")).hasMatch(), slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("label_VDDInfo"), QStringLiteral("3.30V"), slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("label_DieTempInfo"), QStringLiteral("35.0°C"), slowMs);

    // The identity read goes out before the stream is started.
    const int identity = rig.indexOfFrame(identityRead);
    QVERIFY(identity >= 0);
    QVERIFY(rig.indexOfFrame(streamStart) > identity);

    // A TCP connection is announced once more by its first tick, and only
    // once: each announcement makes the main window rebuild its menus.
    const int expected = link == Link::Tcp ? 2 : 1;
    QTRY_COMPARE_WITH_TIMEOUT(rig.announcements.size(), expected, slowMs);
    QTest::qWait(500);
    QCOMPARE(rig.announcements.size(), expected);
    QCOMPARE(rig.announcements.last(), qMakePair(rig.address, true));
}

void TestKivRelEvkViewerWidgetEndToEnd::stopSingleFrameAndDisconnect() {
    QFETCH(Link, link);
    Rig rig(link);
    rig.click(rig.connectButton());
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.isStreaming(), slowMs);

    rig.click("pushButton_GetContinuous");
    QCOMPARE(rig.text("pushButton_GetContinuous"), QStringLiteral("Stream"));
    QCOMPARE(rig.text("label_FpsDisplay"), QStringLiteral("N/A"));
    QVERIFY(rig.enabled("pushButton_GetSingle"));
    QVERIFY(!rig.enabled("pushButton_record"));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.board.isStreaming(), slowMs);

    // A single frame locks capture and settings until the frame is in.
    rig.click("pushButton_GetSingle");
    QVERIFY(!rig.enabled("pushButton_GetSingle"));
    QVERIFY(!rig.enabled("pushButton_GetContinuous"));
    for (QWidget* control : settingControls(rig))
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QTRY_VERIFY_WITH_TIMEOUT(rig.enabled("pushButton_GetSingle"), slowMs);
    for (QWidget* control : settingControls(rig))
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));

    const int before = rig.announcements.size();
    rig.board.clearReceivedFrames();
    rig.click(rig.connectButton());
    QCOMPARE(rig.announcements.size(), before + 1);
    QCOMPARE(rig.announcements.last(), qMakePair(rig.address, false));
    QVERIFY2(rig.connectedWhenAnnounced.last(), "announced before the controller disconnects");
    QVERIFY(!rig.panel->getIsConnected());
    QVERIFY(rig.panel->getPortName().isEmpty());
    QVERIFY(rig.enabled("comboBox_Interface"));
    QCOMPARE(rig.text("toolButton_Connect"), QStringLiteral("Connect"));
    QCOMPARE(rig.text("pushButton_Connect"), QStringLiteral("Connect"));
    QVERIFY(!rig.enabled("pushButton_record"));
    QVERIFY(!rig.enabled("groupBox_KivRelControls"));
    for (QWidget* control : settingControls(rig))
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QTRY_VERIFY_WITH_TIMEOUT(rig.received(captureStop), slowMs);

    // Ticks and reports queued before the disconnection change nothing.
    QTest::qWait(500);
    QCOMPARE(rig.announcements.size(), before + 1);
    // The header box of a released transport only changes the box.
    rig.child<QCheckBox>("checkBox_USBHeader")->setChecked(false);
    QVERIFY(!rig.panel->getIsConnected());
}

void TestKivRelEvkViewerWidgetEndToEnd::lostLinkDisconnectsThePanel_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<bool>("recording");
    QTest::newRow("tcp") << Link::Tcp << false;
    QTest::newRow("pty") << Link::Pty << false;
    QTest::newRow("tcp, recording") << Link::Tcp << true;
    QTest::newRow("pty, recording") << Link::Pty << true;
}

// The readout names the link and the system's reason, as for a failed
// connection, and says when a recording ended with the link; its lines stay.
void TestKivRelEvkViewerWidgetEndToEnd::lostLinkDisconnectsThePanel() {
    QFETCH(Link, link);
    QFETCH(bool, recording);
    Rig rig(link);
    rig.click(rig.connectButton());
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.isStreaming(), slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.announcements.size(), link == Link::Tcp ? 2 : 1, slowMs);
    QTemporaryDir records;
    if (recording) {
        QVERIFY(testsupport::answerFileDialog(records.path(),
                                              [&] { rig.click("pushButton_directoryBrowser"); }));
        QTRY_VERIFY_WITH_TIMEOUT(rig.enabled("pushButton_record"), slowMs);
        rig.click("pushButton_record");
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(records.path()).entryList(QDir::Files).isEmpty(), slowMs);
    }
    // While connected, the address box shows the connection's address and
    // takes no other.
    if (link == Link::Tcp) {
        QCOMPARE(rig.child<QLineEdit>("lineEdit_ipaddr")->text(), rig.address);
        QVERIFY(!rig.enabled("lineEdit_ipaddr"));
        QVERIFY(!rig.enabled("checkBox_resolve"));
    }
    // As narrow as the panel gets, with a readout, the FPS and the picture
    // shown: every control stays where it is as the texts change.
    rig.panel->resize(rig.panel->minimumSizeHint().width(), rig.panel->height());
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("label_FpsDisplay") != QLatin1String("N/A"), slowMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("label_ImageInfo").endsWith(QStringLiteral("°C")), slowMs);
    QCoreApplication::processEvents();
    const QMap<QString, QRect> streaming = rig.controlPlaces();

    rig.board.closeLink();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.panel->getIsConnected(), slowMs);
    // Once the layouts have settled; a busy machine may take a while.
    QStringList moved;
    QTRY_VERIFY2_WITH_TIMEOUT((moved = Rig::moved(streaming, rig.controlPlaces())).isEmpty(),
                              qPrintable(moved.join(QLatin1Char('\n'))), slowMs);
    // What does not fit the readout's two lines is in its tooltip.
    auto* info = rig.child<ElidingLabel>("label_ImageInfo");
    QVERIFY(info->shownLines().size() <= 2);
    QCOMPARE(info->toolTip(), info->isElided() ? info->text() : QString());
    if (recording && link == Link::Tcp)
        QVERIFY(info->isElided());
    if (link == Link::Tcp) {
        QVERIFY(rig.enabled("lineEdit_ipaddr"));
        QVERIFY(rig.enabled("checkBox_resolve"));
    }
    const QString readout = rig.text("label_ImageInfo");
    const QString lost = link == Link::Tcp
                             ? QStringLiteral("Lost the connection to %1: ").arg(rig.address)
                             : QStringLiteral("Lost serial port %1: ").arg(rig.address);
    QVERIFY2(readout.startsWith(lost), qPrintable(readout));
    const QString recordingEnded =
        QStringLiteral(". The recording ended with it; the lines recorded so far are kept.");
    QCOMPARE(readout.endsWith(recordingEnded), recording);
    // A reason between the two.
    QVERIFY2(readout.size() > lost.size() + (recording ? recordingEnded.size() : 1),
             qPrintable(readout));
    if (recording) {
        QVERIFY(!rig.child<QAbstractButton>("pushButton_record")->isChecked());
        const QStringList files = QDir(records.path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(records.filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.size() > 0);
    }
    QCOMPARE(rig.announcements.last(), qMakePair(rig.address, false));
    QVERIFY(rig.panel->getPortName().isEmpty());
    QVERIFY(rig.enabled("comboBox_Interface"));
    QCOMPARE(rig.text("toolButton_Connect"), QStringLiteral("Connect"));
    QCOMPARE(rig.text("pushButton_Connect"), QStringLiteral("Connect"));
    QCOMPARE(rig.text("pushButton_GetContinuous"), QStringLiteral("Stream"));
    QCOMPARE(rig.text("label_FpsDisplay"), QStringLiteral("N/A"));
    QVERIFY(!rig.enabled("pushButton_record"));
    QVERIFY(!rig.enabled("groupBox_KivRelControls"));

    // The panel let the old transport go: a new connection works.
    if (link == Link::Pty) {
        QVERIFY(rig.board.openPty());
        rig.ports.reset();
        rig.ports = std::make_unique<ScopedSerialPorts>(
            QList<SerialPortEntry>{ScopedSerialPorts::supportedBoard(rig.board.ptyPath())});
        rig.click("toolButton_RefreshSerialPorts");
    }
    rig.board.clearReceivedFrames();
    rig.click(rig.connectButton());
    QVERIFY(rig.panel->getIsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(rig.received(streamStart), slowMs);
}

// An address typed with spaces around it connects under the address alone,
// which names the board to the main window and its record files.
void TestKivRelEvkViewerWidgetEndToEnd::typedAddressLosesItsOuterSpaces() {
    Rig rig(Link::Tcp);
    auto* typed = rig.child<QLineEdit>("lineEdit_ipaddr");
    typed->clear();
    QTest::keyClicks(typed, QStringLiteral("  ") + rig.address + QStringLiteral(" "));
    rig.click(rig.connectButton());
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.isStreaming(), slowMs);
    QCOMPARE(rig.panel->getPortName(), rig.address);
    QCOMPARE(rig.announcements.first(), qMakePair(rig.address, true));
    // The box says what the panel is connected to until Disconnect.
    QCOMPARE(typed->text(), rig.address);
    QVERIFY(!typed->isEnabled());
    rig.click(rig.connectButton());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.panel->getIsConnected(), slowMs);
    QVERIFY(typed->isEnabled());
    QCOMPARE(typed->text(), rig.address);
}

// As narrow as the panel gets, its controls stay where they are while the
// connect button reads "Find", "Connect" or "Disconnect", the FPS and the
// readout come, and the unit changes the range's unit and every reading.
void TestKivRelEvkViewerWidgetEndToEnd::changingTextsMoveNothing() {
    Rig rig(Link::Tcp);
    rig.panel->resize(rig.panel->minimumSizeHint().width(), rig.panel->height());
    QCoreApplication::processEvents();
    const QMap<QString, QRect> start = rig.controlPlaces();
    rig.click("checkBox_resolve");
    QCOMPARE(rig.text("pushButton_Connect"), QStringLiteral("Find"));
    QCoreApplication::processEvents();
    const QRect findAt = rig.controlPlaces().value(QStringLiteral("pushButton_Connect"));
    QCOMPARE(findAt, start.value(QStringLiteral("pushButton_Connect")));
    rig.click("checkBox_resolve");

    rig.click(rig.connectButton());
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("label_FpsDisplay") != QLatin1String("N/A"), slowMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("label_ImageInfo").endsWith(QStringLiteral("°C")), slowMs);
    QCoreApplication::processEvents();
    const QMap<QString, QRect> streaming = rig.controlPlaces();
    QCOMPARE(streaming.value(QStringLiteral("pushButton_Connect")), findAt);
    const QList<QPair<const char*, QString>> units{{"radioButton_Kelvin", QStringLiteral("K")},
                                                   {"radioButton_DegreeF", QStringLiteral("°F")},
                                                   {"radioButton_DeciKelvin", QStringLiteral("dK")},
                                                   {"radioButton_DegreeC", QStringLiteral("°C")}};
    for (const auto& unit : units) {
        rig.click(unit.first);
        QTRY_VERIFY_WITH_TIMEOUT(rig.text("label_ImageInfo").endsWith(unit.second), slowMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.text("label_TempUnitScaleMax"), unit.second, slowMs);
        QStringList moved;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (moved = Rig::moved(streaming, rig.controlPlaces())).isEmpty(),
            qPrintable(unit.second + QStringLiteral(": ") + moved.join(QLatin1Char('\n'))), slowMs);
    }
}

void TestKivRelEvkViewerWidgetEndToEnd::closeButtonStopsStreamingFirst() {
    Rig rig(Link::Tcp);
    rig.click(rig.connectButton());
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.isStreaming(), slowMs);
    rig.panel->setCloseButtonEnabled(true);
    QStringList streamButtonAtClose;
    QObject::connect(rig.panel.get(), &KivRelEvkViewerWidget::widgetClose, rig.panel.get(),
                     [&] { streamButtonAtClose << rig.text("pushButton_GetContinuous"); });
    rig.click("toolButton_CloseWidget");
    QCOMPARE(streamButtonAtClose, QStringList{"Stream"});
    QTRY_VERIFY_WITH_TIMEOUT(rig.received(captureStop), slowMs);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.board.isStreaming(), slowMs);
    // Closing leaves the board connected until the panel is destroyed.
    QVERIFY(rig.panel->getIsConnected());
}

void TestKivRelEvkViewerWidgetEndToEnd::frameRateButtonsStayWithinTheDivider() {
    Rig rig(Link::Tcp);
    rig.click(rig.connectButton());
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.isStreaming(), slowMs);
    QVERIFY(rig.enabled("toolButton_FpsIncrease"));
    QVERIFY(rig.enabled("toolButton_FpsDecrease"));

    // Divider 3 -> 2 -> 1, the lowest: "Up" stops there.
    rig.click("toolButton_FpsIncrease");
    QVERIFY(rig.enabled("toolButton_FpsIncrease"));
    rig.click("toolButton_FpsIncrease");
    QVERIFY(!rig.enabled("toolButton_FpsIncrease"));
    QVERIFY(rig.enabled("toolButton_FpsDecrease"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.board.registerValue(0xB4), 1, slowMs);

    // Idle enables the capture group, but not a button at its limit.
    rig.click("pushButton_GetContinuous");
    QCOMPARE(rig.text("pushButton_GetContinuous"), QStringLiteral("Stream"));
    QVERIFY(!rig.enabled("toolButton_FpsIncrease"));
    QVERIFY(rig.enabled("toolButton_FpsDecrease"));
    rig.click("toolButton_FpsDecrease");
    QVERIFY(rig.enabled("toolButton_FpsIncrease"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.board.registerValue(0xB4), 2, slowMs);
}

void TestKivRelEvkViewerWidgetEndToEnd::temperatureOffsetKeepsTheBoardValue_data() {
    QTest::addColumn<int>("moduleCode");
    QTest::addColumn<int>("boardOffset");
    QTest::addColumn<double>("shown");
    // A module the program does not know reads the same register scale as
    // the controller writes; the range holds every register value.
    QTest::newRow("known module") << 0x13 << 100 << 10.0;
    QTest::newRow("unknown module") << 0x20 << 100 << 10.0;
    QTest::newRow("unknown module, lowest") << 0x20 << -128 << -12.8;
}

void TestKivRelEvkViewerWidgetEndToEnd::temperatureOffsetKeepsTheBoardValue() {
    QFETCH(int, moduleCode);
    QFETCH(int, boardOffset);
    QFETCH(double, shown);
    BoardIdentity identity;
    identity.moduleCode = moduleCode;
    identity.tempOffset = boardOffset;
    Rig rig(Link::Tcp, identity);
    rig.click(rig.connectButton());
    auto* offset = rig.child<QDoubleSpinBox>("doubleSpinBox_TempOffset");
    QTRY_COMPARE_WITH_TIMEOUT(offset->value(), shown, slowMs);

    // The register window reports a write of 20 tenths; the box shows it and
    // sends it back unchanged.
    QVERIFY(QMetaObject::invokeMethod(rig.panel.get(), "updateTempOffset", Q_ARG(int, 20)));
    QCOMPARE(offset->value(), 2.0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board.registerValue(0xCB), 20, slowMs);
}

void TestKivRelEvkViewerWidgetEndToEnd::deciKelvinRangeFitsTheBoxes() {
    Rig rig(Link::Tcp);
    rig.click(rig.connectButton());
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.isStreaming(), slowMs);
    auto* palettes = rig.child<QComboBox>("comboBox_ColorPalette");
    palettes->setCurrentText("PLASMA");
    QCOMPARE(libkivrelqt5::userSettings().value("ColorPalette").toString(),
             QStringLiteral("PLASMA"));
    // The stored palette is the last one chosen in any panel: another
    // panel's choice since then.
    libkivrelqt5::userSettings().setValue("ColorPalette", "BONE");
    rig.click("radioButton_DeciKelvin");
    QCOMPARE(rig.text("label_TempUnitScaleMax"), QStringLiteral("dK"));
    QCOMPARE(rig.text("label_TempUnitScaleMin"), QStringLiteral("dK"));
    // The controls are filled again, the palette list rebuilt around the
    // current palette; the fill stores nothing.
    QCOMPARE(palettes->count(), 12);
    QCOMPARE(palettes->currentText(), QStringLiteral("PLASMA"));
    QCOMPARE(libkivrelqt5::userSettings().value("ColorPalette").toString(), QStringLiteral("BONE"));
    QVERIFY(rig.child<QRadioButton>("radioButton_DeciKelvin")->isChecked());
    auto* low = rig.child<QDoubleSpinBox>("doubleSpinBox_ScaleMin");
    auto* high = rig.child<QDoubleSpinBox>("doubleSpinBox_ScaleMax");
    // A room scene is near 3000 dK; the autoscaled range shows unclipped.
    QTRY_VERIFY_WITH_TIMEOUT(low->value() > 2700 && high->value() > low->value(), slowMs);
    QVERIFY(high->value() < 4000);

    // Auto off: the boxes hold a range of the user's; results no longer
    // overwrite it, and removing extremes, an autoscale setting, is off too.
    auto* autoscale = rig.child<QCheckBox>("checkBox_AutoscaleEnabled");
    QVERIFY(autoscale->isChecked());
    QVERIFY(rig.enabled("checkBox_RemoveExtremeMinMax"));
    rig.click("checkBox_AutoscaleEnabled");
    QVERIFY(!autoscale->isChecked());
    QVERIFY(!rig.enabled("checkBox_RemoveExtremeMinMax"));
    QVERIFY(low->isEnabled());
    QVERIFY(high->isEnabled());
    high->setValue(3300);
    low->setValue(2800);
    // The panel takes each result before this spy, connected after it, does.
    QSignalSpy results(rig.panel->controller(), &libkivrelqt5::KivRelEvk::newResultReady);
    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 3, slowMs);
    QCOMPARE(low->value(), 2800.0);
    QCOMPARE(high->value(), 3300.0);
}

// A panel wired to two image tiles feeds both with every state and result,
// and their move and close signals follow the panel's buttons.
void TestKivRelEvkViewerWidgetEndToEnd::tilesFollowThePanel() {
    Rig rig(Link::Tcp);
    PanoramicImageLabel merged;
    PanoramicImageLabel calibration;
    rig.panel->connectPanoramicImageLabel(&merged);
    rig.panel->connectPanoramicImageLabel(&calibration);
    QSignalSpy mergedLeft(&merged, &PanoramicImageLabel::movingLeft);
    QSignalSpy calibrationLeft(&calibration, &PanoramicImageLabel::movingLeft);
    QSignalSpy mergedRight(&merged, &PanoramicImageLabel::movingRight);
    QSignalSpy mergedClosing(&merged, &PanoramicImageLabel::closing);
    QSignalSpy calibrationClosing(&calibration, &PanoramicImageLabel::closing);

    rig.click(rig.connectButton());
    QTRY_VERIFY_WITH_TIMEOUT(!merged.getRawData().isEmpty(), slowMs);
    QTRY_VERIFY_WITH_TIMEOUT(!calibration.getRawData().isEmpty(), slowMs);

    rig.panel->setMoveLeftButtonEnabled(true);
    rig.panel->setMoveRightButtonEnabled(true);
    rig.click("toolButton_MoveWidgetLeft");
    rig.click("toolButton_MoveWidgetRight");
    QCOMPARE(mergedLeft.count(), 1);
    QCOMPARE(calibrationLeft.count(), 1);
    QCOMPARE(mergedRight.count(), 1);

    // Closed through the window system: the tiles go, capture goes on.
    QVERIFY(rig.panel->close());
    QCOMPARE(mergedClosing.count(), 1);
    QCOMPARE(calibrationClosing.count(), 1);
    QCOMPARE(rig.text("pushButton_GetContinuous"), QStringLiteral("Stop"));
    QVERIFY(rig.panel->getIsConnected());
    QTest::qWait(300);
    QVERIFY(rig.board.isStreaming());
}

// Ini values received before connecting become the board's defaults: each
// reaches the board, whether its control changed or not.
void TestKivRelEvkViewerWidgetEndToEnd::iniValuesReachTheBoard() {
    Rig rig(Link::Tcp);
    IniParameters ini;
    ini.default_settings = false;
    ini.gain = 0.5f;
    ini.emissivity = 0.9f;
    ini.sensitivity = 0.95f; // the box's own value: sent by the forced call
    ini.temp_offset = 1.2f;
    ini.filter_level = QStringLiteral("high");
    ini.colormap = QStringLiteral("ocean");
    rig.panel->receiveIniParameters(ini);
    rig.click(rig.connectButton());

    QTRY_COMPARE_WITH_TIMEOUT(rig.board.registerValue(0xCA), 90, slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board.registerValue(0xC2), 95, slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board.registerValue(0xCB), 12, slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board.registerValue(0xB9), 0x03, slowMs);
    // Gain 0.5 is the one gain write: never gain 1 on the way.
    QCOMPARE(rig.writesOf(0xB9), QList<int>{0x03});
    QCOMPARE(rig.child<QDoubleSpinBox>("doubleSpinBox_Emissivity")->value(), 90.0);
    QCOMPARE(rig.child<QDoubleSpinBox>("doubleSpinBox_Sensitivity")->value(), 0.95);
    QCOMPARE(rig.child<QDoubleSpinBox>("doubleSpinBox_TempOffset")->value(), 1.2);
    QCOMPARE(rig.child<QComboBox>("comboBox_Gain")->currentIndex(), 1);
    QVERIFY(!rig.child<QCheckBox>("checkBox_AutoGainEnabled")->isChecked());
    QVERIFY(rig.child<QRadioButton>("radioButton_FilterHigh")->isChecked());
    QCOMPARE(rig.child<QComboBox>("comboBox_ColorPalette")->currentText(), QStringLiteral("OCEAN"));
    QCOMPARE(libkivrelqt5::userSettings().value("ColorPalette").toString(),
             QStringLiteral("OCEAN"));
}

// Without ini values the controls show the board's own values and send
// nothing; afterwards every edit is sent.
void TestKivRelEvkViewerWidgetEndToEnd::boardDefaultsShownThenEditsSent() {
    BoardIdentity identity;
    identity.emissivity = 93;
    identity.sensitivity = 120;
    identity.gain = 3;
    Rig rig(Link::Tcp, identity);
    rig.click(rig.connectButton());
    auto* emissivity = rig.child<QDoubleSpinBox>("doubleSpinBox_Emissivity");
    QTRY_COMPARE_WITH_TIMEOUT(emissivity->value(), 93.0, slowMs);
    QCOMPARE(rig.child<QDoubleSpinBox>("doubleSpinBox_Sensitivity")->value(), 1.2);
    QCOMPARE(rig.child<QComboBox>("comboBox_Gain")->currentIndex(), 1);
    // The Low preset's last register write is queued after the defaults.
    QTRY_VERIFY_WITH_TIMEOUT(rig.received("#000CWREGD003"), slowMs);
    QCOMPARE(rig.board.registerValue(0xCA), -1);
    QCOMPARE(rig.board.registerValue(0xC2), -1);

    emissivity->setValue(88);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board.registerValue(0xCA), 88, slowMs);
    rig.child<QComboBox>("comboBox_Gain")->setCurrentIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board.registerValue(0xB9), 0x02, slowMs);
}

// Ways of ending an edit of a number box; the wheel is not a key.
constexpr int wheelUp = -1;

void TestKivRelEvkViewerWidgetEndToEnd::numberBoxSendsTheFinishedValue_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("ending"); // a key, or wheelUp
    QTest::addColumn<double>("shown");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("value");
    // The board shows 97 %, 1.00 and -0.5 degrees; every row types through
    // values of its own first (9, 1, -1).
    QTest::newRow("emissivity typed, Enter") << "doubleSpinBox_Emissivity"
                                             << "90" << int(Qt::Key_Return) << 90.0 << 0xCA << 0x5A;
    QTest::newRow("emissivity typed, focus leaves")
        << "doubleSpinBox_Emissivity"
        << "90" << int(Qt::Key_Tab) << 90.0 << 0xCA << 0x5A;
    QTest::newRow("sensitivity typed, Enter")
        << "doubleSpinBox_Sensitivity"
        << "1.20" << int(Qt::Key_Enter) << 1.2 << 0xC2 << 0x78;
    QTest::newRow("offset typed, Enter") << "doubleSpinBox_TempOffset"
                                         << "-1.5" << int(Qt::Key_Return) << -1.5 << 0xCB << 0xF1;
    QTest::newRow("emissivity arrow") << "doubleSpinBox_Emissivity"
                                      << "" << int(Qt::Key_Up) << 98.0 << 0xCA << 98;
    QTest::newRow("offset arrow") << "doubleSpinBox_TempOffset"
                                  << "" << int(Qt::Key_Down) << -0.6 << 0xCB << 0xFA;
    QTest::newRow("sensitivity wheel") << "doubleSpinBox_Sensitivity"
                                       << "" << wheelUp << 1.01 << 0xC2 << 101;
    // Typed past the range: the box takes the limit, shows it and sends it,
    // never the digits before the keystroke that passed it (15, 0.50, 2.0).
    QTest::newRow("emissivity past 100, Enter")
        << "doubleSpinBox_Emissivity"
        << "150" << int(Qt::Key_Return) << 100.0 << 0xCA << 0x64;
    QTest::newRow("emissivity past 100, focus leaves")
        << "doubleSpinBox_Emissivity"
        << "150" << int(Qt::Key_Tab) << 100.0 << 0xCA << 0x64;
    QTest::newRow("emissivity below 0") << "doubleSpinBox_Emissivity"
                                        << "-5" << int(Qt::Key_Return) << 0.0 << 0xCA << 0x00;
    QTest::newRow("sensitivity past 2.55") << "doubleSpinBox_Sensitivity"
                                           << "3.50" << int(Qt::Key_Enter) << 2.55 << 0xC2 << 0xFF;
    QTest::newRow("offset past 12.7") << "doubleSpinBox_TempOffset"
                                      << "20" << int(Qt::Key_Return) << 12.7 << 0xCB << 0x7F;
    QTest::newRow("offset past -12.8") << "doubleSpinBox_TempOffset"
                                       << "-20" << int(Qt::Key_Tab) << -12.8 << 0xCB << 0x80;
}

// A number box sends its value once, when the edit ends, and never a value
// the user has only half typed.
void TestKivRelEvkViewerWidgetEndToEnd::numberBoxSendsTheFinishedValue() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(int, ending);
    QFETCH(double, shown);
    QFETCH(int, address);
    QFETCH(int, value);
    Rig rig(Link::Tcp);
    rig.connectAndShowDefaults();
    auto* spin = rig.child<QDoubleSpinBox>(box.toLatin1().constData());
    rig.panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.panel.get()));
    spin->setFocus();
    QTRY_VERIFY(spin->hasFocus());
    rig.board.clearReceivedFrames();

    if (!typed.isEmpty()) {
        spin->selectAll();
        QTest::keyClicks(spin, typed);
    }
    if (ending == wheelUp) {
        const QPointF inside(spin->width() / 2, spin->height() / 2);
        QWheelEvent wheel(inside, QPointF(spin->mapToGlobal(inside.toPoint())), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(spin, &wheel);
    } else {
        QTest::keyClick(spin, Qt::Key(ending));
    }
    if (ending == Qt::Key_Tab)
        QVERIFY(!spin->hasFocus());
    QCOMPARE(spin->value(), shown);
    QCOMPARE(spin->text(), spin->textFromValue(shown));
    rig.drainCommands();
    QCOMPARE(rig.writesOf(address), QList<int>{value});
}

// The device controls show what the board runs with: the values last sent,
// not those read when the board connected, also when the ini record comes
// again with the board's own values in force.
void TestKivRelEvkViewerWidgetEndToEnd::deviceControlsShowWhatTheBoardUses() {
    Rig rig(Link::Tcp);
    rig.connectAndShowDefaults();
    auto* emissivity = rig.child<QDoubleSpinBox>("doubleSpinBox_Emissivity");
    auto* sensitivity = rig.child<QDoubleSpinBox>("doubleSpinBox_Sensitivity");
    auto* offset = rig.child<QDoubleSpinBox>("doubleSpinBox_TempOffset");
    auto* autoGain = rig.child<QCheckBox>("checkBox_AutoGainEnabled");
    auto* gain = rig.child<QComboBox>("comboBox_Gain");
    emissivity->setValue(90);
    sensitivity->setValue(1.2);
    offset->setValue(1.0);
    gain->setCurrentIndex(1);
    rig.drainCommands();
    QCOMPARE(rig.board.registerValue(0xCA), 0x5A);
    QCOMPARE(rig.board.registerValue(0xC2), 0x78);
    QCOMPARE(rig.board.registerValue(0xCB), 0x0A);
    QCOMPARE(rig.board.registerValue(0xB9), 0x03);

    const auto shownAsSent = [&] {
        QCOMPARE(emissivity->value(), 90.0);
        QCOMPARE(sensitivity->value(), 1.2);
        QCOMPARE(offset->value(), 1.0);
        QVERIFY(!autoGain->isChecked());
        QCOMPARE(gain->currentIndex(), 1);
    };
    rig.board.clearReceivedFrames();
    rig.panel->receiveIniParameters(IniParameters());
    shownAsSent();
    rig.drainCommands();
    for (int address : {0xCA, 0xC2, 0xCB, 0xB9})
        QVERIFY2(rig.writesOf(address).isEmpty(), qPrintable(QString::number(address, 16)));

    // A value the register window wrote is what the board uses next.
    QVERIFY(QMetaObject::invokeMethod(rig.panel.get(), "updateEmissivity", Q_ARG(int, 95)));
    rig.panel->receiveIniParameters(IniParameters());
    QCOMPARE(emissivity->value(), 95.0);
    rig.drainCommands();
    QCOMPARE(rig.writesOf(0xCA), QList<int>{95});
}

void TestKivRelEvkViewerWidgetEndToEnd::gainShownIsTheBoardGain_data() {
    QTest::addColumn<int>("boardGain");
    QTest::addColumn<bool>("autoShown");
    QTest::addColumn<int>("listIndex"); // -1: whatever the list held
    QTest::newRow("auto") << 1 << true << -1;
    QTest::newRow("0.25") << 2 << false << 0;
    QTest::newRow("0.5") << 3 << false << 1;
    QTest::newRow("1") << 4 << false << 2;
}

// Connecting leaves the board's gain alone and shows it; Auto by hand sends
// auto gain or the gain the list shows, and the list is usable only without
// Auto, also after the capture state changes.
void TestKivRelEvkViewerWidgetEndToEnd::gainShownIsTheBoardGain() {
    QFETCH(int, boardGain);
    QFETCH(bool, autoShown);
    QFETCH(int, listIndex);
    BoardIdentity identity;
    identity.gain = boardGain;
    Rig rig(Link::Tcp, identity);
    rig.connectAndShowDefaults();
    auto* autoGain = rig.child<QCheckBox>("checkBox_AutoGainEnabled");
    auto* list = rig.child<QComboBox>("comboBox_Gain");
    QCOMPARE(autoGain->isChecked(), autoShown);
    if (listIndex >= 0)
        QCOMPARE(list->currentIndex(), listIndex);
    QCOMPARE(list->isEnabled(), !autoShown);
    QCOMPARE(rig.writesOf(0xB9), QList<int>());

    // Choice 0, 1, 2 is register value 2, 3, 4.
    const int listGain = list->currentIndex() + 2;
    rig.click("checkBox_AutoGainEnabled");
    QCOMPARE(list->isEnabled(), autoShown);
    rig.click("checkBox_AutoGainEnabled");
    QCOMPARE(list->isEnabled(), !autoShown);
    rig.drainCommands();
    QCOMPARE(rig.writesOf(0xB9), autoShown ? QList<int>({listGain, 1}) : QList<int>({1, listGain}));

    // Idle enables the setting groups, and so does the end of a single
    // frame; the list still follows Auto.
    rig.click("pushButton_GetContinuous");
    QCOMPARE(list->isEnabled(), !autoShown);
    rig.click("pushButton_GetSingle");
    QTRY_VERIFY_WITH_TIMEOUT(rig.enabled("pushButton_GetSingle"), slowMs);
    QCOMPARE(list->isEnabled(), !autoShown);
}

void TestKivRelEvkViewerWidgetEndToEnd::singleCaptureWithoutFrameEnds_data() {
    QTest::addColumn<bool>("babbling");
    QTest::addColumn<int>("leastWaitMs");
    QTest::addColumn<QString>("readout"); // %1: the seconds waited
    QTest::newRow("silent board") << false << 5000 << "No frame within %1 s: single capture ended.";
    // The wait stretched by the 5169 ms a 160 x 120 frame may take at 115200
    // baud, however long the bytes keep coming.
    QTest::newRow("bytes that never make a frame")
        << true << 5000 + 5169 << "Bytes, but no frame within %1 s: single capture ended.";
}

// A single frame that never comes ends the capture after a bounded wait,
// and the readout says so; the panel is idle and usable again.
void TestKivRelEvkViewerWidgetEndToEnd::singleCaptureWithoutFrameEnds() {
    QFETCH(bool, babbling);
    QFETCH(int, leastWaitMs);
    QFETCH(QString, readout);
    Rig rig(Link::Tcp);
    rig.connectAndShowDefaults();
    rig.click("pushButton_GetContinuous");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.board.isStreaming(), slowMs);
    rig.drainCommands();

    if (babbling)
        rig.board.setBabbling(true);
    else
        rig.board.setSilent(true);
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    rig.click("pushButton_GetSingle");
    QVERIFY(!rig.enabled("pushButton_GetSingle"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.enabled("pushButton_GetSingle"), 120000);
    // At least the few seconds a slow board may need for one frame.
    QVERIFY2(clock.elapsed() >= leastWaitMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(log.contains("[KivRelEvk::singleCaptureTimedOut] No frame within"));
    const QStringList around = readout.split(QStringLiteral("%1"));
    const QRegularExpression shown(QRegularExpression::escape(around.value(0)) +
                                   QStringLiteral("([0-9.]+)") +
                                   QRegularExpression::escape(around.value(1)));
    const QRegularExpressionMatch match = shown.match(rig.text("label_ImageInfo"));
    QVERIFY2(match.hasMatch(), qPrintable(rig.text("label_ImageInfo")));
    QVERIFY2(match.captured(1).toDouble() * 1000 >= leastWaitMs - 50,
             qPrintable(match.captured(1)));
    rig.board.setBabbling(false);
    QCOMPARE(rig.text("pushButton_GetContinuous"), QStringLiteral("Stream"));
    QVERIFY(rig.enabled("pushButton_GetContinuous"));
    for (QWidget* control : settingControls(rig))
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));

    // The frame comes late after all; the next capture still gets one.
    rig.board.sendThermogram();
    rig.board.setSilent(false);
    rig.click("pushButton_GetSingle");
    QTRY_VERIFY_WITH_TIMEOUT(rig.enabled("pushButton_GetSingle"), slowMs);
    QVERIFY(rig.panel->getIsConnected());
    rig.click("pushButton_GetContinuous");
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.isStreaming(), slowMs);
}

void TestKivRelEvkViewerWidgetEndToEnd::streamWithoutFramesSaysSo_data() {
    QTest::addColumn<QString>("fault"); // silent, babble or raw
    QTest::addColumn<int>("leastWaitMs");
    QTest::addColumn<QString>("readout"); // %1: the seconds without a frame
    QTest::newRow("nothing comes") << "silent" << 5000 << "Nothing from the board for %1 s.";
    QTest::newRow("bytes that never make a frame")
        << "babble" << 5000 + 5169 << "Bytes, but no frame for %1 s.";
    QTest::newRow("thermograms without frame fields, header ticked")
        << "raw" << 5000 + 5169 << "Bytes, no frame for %1 s: untick Header \"USB\"?";
}

// A stream whose frames stop coming says so in the readout once a single
// capture would have given up, and what came instead; the text goes with
// the next frame.
void TestKivRelEvkViewerWidgetEndToEnd::streamWithoutFramesSaysSo() {
    QFETCH(QString, fault);
    QFETCH(int, leastWaitMs);
    QFETCH(QString, readout);
    Rig rig(Link::Tcp);
    rig.connectAndShowDefaults();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.isStreaming(), slowMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("label_FpsDisplay") != QStringLiteral("N/A"), slowMs);
    QVERIFY(rig.child<QCheckBox>("checkBox_USBHeader")->isChecked());

    QElapsedTimer clock;
    clock.start();
    if (fault == "silent")
        rig.board.setSilent(true);
    else if (fault == "babble")
        rig.board.setBabbling(true);
    else
        rig.board.setRawStream(true);
    const QStringList around = readout.split(QStringLiteral("%1"));
    const QRegularExpression shown(QRegularExpression::escape(around.value(0)) +
                                   QStringLiteral("([0-9.]+)") +
                                   QRegularExpression::escape(around.value(1)));
    // Bounded by the clock as well: QTRY counts the turns of its loop.
    QTRY_VERIFY_WITH_TIMEOUT(shown.match(rig.text("label_ImageInfo")).hasMatch() ||
                                 clock.elapsed() > leastWaitMs + 15000,
                             leastWaitMs + 15000);
    QVERIFY2(shown.match(rig.text("label_ImageInfo")).hasMatch(),
             qPrintable(rig.text("label_ImageInfo")));
    QVERIFY2(clock.elapsed() >= leastWaitMs - 50, qPrintable(QString::number(clock.elapsed())));
    const QRegularExpressionMatch match = shown.match(rig.text("label_ImageInfo"));
    QVERIFY2(match.captured(1).toDouble() * 1000 >= leastWaitMs - 50,
             qPrintable(match.captured(1)));
    QCOMPARE(rig.text("pushButton_GetContinuous"), QStringLiteral("Stop"));

    if (fault == "silent")
        rig.board.setSilent(false);
    else if (fault == "babble")
        rig.board.setBabbling(false);
    else
        rig.click("checkBox_USBHeader");
    QTRY_VERIFY_WITH_TIMEOUT(!shown.match(rig.text("label_ImageInfo")).hasMatch(), slowMs);
}

void TestKivRelEvkViewerWidgetEndToEnd::failedConnectionSaysWhy_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("tcp refused") << Link::Tcp << Target::ClosedPort << QString()
                                 << "the connection was refused";
    QTest::newRow("tcp timed out")
        << Link::Tcp << Target::Unanswering << QString() << "no answer within 1 s (timed out)";
    QTest::newRow("tcp without port") << Link::Tcp << Target::Typed << "127.0.0.1"
                                      << "malformed address, expected host:port";
    QTest::newRow("tcp port too large")
        << Link::Tcp << Target::Typed << "127.0.0.1:99999"
        << "malformed address, the port must be a number from 1 to 65535";
    QTest::newRow("tcp port not a number")
        << Link::Tcp << Target::Typed << "127.0.0.1:33x3"
        << "malformed address, the port must be a number from 1 to 65535";
    QTest::newRow("tcp without host") << Link::Tcp << Target::Typed << ":3333"
                                      << "malformed address, expected host:port";
    QTest::newRow("tcp nothing typed")
        << Link::Tcp << Target::Typed << QString() << "no address given";
    QTest::newRow("serial missing")
        << Link::Pty << Target::MissingPort << QString() << "the port does not exist";
    QTest::newRow("serial busy") << Link::Pty << Target::BusyPort << QString()
                                 << "the port is in use or access is denied";
}

// A connection attempt that fails tells the user in the readout which
// address or port failed and why, the log names the link that was tried,
// and the panel is otherwise left as it was.
void TestKivRelEvkViewerWidgetEndToEnd::failedConnectionSaysWhy() {
    QFETCH(Link, link);
    QFETCH(Target, target);
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    Rig rig(link);
    std::unique_ptr<UnansweringListener> unanswering;
    QSerialPort holder;
    QString address = typed;
    switch (target) {
    case Target::Typed:
        break;
    case Target::ClosedPort:
        address = QStringLiteral("127.0.0.1:%1").arg(closedLoopbackPort());
        break;
    case Target::Unanswering:
        unanswering = std::make_unique<UnansweringListener>();
        address = QStringLiteral("127.0.0.1:%1").arg(unanswering->port());
        break;
    case Target::MissingPort:
        address = QStringLiteral("/nonexistent/ttyKIV0");
        rig.ports.reset();
        rig.ports = std::make_unique<ScopedSerialPorts>(
            QList<SerialPortEntry>{ScopedSerialPorts::supportedBoard(address)});
        rig.click("toolButton_RefreshSerialPorts");
        break;
    case Target::BusyPort:
        address = rig.address;
        holder.setPortName(address);
        QVERIFY(holder.open(QIODevice::ReadWrite));
        break;
    }
    if (link == Link::Tcp) {
        rig.child<QLineEdit>("lineEdit_ipaddr")->clear();
        QTest::keyClicks(rig.child<QLineEdit>("lineEdit_ipaddr"), address);
    }
    const QString title =
        rig.child<QWidget>("groupBox_KivRelControls")->property("title").toString();

    LogCapture log;
    rig.click(rig.connectButton());

    // Told at once, with the address and the reason.
    const QString shown = rig.text("label_ImageInfo");
    if (link == Link::Tcp) {
        QCOMPARE(shown, address.isEmpty()
                            ? QStringLiteral("Could not connect: %1.").arg(reason)
                            : QStringLiteral("Could not connect to %1: %2.").arg(address, reason));
    } else {
        QVERIFY2(shown.startsWith(
                     QStringLiteral("Could not open serial port %1: %2").arg(address, reason)),
                 qPrintable(shown));
    }
    const QString tried = link == Link::Tcp ? "TCP/IP" : "USB";
    const QString other = link == Link::Tcp ? "USB" : "TCP/IP";
    QVERIFY2(
        log.contains(QStringLiteral("Could not open %1: \"%2\" (%3").arg(tried, address, reason)),
        qPrintable(log.lines().join('\n')));
    QVERIFY(!log.contains(QStringLiteral("Could not open %1:").arg(other)));

    // Nothing else changed: still disconnected, ready for another try with
    // the same address.
    QVERIFY(!rig.panel->getIsConnected());
    QVERIFY(rig.announcements.isEmpty());
    QVERIFY(rig.enabled("comboBox_Interface"));
    QVERIFY(rig.enabled(rig.connectButton()));
    QCOMPARE(rig.text(rig.connectButton()), QStringLiteral("Connect"));
    QCOMPARE(rig.child<QWidget>("groupBox_KivRelControls")->property("title").toString(), title);
    if (link == Link::Tcp)
        QCOMPARE(rig.child<QLineEdit>("lineEdit_ipaddr")->text(), address);
    else
        QCOMPARE(rig.child<QComboBox>("comboBox_SerialPortList")->currentText(), address);
}

void TestKivRelEvkViewerWidgetEndToEnd::newConnectionWaitsForItsOwnIdentity_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<Fault>("fault");
    QTest::newRow("tcp silent") << Link::Tcp << Fault::Silent;
    QTest::newRow("tcp wrong-size reply") << Link::Tcp << Fault::WrongSize;
    QTest::newRow("pty silent") << Link::Pty << Fault::Silent;
    QTest::newRow("pty wrong-size reply") << Link::Pty << Fault::WrongSize;
}

// After one board, a connection to a board that gives no usable identity
// shows none of the first board's identity or values, says that it waits,
// and after a bounded wait that the board did not identify itself; the
// readout agrees with the connected state all along.
void TestKivRelEvkViewerWidgetEndToEnd::newConnectionWaitsForItsOwnIdentity() {
    QFETCH(Link, link);
    QFETCH(Fault, fault);
    Rig rig(link);
    auto* sensitivity = rig.child<QDoubleSpinBox>("doubleSpinBox_Sensitivity");
    auto* offset = rig.child<QDoubleSpinBox>("doubleSpinBox_TempOffset");
    auto* autoGain = rig.child<QCheckBox>("checkBox_AutoGainEnabled");
    const double formSensitivity = sensitivity->value();
    const double formOffset = offset->value();
    const auto title = [&] {
        return rig.child<QWidget>("groupBox_KivRelControls")->property("title").toString();
    };
    rig.connectAndShowDefaults();
    QTRY_COMPARE_WITH_TIMEOUT(title(), expectedTitle, slowMs);
    // The board's gain 0.25, sensitivity 1.00 and offset -0.5.
    QVERIFY(!autoGain->isChecked());
    QCOMPARE(sensitivity->value(), 1.0);
    QCOMPARE(offset->value(), -0.5);
    QCOMPARE(rig.panel->controller()->processorConfig().moduleType, 1);
    rig.click(rig.connectButton());
    QVERIFY(!rig.panel->getIsConnected());

    if (fault == Fault::Silent)
        rig.board.setSilent(true);
    else
        rig.board.setWrongSizeReplies(true);
    rig.board.clearReceivedFrames();
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    rig.click(rig.connectButton());
    QVERIFY(rig.panel->getIsConnected());
    QCOMPARE(rig.panel->controller()->state(), libkivrelqt5::GETTING_CONTINUOUS);
    QCOMPARE(rig.text(rig.connectButton()), QStringLiteral("Disconnect"));
    QCOMPARE(title(), QStringLiteral("KivRel ( waiting for the board's identity )"));
    QCOMPARE(rig.text("label_ImageInfo"),
             QStringLiteral("Waiting for the board to identify itself…"));
    QVERIFY(autoGain->isChecked());
    QCOMPARE(sensitivity->value(), formSensitivity);
    QCOMPARE(offset->value(), formOffset);
    // Nor does its test mode correct for the first board's module.
    QCOMPARE(rig.panel->controller()->processorConfig().moduleType, 0);

    QTRY_COMPARE_WITH_TIMEOUT(
        title(), QStringLiteral("KivRel ( the board did not identify itself )"), 60000);
    QVERIFY(clock.elapsed() >= KivRelEvkViewerWidget::identityWaitMsecs);
    QCOMPARE(rig.text("label_ImageInfo"),
             QStringLiteral("Connected, but the board did not identify itself."));
    QVERIFY(log.contains(
        QStringLiteral("[KivRelEvkViewerWidget::identityTimedOut] No identity from %1 within")
            .arg(rig.address)));
    // The identity was asked for: no reply, or one the panel cannot use.
    QVERIFY(rig.received(identityRead));
    QVERIFY(rig.panel->getIsConnected());
    QCOMPARE(rig.text("pushButton_GetContinuous"), QStringLiteral("Stop"));
    QCOMPARE(sensitivity->value(), formSensitivity);
    QCOMPARE(offset->value(), formOffset);

    // Disconnected, the panel does not claim to wait; a good board next
    // brings its identity and values.
    rig.click(rig.connectButton());
    QCOMPARE(title(), QStringLiteral("KivRel"));
    QCOMPARE(rig.text("label_ImageInfo"), QStringLiteral("KivRel not connected."));
    rig.board.setSilent(false);
    rig.board.setWrongSizeReplies(false);
    rig.connectAndShowDefaults();
    QTRY_COMPARE_WITH_TIMEOUT(title(), expectedTitle, slowMs);
    QCOMPARE(sensitivity->value(), 1.0);
    QCOMPARE(offset->value(), -0.5);
}

void TestKivRelEvkViewerWidgetEndToEnd::filterFollowsTheConnectedBoard_data() {
    QTest::addColumn<QString>("filterButton");
    QTest::addColumn<bool>("isFilterOn");
    // Every order of the three geometries in one run: 123121321 holds all
    // six permutations, so each board follows each other one.
    const Geometry a = Geometry::G80x62;
    const Geometry b = Geometry::G160x120;
    const Geometry c = Geometry::G50x50;
    QTest::addColumn<QList<Geometry>>("boards");
    const QList<Geometry> boards{a, b, c, a, b, a, c, b, a};
    QTest::newRow("None") << "radioButton_FilterNone" << false << boards;
    QTest::newRow("Low") << "radioButton_FilterLow" << true << boards;
    QTest::newRow("High") << "radioButton_FilterHigh" << true << boards;
}

// The software background filter stands in for the on-board filter of the
// 160 x 120 line only: whichever board one panel held before, it runs on a
// 160 x 120 board when the filter is on and never on any other, so no pixel
// of an 80 x 62 or 50 x 50 board freezes at a value. Every frame has the
// size of the board that sent it.
void TestKivRelEvkViewerWidgetEndToEnd::filterFollowsTheConnectedBoard() {
    QFETCH(QString, filterButton);
    QFETCH(bool, isFilterOn);
    QFETCH(QList<Geometry>, boards);
    Rig rig(Link::Tcp);
    rig.board.setFrameRate(25);
    const libkivrelqt5::KivRelEvk* evk = rig.panel->controller();
    QList<libkivrelqt5::Thermogram<float>> frames;
    QObject::connect(evk, &libkivrelqt5::KivRelEvk::newResultReady, rig.panel.get(),
                     [&frames](const libkivrelqt5::ThermogramProcessorResult& result) {
                         frames << result.getThermogram();
                     });
    const auto title = [&] {
        return rig.child<QWidget>("groupBox_KivRelControls")->property("title").toString();
    };
    const int framesCompared = 10;
    for (int k = 0; k < boards.size(); ++k) {
        const Geometry geometry = boards[k];
        const bool large = geometry == Geometry::G160x120;
        const auto layout = testsupport::layoutOf(geometry);
        const QString where =
            QStringLiteral("board %1 (%2 x %3)").arg(k).arg(layout.columns).arg(layout.rows);
        rig.board.setGeometry(geometry);
        rig.click(rig.connectButton());
        QVERIFY2(rig.panel->getIsConnected(), qPrintable(where));
        QTRY_COMPARE_WITH_TIMEOUT(title(), expectedTitle, slowMs);
        rig.click(qPrintable(filterButton));
        // Frames processed before the click may still be on their way.
        frames.clear();
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 3, slowMs);
        frames.clear();
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= framesCompared, slowMs);
        const int pixels = layout.columns * layout.rows;
        for (const auto& frame : frames) {
            QCOMPARE(frame.width, layout.columns);
            QCOMPARE(frame.height, layout.rows);
            QCOMPARE(int(frame.pixels.size()), pixels);
        }
        if (!large) {
            // The scene's noise moves every pixel; one that keeps its value
            // over ten frames now and then is chance, thousands are not.
            int still = 0;
            for (int i = 0; i < pixels; ++i) {
                bool same = true;
                for (int f = 1; f < frames.size() && same; ++f)
                    same = frames[f].pixels[i] == frames[0].pixels[i];
                still += same ? 1 : 0;
            }
            QVERIFY2(still < pixels / 100,
                     qPrintable(QStringLiteral("%1: %2 of %3 pixels keep one value over %4 frames")
                                    .arg(where)
                                    .arg(still)
                                    .arg(pixels)
                                    .arg(frames.size())));
        }
        QCOMPARE(evk->processorConfig().isTrelmEnabled, large && isFilterOn);
        rig.click(rig.connectButton());
        QVERIFY2(!rig.panel->getIsConnected(), qPrintable(where));
    }
}

KIV_TEST_GUI_MAIN(TestKivRelEvkViewerWidgetEndToEnd)
#include "tst_kivrelevkviewerwidget_e2e.moc"
