/*
 * Drives the register read/write window through simulated typing and clicks, and checks its
 * buttons, bit boxes, value fields and the signals it emits. Each test builds a fresh Fixture. The
 * Fixture shows the window, waits for it to be exposed and records every emitted signal as a text
 * line such as "write 185 2" or "gain 2", so expectations are string lists in emission order. Most
 * tests use the window alone. The last one connects the window to a KivRelEvk controller that
 * talks over TCP to a SimulatedBoard, so requests reach the board and read results come back
 * through receiveRegisterRead.
 */
#include "viewer/registertestwidget.h"

#include "board/kivrelevk.h"
#include "board/kivrelevksocket.h"

#include "guitestmain.h"
#include "logcapture.h"
#include "simulatedboard.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

using libkivrelqt5::KivRelEvk;
using testsupport::SimulatedBoard;

namespace {

// Button text the tests expect while a button's field holds a usable address (and, for writing, a
// usable value).
const QString valid = QString(QChar(0x2714));
// Button text expected while the field is empty or otherwise unusable, including right after
// construction.
const QString invalid = QString(QChar(0x2716));

/// One register window, shown so that typing and clicking reach it, with
/// every signal it sends recorded in order.
struct Fixture {
    // Declared before signalsSent, so it is built first; every connection below uses it as the
    // context object, so the recording lambdas are disconnected when it is destroyed.
    RegisterTestWidget window;
    // One entry per emitted signal, in emission order: "write <address> <value>" for a write
    // request and "<name> <value>" for each other signal, with numbers in decimal.
    QStringList signalsSent;

    Fixture() {
        // Builds a slot for a signal carrying one int; name is a string literal, so keeping the
        // pointer inside the inner lambda stays valid for the fixture's lifetime.
        auto note = [this](const char* name) {
            return [this, name](int v) {
                signalsSent << QStringLiteral("%1 %2").arg(name).arg(v);
            };
        };
        // registerWriteRequest carries two ints, address then value, so it needs its own lambda
        // rather than note().
        QObject::connect(
            &window, &RegisterTestWidget::registerWriteRequest, &window,
            [this](int a, int v) { signalsSent << QStringLiteral("write %1 %2").arg(a).arg(v); });
        QObject::connect(&window, &RegisterTestWidget::registerReadRequest, &window, note("read"));
        QObject::connect(&window, &RegisterTestWidget::gainChange, &window, note("gain"));
        QObject::connect(&window, &RegisterTestWidget::emissivityChange, &window,
                         note("emissivity"));
        QObject::connect(&window, &RegisterTestWidget::sensitivityChange, &window,
                         note("sensitivity"));
        QObject::connect(&window, &RegisterTestWidget::tempOffsetChange, &window,
                         note("tempOffset"));
        // Shown and exposed before any test types or clicks, so QTest key and mouse events reach
        // live widgets; a window that never appears aborts the run.
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("register window not exposed");
    }
    // Looks up a child by object name; a missing widget stops the whole run with qFatal instead of
    // failing one test, since every later step would dereference it.
    template <typename T> T* find(const QString& name) {
        auto* w = window.findChild<T*>(name);
        if (!w)
            qFatal("no %s", qPrintable(name));
        return w;
    }
    QLineEdit* edit(const char* name) { return find<QLineEdit>(QLatin1String(name)); }
    QToolButton* button(const char* name) { return find<QToolButton>(QLatin1String(name)); }
    // The box for bit n of the value to write, n from 0 (least significant) to 7, found by object
    // name.
    QCheckBox* writeBit(int n) {
        return find<QCheckBox>(QStringLiteral("checkBox_WriteValueBit%1").arg(n));
    }
    QCheckBox* readBit(int n) {
        return find<QCheckBox>(QStringLiteral("checkBox_ReadValueBit%1").arg(n));
    }
    /// Replaces a field's text by typing, as a user would.
    void type(const char* field, const QString& text) {
        // Selecting all and pressing Backspace clears the field through keyboard events, so the
        // widget reacts to the clearing as it does to typing; typing an empty string therefore
        // leaves the field empty.
        QLineEdit* e = edit(field);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
    }
    // Packs the eight write boxes into one byte, box n giving bit n; for example, boxes 6 and 1
    // checked give 0x42.
    int writeBits() {
        int v = 0;
        for (int n = 0; n < 8; ++n)
            v |= writeBit(n)->isChecked() << n;
        return v;
    }
    // Same packing for the read boxes, which show the last read result.
    int readBits() {
        int v = 0;
        for (int n = 0; n < 8; ++n)
            v |= readBit(n)->isChecked() << n;
        return v;
    }
};

} // namespace

