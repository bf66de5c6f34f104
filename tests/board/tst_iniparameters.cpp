/*
 * Tests IniParameters, the record of 63 settings declared through the KIV_INI_PARAMETERS macro,
 * together with IniFile, which reads an ini file, and the range checks refusedIniDeviceValues and
 * refusedIniHeatupValues. Each test writes ini text through writeIni into one shared temporary
 * folder and reads it with IniParameters::fromFile or fromIniFile. Fields are then compared
 * through fieldsOf, which lists the record's keys and values in declaration order as typed
 * QVariants, so both the value and the C++ type are checked. A value that cannot be read is
 * reported in a caller-given list and leaves its field at the default, while a malformed file
 * gives no values at all. Further tests compare IniFile with QSettings on plain values, bound the
 * reading time for values holding commas, and check that copies do not share state.
 */
#include "testmain.h"

#include "board/defaults.h"
#include "board/inidevicevalues.h"
#include "board/inifile.h"
#include "board/iniparameters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace {

// The record's fields by key, in declaration order.
QList<QPair<QString, QVariant>> fieldsOf(const IniParameters& p) {
    // The X-macro expands once per field; QVariant::fromValue<type> keeps the declared type, so a
    // float field never compares equal to an int or double QVariant.
    QList<QPair<QString, QVariant>> fields;
#define KIV_TEST_FIELD(type, key, defaultValue)                                                    \
    fields.append({QStringLiteral(#key), QVariant::fromValue<type>(p.key)});
    KIV_INI_PARAMETERS(KIV_TEST_FIELD)
#undef KIV_TEST_FIELD
    return fields;
}

// A linear search over a freshly built list; an unknown key gives an invalid QVariant.
QVariant fieldOf(const IniParameters& p, const QString& key) {
    for (const auto& field : fieldsOf(p)) {
        if (field.first == key)
            return field.second;
    }
    return {};
}

} // namespace

// Each private slot is a QtTest test, and each *_data slot supplies the rows for the slot of the
// same name without the suffix.
class TestIniParameters : public QObject {
    Q_OBJECT

private slots:
    void defaults_data();
    void defaults();
    void readsValues_data();
    void readsValues();
    void unreadableValues_data();
    void unreadableValues();
    void unreadableValuesInTheRecordsOrder();
    void holdsAnyKey_data();
    void holdsAnyKey();
    void everyKeyIsRead();
    void plainValuesReadAsQtReadsThem_data();
    void plainValuesReadAsQtReadsThem();
    void backslashesAsWritten_data();
    void backslashesAsWritten();
    void malformedFileGivesNoValues_data();
    void malformedFileGivesNoValues();
    void deviceValuesOutOfRange_data();
    void deviceValuesOutOfRange();
    void heatupValuesOutOfRange_data();
    void heatupValuesOutOfRange();
    void missingFileGivesDefaults();
    void readingTimeFollowsTheFileSize();
    void copiesAreIndependent();

private:
    QString writeIni(const QByteArray& content);
    // One temporary folder serves the whole test object, and every file written into it stays
    // there until the object is destroyed.
    QTemporaryDir dir;
    // Numbers the files settings1.ini, settings2.ini and so on, so no row and no test overwrites
    // another's file.
    int files = 0;
};

QString TestIniParameters::writeIni(const QByteArray& content) {
    const QString path = dir.filePath(QStringLiteral("settings%1.ini").arg(++files));
    QFile file(path);
    // Returns an empty path when the file cannot be opened; readsValues checks for that.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return path;
}

void TestIniParameters::defaults_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("position");
    QTest::addColumn<QVariant>("expected");

    // position is captured by reference and increases with each row, so the row calls must follow
    // the record's declaration order.
    int position = 0;
    const auto row = [&position](const char* key, const QVariant& expected) {
        QTest::newRow(key) << QString::fromLatin1(key) << position++ << expected;
    };
    // The literals fix the expected type: true is bool, 1.0f is float, QStringLiteral is QString
    // and 0 is int.
    row("default_settings", true);
    row("gain", 1.0f);
    row("emissivity", 0.97f);
    row("sensitivity", 1.0f);
    row("temp_offset", 0.0f);
    row("filter_level", QStringLiteral("low"));
    row("colormap", QStringLiteral("rainbow"));
    row("record_save_path", libkivrelqt5::defaultOutputDir());
    row("otf", 0.0f);
    row("ambient_correction", false);
    row("record_add_header", false);
    row("recording_autostop_by_sec", 0);
    row("recording_autostop_by_frames", 0);
    row("pw_heatup_compensation", false);
    row("pw_heatup_compensation_algo", 0);
    row("pw_heatup_compensation_a0", 1.5f);
    row("pw_heatup_compensation_a1", -0.05f);
    row("sse_enable", false);
    row("with_window", false);
    row("dnlce_enable", false);
    row("test_mode_contour_threshold", 190);

    // The 21 rows above plus 2 windows × 3 modules × (1 ifov + 6 coefficients) = 42 rows give the
    // 63 fields that defaults() expects.
    const char* windows[] = {"no_window", "with_window"};
    const char* modules[] = {"a1k", "a2k", "b3r"};
    const float ifov[] = {0.5625f, 1.125f, 1.3125f};
    const char* coefficients[] = {"p0", "p1", "p2", "p3", "p4", "p5"};
    const float values[] = {8.1f, 1.21f, 0.0125f, 0.03f, 1.15f, -0.023f};
    for (const char* window : windows) {
        for (int m = 0; m < 3; ++m) {
            // For example "a2k_" + "no_window" + "_" gives the keys "a2k_no_window_ifov" (1.125f)
            // and "a2k_no_window_p0" to "_p5"; every module and window gets the same six
            // coefficients.
            const QByteArray stem = QByteArray(modules[m]) + '_' + window + '_';
            row((stem + "ifov").constData(), ifov[m]);
            for (int c = 0; c < 6; ++c)
                row((stem + coefficients[c]).constData(), values[c]);
        }
    }
}

void TestIniParameters::defaults() {
    QFETCH(QString, key);
    QFETCH(int, position);
    QFETCH(QVariant, expected);

    const auto fields = fieldsOf(IniParameters());
    QCOMPARE(fields.size(), 63);
    QCOMPARE(fields.at(position).first, key);
    // The type is compared before the value, so a field whose value matches but whose type differs
    // still fails.
    QCOMPARE(fields.at(position).second.userType(), expected.userType());
    QCOMPARE(fields.at(position).second, expected);
}

void TestIniParameters::readsValues_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    // A whole number such as "2" is read into the float field as 2.0f.
    QTest::newRow("whole number for a float") << QByteArray("gain=2\n") << "gain" << QVariant(2.0f);
    QTest::newRow("fraction") << QByteArray("gain=0.5\n") << "gain" << QVariant(0.5f);
    QTest::newRow("negative fraction")
        << QByteArray("temp_offset=-0.5\n") << "temp_offset" << QVariant(-0.5f);
    QTest::newRow("exponent") << QByteArray("otf=5e-1\n") << "otf" << QVariant(0.5f);
    QTest::newRow("blanks around a number")
        << QByteArray("sensitivity =  1.25  \n") << "sensitivity" << QVariant(1.25f);
    QTest::newRow("int") << QByteArray("recording_autostop_by_sec=30\n")
                         << "recording_autostop_by_sec" << QVariant(30);
    QTest::newRow("negative int") << QByteArray("pw_heatup_compensation_algo=-2\n")
                                  << "pw_heatup_compensation_algo" << QVariant(-2);
    QTest::newRow("bool 0") << QByteArray("default_settings=0\n") << "default_settings"
                            << QVariant(false);
    QTest::newRow("bool false") << QByteArray("default_settings=false\n") << "default_settings"
                                << QVariant(false);
    QTest::newRow("bool FALSE") << QByteArray("default_settings=FALSE\n") << "default_settings"
                                << QVariant(false);
    QTest::newRow("bool 1") << QByteArray("sse_enable=1\n") << "sse_enable" << QVariant(true);
    QTest::newRow("bool True") << QByteArray("sse_enable=True\n") << "sse_enable" << QVariant(true);
    QTest::newRow("string kept as written") << QByteArray("colormap=Cool_Warm\n") << "colormap"
                                            << QVariant(QStringLiteral("Cool_Warm"));
    QTest::newRow("string with commas")
        << QByteArray("colormap=a,b\n") << "colormap" << QVariant(QStringLiteral("a,b"));
    QTest::newRow("path with a comma and blanks")
        << QByteArray("record_save_path = /data/run 1, 2/out/ \n") << "record_save_path"
        << QVariant(QStringLiteral("/data/run 1, 2/out/"));
    QTest::newRow("comment lines")
        << QByteArray("; a comment\n# a note\ngain=0.5\n") << "gain" << QVariant(0.5f);
    QTest::newRow("comment after a value")
        << QByteArray("gain=0.5 ; half\n") << "gain" << QVariant(0.5f);
    // After ";" the rest of the line is comment, even a "#"; a "#" without ";" makes the value
    // unreadable instead (see unreadableValues_data).
    QTest::newRow("comment after a value holding a #")
        << QByteArray("sensitivity=1.2 ; # a little more\n") << "sensitivity" << QVariant(1.2f);
    QTest::newRow("quoted semicolon")
        << QByteArray("colormap=\"a;b\"\n") << "colormap" << QVariant(QStringLiteral("a;b"));
    QTest::newRow("text after a section header")
        << QByteArray("[General] top\ngain=0.5\n") << "gain" << QVariant(0.5f);
    QTest::newRow("general in small letters")
        << QByteArray("[device]\n[general]\ngain=0.5\n") << "gain" << QVariant(0.5f);
    // A bare CR ends a line; brightness is not a record key and is skipped.
    QTest::newRow("CR line ends") << QByteArray("brightness=1\rgain=0.5\r") << "gain"
                                  << QVariant(0.5f);
    QTest::newRow("empty string") << QByteArray("filter_level=\n") << "filter_level"
                                  << QVariant(QString());
    // Keys in a named section other than General are not read, so gain keeps its default 1.0f.
    QTest::newRow("named section ignored")
        << QByteArray("[device]\ngain=2\n") << "gain" << QVariant(1.0f);
    QTest::newRow("General section is the top level")
        << QByteArray("[General]\ngain=2\n") << "gain" << QVariant(2.0f);
    QTest::newRow("top level before a named section")
        << QByteArray("gain=0.25\n[device]\ngain=2\n") << "gain" << QVariant(0.25f);
    QTest::newRow("unlisted key ignored")
        << QByteArray("brightness=abc\ngain=0.25\n") << "gain" << QVariant(0.25f);
    // Keys in any letter case, as the desktop the kit came from reads them;
    // of two spellings the later line wins, as of two equal lines.
    QTest::newRow("key with a capital")
        << QByteArray("Emissivity=0.9\n") << "emissivity" << QVariant(0.9f);
    QTest::newRow("key in capitals") << QByteArray("GAIN=0.5\n") << "gain" << QVariant(0.5f);
    QTest::newRow("switch in mixed case")
        << QByteArray("Default_Settings=false\n") << "default_settings" << QVariant(false);
    QTest::newRow("string key with a capital")
        << QByteArray("Colormap=plasma\n") << "colormap" << QVariant(QStringLiteral("plasma"));
    // Keys are matched in any letter case, so GAIN on the later line overrides gain.
    QTest::newRow("later spelling wins")
        << QByteArray("gain=0.5\nGAIN=0.25\n") << "gain" << QVariant(0.25f);
    QTest::newRow("later line wins over a spelling")
        << QByteArray("Gain=0.5\ngain=0.25\n") << "gain" << QVariant(0.25f);
    QTest::newRow("duplicate key") << QByteArray("gain=0.5\ngain=2\n") << "gain" << QVariant(2.0f);
    QTest::newRow("key in General in capitals")
        << QByteArray("[GENERAL]\nSSE_Enable=true\n") << "sse_enable" << QVariant(true);
    // Text is read as written: UTF-8, with or without a byte-order mark, and
    // Latin-1 for a file that is not valid UTF-8.
    QTest::newRow("UTF-8 text") << QByteArray("record_save_path=/home/j\xc3\xbcrgen/rec/\n")
                                << "record_save_path"
                                << QVariant(QStringLiteral("/home/j\u00fcrgen/rec/"));
    QTest::newRow("UTF-8 text holding a comma")
        << QByteArray("record_save_path=/home/j\xc3\xbcrgen/a, b/\n") << "record_save_path"
        << QVariant(QStringLiteral("/home/j\u00fcrgen/a, b/"));
    QTest::newRow("UTF-8 mark before the first key")
        << QByteArray("\xef\xbb\xbfgain=2\n") << "gain" << QVariant(2.0f);
    QTest::newRow("UTF-8 mark and text") << QByteArray("\xef\xbb\xbf"
                                                       "colormap=\xe7\x83\xad\n")
                                         << "colormap" << QVariant(QStringLiteral("\u70ed"));
    QTest::newRow("Latin-1 text") << QByteArray("record_save_path=/home/j\xfcrgen/a, b/\n")
                                  << "record_save_path"
                                  << QVariant(QStringLiteral("/home/j\u00fcrgen/a, b/"));
}

