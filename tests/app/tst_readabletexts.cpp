// Every text and value of the main window, of a panel before and while it
// shows a simulated board, and of the tool windows can be read whole under the
// program's 14 px font, at the start size and larger: each shown widget's text
// measured against the room its style draws it in.
#include "buttonclick.h"
#include "guitestmain.h"
#include "simulatedboard.h"
#include "textroom.h"

#include "app/mainwindow.h"
#include "app/startup.h"
#include "viewer/kivrelevkviewerwidget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>

#include <memory>

using testsupport::SimulatedBoard;
using testsupport::textroom::cutTexts;

namespace {

// The main window's size in its form, which the program starts with unless
// its content needs more.
const QSize formSize(420, 784);
const QSize largeSize(1600, 1000);

QWidget* topLevel(const QString& objectName) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName)
            return widget;
    return nullptr;
}

// Passes when nothing is cut; lists every cut text otherwise.
bool allWhole(const QStringList& cut) {
    for (const QString& line : cut)
        qInfo().noquote() << "cut:" << line;
    return cut.isEmpty();
}

// `window` at `size` (or its minimum, when larger), laid out and shown. A
// change deep in the form reaches the window's minimum one layout at a time.
bool showAt(QWidget* window, const QSize& size) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    for (int round = 0; round < 2; ++round) {
        for (int level = 0; level < 8; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window->resize(size);
        QCoreApplication::processEvents();
    }
    const QSize minimum = window->minimumSizeHint();
    return window->width() >= minimum.width() && window->height() >= minimum.height();
}

} // namespace