/// The register read/write window: its fields and buttons, the bit boxes,
/// the signals of a write and a read, and both against a simulated board.
class TestRegisterTestWidget : public QObject {
    Q_OBJECT
private slots:
    void initialState();
    void portTitle();
    void addressFields_data();
    void addressFields();
    void invalidAddressKeepsStoredOne();
    void writeValueFieldSetsBoxesQuietly_data();
    void writeValueFieldSetsBoxesQuietly();
    void bitBoxesSetValueField();
    void bitBoxesEnableWriteButton();
    void write_data();
    void write();
    void readResult_data();
    void readResult();
    void clickIntoEmptyAddressField();
    void againstSimulatedBoard();
};

void TestRegisterTestWidget::initialState() {
    Fixture f;
    // Before setPortName is called, the title carries the not-connected text.
    QCOMPARE(f.window.windowTitle(), QStringLiteral("RegisterTestWidget(Not connected)"));
    for (const char* name : {"toolButton_Write", "toolButton_Read"}) {
        QVERIFY2(!f.button(name)->isEnabled(), name);
        QCOMPARE(f.button(name)->text(), invalid);
    }
    // The value field starts as "00" while all boxes are clear.
    QCOMPARE(f.edit("lineEdit_WriteValue")->text(), QStringLiteral("00"));
    // The leading '>' turns typed letters to upper case, which is why "cb" is shown and sent as CB
    // in addressFields.
    QCOMPARE(f.edit("lineEdit_WriteAddress")->inputMask(), QStringLiteral(">HH"));
    QCOMPARE(f.edit("lineEdit_WriteValue")->inputMask(), QStringLiteral(">hh"));
    QVERIFY(f.edit("lineEdit_ReadValue")->isReadOnly());
    for (int n = 0; n < 8; ++n) {
        QVERIFY(!f.readBit(n)->isEnabled());
        QVERIFY(f.writeBit(n)->isEnabled());
        QVERIFY(!f.writeBit(n)->isChecked());
    }
    // The value field's "00" is not a valid value yet: a valid address alone
    // leaves the write button disabled.
    f.type("lineEdit_WriteAddress", "B9");
    QVERIFY(!f.button("toolButton_Write")->isEnabled());
    // Typing alone emits nothing; signals go out only on a button click.
    QVERIFY(f.signalsSent.isEmpty());
}

void TestRegisterTestWidget::portTitle() {
    Fixture f;
    // The port name goes between the parentheses as given, and a second call replaces the first.
    f.window.setPortName(QStringLiteral("COM3"));
    QCOMPARE(f.window.windowTitle(), QStringLiteral("RegisterTestWidget(COM3)"));
    f.window.setPortName(QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(f.window.windowTitle(), QStringLiteral("RegisterTestWidget(/dev/ttyACM0)"));
}

// Builds six rows for each of the write and read sides, named like "Write one digit"; address is
// the decimal number the click is expected to send.
void TestRegisterTestWidget::addressFields_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<int>("address"); // sent by the button when valid
    for (const char* kind : {"Write", "Read"}) {
        const QString field = QStringLiteral("lineEdit_%1Address").arg(kind);
        const QString button = QStringLiteral("toolButton_%1").arg(kind);
        // row captures field, button and kind by reference, which works because each call happens
        // within the same loop pass.
        auto row = [&](const char* name, const char* typed, bool ok, int address) {
            QTest::addRow("%s %s", kind, name) << field << button << typed << ok << address;
        };
        row("two digits", "B9", true, 0xB9);
        row("lower case is raised", "cb", true, 0xCB);
        // A single digit is accepted as an address and is sent as 9.
        row("one digit", "9", true, 0x09);
        row("zero", "00", true, 0);
        // The fixture's type() clears the field and then types nothing, leaving it empty.
        row("empty", "", false, 0);
        row("not hexadecimal", "G", false, 0); // the mask refuses the key
    }
}

