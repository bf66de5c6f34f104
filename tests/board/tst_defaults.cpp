#include "board/defaults.h"

#include "logcapture.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace libkivrelqt5;

class TestDefaults : public QObject {
    Q_OBJECT

private slots:
    void outputDirIsUsableOnThisSystem();
    void recordDirFromIni_data();
    void recordDirFromIni();
    void malformedStartupIniKeepsTheDefault_data();
    void malformedStartupIniKeepsTheDefault();
    void startupRecordDirIsComputedOnceFromTheIniBesideTheProgram();
    void userSettingsAreNotTheStartupIni();
    void overlayPen();
};

void TestDefaults::outputDirIsUsableOnThisSystem() {
    const QString dir = defaultOutputDir();
#ifdef Q_OS_WIN
    QCOMPARE(dir, QStringLiteral("C:/KivRelEvkViewer/output/"));
#else
    // "C:/..." would be a folder named "C:" below the working directory.
    QVERIFY(QDir::isAbsolutePath(dir));
    QVERIFY(!dir.startsWith(QLatin1String("C:")));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCOMPARE(dir, (documents.isEmpty() ? QDir::homePath() : documents) +
                      QStringLiteral("/KivRelEvkViewer/output/"));
#endif
}

void TestDefaults::recordDirFromIni_data() {
    QTest::addColumn<QByteArray>("iniText");   // null: no file at all
    QTest::addColumn<QString>("expectedBase"); // empty: the default output directory

    QTest::newRow("no ini file") << QByteArray() << QString();
    QTest::newRow("ini without the key") << QByteArray("gain=0.5\n") << QString();
    QTest::newRow("key in another section")
        << QByteArray("[Recorder]\nrecord_save_path=/elsewhere/\n") << QString();
    QTest::newRow("path with trailing slash")
        << QByteArray("record_save_path=/data/records/\n") << QStringLiteral("/data/records/");
    QTest::newRow("path without trailing slash glues the date")
        << QByteArray("record_save_path=/data/records\n") << QStringLiteral("/data/records");
    QTest::newRow("windows drive path")
        << QByteArray("record_save_path=D:/records/\n") << QStringLiteral("D:/records/");
    // QSettings splits at commas; the folder must not turn relative.
    QTest::newRow("path holding a comma") << QByteArray("record_save_path=/data/run 1, 2/out/\n")
                                          << QStringLiteral("/data/run 1, 2/out/");
    QTest::newRow("path holding commas, in General, blanks around")
        << QByteArray("gain=1\n[General]\nrecord_save_path =  /data/a,b, c/  \n[Recorder]\n"
                      "record_save_path=/elsewhere, too/\n")
        << QStringLiteral("/data/a,b, c/");
    QTest::newRow("quoted path holding a comma")
        << QByteArray("record_save_path=\"/data/run 1, 2/out/\"\n")
        << QStringLiteral("/data/run 1, 2/out/");
    QTest::newRow("UTF-8 path") << QByteArray("record_save_path=/home/j\xc3\xbcrgen/rec/\n")
                                << QStringLiteral("/home/j\u00fcrgen/rec/");
    QTest::newRow("UTF-8 mark before the key")
        << QByteArray("\xef\xbb\xbfrecord_save_path=/home/j\xc3\xbcrgen/rec/\n")
        << QStringLiteral("/home/j\u00fcrgen/rec/");
    QTest::newRow("Latin-1 path") << QByteArray("record_save_path=/home/j\xfcrgen/rec/\n")
                                  << QStringLiteral("/home/j\u00fcrgen/rec/");
    QTest::newRow("Windows path with backslashes")
        << QByteArray("record_save_path=C:\\KivRel\\records\\\ngain=1\n")
        << QStringLiteral("C:\\KivRel\\records\\");
}

void TestDefaults::recordDirFromIni() {
    QFETCH(QByteArray, iniText);
    QFETCH(QString, expectedBase);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("QtGuiKivRel.ini"));
    if (!iniText.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(iniText);
    }
    const QString base = expectedBase.isEmpty() ? defaultOutputDir() : expectedBase;
    QCOMPARE(libkivrelqt5::recordDirFromIni(path, QDate(2024, 11, 26)),
             base + QStringLiteral("20241126"));
}

void TestDefaults::malformedStartupIniKeepsTheDefault_data() {
    QTest::addColumn<QByteArray>("iniText");
    QTest::newRow("line without \"=\"")
        << QByteArray("record_save_path=/data/records/\nNotes for the lab\n");
    QTest::newRow("section without \"]\"")
        << QByteArray("record_save_path=/data/records/\n[Recorder\n");
}

// A malformed file is no file of values: the default directory, and a
// debug line that says why.
void TestDefaults::malformedStartupIniKeepsTheDefault() {
    QFETCH(QByteArray, iniText);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("QtGuiKivRel.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(iniText);
    file.close();
    testsupport::LogCapture log;
    QCOMPARE(libkivrelqt5::recordDirFromIni(path, QDate(2024, 11, 26)),
             defaultOutputDir() + QStringLiteral("20241126"));
    QCOMPARE(log.count(QStringLiteral("[libkivrelqt5::recordDirFromIni] ") + path), 1);
}

void TestDefaults::startupRecordDirIsComputedOnceFromTheIniBesideTheProgram() {
    QCOMPARE(startupIniPath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/QtGuiKivRel.ini"));
    const QString first = startupRecordDir();
    QCOMPARE(first, libkivrelqt5::recordDirFromIni(startupIniPath(), QDate::currentDate()));
    QVERIFY(first.endsWith(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    QCOMPARE(startupRecordDir(), first);
}

void TestDefaults::userSettingsAreNotTheStartupIni() {
    QSettings& settings = userSettings();
    QCOMPARE(settings.format(), QSettings::IniFormat);
    QCOMPARE(settings.scope(), QSettings::UserScope);
    QCOMPARE(settings.organizationName(), QStringLiteral("Ostelvan"));
    QCOMPARE(settings.applicationName(), QStringLiteral("KivRelEvkViewer"));
    QVERIFY(QFileInfo(settings.fileName()).absoluteFilePath() !=
            QFileInfo(startupIniPath()).absoluteFilePath());

    const bool iniExisted = QFile::exists(startupIniPath());
    const QDateTime iniModified = QFileInfo(startupIniPath()).lastModified();
    settings.setValue(QStringLiteral("ColorPalette"), QStringLiteral("OCEAN"));
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
    QVERIFY(QFile::exists(settings.fileName()));
    QCOMPARE(QFile::exists(startupIniPath()), iniExisted);
    QCOMPARE(QFileInfo(startupIniPath()).lastModified(), iniModified);
    QCOMPARE(QSettings(startupIniPath(), QSettings::IniFormat).value("ColorPalette"), QVariant());
}

void TestDefaults::overlayPen() {
    const QPen& pen = libkivrelqt5::overlayPen();
    QCOMPARE(pen.color(), QColor(0, 255, 0));
    QCOMPARE(pen.brush().style(), Qt::SolidPattern);
    QCOMPARE(pen.widthF(), 2.0);
    QCOMPARE(pen.style(), Qt::SolidLine);
    QCOMPARE(pen.capStyle(), Qt::SquareCap);
    QCOMPARE(pen.joinStyle(), Qt::BevelJoin);
}

KIV_TEST_MAIN(TestDefaults)
#include "tst_defaults.moc"