void TestIniParameters::readsValues() {
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    const QString path = writeIni(content);
    QVERIFY(!path.isEmpty());
    QStringList unreadable;
    const IniParameters p = IniParameters::fromFile(path, &unreadable);

    // For every row here the list of unreadable values must stay empty.
    QCOMPARE(unreadable, QStringList());
    const QVariant actual = fieldOf(p, key);
    QCOMPARE(actual.userType(), expected.userType());
    QCOMPARE(actual, expected);
    // Every other key keeps its default.
    for (const auto& field : fieldsOf(p)) {
        if (field.first != key)
            QCOMPARE(field.second, fieldOf(IniParameters(), field.first));
    }
}

void TestIniParameters::unreadableValues_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("accepted");

    // Each refused line is reported as the line as written, then ": accepted ", then one of these
    // texts.
    const QString number = QStringLiteral(
        "a number such as 1.5, with a point as the decimal separator and without a unit");
    const QString count = QStringLiteral("a whole number such as 10, without a unit or a fraction");
    const QString onOff = QStringLiteral("true or false (or 1 or 0)");
    const QString hash = QStringLiteral("; a comment after a value starts with \";\"");
    const auto row = [](const char* line, const QString& accepted) {
        QTest::newRow(line) << QByteArray(line) << accepted;
    };
    // A single comma between digits gets a hint that shows the value with a point; "1,5,2" gets
    // the general text.
    row("sensitivity=1,2", "a number with a point as the decimal separator (write 1.2)");
    row("temp_offset=1,5", "a number with a point as the decimal separator (write 1.5)");
    row("gain=1,5,2", number);
    row("temp_offset=2.5\xc2\xb0"
        "C",
        number);
    row("temp_offset=abc", number);
    row("emissivity=abc", number);
    row("emissivity=", number);
    // A "#" without a preceding ";" is part of the value, so the value is refused and the hint
    // about ";" is appended.
    row("sensitivity=1.2 # a little more", number + hash);
    row("emissivity=0.92 # matte black paint", number + hash);
    row("gain=inf", number);
    row("otf=nan", number);
    // 1e40 lies beyond the float range.
    row("gain=1e40", number);
    row("a2k_with_window_p3=0.03x", number);
    row("recording_autostop_by_sec=10s", count);
    row("recording_autostop_by_sec=2.5", count);
    row("recording_autostop_by_sec=ten", count);
    row("test_mode_contour_threshold=abc", count);
    // 4294967297 lies beyond the 32-bit int range, so this row gets its own message giving the
    // range.
    row("recording_autostop_by_frames=4294967297", "a whole number from -2147483648 to 2147483647");
    row("record_add_header=maybe", onOff);
    row("default_settings=no", onOff);
    row("default_settings=", onOff);
    row("sse_enable=yes", onOff);
    // Only true, false, 1 and 0 are accepted, in any letter case; 2 is refused.
    row("with_window=2", onOff);
    row("dnlce_enable=on # for the demo", onOff + hash);
    // The key as the file spells it, so that the user finds the line.
    row("Sensitivity=1,2", "a number with a point as the decimal separator (write 1.2)");
    row("RECORDING_AUTOSTOP_BY_SEC=10s", count);
}

