/*
 * Tests the enumeration helpers: per-type name tables in raw and bare form, consecutive value
 * lists, exact lookups between names and values, temperature conversion between four units with
 * their symbols, and Qt meta-type registration of KivRelEvkState. valueByName and nameByValue pick
 * an enumeration from a type name given as text, so data-driven rows can cover several
 * enumerations with one test function. rawNameList, nameList and valueList turn the library's
 * lists into Qt containers that QCOMPARE can print on failure.
 */
#include "testmain.h"

#include "definitions/enums.h"

#include <QtTest>

#include <cmath>
#include <string>

using namespace libkivrelqt5;

namespace {

/// Looks a name up in the enumeration chosen by its type name, -1 for none.
int valueByName(const QString& type, const QByteArray& name) {
    // Turns a found value into int and a miss into -1; -2 is kept for a type name this helper does
    // not know, so a misspelt type in a row cannot pass as a miss.
    auto lookup = [](auto v) {
        return v ? static_cast<int>(*v) : -1;
    };
    const char* text = name.constData();
    if (type == "TemperatureUnit")
        return lookup(valueFromName<TemperatureUnit>(text));
    if (type == "EvkCommand")
        return lookup(valueFromName<EvkCommand>(text));
    if (type == "ColorPalette")
        return lookup(valueFromName<ColorPalette>(text));
    if (type == "PixelFilterType")
        return lookup(valueFromName<PixelFilterType>(text));
    if (type == "TrelmFilterType")
        return lookup(valueFromName<TrelmFilterType>(text));
    if (type == "HistoryAverageType")
        return lookup(valueFromName<HistoryAverageType>(text));
    return -2;
}

// Covers only four of the six enumerations; any other type name gives "?", which matches no
// expected row.
QString nameByValue(const QString& type, int value) {
    // Built from data and size because a string_view need not be null-terminated; a missing name
    // becomes a null QString, matching the QString() rows.
    auto text = [](std::optional<std::string_view> n) {
        return n ? QString::fromLatin1(n->data(), static_cast<int>(n->size())) : QString();
    };
    if (type == "TemperatureUnit")
        return text(nameOf<TemperatureUnit>(value));
    if (type == "EvkCommand")
        return text(nameOf<EvkCommand>(value));
    if (type == "ColorPalette")
        return text(nameOf<ColorPalette>(value));
    if (type == "TrelmFilterType")
        return text(nameOf<TrelmFilterType>(value));
    return QStringLiteral("?");
}

// Raw entries keep the declaration text, such as "KELVIN = 0", while nameList gives the bare name.
template <typename E> QStringList rawNameList() {
    QStringList out;
    for (std::string_view raw : EnumNames<E>::raw)
        out << QString::fromLatin1(raw.data(), static_cast<int>(raw.size()));
    return out;
}

template <typename E> QStringList nameList() {
    QStringList out;
    for (const std::string& name : enumNames<E>())
        out << QString::fromStdString(name);
    return out;
}

template <typename E> QList<int> valueList() {
    QList<int> out;
    for (E v : enumValues<E>())
        out << static_cast<int>(v);
    return out;
}

// Returns 0 to n-1, for example range(4) is {0, 1, 2, 3}.
QList<int> range(int n) {
    QList<int> out;
    for (int i = 0; i < n; ++i)
        out << i;
    return out;
}

} // namespace

/// Name tables, lookups and temperature units.
class TestEnums : public QObject {
    Q_OBJECT
private slots:
    // The raw text of TrelmFilterType carries no value, so it equals the bare name, mixed case
    // kept as written.
    void rawAndBareNames() {
        QCOMPARE(rawNameList<TemperatureUnit>(),
                 QStringList({"KELVIN = 0", "DEGREE_C = 1", "DEGREE_F = 2", "DECI_KELVIN = 3"}));
        QCOMPARE(nameList<TemperatureUnit>(),
                 QStringList({"KELVIN", "DEGREE_C", "DEGREE_F", "DECI_KELVIN"}));
        QCOMPARE(rawNameList<TrelmFilterType>(), QStringList({"TRELMalone", "BGSmoothTRELM"}));
        QCOMPARE(nameList<EvkCommand>(),
                 QStringList({"WREG", "RREG", "WRSE", "RRSE", "RRAL", "WEEP", "REEP", "WFLA",
                              "RFLA", "GFRA", "GFAV", "GFRC", "WCAL", "SFMO", "SCMO", "CCAP",
                              "DACA", "TEST", "SERR", "FTES", "OVEN", "HOST"}));
        QCOMPARE(
            nameList<ColorPalette>(),
            QStringList({"INFERNO", "HEATED_IRON", "BLACK_BODY", "PLASMA", "COOLWARM", "IRON_GLOW",
                         "GRAYSCALE", "BONE", "BEZIER", "OCEAN", "RAINBOW", "SUMMER"}));
        QCOMPARE(
            nameList<PixelFilterType>(),
            QStringList({"PIXEL_FILTER_MEDIAN", "PIXEL_FILTER_MEAN",
                         "PIXEL_FILTER_SIDE_WINDOW_MEDIAN", "PIXEL_FILTER_SIDE_WINDOW_BILATERAL"}));
        QCOMPARE(nameList<HistoryAverageType>(),
                 QStringList({"HISTORY_AVERAGE_ROLLING", "HISTORY_AVERAGE_STANDARD"}));
    }

