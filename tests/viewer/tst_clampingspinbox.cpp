// The number box that takes a value typed past its range as the limit:
// typed text, the value shown and handed on when the edit ends.

#include "guitestmain.h"

#include "viewer/clampingspinbox.h"

#include <QLineEdit>
#include <QSignalSpy>

class TestClampingSpinBox : public QObject {
    Q_OBJECT
private slots:
    void typedValue_data();
    void typedValue();
};

void TestClampingSpinBox::typedValue_data() {
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("affixes"); // prefix and suffix, "|" between
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed"); // inserted as a whole when it starts with "paste:"
    QTest::addColumn<QString>("kept");  // what the edit holds before it ends
    QTest::addColumn<QString>("shown"); // text of the box after the edit, "" as before
    QTest::addColumn<int>("changes");   // valueChanged signals of the edit
    // Typed keys are all kept, and the limit is taken when the edit ends.
    QTest::newRow("above the maximum") << 0.0 << 100.0 << 0 << "|"
                                       << "C"
                                       << "150"
                                       << "150"
                                       << "100" << 1;
    QTest::newRow("below the minimum") << -12.8 << 12.7 << 1 << "|"
                                       << "C"
                                       << "-20"
                                       << "-20"
                                       << "-12.8" << 1;
    QTest::newRow("within the range") << 0.0 << 2.55 << 2 << "|"
                                      << "C"
                                      << "1.5"
                                      << "1.5"
                                      << "1.50" << 1;
    // The third decimal is refused as in a plain box; 3.55 is past the range.
    QTest::newRow("more decimals than shown") << 0.0 << 2.55 << 2 << "|"
                                              << "C"
                                              << "3.555"
                                              << "3.55"
                                              << "2.55" << 1;
    QTest::newRow("prefix and suffix") << 0.0 << 100.0 << 0 << "E |%"
                                       << "C"
                                       << "150"
                                       << "150"
                                       << "E 100%" << 1;
    QTest::newRow("decimal comma") << 0.0 << 2.55 << 2 << "|"
                                   << "de_DE"
                                   << "3,5"
                                   << "3,5"
                                   << "2,55" << 1;
    QTest::newRow("pasted past the range") << 0.0 << 100.0 << 0 << "|"
                                           << "C"
                                           << "paste:1000"
                                           << "1000"
                                           << "100" << 1;
    // Refused as a plain box refuses them within its range.
    QTest::newRow("pasted exponent refused") << 0.0 << 100.0 << 0 << "|"
                                             << "C"
                                             << "paste:1e9"
                                             << "1"
                                             << "" << 0;
    QTest::newRow("pasted infinity refused") << 0.0 << 100.0 << 0 << "|"
                                             << "C"
                                             << "paste:inf"
                                             << "1"
                                             << "" << 0;
}

void TestClampingSpinBox::typedValue() {
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(int, decimals);
    QFETCH(QString, affixes);
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, shown);
    QFETCH(int, changes);
    ClampingSpinBox box;
    box.setLocale(QLocale(locale));
    box.setKeyboardTracking(false);
    box.setDecimals(decimals);
    box.setRange(minimum, maximum);
    box.setPrefix(affixes.section(QLatin1Char('|'), 0, 0));
    box.setSuffix(affixes.section(QLatin1Char('|'), 1, 1));
    box.setValue(1.0);
    const QString before = box.text();
    QSignalSpy changed(&box, qOverload<double>(&QDoubleSpinBox::valueChanged));
    auto* edit = box.findChild<QLineEdit*>();
    QVERIFY(edit);
    box.selectAll();
    if (typed.startsWith(QLatin1String("paste:")))
        edit->insert(typed.mid(6));
    else
        QTest::keyClicks(&box, typed);
    QCOMPARE(box.cleanText(), kept);
    QCOMPARE(changed.count(), 0); // nothing before the edit ends
    QTest::keyClick(&box, Qt::Key_Return);
    QCOMPARE(box.text(), shown.isEmpty() ? before : shown);
    QCOMPARE(changed.count(), changes);
    if (changes > 0)
        QCOMPARE(changed.last().at(0).toDouble(), box.value());
}

KIV_TEST_GUI_MAIN(TestClampingSpinBox)
#include "tst_clampingspinbox.moc"