// A value that does not read as its key's type is named with what the key
// accepts, and is never read as 0 or as true: its field keeps the default,
// and the other keys are read as usual.
void TestIniParameters::unreadableValues() {
    QFETCH(QByteArray, line);
    QFETCH(QString, accepted);

    QStringList unreadable;
    const IniParameters p =
        IniParameters::fromFile(writeIni("gain=0.5\n" + line + "\n"), &unreadable);
    QCOMPARE(unreadable,
             QStringList{QString::fromUtf8(line) + QStringLiteral(": accepted ") + accepted});
    // The key is lower-cased from the text before "=", because the record's keys are all
    // lower-case.
    const QString key = QString::fromUtf8(line.left(line.indexOf('='))).toLower();
    for (const auto& field : fieldsOf(p)) {
        // When the bad line is itself a gain line, gain falls back to the default 1.0 rather than
        // keeping the earlier 0.5; for example "gain=0.5\ngain=inf" leaves gain at 1.0.
        if (field.first == QLatin1String("gain") && key != field.first)
            QCOMPARE(field.second, QVariant(0.5f));
        else
            QCOMPARE(field.second, fieldOf(IniParameters(), field.first));
    }
}

void TestIniParameters::unreadableValuesInTheRecordsOrder() {
    QStringList unreadable;
    // Gain=y is not reported, because the later gain=1 wins for that key and only the winning line
    // is read; the two remaining messages come as otf, then sse_enable.
    IniParameters::fromFile(writeIni("otf=x\nGain=y\nsse_enable=z\ngain=1\n"), &unreadable);
    QCOMPARE(unreadable,
             QStringList({"otf=x: accepted a number such as 1.5, with a point as the decimal "
                          "separator and without a unit",
                          "sse_enable=z: accepted true or false (or 1 or 0)"}));
}

