#pragma once

// Fixtures that several tests of the viewer panel share.

#include <QColor>
#include <QFile>
#include <QPoint>
#include <QStringList>
#include <QtTest>

namespace testsupport {

/// The lines of a text file without their line ends; none when it cannot be
/// read.
inline QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        lines << line;
    }
    return lines;
}

/// A colour of its own for each cell of a frame picture, so that a painted
/// pixel tells which cell it shows.
inline QRgb cellColour(int col, int row) {
    return qRgb(20 + col * 3 % 230, 20 + row * 3 % 230, 99);
}

/// Rows of the four turns with and without the mirror, each with the cell of
/// an 8 x 6 frame that the turned picture shows at its top-left corner.
inline void addOrientationRows() {
    QTest::addColumn<int>("rotation");
    QTest::addColumn<bool>("flip");
    QTest::addColumn<QPoint>("atOrigin");
    QTest::newRow("0") << 0 << false << QPoint(0, 0);
    QTest::newRow("0 flipped") << 0 << true << QPoint(7, 0);
    QTest::newRow("1") << 1 << false << QPoint(0, 5);
    QTest::newRow("1 flipped") << 1 << true << QPoint(0, 0);
    QTest::newRow("2") << 2 << false << QPoint(7, 5);
    QTest::newRow("2 flipped") << 2 << true << QPoint(0, 5);
    QTest::newRow("3") << 3 << false << QPoint(7, 0);
    QTest::newRow("3 flipped") << 3 << true << QPoint(7, 5);
}

} // namespace testsupport
