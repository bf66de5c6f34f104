// The built program in a real X server (Xvfb) at 1366 x 768: every box that
// quotes a loaded file lies inside the screen, and its OK button can be
// clicked, however many values or however long a line the file holds.
#include "drivensession.h"
#include "testmain.h"

#include "board/iniparameters.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <memory>

namespace {

const QSize screenSize(1366, 768);

// Every key of the ini file but default_settings, each with a decimal comma.
QByteArray everyKeyWithAComma() {
    QByteArray text = "default_settings=false\n";
#define KIV_INI_COMMA(type, key, defaultValue)                                                     \
    if (QByteArray(#key) != "default_settings")                                                    \
        text += QByteArray(#key) + "=1,5\n";
    KIV_INI_PARAMETERS(KIV_INI_COMMA)
#undef KIV_INI_COMMA
    return text;
}

} // namespace

class TestMessageBoxUnderXvfb : public QObject, protected DrivenSession {
    Q_OBJECT

    xserver::Xvfb server;
    QByteArray display;
    std::unique_ptr<xserver::XDisplay> x;

    // Loads `path` through the file dialog, typed as a user types it.
    bool loadThroughDialog(const QString& path) {
        if (!ask(QStringLiteral("trigger action_LoadIniFile")) ||
            !waitFor(QStringLiteral("count QFileDialog"), QStringLiteral("1")))
            return false;
        // A dialog still reading its folder may empty its name field after
        // the path was typed, or, once it shows the file's folder, write the
        // file's name alone in its place; and it keeps its Open button
        // disabled until it has read the folder. The user types again where
        // the field is empty, closes the completer's list, and presses Open
        // once it can be pressed.
        const QString field = QStringLiteral("QFileDialog/fileNameEdit");
        const QString open = QStringLiteral("QFileDialog/buttonBox/QPushButton#0");
        const auto named = [&] {
            const QString text = value(QStringLiteral("get ") + field + QStringLiteral(" text"));
            return text == path || text == QFileInfo(path).fileName();
        };
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!named() && !ask(QStringLiteral("type ") + field + QLatin1Char(' ') + path))
                continue;
            QThread::msleep(300);
            // The name completer's list, while open, takes the click that
            // is meant for Open and closes.
            if (value(QStringLiteral("count QListView")) != QLatin1String("0")) {
                ask(QStringLiteral("key QListView Escape"));
                waitFor(QStringLiteral("count QListView"), QStringLiteral("0"), 5000);
            }
            if (!named() || !waitFor(QStringLiteral("get ") + open + QStringLiteral(" enabled"),
                                     QStringLiteral("true"), 5000))
                continue;
            if (!ask(QStringLiteral("click ") + open))
                return false;
            if (waitFor(QStringLiteral("count QFileDialog"), QStringLiteral("0"), 5000))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase() {
        if (!xserver::Xvfb::isInstalled())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        QVERIFY(home.isValid());
        QString error;
        display = server.start(&error, QStringLiteral("1366x768x24"));
        QVERIFY2(!display.isEmpty(), qPrintable(error));
        x = std::make_unique<xserver::XDisplay>(display);
        QVERIFY(x->isOpen());
        QVERIFY2(startProgram(display, home.path(), &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(x->findWindow(programTitle) != 0, patience);
    }

    void cleanupTestCase() {
        endProgram(x.get());
        x.reset();
        server.stop();
        const QStringList outside = networkFaults();
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join('\n')));
    }

    void boxFitsTheScreen_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("says"); // a part of the box's text

        QTest::newRow("every value with a decimal comma")
            << everyKeyWithAComma() << QStringLiteral(" more");
        QTest::newRow("a long value")
            << "default_settings=false\ncolormap=" + QByteArray(6000, 'x') + "\n"
            << QStringLiteral("colormap=xxx");
        QByteArray sections;
        for (int i = 0; i < 400; ++i)
            sections += "[device " + QByteArray::number(i) + "]\ngain=0.5\n";
        QTest::newRow("four hundred sections")
            << sections << QStringLiteral("It has the sections [device 0]");
    }

    void boxFitsTheScreen() {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        // A file of its own for each row: a dialog that has listed a file
        // may not take it once it has been written again.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString path = home.filePath(tag + QStringLiteral(".ini"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), qint64(content.size()));
        }
        QVERIFY2(loadThroughDialog(path), qPrintable(lastReply));
        QVERIFY2(waitFor(QStringLiteral("count QMessageBox"), QStringLiteral("1")),
                 qPrintable(lastReply));
        QThread::msleep(500); // laid out and painted

        const QRect screen(QPoint(0, 0), screenSize);
        const QRect box = geometryOf(QStringLiteral("QMessageBox"));
        const QImage shot = x->screenshot();
        if (!shot.isNull())
            shot.save(QDir::current().filePath(QStringLiteral("messagebox-%1.png").arg(tag)));
        QVERIFY2(!box.isNull() && screen.contains(box),
                 qPrintable(QStringLiteral("%1 x %2 at %3, %4")
                                .arg(box.width())
                                .arg(box.height())
                                .arg(box.x())
                                .arg(box.y())));

        const QString text = value(QStringLiteral("get QMessageBox text"));
        QVERIFY2(text.contains(says), qPrintable(text));

        // The OK button, among the box's buttons, on the screen and pressed.
        QString ok;
        for (int i = 0; i < 3 && ok.isEmpty(); ++i) {
            const QString button = QStringLiteral("QMessageBox/QPushButton#%1").arg(i);
            if (value(QStringLiteral("get ") + button + QStringLiteral(" text"))
                    .remove('&')
                    .compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0)
                ok = button;
        }
        QVERIFY(!ok.isEmpty());
        const QRect button = geometryOf(ok);
        QVERIFY2(screen.contains(button),
                 qPrintable(QStringLiteral("OK at %1, %2").arg(button.x()).arg(button.y())));
        QVERIFY(ask(QStringLiteral("click ") + ok));
        QVERIFY2(waitFor(QStringLiteral("count QMessageBox"), QStringLiteral("0")),
                 qPrintable(lastReply));
    }
};

KIV_TEST_MAIN(TestMessageBoxUnderXvfb)

#include "tst_messagebox_xvfb.moc"