// holds: whether the file sets any record key other than record_save_path at the top level or in
// [General]; sections: the named sections other than General; startUpKeys: record_save_path as the
// file spells it.
void TestIniParameters::holdsAnyKey_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<QStringList>("startUpKeys");
    QTest::newRow("empty file") << QByteArray() << false << QStringList() << QStringList();
    QTest::newRow("comments only")
        << QByteArray("; settings\n# to come\n") << false << QStringList() << QStringList();
    QTest::newRow("other keys only")
        << QByteArray("brightness=1\ncontrast=2\n") << false << QStringList() << QStringList();
    // [settings] repeats [Settings] in another letter case and is listed once, under the first
    // spelling; keys inside sections do not make holds true.
    QTest::newRow("keys in a section")
        << QByteArray("[Settings]\ngain=0.5\n[Recorder]\nrecord_add_header=true\n[settings]\n")
        << false << QStringList({"Settings", "Recorder"}) << QStringList();
    QTest::newRow("keys in General")
        << QByteArray("[General]\ngain=0.5\n") << true << QStringList() << QStringList();
    QTest::newRow("a key in capitals")
        << QByteArray("EMISSIVITY=95\n") << true << QStringList() << QStringList();
    QTest::newRow("a key before a section") << QByteArray("colormap=bone\n[Settings]\ngain=0.5\n")
                                            << true << QStringList{"Settings"} << QStringList();
    // A key with an unreadable value still counts as a key the file sets.
    QTest::newRow("a key with an unreadable value")
        << QByteArray("sensitivity=1,2\n") << true << QStringList() << QStringList();
    // The record folder is read from the start-up file only; a loaded file
    // that sets nothing else sets nothing.
    QTest::newRow("only the record folder") << QByteArray("record_save_path=records/\n") << false
                                            << QStringList() << QStringList{"record_save_path"};
    QTest::newRow("only the record folder, in capitals")
        << QByteArray("Record_Save_Path=records/\n[Settings]\ngain=0.5\n") << false
        << QStringList{"Settings"} << QStringList{"Record_Save_Path"};
    QTest::newRow("the record folder and a setting")
        << QByteArray("record_save_path=records/\ncolormap=bone\n") << true << QStringList()
        << QStringList{"record_save_path"};
}