void TestRegisterTestWidget::addressFields() {
    QFETCH(QString, field);
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(bool, isValid);
    QFETCH(int, address);
    Fixture f;
    // The write button also needs a valid value, so write rows first type 5A (90 in decimal),
    // which becomes the second number expected in the write signal.
    const bool isWrite = button.endsWith("Write");
    if (isWrite)
        f.type("lineEdit_WriteValue", "5A");
    f.type(field.toLatin1().constData(), typed);
    QToolButton* b = f.find<QToolButton>(button);
    QCOMPARE(b->isEnabled(), isValid);
    // The button text follows the enabled state: the valid mark when usable, the invalid mark
    // otherwise.
    QCOMPARE(b->text(), isValid ? valid : invalid);
    // Invalid rows end here; only the button state is checked.
    if (!isValid)
        return;
    QTest::mouseClick(b, Qt::LeftButton);
    const QString expected = isWrite ? QStringLiteral("write %1 90").arg(address)
                                     : QStringLiteral("read %1").arg(address);
    // value(0) yields an empty string when nothing was emitted, so a missing signal fails the
    // comparison instead of indexing past the end.
    QCOMPARE(f.signalsSent.value(0), expected);
}

void TestRegisterTestWidget::invalidAddressKeepsStoredOne() {
    Fixture f;
    f.type("lineEdit_ReadAddress", "B2");
    QVERIFY(f.button("toolButton_Read")->isEnabled());
    // Clearing the field disables the read button.
    f.type("lineEdit_ReadAddress", "");
    QVERIFY(!f.button("toolButton_Read")->isEnabled());
    QCOMPARE(f.button("toolButton_Read")->text(), invalid);
    // The stored address stays; it is sent again once the button is.
    QMetaObject::invokeMethod(&f.window, "on_toolButton_Read_clicked");
    // B2 hex is 178, and exactly one signal was emitted.
    QCOMPARE(f.signalsSent, QStringList{"read 178"});
}

// shown is the field text after typing: lower case is raised and a single digit is kept as typed,
// without padding.
void TestRegisterTestWidget::writeValueFieldSetsBoxesQuietly_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("bits");
    QTest::newRow("all bits") << "FF"
                              << "FF" << 0xFF;
    QTest::newRow("lower case") << "a5"
                                << "A5" << 0xA5;
    QTest::newRow("one digit") << "5"
                               << "5" << 0x05;
    QTest::newRow("zero") << "00"
                          << "00" << 0;
}

void TestRegisterTestWidget::writeValueFieldSetsBoxesQuietly() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, bits);
    Fixture f;
    QList<QSignalSpy*> spies;
    for (int n = 0; n < 8; ++n)
        spies << new QSignalSpy(f.writeBit(n), &QCheckBox::stateChanged);
    // Collects log output from here on, so the handler names can be checked.
    testsupport::LogCapture log;
    f.type("lineEdit_WriteValue", typed);
    QCOMPARE(f.writeBits(), bits);
    // The boxes were set with their signals blocked: the field is not
    // rewritten from the boxes.
    for (QSignalSpy* spy : spies)
        QCOMPARE(spy->count(), 0);
    qDeleteAll(spies);
    // No log line from the boxes-to-field path, so the boxes did not write back into the field.
    QCOMPARE(log.count("updateWriteValueByBitPattern"), 0);
    // The edit handler logged the upper-cased text.
    QVERIFY(log.contains("on_lineEdit_WriteValue_textEdited: " + shown));
    QCOMPARE(f.edit("lineEdit_WriteValue")->text(), shown);

    // Address 10 hex is 16; the write then sends what the boxes encode, e.g. 255 for FF.
    f.type("lineEdit_WriteAddress", "10");
    QTest::mouseClick(f.button("toolButton_Write"), Qt::LeftButton);
    QCOMPARE(f.signalsSent, QStringList{QStringLiteral("write 16 %1").arg(bits)});
}

