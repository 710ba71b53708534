/*
 * Builds and updates the rows of a QTableWidget of fixtures: column 0 holds a check box or the
 * ignore mark, columns 1 to 4 hold the device's texts, then an optional file column, and the last
 * column holds the status. A row is ignored when its file would downgrade the device and
 * downgrades are not allowed. rebuild clears and refills the table, carrying check states over by
 * row position. appendRow, setIgnored and checkAll change rows afterwards, with isChoice telling a
 * check-box row from an ignored one.
 */
#include "app/FixtureTable.h"

#include "upload/UploadRules.h"

#include <QHostAddress>
#include <QTableWidget>

namespace FixtureTable {

namespace {
// isChoice compares column 0's text with this mark, so rows built here and rows read later must
// use the same text.
const QString kIgnoredMark = QStringLiteral("-");

// Column 0: "-" centred for an ignored row, else a check box.
QTableWidgetItem* markItem(bool ignored, Qt::CheckState state, const QColor& color)
{
    auto* mark = new QTableWidgetItem;
    if (ignored) {
        mark->setText(kIgnoredMark);
        mark->setTextAlignment(Qt::AlignCenter);
        mark->setForeground(color);
    } else {
        mark->setCheckState(state);
    }
    return mark;
}
} // namespace

QStringList rowTexts(const FixtureInfo& fixture)
{
    // The address is converted from fixture.ipAddress through QHostAddress; the version is
    // major.minor, so 2 and 5 give "2.5".
    return {fixture.name(), QHostAddress(fixture.ipAddress).toString(),
            QString::number(fixture.partId),
            QStringLiteral("%1.%2").arg(fixture.majorVersion).arg(fixture.minorVersion)};
}

QVector<int> keptCheckStates(const QTableWidget* table, int n)
{
    // Rows beyond the table's current count, and ignored rows, keep 0, the value of Qt::Unchecked.
    QVector<int> keep(n, 0);
    for (int i = 0; i < n && i < table->rowCount(); ++i) {
        const QTableWidgetItem* item = table->item(i, 0);
        if (item && isChoice(table, i))
            keep[i] = int(item->checkState());
    }
    return keep;
}

bool isChoice(const QTableWidget* table, int row)
{
    const QTableWidgetItem* item = table->item(row, 0);
    return item && item->text() != kIgnoredMark;
}

void setIgnored(QTableWidget* table, int row, bool ignored, bool checked)
{
    // The colour also reaches the status column, whose text is then replaced.
    const QColor color = ignored ? QColor(Qt::gray) : QColor(Qt::black);
    table->setItem(row, 0, markItem(ignored, checked ? Qt::Checked : Qt::Unchecked, color));
    for (int column = 1; column < table->columnCount(); ++column) {
        if (QTableWidgetItem* item = table->item(row, column))
            item->setForeground(color);
    }
    // The status is always the last column, whatever the column count.
    if (QTableWidgetItem* status = table->item(row, table->columnCount() - 1))
        status->setText(ignored ? QStringLiteral("Ignored") : QString());
}

namespace {
bool hasFileColumn(const QTableWidget* table)
{
    // Seven columns means the file column is present: mark, four device columns, file and status;
    // without it there are six.
    return table->columnCount() == 7;
}

void fillRow(QTableWidget* table, int i, const FixtureInfo& f, const RowFile& file,
             bool allowDowngrade, Qt::CheckState state)
{
    table->setRowHeight(i, 25);
    // For example, a downgrade with allowDowngrade false gives a gray "-" row marked Ignored,
    // while with allowDowngrade true it is an ordinary black row with a check box.
    const bool ignored = file.downgrade && !allowDowngrade;
    const QColor rowColor =
        file.downgrade && !allowDowngrade ? QColor(Qt::gray) : QColor(Qt::black);
    table->setItem(i, 0, markItem(ignored, state, rowColor));
    QStringList texts = rowTexts(f);
    if (hasFileColumn(table))
        texts << file.fileName;
    // The texts fill columns 1 onwards, and the status item then takes the last column.
    for (int column = 1; column <= texts.size(); ++column) {
        auto* item = new QTableWidgetItem(texts[column - 1]);
        item->setForeground(rowColor);
        table->setItem(i, column, item);
    }
    auto* status = new QTableWidgetItem(ignored ? QStringLiteral("Ignored") : QString());
    status->setForeground(rowColor);
    status->setTextAlignment(Qt::AlignCenter);
    table->setItem(i, table->columnCount() - 1, status);
}
} // namespace

void rebuild(QTableWidget* table, const QList<FixtureInfo>& fixtures, quint8 fileMajor,
             quint8 fileMinor, bool allowDowngrade)
{
    QVector<RowFile> files;
    for (const FixtureInfo& f : fixtures)
        files.append(RowFile{
            UploadRules::isDowngrade(fileMajor, fileMinor, f.majorVersion, f.minorVersion), {}});
    rebuild(table, fixtures, files, allowDowngrade, false);
}

void rebuild(QTableWidget* table, const QList<FixtureInfo>& fixtures, const QVector<RowFile>& files,
             bool allowDowngrade, bool fileColumn)
{
    const int n = fixtures.size();
    // Read before clear(), which deletes the items; marks follow row positions, not devices, so a
    // reordered list moves them to other devices.
    const QVector<int> keep = keptCheckStates(table, n);
    table->clear();
    table->setWindowTitle(QStringLiteral("Fixtures"));
    QStringList headers = {QStringLiteral(" "), QStringLiteral("Device Name"),
                           QStringLiteral("IP Address"), QStringLiteral("Part ID"),
                           QStringLiteral("Version")};
    // One width per header; the file column narrows the others to make room, and in both layouts
    // the status width is appended last.
    QVector<int> widths = {30, 230, 120, 60, 60};
    if (fileColumn) {
        headers << QStringLiteral("File");
        widths = {30, 160, 105, 50, 55, 100};
    }
    headers << QStringLiteral("Status");
    widths << 125;
    table->setColumnCount(headers.size());
    table->setRowCount(n);
    table->setShowGrid(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setHorizontalHeaderLabels(headers);
    for (int column = 0; column < widths.size(); ++column)
        table->setColumnWidth(column, widths[column]);
    for (int i = 0; i < n; ++i)
        fillRow(table, i, fixtures[i], files.value(i), allowDowngrade, Qt::CheckState(keep[i]));
}

int appendRow(QTableWidget* table, const FixtureInfo& fixture, const RowFile& file,
              bool allowDowngrade)
{
    const int row = table->rowCount();
    table->setRowCount(row + 1);
    // New rows always start unchecked.
    fillRow(table, row, fixture, file, allowDowngrade, Qt::Unchecked);
    return row;
}

void checkAll(QTableWidget* table, bool checked)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        // Ignored rows keep their "-" mark.
        if (isChoice(table, row))
            table->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

} // namespace FixtureTable