void TestIniParameters::holdsAnyKey() {
    QFETCH(QByteArray, content);
    QFETCH(bool, holds);
    QFETCH(QStringList, sections);
    QFETCH(QStringList, startUpKeys);
    const libkivrelqt5::IniFile ini(writeIni(content));
    // An empty error string shows that none of these files counts as malformed.
    QCOMPARE(ini.errorString(), QString());
    QCOMPARE(IniParameters::holdsAnyKey(ini), holds);
    QCOMPARE(ini.sections(), sections);
    QCOMPARE(IniParameters::startUpOnlyKeys(ini), startUpKeys);
}

void TestIniParameters::everyKeyIsRead() {
    // A value unlike the default for every key, written in record order.
    QByteArray content;
    QList<QPair<QString, QVariant>> written;
    int i = 0;
    for (const auto& field : fieldsOf(IniParameters())) {
        // i starts at 1 for the first field, so gain, the second field, gets "gain=2.25".
        ++i;
        QVariant value;
        QByteArray text;
        switch (field.second.userType()) {
        case QMetaType::Bool:
            value = !field.second.toBool();
            text = value.toBool() ? "true" : "false";
            break;
        case QMetaType::Int:
            value = 1000 + i;
            text = QByteArray::number(1000 + i);
            break;
        case QMetaType::Float:
            // i + 0.25 is exact in float for these small i, so comparing the floats for equality
            // is sound.
            value = float(i) + 0.25f;
            text = QByteArray::number(i) + ".25";
            break;
        default:
            // String fields get "text<i>", such as colormap=text7 and record_save_path=text8;
            // fromFile takes both as written, because range checks live in refusedIniDeviceValues.
            value = QStringLiteral("text%1").arg(i);
            text = value.toString().toLatin1();
            break;
        }
        content += field.first.toLatin1() + '=' + text + '\n';
        written.append({field.first, value});
    }
    const IniParameters p = IniParameters::fromFile(writeIni(content));
    const auto fields = fieldsOf(p);
    QCOMPARE(fields.size(), written.size());
    for (int k = 0; k < fields.size(); ++k) {
        // Equal keys position by position also confirm that fromFile keeps the declaration order.
        QCOMPARE(fields.at(k).first, written.at(k).first);
        QCOMPARE(fields.at(k).second, written.at(k).second);
    }
}

