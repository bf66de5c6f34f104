// A message box that quotes a file keeps its text short enough for the
// screen, with the whole text in its details.
#include "guitestmain.h"

#include "viewer/messageboxtext.h"

#include <QMessageBox>

// Passes texts to messageboxtext::setText and checks where the shown text starts and ends, that it
// is plain text, and whether the full text went into the details.
class TestMessageBoxText : public QObject {
    Q_OBJECT

    static QStringList numbered(int n, const QString& line) {
        // Substitutes each index into %1, so numbered(3, comma) gives the lines for key_0 to
        // key_2.
        QStringList lines;
        for (int i = 0; i < n; ++i)
            lines << line.arg(i);
        return lines;
    }

private slots:
    void setText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shownStart"); // the shown text begins so
        QTest::addColumn<QString>("shownEnd");   // and ends so
        QTest::addColumn<bool>("details");

        const QString head = QStringLiteral("CRITICAL ERROR!\n/tmp/bad.ini holds values that "
                                            "cannot be read; nothing was applied:\n");
        const QString comma = QStringLiteral("key_%1=1,5: accepted a number with a point as the "
                                             "decimal separator (write 1.5)");
        // Three lines fit whole, so the shown text equals the input and ends with the key_2 line.
        QTest::newRow("short") << head + numbered(3, comma).join('\n') << head << comma.arg(2)
                               << false;
        // Sixty lines are cut after the first value, ending with a count of the lines left out and
        // " more".
        QTest::newRow("sixty values") << head + numbered(60, comma).join('\n')
                                      << head + comma.arg(0) << QString(" more") << true;
        // One 3000-character directory name makes a single line too long to show whole.
        const QString path = QStringLiteral("/data/") + QString(3000, QLatin1Char('d')) +
                             QStringLiteral("/settings.ini");
        QTest::newRow("long path") << QStringLiteral("CRITICAL ERROR!\n") + path +
                                          QStringLiteral(" cannot be read:\nit is a directory")
                                   << QStringLiteral("CRITICAL ERROR!\n/data/ddd")
                                   << QStringLiteral("settings.ini cannot be read:\nit is a "
                                                     "directory")
                                   << true;
        // The tags must stay as literal text, which the plain-text format checked below ensures.
        QTest::newRow("markup") << QStringLiteral("colormap=<h1>jet</h1>: accepted inferno")
                                << QStringLiteral("colormap=<h1>jet</h1>")
                                << QStringLiteral("inferno") << false;
    }

    void setText() {
        QFETCH(QString, text);
        QFETCH(QString, shownStart);
        QFETCH(QString, shownEnd);
        QFETCH(bool, details);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Critical Error"), QString());
        messageboxtext::setText(box, text);
        const QString shown = box.text();
        QVERIFY2(shown.startsWith(shownStart) && shown.endsWith(shownEnd), qPrintable(shown));
        QCOMPARE(box.textFormat(), Qt::PlainText);
        QCOMPARE(box.detailedText(), details ? text : QString());
        if (!details)
            QCOMPARE(shown, text);

        // What was left out is counted.
        if (shown.endsWith(QLatin1String(" more"))) {
            // The second-to-last space-separated word is the count before " more".
            const int more = shown.section(' ', -2, -2).toInt();
            // The shown newlines count its lines without the " more" line, so adding the count
            // must give every line of the input.
            QCOMPARE(shown.count('\n') + more, text.count('\n') + 1);
        }
    }
};

KIV_TEST_GUI_MAIN(TestMessageBoxText)

#include "tst_messageboxtext.moc"
