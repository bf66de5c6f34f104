/*
 * Tests the board layer's default paths and shared objects: the default output folder, the per-day
 * record folder that recordDirFromIni derives from record_save_path in an ini file, the start-up
 * ini beside the program, the per-user settings store and the overlay pen. The record-folder tests
 * write a throwaway QtGuiKivRel.ini into a QTemporaryDir. They call recordDirFromIni with the
 * fixed date 2024-11-26 and compare the result with an expected base followed by "20241126". On
 * Windows a drive path is kept; elsewhere it falls back to the default output folder, so some rows
 * differ per platform. One test writes a value into the real user settings file and checks that
 * the start-up ini is left untouched.
 */
#include "board/defaults.h"

#include "logcapture.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace libkivrelqt5;

// Each private slot runs as one QtTest test; a slot with a _data partner runs once for every row
// that the partner adds.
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

// The default output folder ends in a slash, so a date appended to it becomes a folder of its own.
void TestDefaults::outputDirIsUsableOnThisSystem() {
    const QString dir = defaultOutputDir();
#ifdef Q_OS_WIN
    QCOMPARE(dir, QStringLiteral("C:/KivRelEvkViewer/output/"));
#else
    // "C:/..." would be a folder named "C:" below the working directory.
    QVERIFY(QDir::isAbsolutePath(dir));
    QVERIFY(!dir.startsWith(QLatin1String("C:")));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // When Qt reports no Documents location, the home folder stands in before
    // "/KivRelEvkViewer/output/".
    QCOMPARE(dir, (documents.isEmpty() ? QDir::homePath() : documents) +
                      QStringLiteral("/KivRelEvkViewer/output/"));
#endif
}

// Each row gives ini text and the part of the result before the date; for example "/data/records/"
// must give "/data/records/20241126".
void TestDefaults::recordDirFromIni_data() {
    QTest::addColumn<QByteArray>("iniText"); // null: no file at all
    // Before the date; empty: the default output directory. "<ini>" stands
    // for the folder that holds the ini file, "<home>" for the home folder.
    QTest::addColumn<QString>("expectedBase");

    // A null QByteArray means no file is written at all; an empty but non-null one would still
    // create an empty file.
    QTest::newRow("no ini file") << QByteArray() << QString();
    QTest::newRow("ini without the key") << QByteArray("gain=0.5\n") << QString();
    // Only keys at the top level count, so the same key under [Recorder] leaves the default in
    // place.
    QTest::newRow("key in another section")
        << QByteArray("[Recorder]\nrecord_save_path=/elsewhere/\n") << QString();
    // The key is matched in any letter case.
    QTest::newRow("key in capitals")
        << QByteArray("Record_Save_Path=/data/records/\n") << QStringLiteral("/data/records/");
    QTest::newRow("path with trailing slash")
        << QByteArray("record_save_path=/data/records/\n") << QStringLiteral("/data/records/");
    // The date is appended without a separator, so "/data/records" gives "/data/records20241126".
    QTest::newRow("path without trailing slash glues the date")
        << QByteArray("record_save_path=/data/records\n") << QStringLiteral("/data/records");
    // QSettings splits at commas; the folder must not turn relative.
    QTest::newRow("path holding a comma") << QByteArray("record_save_path=/data/run 1, 2/out/\n")
                                          << QStringLiteral("/data/run 1, 2/out/");
    // Blanks around key and value are trimmed, and the [General] value is used, not the one in
    // [Recorder].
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
    // A relative folder is the ini file's, not the working directory's.
    QTest::newRow("relative folder")
        << QByteArray("record_save_path=records/\n") << QStringLiteral("<ini>/records/");
    // The expected "<ini>/records/" only matches because the comparison passes the expected side
    // through QDir::cleanPath, which removes "./" and "runs/..".
    QTest::newRow("relative folder with dots")
        << QByteArray("record_save_path=./runs/../records/\n") << QStringLiteral("<ini>/records/");
    // An empty value yields the ini's own folder plus the date, not the default output folder.
    QTest::newRow("empty value") << QByteArray("record_save_path=\n") << QStringLiteral("<ini>/");
    QTest::newRow("home folder") << QByteArray("record_save_path=~/recT/\n")
                                 << QStringLiteral("<home>/recT/");
    // Only a leading "~/" stands for the home folder.
    QTest::newRow("tilde inside a name is a plain character")
        << QByteArray("record_save_path=run~/\n") << QStringLiteral("<ini>/run~/");
#ifdef Q_OS_WIN
    QTest::newRow("windows drive path")
        << QByteArray("record_save_path=D:/records/\n") << QStringLiteral("D:/records/");
#else
    // Windows folders, the kit's own default among them, name no folder
    // here: the default output directory instead.
    QTest::newRow("windows drive path")
        << QByteArray("record_save_path=D:/records/\n") << QString();
    QTest::newRow("the kit's Windows default")
        << QByteArray("record_save_path=C:/KivRelEvkViewer/output/\n") << QString();
    QTest::newRow("Windows path with backslashes")
        << QByteArray("record_save_path=C:\\KivRel\\records\\\ngain=1\n") << QString();
    // Only a drive-letter start is refused; a colon later in the path is kept.
    QTest::newRow("a colon later in a name is a plain character")
        << QByteArray("record_save_path=/data/run:1/\n") << QStringLiteral("/data/run:1/");
#endif
}