void TestRegisterTestWidget::bitBoxesSetValueField() {
    Fixture f;
    f.type("lineEdit_WriteAddress", "10");
    // Each click toggles one box and rewrites the field as two upper-case hex digits: bit 7 alone
    // gives 80, adding bit 0 gives 81, adding bit 3 gives 89.
    QTest::mouseClick(f.writeBit(7), Qt::LeftButton);
    QCOMPARE(f.edit("lineEdit_WriteValue")->text(), QStringLiteral("80"));
    QTest::mouseClick(f.writeBit(0), Qt::LeftButton);
    QCOMPARE(f.edit("lineEdit_WriteValue")->text(), QStringLiteral("81"));
    QTest::mouseClick(f.writeBit(3), Qt::LeftButton);
    QCOMPARE(f.edit("lineEdit_WriteValue")->text(), QStringLiteral("89"));
    QTest::mouseClick(f.writeBit(7), Qt::LeftButton);
    // Unchecking bit 7 leaves 0x09, shown with its leading zero.
    QCOMPARE(f.edit("lineEdit_WriteValue")->text(), QStringLiteral("09"));
    QTest::mouseClick(f.writeBit(3), Qt::LeftButton);
    QTest::mouseClick(f.writeBit(0), Qt::LeftButton);
    QCOMPARE(f.edit("lineEdit_WriteValue")->text(), QStringLiteral("00"));
    QTest::mouseClick(f.writeBit(7), Qt::LeftButton);
    QTest::mouseClick(f.button("toolButton_Write"), Qt::LeftButton);
    // Bit 7 alone is 128; address 16 produces no extra named signal, so only the write appears.
    QCOMPARE(f.signalsSent, QStringList{"write 16 128"});

    // Typing a value after the boxes sets the boxes from it.
    f.type("lineEdit_WriteValue", "3c");
    QCOMPARE(f.writeBits(), 0x3C);
}

void TestRegisterTestWidget::bitBoxesEnableWriteButton() {
    // A valid address and a value set from the boxes are all a write needs:
    // the button follows the box at once.
    Fixture f;
    f.type("lineEdit_WriteAddress", "CA");
    QVERIFY(!f.button("toolButton_Write")->isEnabled());
    // Bit 6 alone sets the value to 0x40, which is 64.
    QTest::mouseClick(f.writeBit(6), Qt::LeftButton);
    QVERIFY(f.button("toolButton_Write")->isEnabled());
    QCOMPARE(f.button("toolButton_Write")->text(), valid);
    QTest::mouseClick(f.button("toolButton_Write"), Qt::LeftButton);
    // Address CA is 202, and a write to it also emits emissivity with the written value.
    QCOMPARE(f.signalsSent, (QStringList{"write 202 64", "emissivity 64"}));

    // Clearing the value field makes it invalid and leaves the boxes; a box
    // makes it valid again.
    f.type("lineEdit_WriteValue", "");
    QVERIFY(!f.button("toolButton_Write")->isEnabled());
    // The boxes still hold 0x40 from before.
    QCOMPARE(f.writeBits(), 0x40);
    // Bit 1 adds 2 to the kept 0x40, so the field becomes 42.
    QTest::mouseClick(f.writeBit(1), Qt::LeftButton);
    QVERIFY(f.button("toolButton_Write")->isEnabled());
    QCOMPARE(f.edit("lineEdit_WriteValue")->text(), QStringLiteral("42"));
}