    // enumValues must list 0..n-1 in declaration order with no gaps, and the two enumerations
    // checked here are stored in 4 bytes.
    void valuesAreConsecutive() {
        QCOMPARE(valueList<TemperatureUnit>(), range(4));
        QCOMPARE(valueList<EvkCommand>(), range(22));
        QCOMPARE(valueList<ColorPalette>(), range(12));
        QCOMPARE(valueList<PixelFilterType>(), range(4));
        QCOMPARE(valueList<TrelmFilterType>(), range(2));
        QCOMPARE(valueList<HistoryAverageType>(), range(2));
        QCOMPARE(sizeof(TemperatureUnit), std::size_t(4));
        QCOMPARE(sizeof(EvkCommand), std::size_t(4));
    }

    void valueFromName_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("expected");

        // Lookup is against bare names only and is exact and case-sensitive: the raw text, a
        // trailing blank, lower case, a prefix, a longer name and the empty string all miss.
        QTest::newRow("bare name of an explicit value")
            << "TemperatureUnit" << QByteArray("DEGREE_C") << 1;
        QTest::newRow("first") << "TemperatureUnit" << QByteArray("KELVIN") << 0;
        QTest::newRow("last") << "TemperatureUnit" << QByteArray("DECI_KELVIN") << 3;
        QTest::newRow("raw text is not a name")
            << "TemperatureUnit" << QByteArray("DEGREE_C = 1") << -1;
        QTest::newRow("trailing blank") << "TemperatureUnit" << QByteArray("DEGREE_C ") << -1;
        QTest::newRow("lower case") << "TemperatureUnit" << QByteArray("degree_c") << -1;
        QTest::newRow("empty") << "TemperatureUnit" << QByteArray("") << -1;
        QTest::newRow("prefix") << "TemperatureUnit" << QByteArray("DEGREE") << -1;
        QTest::newRow("longer") << "TemperatureUnit" << QByteArray("DEGREE_CC") << -1;
        QTest::newRow("GFRA") << "EvkCommand" << QByteArray("GFRA") << 9;
        QTest::newRow("HOST") << "EvkCommand" << QByteArray("HOST") << 21;
        QTest::newRow("WREG") << "EvkCommand" << QByteArray("WREG") << 0;
        QTest::newRow("unknown command") << "EvkCommand" << QByteArray("ABCD") << -1;
        QTest::newRow("command lower case") << "EvkCommand" << QByteArray("gfra") << -1;
        QTest::newRow("palette") << "ColorPalette" << QByteArray("HEATED_IRON") << 1;
        QTest::newRow("palette last") << "ColorPalette" << QByteArray("SUMMER") << 11;
        QTest::newRow("filter") << "PixelFilterType"
                                << QByteArray("PIXEL_FILTER_SIDE_WINDOW_BILATERAL") << 3;
        QTest::newRow("mixed case name") << "TrelmFilterType" << QByteArray("BGSmoothTRELM") << 1;
        QTest::newRow("history") << "HistoryAverageType" << QByteArray("HISTORY_AVERAGE_STANDARD")
                                 << 1;
        // A name from another enumeration is not found, since each lookup searches only its own
        // table.
        QTest::newRow("name of another enumeration")
            << "ColorPalette" << QByteArray("KELVIN") << -1;
    }

    void valueFromName() {
        QFETCH(QString, type);
        QFETCH(QByteArray, name);
        QFETCH(int, expected);
        QCOMPARE(valueByName(type, name), expected);
    }

    // A null pointer must give an empty result rather than be read as text.
    void nullTextMatchesNothing() { QVERIFY(!indexOfName<EvkCommand>(nullptr)); }

    void nameOfValue_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("palette 11") << "ColorPalette" << 11 << "SUMMER";
        QTest::newRow("palette 0") << "ColorPalette" << 0 << "INFERNO";
        // Values outside 0..count-1 give no name: the 12 palettes stop at 11 and the 22 commands
        // stop at 21.
        QTest::newRow("palette 12") << "ColorPalette" << 12 << QString();
        QTest::newRow("palette -1") << "ColorPalette" << -1 << QString();
        // DEGREE_C carries an explicit value in its raw text, yet nameOf returns the bare name.
        QTest::newRow("unit without its value text") << "TemperatureUnit" << 1 << "DEGREE_C";
        QTest::newRow("command 20") << "EvkCommand" << 20 << "OVEN";
        QTest::newRow("command 22") << "EvkCommand" << 22 << QString();
        QTest::newRow("trelm") << "TrelmFilterType" << 0 << "TRELMalone";
    }

    void nameOfValue() {
        QFETCH(QString, type);
        QFETCH(int, value);
        QFETCH(QString, expected);
        QCOMPARE(nameByValue(type, value), expected);
    }

    void convertTemperature_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<double>("expected");

        // Worked example: 2981.5 dK is 298.15 K, minus 273.15 gives 25 C; for K to F, 300 - 273.15
        // = 26.85, times 9/5 plus 32 gives 80.33.
        QTest::newRow("dK to C") << 2981.5 << int(DECI_KELVIN) << int(DEGREE_C) << 25.0;
        QTest::newRow("C to F") << 25.0 << int(DEGREE_C) << int(DEGREE_F) << 77.0;
        QTest::newRow("K to C") << 300.0 << int(KELVIN) << int(DEGREE_C) << 26.85;
        QTest::newRow("K to F") << 300.0 << int(KELVIN) << int(DEGREE_F) << 80.33;
        QTest::newRow("K to dK") << 300.0 << int(KELVIN) << int(DECI_KELVIN) << 3000.0;
        QTest::newRow("C to K") << 25.0 << int(DEGREE_C) << int(KELVIN) << 298.15;
        QTest::newRow("C to dK") << 25.0 << int(DEGREE_C) << int(DECI_KELVIN) << 2981.5;
        QTest::newRow("F to K") << 32.0 << int(DEGREE_F) << int(KELVIN) << 273.15;
        QTest::newRow("F to C") << 212.0 << int(DEGREE_F) << int(DEGREE_C) << 100.0;
        QTest::newRow("F to dK") << 32.0 << int(DEGREE_F) << int(DECI_KELVIN) << 2731.5;
        QTest::newRow("dK to K") << 2981.0 << int(DECI_KELVIN) << int(KELVIN) << 298.1;
        QTest::newRow("dK to F") << 2731.5 << int(DECI_KELVIN) << int(DEGREE_F) << 32.0;
        QTest::newRow("same unit") << 12.5 << int(DEGREE_F) << int(DEGREE_F) << 12.5;
        // An unknown unit on either side, such as 7 or -1, returns the input unchanged.
        QTest::newRow("to unit 7") << 25.0 << int(DEGREE_C) << 7 << 25.0;
        QTest::newRow("from unit 7") << 25.0 << 7 << int(KELVIN) << 25.0;
        QTest::newRow("from unit -1") << 25.0 << -1 << int(DEGREE_C) << 25.0;
    }

    void convertTemperature() {
        QFETCH(double, value);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(double, expected);
        // Compares within 1e-9 rather than exactly, since the conversions use decimal factors; on
        // failure the actual result is printed to 17 significant digits.
        QVERIFY2(std::abs(libkivrelqt5::convertTemperature(value, from, to) - expected) < 1e-9,
                 qPrintable(
                     QString::number(libkivrelqt5::convertTemperature(value, from, to), 'g', 17)));
    }

    void unitSymbol_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("K") << int(KELVIN) << "K";
        // The literal is split because a hex escape takes every following hex digit, and C and F
        // are hex digits.
        QTest::newRow("C") << int(DEGREE_C)
                           << QString::fromUtf8("\xC2\xB0"
                                                "C");
        QTest::newRow("F") << int(DEGREE_F)
                           << QString::fromUtf8("\xC2\xB0"
                                                "F");
        QTest::newRow("dK") << int(DECI_KELVIN) << "dK";
        // 4 is one past DECI_KELVIN, so there is no symbol.
        QTest::newRow("unknown") << 4 << QString();
    }

    void unitSymbol() {
        QFETCH(int, unit);
        QFETCH(QString, symbol);
        QCOMPARE(QString::fromUtf8(temperatureUnitSymbol(unit)), symbol);
    }

    void stateIsRegistered() {
        // The type must be registered under its fully qualified name, be 4 bytes and carry the
        // enumeration flag.
        const int id = qMetaTypeId<KivRelEvkState>();
        QCOMPARE(QMetaType::typeName(id), "libkivrelqt5::KivRelEvkState");
        QCOMPARE(QMetaType::sizeOf(id), 4);
        QVERIFY(QMetaType::typeFlags(id) & QMetaType::IsEnumeration);
    }
};

KIV_TEST_MAIN(TestEnums)
#include "tst_enums.moc"
