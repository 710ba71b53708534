/*
 * Checks the rules behind the fixture table and the upload run's texts on a bare QTableWidget,
 * with no window shown. The data-driven slots pair with their `_data` functions through QFETCH.
 * They cover the downgrade test against a file at 1.2, the percent and summary texts, and the
 * bar's mean. The table slots drive FixtureTable's rebuild, checkAll and setIgnored, then read
 * back cells, colours and check marks. `fixture()` builds each device row. `checkStates()` reduces
 * the first column to one number per row, so whole tables compare in a single QCOMPARE.
 */
#include "app/FixtureTable.h"
#include "app/UploadTexts.h"
#include "upload/UploadRules.h"

#include <QHeaderView>
#include <QHostAddress>
#include <QTableWidget>
#include <QtTest>

namespace {
// Builds a device record whose last address octet is `deviceId % 250`, so id 10 gives octet 10 and
// id 260 would also give 10. qstrncpy always terminates, so a name longer than the field is cut to
// fit.
FixtureInfo fixture(quint32 deviceId, quint8 major, quint8 minor, const char* name = "D")
{
    FixtureInfo f;
    f.deviceId = deviceId;
    f.ipAddress = QHostAddress(QStringLiteral("192.168.1.%1").arg(deviceId % 250)).toIPv4Address();
    f.majorVersion = major;
    f.minorVersion = minor;
    f.partId = 5;
    qstrncpy(f.deviceName, name, sizeof f.deviceName);
    return f;
}

// Gives Qt::Unchecked (0) or Qt::Checked (2) for rows that offer a choice, and -1 for rows without
// one. This keeps "no check box" apart from "unchecked".
QList<int> checkStates(const QTableWidget& table)
{
    QList<int> states;
    for (int row = 0; row < table.rowCount(); ++row)
        states << (FixtureTable::isChoice(&table, row) ? int(table.item(row, 0)->checkState())
                                                       : -1);
    return states;
}
} // namespace

// The rules of the fixture table and of the upload run's texts, without a window.
class TestFixtureTable : public QObject
{
    Q_OBJECT
private slots:
    void downgradeRule_data();
    void downgradeRule();
    void percent_data();
    void percent();
    void summary_data();
    void summary();
    void barValue_data();
    void barValue();
    void rowsOfAFirmwareAt1_2();
    void checkMarksStayByPosition();
    void allowDowngradeTogglesIgnoredRows();
};

void TestFixtureTable::downgradeRule_data()
{
    QTest::addColumn<int>("deviceMajor");
    QTest::addColumn<int>("deviceMinor");
    QTest::addColumn<bool>("downgrade");
    // The file is at 1.2.
    QTest::newRow("same") << 1 << 2 << false;
    QTest::newRow("older minor") << 1 << 1 << false;
    // The major number decides before the minor: 0.255 is older than 1.2 even though 255 > 2.
    QTest::newRow("older major, larger minor") << 0 << 255 << false;
    QTest::newRow("newer minor") << 1 << 3 << true;
    // Minor numbers compare as numbers, not as decimal fractions: 20 > 2, so 1.20 counts as newer.
    QTest::newRow("1.20 is newer than 1.2") << 1 << 20 << true;
    QTest::newRow("newer major") << 2 << 0 << true;
}

void TestFixtureTable::downgradeRule()
{
    QFETCH(int, deviceMajor);
    QFETCH(int, deviceMinor);
    QFETCH(bool, downgrade);
    // The file's version (1.2) goes first and the device's second. A downgrade means the device is
    // newer than the file.
    QCOMPARE(UploadRules::isDowngrade(1, 2, quint8(deviceMajor), quint8(deviceMinor)), downgrade);
}

void TestFixtureTable::percent_data()
{
    QTest::addColumn<float>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0f << "0%";
    // The percentage is cut, not rounded: 0.425 × 100 = 42.5 gives 42, and 0.999 gives 99. "100%"
    // appears only at 1.0.
    QTest::newRow("0.425 truncates") << 0.425f << "42%";
    QTest::newRow("0.999 is not 100") << 0.999f << "99%";
    QTest::newRow("1.0") << 1.0f << "100%";
}

void TestFixtureTable::percent()
{
    QFETCH(float, progress);
    QFETCH(QString, text);
    QCOMPARE(UploadTexts::percent(progress), text);
}