// Values without backslashes or commas, as stored files hold them, read as
// Qt's own reader gives them.
void TestIniParameters::plainValuesReadAsQtReadsThem_data() {
    QTest::addColumn<QByteArray>("value");
    // Blanks, quotes, semicolons, "%20", "#", "=" and an empty value: IniFile must give the same
    // string as QSettings for each.
    for (const char* value : {"0.5", "  x   y  ", "\"  x  \"", "x;y", "x ;y", "x%20y", "\"\"",
                              "x #y", "x=y", "C:/data/run1/", "\"quoted; kept\" ; comment", ""})
        QTest::newRow(value) << QByteArray(value);
}

void TestIniParameters::plainValuesReadAsQtReadsThem() {
    QFETCH(QByteArray, value);
    const QString path = writeIni("record_save_path=" + value + "\ngain=1\n");
    const libkivrelqt5::IniFile ini(path);
    QCOMPARE(ini.errorString(), QString());
    QCOMPARE(
        ini.value(QStringLiteral("record_save_path")),
        QSettings(path, QSettings::IniFormat).value(QStringLiteral("record_save_path")).toString());
}

void TestIniParameters::backslashesAsWritten_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    // QSettings would read backslashes as escapes, while IniFile keeps them as written, so these
    // rows are checked against fixed expectations.
    QTest::newRow("Windows folder")
        << QByteArray("C:\\data\\run1\\") << QStringLiteral("C:\\data\\run1\\");
    QTest::newRow("letters of escapes")
        << QByteArray("D:\\new\\table\\x41\\0") << QStringLiteral("D:\\new\\table\\x41\\0");
    QTest::newRow("network share")
        << QByteArray("\\\\server\\share\\") << QStringLiteral("\\\\server\\share\\");
    QTest::newRow("with a comma") << QByteArray("C:\\data\\a, b\\")
                                  << QStringLiteral("C:\\data\\a, b\\");
    // The quotes are removed and the text after ";" is dropped, while the backslashes inside the
    // quotes stay.
    QTest::newRow("quoted") << QByteArray("\"C:\\my data\\\" ; where")
                            << QStringLiteral("C:\\my data\\");
}

// A backslash is a character of the value, also at the end of its line: the
// next line stays a line of its own.
void TestIniParameters::backslashesAsWritten() {
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    const IniParameters p =
        IniParameters::fromFile(writeIni("record_save_path=" + value + "\ngain=0.5\n"));
    QCOMPARE(p.record_save_path, expected);
    // Reading gain as 0.5 shows that the line after a trailing backslash was not joined to the
    // value.
    QCOMPARE(p.gain, 0.5f);
}

void TestIniParameters::malformedFileGivesNoValues_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    // The reason must appear in the error text; lines are counted from 1.
    QTest::newRow("line without \"=\"")
        << QByteArray("gain=0.5\nNotes for the lab\nemissivity=0.5\n")
        << "line 2 (\"Notes for the lab\") is no key=value pair";
    QTest::newRow("section without \"]\"")
        << QByteArray("gain=0.5\n[device\nemissivity=0.5\n") << "line 2 opens a section";
    QTest::newRow("line without \"=\" in a named section")
        << QByteArray("gain=0.5\n[device]\ncalibrated in May\n") << "line 3";
    QTest::newRow("line without \"=\" after a value ending in \"\\\"")
        << QByteArray("record_save_path=C:\\data\\\nNotes\ngain=0.5\n") << "line 2";
    QTest::newRow("CR LF line ends") << QByteArray("gain=0.5\r\n\r\nNotes\r\n") << "line 3";
    // sizeof picture - 1 drops only the array's closing zero, and the (pointer, size) constructor
    // keeps the inner zero bytes, where QByteArray(const char*) would stop at the first one.
    static const char picture[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10gain=0.5\n";
    QTest::newRow("a picture renamed")
        << QByteArray(picture, sizeof picture - 1) << "line 1 is no key=value pair";
}

// A file with a line that is not in the ini format is no file of defaults
// and none of its values is taken, those before the line included.
void TestIniParameters::malformedFileGivesNoValues() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = writeIni(content);
    const libkivrelqt5::IniFile ini(path);
    QVERIFY(ini.exists());
    QVERIFY2(ini.errorString().contains(reason), qPrintable(ini.errorString()));
    QVERIFY(!ini.contains(QStringLiteral("gain")));
    QCOMPARE(fieldsOf(IniParameters::fromIniFile(ini)), fieldsOf(IniParameters()));
}