void TestDefaults::recordDirFromIni() {
    QFETCH(QByteArray, iniText);
    QFETCH(QString, expectedBase);

    // Each row gets a fresh folder, which is removed when dir goes out of scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("QtGuiKivRel.ini"));
    if (!iniText.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(iniText);
    }
    // Placeholders are replaced with the absolute ini folder and the home folder, so the expected
    // text is an absolute path.
    QString base = expectedBase.isEmpty() ? defaultOutputDir() : expectedBase;
    base.replace(QStringLiteral("<ini>"), QDir(dir.path()).absolutePath());
    base.replace(QStringLiteral("<home>"), QDir::homePath());
    // Taken from elsewhere, so that a relative folder cannot pass for the
    // working directory's.
    const QString before = QDir::currentPath();
    // The working directory is restored right after the call and before any comparison, so a
    // failing QCOMPARE, which returns from the slot, cannot leave later tests running in the root
    // folder.
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    const QString recordDir = libkivrelqt5::recordDirFromIni(path, QDate(2024, 11, 26));
    QVERIFY(QDir::setCurrent(before));
    // A relative result would pass the equality only by accident, so absoluteness is checked on
    // its own.
    QCOMPARE(QFileInfo(recordDir).isAbsolute(), true);
    // Only the expected side is cleaned, so recordDirFromIni must already return a cleaned path.
    QCOMPARE(recordDir, QDir::cleanPath(base + QStringLiteral("20241126")));
}

// Both rows also hold a valid record_save_path line, so getting the default shows that the whole
// file is refused, not just its bad line.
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
    // Exactly one captured log line naming recordDirFromIni and this ini path is expected.
    testsupport::LogCapture log;
    QCOMPARE(libkivrelqt5::recordDirFromIni(path, QDate(2024, 11, 26)),
             defaultOutputDir() + QStringLiteral("20241126"));
    QCOMPARE(log.count(QStringLiteral("[libkivrelqt5::recordDirFromIni] ") + path), 1);
}

// startupRecordDir must equal a fresh recordDirFromIni on the start-up ini for today, and a second
// call must return the same string.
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

    // Captured before the write, so the checks after it show the write neither created, removed
    // nor modified the start-up ini.
    const bool iniExisted = QFile::exists(startupIniPath());
    const QDateTime iniModified = QFileInfo(startupIniPath()).lastModified();
    settings.setValue(QStringLiteral("ColorPalette"), QStringLiteral("OCEAN"));
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
    QVERIFY(QFile::exists(settings.fileName()));
    QCOMPARE(QFile::exists(startupIniPath()), iniExisted);
    QCOMPARE(QFileInfo(startupIniPath()).lastModified(), iniModified);
    // Reading the start-up ini directly must not find the key just written to the user settings.
    QCOMPARE(QSettings(startupIniPath(), QSettings::IniFormat).value("ColorPalette"), QVariant());
}

// Checks the shared pen field by field: opaque green, solid brush, width 2.0, solid line, square
// cap and bevel join.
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