class TestReadableTexts : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    SimulatedBoard board;

    KivRelEvkViewerWidget* panel() const {
        return window->findChild<KivRelEvkViewerWidget*>(QStringLiteral("kivrelevkviewer_Default"));
    }
    template <typename T> T* child(const char* name) const {
        return panel()->findChild<T*>(QLatin1String(name));
    }

    // Connects the panel to the board's pseudo-terminal as the serial port a
    // refresh would list, and disconnects again: the button then reads
    // "Disconnect".
    void connectSerial() {
        chooseInterface(QStringLiteral("USB"));
        auto* ports = child<QComboBox>("comboBox_SerialPortList");
        ports->clear();
        ports->addItem(board.ptyPath());
        auto* button = child<QAbstractButton>("toolButton_Connect");
        button->setEnabled(true);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(panel()->getIsConnected(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Disconnect"), 30000);
    }

    void chooseInterface(const QString& name) {
        auto* interface = child<QComboBox>("comboBox_Interface");
        interface->setCurrentIndex(interface->findText(name));
    }

    // Connects the panel to the board over TCP, as a user types and clicks,
    // and waits until the readouts show a frame.
    void connectBoard() {
        if (panel()->getIsConnected())
            return;
        chooseInterface(QStringLiteral("TCP/IP"));
        auto* edit = child<QLineEdit>("lineEdit_ipaddr");
        edit->clear();
        QTest::keyClicks(edit, board.tcpAddress());
        QTest::mouseClick(child<QAbstractButton>("pushButton_Connect"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(panel()->getIsConnected(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(child<QAbstractButton>("pushButton_GetContinuous")->text(),
                                  QStringLiteral("Stop"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("label_DieTempInfo")->text() != QLatin1String("N/A"),
                                 30000);
    }

    // With autoscale on, the range boxes then show a range of frames made
    // after `unit` was chosen: the scene's maximum, some 52 °C, in that unit
    // lies between `low` and `high`.
    void chooseUnit(const char* button, double low, double high) {
        auto* radio = child<QRadioButton>(button);
        // Scrolled into view first, as a user would where the row does not
        // fit, and clicked on its indicator: the box may be wider than its text.
        window->findChild<QScrollArea*>()->ensureWidgetVisible(radio);
        if (!radio->isChecked())
            testsupport::clickButton(radio);
        QVERIFY(radio->isChecked());
        if (!child<QAbstractButton>("checkBox_AutoscaleEnabled")->isChecked())
            return;
        auto* max = child<QDoubleSpinBox>("doubleSpinBox_ScaleMax");
        QTRY_VERIFY2_WITH_TIMEOUT(max->value() > low && max->value() < high,
                                  qPrintable(max->text()), 30000);
    }

private slots:
    void initTestCase() {
        QVERIFY(board.listenTcp());
        QVERIFY(board.openPty());
        window = std::make_unique<MainWindow>();
        kivrelapp::setUpApplication(*qApp, *window);
        QVERIFY(showAt(window.get(), formSize));
    }

    void cleanupTestCase() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The start size gives way only to what the content needs.
    void startSize() {
        const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
        QCOMPARE(window->size(), formSize.expandedTo(minimum));
    }

    // Before a board is connected: the serial group, or the TCP group with a
    // loopback address and port typed in.
    void unconnected_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("address");
        QTest::newRow("start size, USB") << formSize << "USB" << QString();
        QTest::newRow("start size, TCP/IP") << formSize << "TCP/IP"
                                            << "127.0.0.1:47412";
        QTest::newRow("start size, longest address") << formSize << "TCP/IP"
                                                     << "255.255.255.255:65535";
        QTest::newRow("1600 x 1000, USB") << largeSize << "USB" << QString();
        QTest::newRow("1600 x 1000, TCP/IP") << largeSize << "TCP/IP"
                                             << "127.0.0.1:47412";
    }

    void unconnected() {
        QFETCH(QSize, size);
        QFETCH(QString, interface);
        QFETCH(QString, address);
        QVERIFY(!panel()->getIsConnected());
        chooseInterface(interface);
        if (!address.isEmpty()) {
            auto* edit = child<QLineEdit>("lineEdit_ipaddr");
            edit->clear();
            QTest::keyClicks(edit, address);
        }
        QVERIFY(showAt(window.get(), size));
        const QStringList cut = cutTexts(window.get());
        QVERIFY2(allWhole(cut), qPrintable(QStringLiteral("%1 texts cut").arg(cut.size())));
    }

    // Connected over a serial port: the serial group's buttons.
    void serial_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("start size") << formSize;
        QTest::newRow("1600 x 1000") << largeSize;
    }

    void serial() {
        QFETCH(QSize, size);
        if (!panel()->getIsConnected())
            connectSerial();
        QVERIFY(showAt(window.get(), size));
        const QStringList cut = cutTexts(window.get());
        QVERIFY2(allWhole(cut), qPrintable(QStringLiteral("%1 texts cut").arg(cut.size())));
    }

    void disconnectSerial() {
        auto* button = child<QAbstractButton>("toolButton_Connect");
        QVERIFY(showAt(window.get(), formSize));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->getIsConnected(), 30000);
    }

    // A board streams into the panel; its values in every unit.
    void connected_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("autoscale");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        struct Unit {
            const char* button;
            double low, high;
        };
        for (const QSize& size : {formSize, largeSize}) {
            const QString at =
                size == formSize ? QStringLiteral("start size") : QStringLiteral("1600 x 1000");
            for (const Unit& unit :
                 {Unit{"radioButton_DegreeC", 30, 100}, Unit{"radioButton_DegreeF", 100, 200},
                  Unit{"radioButton_Kelvin", 300, 400},
                  Unit{"radioButton_DeciKelvin", 3000, 4000}}) {
                const QString name = QString::fromLatin1(unit.button).section('_', 1);
                QTest::addRow("%s, %s", qPrintable(at), qPrintable(name))
                    << size << QString::fromLatin1(unit.button) << true << unit.low << unit.high;
            }
            QTest::addRow("%s, DeciKelvin, manual range", qPrintable(at))
                << size << "radioButton_DeciKelvin" << false << 0.0 << 0.0;
        }
    }

    void connected() {
        QFETCH(QSize, size);
        QFETCH(QString, unit);
        QFETCH(bool, autoscale);
        QFETCH(double, low);
        QFETCH(double, high);
        connectBoard();
        auto* autoBox = child<QAbstractButton>("checkBox_AutoscaleEnabled");
        if (autoBox->isChecked() != autoscale)
            QTest::mouseClick(autoBox, Qt::LeftButton);
        QCOMPARE(autoBox->isChecked(), autoscale);
        QVERIFY(showAt(window.get(), formSize));
        chooseUnit(unit.toLatin1().constData(), low, high);
        QVERIFY(showAt(window.get(), size));
        const QStringList cut = cutTexts(window.get());
        QVERIFY2(allWhole(cut), qPrintable(QStringLiteral("%1 texts cut").arg(cut.size())));
    }

    // The tool windows at the size they open with and larger.
    void toolWindows_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        for (const char* name : {"RegisterTestWidget", "LifeDetectionWidget", "MergedImageWidget",
                                 "ProductCalibrationWidget"}) {
            QTest::addRow("%s, first size", name) << QString::fromLatin1(name) << QSize();
            QTest::addRow("%s, 1600 x 1000", name) << QString::fromLatin1(name) << largeSize;
        }
    }

    void toolWindows() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        connectBoard();
        if (name == QLatin1String("RegisterTestWidget"))
            panel()->showRegisterReadWriteMenu();
        else if (name == QLatin1String("LifeDetectionWidget"))
            panel()->showLifeDetectionWindow();
        QWidget* tool = topLevel(name);
        QVERIFY(tool);
        tool->show();
        QVERIFY(showAt(tool, size.isValid() ? size : tool->size()));
        const QStringList cut = cutTexts(tool);
        tool->hide();
        QVERIFY2(allWhole(cut), qPrintable(QStringLiteral("%1 texts cut").arg(cut.size())));
    }
};

KIV_TEST_GUI_MAIN(TestReadableTexts)

#include "tst_readabletexts.moc"