void TestIniParameters::deviceValuesOutOfRange_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("refused"); // empty: the value is taken

    // A null accepted text means the value must pass and the expected refusal is empty.
    const auto row = [](const char* line, const char* accepted) {
        QTest::newRow(line) << QByteArray(line)
                            << (accepted
                                    ? QString::fromLatin1(line) + QStringLiteral(": accepted ") +
                                          QLatin1String(accepted)
                                    : QString());
    };
    const char* const fraction = "0.01 to 1, a fraction (0.97 is 97 %)";
    row("emissivity=95", fraction);
    row("emissivity=1.01", fraction);
    row("emissivity=0", fraction);
    row("emissivity=-0.5", fraction);
    // The bounds are inclusive: 0.01 and 1 are both accepted.
    row("emissivity=0.01", nullptr);
    row("emissivity=1", nullptr);
    row("emissivity=0.53", nullptr);
    row("Emissivity=95", fraction);
    row("sensitivity=2.56", "0 to 2.55");
    row("sensitivity=-0.01", "0 to 2.55");
    row("sensitivity=120", "0 to 2.55");
    row("sensitivity=0", nullptr);
    row("sensitivity=2.55", nullptr);
    row("temp_offset=12.8", "-12.8 to 12.7 (degrees)");
    row("temp_offset=-12.9", "-12.8 to 12.7 (degrees)");
    row("temp_offset=20", "-12.8 to 12.7 (degrees)");
    row("temp_offset=-12.8", nullptr);
    row("temp_offset=12.7", nullptr);
    row("otf=2.56", "0 to 2.55");
    row("otf=-0.01", "0 to 2.55");
    row("otf=2.55", nullptr);
    row("filter_level=medium", "none, low or high");
    row("filter_level=", "none, low or high");
    // Filter level names are matched in any letter case.
    row("filter_level=HIGH", nullptr);
    row("filter_level=None", nullptr);
    row("colormap=jet",
        "inferno, heated_iron, black_body, plasma, coolwarm, iron_glow, grayscale, bone, bezier, "
        "ocean, rainbow or summer");
    // Colormap names are matched ignoring both letter case and underscores: "Cool_Warm" matches
    // coolwarm and "heatediron" matches heated_iron.
    row("colormap=Cool_Warm", nullptr);
    row("colormap=heatediron", nullptr);
    row("colormap=INFERNO", nullptr);
    row("recording_autostop_by_sec=-1", "0 (no automatic stop) or more");
    row("recording_autostop_by_frames=-20", "0 (no automatic stop) or more");
    row("recording_autostop_by_sec=0", nullptr);
    row("recording_autostop_by_frames=50", nullptr);
    // Any gain but the three of the list means Auto.
    row("gain=2", nullptr);
    row("gain=0", nullptr);
}

// Each device value is checked as the board will get it; a file that keeps
// the board's own values is not checked, as its values go nowhere.
void TestIniParameters::deviceValuesOutOfRange() {
    QFETCH(QByteArray, line);
    QFETCH(QString, refused);

    // default_settings=false puts the file's values in force, so they are checked.
    const libkivrelqt5::IniFile inForce(writeIni("default_settings=false\n" + line + "\n"));
    const QStringList expected = refused.isEmpty() ? QStringList() : QStringList{refused};
    QCOMPARE(libkivrelqt5::refusedIniDeviceValues(IniParameters::fromIniFile(inForce), inForce),
             expected);

    // Without that line, default_settings keeps its default true (see defaults_data), and even
    // out-of-range values are not refused.
    const QString unused = writeIni(line + "\n");
    QCOMPARE(libkivrelqt5::refusedIniDeviceValues(IniParameters::fromFile(unused),
                                                  libkivrelqt5::IniFile(unused)),
             QStringList());
}

// Far beyond these limits the frame cannot resolve the scene under the
// offset, and the picture went all one colour; only coefficients in force
// (compensation on, algorithm 0) are checked, whatever default_settings says.
void TestIniParameters::heatupValuesOutOfRange_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("refused");

    // The refusal texts are appended to each line as the file spells it.
    const QString a0 = QStringLiteral(": accepted -1000 to 1000 (degrees)");
    const QString a1 = QStringLiteral(": accepted -1 to 1 (degrees per degree of die temperature)");
    const QByteArray on = "pw_heatup_compensation=true\n";
    QTest::newRow("a0 1e12") << on + "pw_heatup_compensation_a0=1e12\n"
                             << QStringList{"pw_heatup_compensation_a0=1e12" + a0};
    QTest::newRow("a0 -1000.5") << on + "pw_heatup_compensation_a0=-1000.5\n"
                                << QStringList{"pw_heatup_compensation_a0=-1000.5" + a0};
    QTest::newRow("a0 1000, a1 -1") << on + "pw_heatup_compensation_a0=1000\n"
                                            "pw_heatup_compensation_a1=-1\n"
                                    << QStringList();
    QTest::newRow("a0 -1000, a1 1") << on + "pw_heatup_compensation_a0=-1000\n"
                                            "pw_heatup_compensation_a1=1\n"
                                    << QStringList();
    // The refusals come in record order, a0 before a1, although the file holds A1 first; each
    // keeps the file's spelling.
    QTest::newRow("both, in capitals")
        << on + "PW_Heatup_Compensation_A1=1.5\npw_heatup_compensation_a0=3e37\n"
        << QStringList{"pw_heatup_compensation_a0=3e37" + a0, "PW_Heatup_Compensation_A1=1.5" + a1};
    // default_settings=true does not exempt the heat-up values from the check.
    QTest::newRow("with the board's own values")
        << "default_settings=true\n" + on + "pw_heatup_compensation_a0=1e30\n"
        << QStringList{"pw_heatup_compensation_a0=1e30" + a0};
    QTest::newRow("compensation off")
        << QByteArray("pw_heatup_compensation=false\npw_heatup_compensation_a0=1e12\n")
        << QStringList();
    QTest::newRow("another algorithm")
        << on + "pw_heatup_compensation_algo=1\npw_heatup_compensation_a1=50\n"
        << QStringList();
}