// Four addresses emit a second named signal after the write; the other rows, including B8 next to
// gain's B9, emit only the write.
void TestRegisterTestWidget::write_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("gain") << "B9"
                          << "02" << QStringList{"write 185 2", "gain 2"};
    QTest::newRow("sensitivity") << "C2"
                                 << "5F" << QStringList{"write 194 95", "sensitivity 95"};
    QTest::newRow("emissivity") << "CA"
                                << "61" << QStringList{"write 202 97", "emissivity 97"};
    QTest::newRow("temperature offset") << "CB"
                                        << "F6" << QStringList{"write 203 246", "tempOffset 246"};
    QTest::newRow("other register") << "10"
                                    << "02" << QStringList{"write 16 2"};
    QTest::newRow("neighbour of gain") << "B8"
                                       << "01" << QStringList{"write 184 1"};
}

void TestRegisterTestWidget::write() {
    QFETCH(QString, address);
    QFETCH(QString, value);
    QFETCH(QStringList, sent);
    Fixture f;
    f.type("lineEdit_WriteAddress", address);
    f.type("lineEdit_WriteValue", value);
    QVERIFY(f.button("toolButton_Write")->isEnabled());
    QCOMPARE(f.button("toolButton_Write")->text(), valid);
    // Log capture starts after typing, so only the click's logging is searched.
    testsupport::LogCapture log;
    QTest::mouseClick(f.button("toolButton_Write"), Qt::LeftButton);
    QCOMPARE(f.signalsSent, sent);
    // The first signal's second and third words are the decimal address and value, e.g. "185" and
    // "2" from "write 185 2", and the log lines must show the same numbers.
    const QStringList numbers = sent.first().split(' ');
    QVERIFY(log.contains("mWriteAddress: " + numbers.at(1)));
    QVERIFY(log.contains("mWriteValue: " + numbers.at(2)));
}

// value is what arrives from the board; bits and shown are what the read side displays, which is
// only the low eight bits, as two upper-case hex digits.
void TestRegisterTestWidget::readResult_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("shown");
    QTest::newRow("A5 checks 7, 5, 2 and 0") << 0xA5 << 0xA5 << "A5";
    QTest::newRow("zero") << 0 << 0 << "00";
    QTest::newRow("one digit is padded") << 0x0B << 0x0B << "0B";
    QTest::newRow("all") << 0xFF << 0xFF << "FF";
    // 0x1C3 loses bit 8, so the read side shows C3, which is 195.
    QTest::newRow("low eight bits only") << 0x1C3 << 0xC3 << "C3";
}

void TestRegisterTestWidget::readResult() {
    QFETCH(int, value);
    QFETCH(int, bits);
    QFETCH(QString, shown);
    Fixture f;
    // Fills the read side with 0x5A first, so the test can see that the second result overwrites
    // it.
    f.window.receiveRegisterRead(0x5A); // something to overwrite
    testsupport::LogCapture log;
    f.window.receiveRegisterRead(value);
    QCOMPARE(f.readBits(), bits);
    QCOMPARE(f.edit("lineEdit_ReadValue")->text(), shown);
    // The log shows the masked value in decimal, e.g. 195 for 0x1C3.
    QVERIFY(log.contains(QStringLiteral("RREG value: %1").arg(bits)));
    for (int n = 0; n < 8; ++n)
        QVERIFY(!f.readBit(n)->isEnabled());
    // Receiving a result emits nothing.
    QVERIFY(f.signalsSent.isEmpty());
}

void TestRegisterTestWidget::clickIntoEmptyAddressField() {
    Fixture f;
    for (const char* name : {"lineEdit_WriteAddress", "lineEdit_ReadAddress"}) {
        QLineEdit* e = f.edit(name);
        // A click on the right end would leave the cursor past the mask's
        // blanks; typing then starts at the first position.
        QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(e->width() - 4, e->height() / 2));
        QCOMPARE(e->cursorPosition(), 0);
        QTest::keyClicks(e, "c");
        // The mask raises the typed c to C.
        QCOMPARE(e->text(), QStringLiteral("C"));
        // A field with text keeps the cursor where the click put it.
        QTest::keyClicks(e, "2");
        QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(e->width() - 4, e->height() / 2));
        QVERIFY2(e->cursorPosition() > 0, name);
    }
    // Each loop pass left "C2" in its field, a valid address, so the read button is enabled.
    QVERIFY(f.button("toolButton_Read")->isEnabled());
}