void TestFixtureTable::summary_data()
{
    QTest::addColumn<int>("passed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("html");
    // A count of zero is drawn black. A non-zero passed count is green (#28a000) and a non-zero
    // failed count is red (#c81400).
    const QString format = QStringLiteral(
        "<p>Passed: <font color='%1'><strong>%2</strong></font>&nbsp;&nbsp;&nbsp;&nbsp;Failed: "
        "<font color='%3'><strong>%4</strong></font></p>");
    QTest::newRow("2 passed, 1 failed")
        << 2 << 1 << format.arg("#28a000").arg(2).arg("#c81400").arg(1);
    QTest::newRow("all failed") << 0 << 3 << format.arg("#000000").arg(0).arg("#c81400").arg(3);
    QTest::newRow("all passed") << 3 << 0 << format.arg("#28a000").arg(3).arg("#000000").arg(0);
}

void TestFixtureTable::summary()
{
    QFETCH(int, passed);
    QFETCH(int, failed);
    QFETCH(QString, html);
    QCOMPARE(UploadTexts::summary(passed, failed), html);
    // doneColor comes out as rgb(40,160,0), the same green as #28a000 (0x28 = 40, 0xa0 = 160).
    QCOMPARE(UploadTexts::stripStatus(UploadTexts::doneColor, "Done"),
             QStringLiteral("<p style='color:rgb(40,160,0)'>Done</p>"));
}

void TestFixtureTable::barValue_data()
{
    QTest::addColumn<QList<float>>("values");
    QTest::addColumn<int>("bar");
    // With no targets yet, barValue returns -1, which the row name calls unchanged.
    QTest::newRow("no target yet: unchanged") << QList<float>{} << -1;
    // The mean is (0.5 + 1.0 + 0.25) / 3 = 0.5833. Times the second argument of 100 that is 58.33,
    // cut to 58.
    QTest::newRow("mean 0.5833 truncated") << QList<float>{0.5f, 1.0f, 0.25f} << 58;
    QTest::newRow("single target") << QList<float>{1.0f} << 100;
}

void TestFixtureTable::barValue()
{
    QFETCH(QList<float>, values);
    QFETCH(int, bar);
    QVector<double> progress;
    for (float v : values)
        progress << double(v);
    QCOMPARE(UploadTexts::barValue(progress, 100), bar);
}

void TestFixtureTable::rowsOfAFirmwareAt1_2()
{
    QTableWidget table;
    // The file is at 1.2 and downgrades are refused. Device 2 at 1.3 would be a downgrade, so its
    // row is ignored. Devices at 1.1 and 1.2 stay choices.
    FixtureTable::rebuild(
        &table, {fixture(1, 1, 1, "Wäsche 1"), fixture(2, 1, 3), fixture(3, 1, 2)}, 1, 2, false);
    QCOMPARE(table.columnCount(), 6);
    QCOMPARE(table.horizontalHeaderItem(1)->text(), QStringLiteral("Device Name"));
    QCOMPARE(table.columnWidth(1), 230);
    // 25 pixels, unless the system's font needs more (the header never cuts a row's text).
    QCOMPARE(table.rowHeight(2), qMax(25, table.verticalHeader()->minimumSectionSize()));
    QCOMPARE(table.item(0, 1)->text(), QStringLiteral("Wäsche 1")); // UTF-8 names
    QCOMPARE(table.item(0, 2)->text(), QStringLiteral("192.168.1.1"));
    QCOMPARE(table.item(0, 4)->text(), QStringLiteral("1.1"));
    QCOMPARE(table.item(1, 0)->text(), QStringLiteral("-"));
    QCOMPARE(table.item(1, 0)->data(Qt::CheckStateRole), QVariant());
    QCOMPARE(table.item(1, 3)->foreground().color(), QColor(Qt::gray));
    QCOMPARE(table.item(1, 5)->text(), QStringLiteral("Ignored"));
    QCOMPARE(table.item(2, 5)->text(), QString());
    QCOMPARE(table.item(2, 1)->foreground().color(), QColor(Qt::black));
    // checkAll marks only choice rows. The ignored row keeps no check state, hence -1.
    FixtureTable::checkAll(&table, true);
    QCOMPARE(checkStates(table), (QList<int>{Qt::Checked, -1, Qt::Checked}));
}

void TestFixtureTable::checkMarksStayByPosition()
{
    QTableWidget table;
    FixtureTable::rebuild(&table, {fixture(10, 1, 0), fixture(20, 1, 0)}, 1, 2, false);
    table.item(0, 0)->setCheckState(Qt::Checked);
    // A device with a lower id sorts first: rows move down, marks stay with the positions.
    FixtureTable::rebuild(&table, {fixture(5, 1, 0), fixture(10, 1, 0), fixture(20, 1, 0)}, 1, 2,
                          false);
    // The mark set on row 0 (device 10) stays on row 0, which now holds device 5. Device 10 moves
    // to row 1 unchecked.
    QCOMPARE(checkStates(table), (QList<int>{Qt::Checked, Qt::Unchecked, Qt::Unchecked}));
    QCOMPARE(table.item(1, 2)->text(), QStringLiteral("192.168.1.10"));
}

void TestFixtureTable::allowDowngradeTogglesIgnoredRows()
{
    QTableWidget table;
    // Device 1 at 2.0 is newer than the file's 1.2, so its row starts ignored.
    FixtureTable::rebuild(&table, {fixture(1, 2, 0), fixture(2, 1, 0)}, 1, 2, false);
    // Un-ignoring with the last argument true makes row 0 a checked choice, with black text and an
    // empty status cell.
    FixtureTable::setIgnored(&table, 0, false, true);
    QCOMPARE(checkStates(table), (QList<int>{Qt::Checked, Qt::Unchecked}));
    QCOMPARE(table.item(0, 1)->foreground().color(), QColor(Qt::black));
    QCOMPARE(table.item(0, 5)->text(), QString());
    // Ignoring again removes the check box entirely (-1), greys the row and writes "Ignored" in
    // column 5.
    FixtureTable::setIgnored(&table, 0, true, true);
    QCOMPARE(checkStates(table), (QList<int>{-1, Qt::Unchecked}));
    QCOMPARE(table.item(0, 0)->foreground().color(), QColor(Qt::gray));
    QCOMPARE(table.item(0, 5)->text(), QStringLiteral("Ignored"));
    // A rebuild with downgrades allowed shows the row as a choice, in black.
    FixtureTable::rebuild(&table, {fixture(1, 2, 0), fixture(2, 1, 0)}, 1, 2, true);
    // Row 0 had no mark while ignored, so it comes back unchecked.
    QCOMPARE(checkStates(table), (QList<int>{Qt::Unchecked, Qt::Unchecked}));
    QCOMPARE(table.item(0, 4)->foreground().color(), QColor(Qt::black));
}

QTEST_MAIN(TestFixtureTable)
#include "TestFixtureTable.moc"