void TestIniParameters::heatupValuesOutOfRange() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, refused);
    const libkivrelqt5::IniFile ini(writeIni(content));
    QCOMPARE(libkivrelqt5::refusedIniHeatupValues(IniParameters::fromIniFile(ini), ini), refused);
}

void TestIniParameters::missingFileGivesDefaults() {
    QStringList unreadable;
    const IniParameters p =
        IniParameters::fromFile(dir.filePath(QStringLiteral("absent.ini")), &unreadable);
    QCOMPARE(fieldsOf(p), fieldsOf(IniParameters()));
    QCOMPARE(unreadable, QStringList());
}

void TestIniParameters::readingTimeFollowsTheFileSize() {
    // Every key with a value that holds commas (which Qt's reader splits),
    // then the same size of other keys; and the same file with dots for the
    // commas. Reading the first may not take many times as long.
    QByteArray keys;
    for (const auto& field : fieldsOf(IniParameters()))
        keys += field.first.toLatin1() + "=1,5,a\n";
    QByteArray filler;
    // The filler lines use keys outside the record and are added until the text reaches at least 2
    // MiB.
    for (int i = 0; filler.size() < 2 * 1024 * 1024; ++i)
        filler += "note_" + QByteArray::number(i) + "=a remark on the run, kept as text\n";
    QByteArray plainKeys = keys;
    // Replacing the commas keeps the file the same size, so only the commas differ between the two
    // reads.
    plainKeys.replace(',', '.');
    const QString withCommas = writeIni(keys + filler);
    const QString withoutCommas = writeIni(plainKeys + filler);

    // The fastest of three reads of each, so that a busy moment of the
    // machine weighs on neither.
    const auto fastestRead = [](const QString& path) {
        qint64 fastest = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer timer;
            timer.start();
            const IniParameters p = IniParameters::fromFile(path);
            fastest = std::min(fastest, timer.nsecsElapsed());
            // Returning -1 makes the QVERIFY on both times below fail.
            if (p.colormap.isEmpty())
                return qint64(-1);
        }
        return fastest;
    };
    const qint64 commas = fastestRead(withCommas);
    const qint64 plain = fastestRead(withoutCommas);
    QVERIFY(commas > 0 && plain > 0);
    qInfo("2 MB with 63 comma values: %.1f ms, without: %.1f ms", double(commas) / 1e6,
          double(plain) / 1e6);
    // The bound is four times the plain read plus 20 ms (20'000'000 ns), so the small absolute
    // times of a fast machine do not fail on noise.
    QVERIFY2(commas < 4 * plain + 20'000'000, qPrintable(QStringLiteral("%1 ms against %2 ms")
                                                             .arg(double(commas) / 1e6)
                                                             .arg(double(plain) / 1e6)));
}

void TestIniParameters::copiesAreIndependent() {
    IniParameters original;
    // Changing the string in a copy-constructed record, or the string and a float in an assigned
    // one, must leave the original's defaults unchanged.
    IniParameters copy(original);
    copy.colormap = QStringLiteral("plasma");
    QCOMPARE(original.colormap, QStringLiteral("rainbow"));

    IniParameters assigned;
    assigned = original;
    assigned.colormap.append(QStringLiteral("_x"));
    assigned.a1k_no_window_p0 = 0.0f;
    QCOMPARE(original.colormap, QStringLiteral("rainbow"));
    QCOMPARE(original.a1k_no_window_p0, 8.1f);
}

KIV_TEST_MAIN(TestIniParameters)
#include "tst_iniparameters.moc"