void TestRegisterTestWidget::againstSimulatedBoard() {
    // The panel's wiring of the window to its controller, over a loopback
    // link to a simulated board.
    SimulatedBoard board;
    // The board listens on a local TCP port, and the socket below connects to it.
    QVERIFY(board.listenTcp());
    KivRelEvk evk(5, 30);
    auto* socket = new libkivrelqt5::KivRelEvkSocket;
    socket->setPortName(board.tcpAddress());
    socket->mIsUsbHeader = true;
    // A guarded pointer that becomes null once the transport object is deleted; the end of the
    // test waits for that after disconnecting.
    QPointer<libkivrelqt5::KivRelDevice> transport = socket;
    QSignalSpy accepted(&board, &SimulatedBoard::clientConnected);
    QVERIFY(evk.connectDevice(socket));
    // The connection may be accepted before the wait starts, so a count above zero passes without
    // waiting.
    QVERIFY(accepted.count() > 0 || accepted.wait(10000));

    // The fixture is built after the link is up; its recording connections stay in place, so
    // signalsSent still lists every request.
    Fixture f;
    QObject::connect(&f.window, &RegisterTestWidget::registerWriteRequest, &evk,
                     &KivRelEvk::receiveRegisterWriteRequest);
    QObject::connect(&f.window, &RegisterTestWidget::registerReadRequest, &evk,
                     &KivRelEvk::receiveRegisterReadRequest);
    QObject::connect(&evk, &KivRelEvk::registerReadResultReady, &f.window,
                     &RegisterTestWidget::receiveRegisterRead);

    // Read what the board reports for its emissivity.
    f.type("lineEdit_ReadAddress", "CA");
    QTest::mouseClick(f.button("toolButton_Read"), Qt::LeftButton);
    // The result arrives asynchronously, so the field is polled for up to 20 seconds; 61 hex is
    // 97.
    QTRY_COMPARE_WITH_TIMEOUT(f.edit("lineEdit_ReadValue")->text(), QStringLiteral("61"), 20000);
    QCOMPARE(f.readBits(), 97);

    // Write a new value bit by bit and read it back.
    QCOMPARE(board.registerValue(0x25), -1);
    f.type("lineEdit_WriteAddress", "25");
    // Bits 0, 2, 5 and 7 make 1 + 4 + 32 + 128 = 165, which is 0xA5.
    for (int n : {0, 2, 5, 7})
        QTest::mouseClick(f.writeBit(n), Qt::LeftButton);
    QTest::mouseClick(f.button("toolButton_Write"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(board.registerValue(0x25), 0xA5, 20000);
    // The window sent address 0x25 as 37.
    QCOMPARE(f.signalsSent.last(), QStringLiteral("write 37 165"));

    f.type("lineEdit_ReadAddress", "25");
    QTest::mouseClick(f.button("toolButton_Read"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.edit("lineEdit_ReadValue")->text(), QStringLiteral("A5"), 20000);
    QCOMPARE(f.readBits(), 0xA5);

    // A result that someone else asked for reaches the window as well.
    evk.receiveRegisterReadRequest(0xB9);
    QTRY_COMPARE_WITH_TIMEOUT(f.edit("lineEdit_ReadValue")->text(), QStringLiteral("02"), 20000);

    evk.disconnectDevice();
    // The test waits up to 20 seconds for the transport object to be deleted after the disconnect.
    QTRY_VERIFY_WITH_TIMEOUT(transport.isNull(), 20000);
}

KIV_TEST_GUI_MAIN(TestRegisterTestWidget)
#include "tst_registertestwidget.moc"
