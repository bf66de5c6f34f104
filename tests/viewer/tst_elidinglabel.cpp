// The label that keeps its room: its lines as drawn for texts short and
// long, its size whatever it says, and the tooltip that carries what it cuts.

#include "guitestmain.h"

#include "viewer/elidinglabel.h"

#include <QFontMetrics>
#include <QVBoxLayout>
#include <QWidget>

class TestElidingLabel : public QObject {
    Q_OBJECT

private slots:
    void layOut_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("elided");
        QTest::newRow("fits one line") << "25.3°C" << 2 << QStringList{"25.3°C"} << false;
        QTest::newRow("empty") << "" << 2 << QStringList{} << false;
        QTest::newRow("wraps to two lines")
            << "Lost the connection to 127.0.0.1:4000" << 2
            << QStringList{"Lost the connection", "to 127.0.0.1:4000"} << false;
        QTest::newRow("longer than two lines")
            << "Lost the connection to 127.0.0.1:4000: The remote host closed it." << 2
            << QStringList{"Lost the connection", "to 127.0.0.1:4000: T…"} << true;
        QTest::newRow("one line, cut") << "Lost the connection to 127.0.0.1:4000" << 1
                                       << QStringList{"Lost the connection…"} << true;
    }
    void layOut() {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(QStringList, shown);
        QFETCH(bool, elided);
        QFont font = QApplication::font();
        font.setPixelSize(14);
        const QFontMetrics metrics(font);
        // Room for "Lost the connection" and a little more, not for "to".
        const int width = metrics.horizontalAdvance(QStringLiteral("Lost the connection…")) + 1;
        bool wasElided = !elided;
        const QStringList laidOut = ElidingLabel::layOut(text, font, width, lines, &wasElided);
        for (const QString& line : laidOut)
            QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
        QCOMPARE(wasElided, elided);
        QCOMPARE(laidOut.size(), shown.size());
        for (int i = 0; i < shown.size(); ++i) {
            if (shown[i].endsWith(QChar(0x2026)))
                QVERIFY2(laidOut[i].endsWith(QChar(0x2026)) &&
                             laidOut[i].startsWith(shown[i].left(shown[i].size() - 2)),
                         qPrintable(laidOut[i]));
            else
                QCOMPARE(laidOut[i], shown[i]);
        }
    }

    // Shown in a window among other widgets: a text of any length moves
    // nothing and takes no other size; what it cuts is in the tooltip.
    void keepsItsRoom() {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* label = new ElidingLabel;
        label->setLineCount(2);
        label->setAlignment(Qt::AlignCenter);
        auto* below = new QWidget;
        below->setMinimumHeight(20);
        column->addWidget(label);
        column->addWidget(below);
        column->addStretch();
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        label->setText(QStringLiteral("N/A"));
        QCoreApplication::processEvents();
        const QRect place = label->geometry();
        const QRect belowPlace = below->geometry();
        const QSize hint = window.sizeHint();
        // Two lines: a line's height and one line's spacing more.
        QCOMPARE(place.height(),
                 label->fontMetrics().height() + label->fontMetrics().lineSpacing());
        for (const QString& text :
             {QStringLiteral("25.3°C"),
              QStringLiteral("Lost the connection to 127.0.0.1:45107: The remote host closed the "
                             "connection. The recording ended with it; the lines recorded so far "
                             "are kept."),
              QStringLiteral("Averyveryveryveryveryveryveryveryveryveryveryveryverylongword")}) {
            label->setText(text);
            QCoreApplication::processEvents();
            QCOMPARE(label->geometry(), place);
            QCOMPARE(below->geometry(), belowPlace);
            QCOMPARE(window.sizeHint(), hint);
            QCOMPARE(label->text(), text);
            QCOMPARE(label->toolTip(), label->isElided() ? text : QString());
        }
        QVERIFY(label->isElided());
        // A wider label shows more of it.
        window.resize(2000, 200);
        QCoreApplication::processEvents();
        QVERIFY(!label->isElided());
        QVERIFY(label->toolTip().isEmpty());
    }
};

KIV_TEST_GUI_MAIN(TestElidingLabel)

#include "tst_elidinglabel.moc"
