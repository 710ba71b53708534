#include "app/FixtureTable.h"

#include "upload/UploadRules.h"

#include <QHostAddress>
#include <QTableWidget>

namespace FixtureTable {

namespace {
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
    return {fixture.name(), QHostAddress(fixture.ipAddress).toString(),
            QString::number(fixture.partId),
            QStringLiteral("%1.%2").arg(fixture.majorVersion).arg(fixture.minorVersion)};
}

QVector<int> keptCheckStates(const QTableWidget* table, int n)
{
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
    const QColor color = ignored ? QColor(Qt::gray) : QColor(Qt::black);
    table->setItem(row, 0, markItem(ignored, checked ? Qt::Checked : Qt::Unchecked, color));
    for (int column = 1; column < table->columnCount(); ++column) {
        if (QTableWidgetItem* item = table->item(row, column))
            item->setForeground(color);
    }
    if (QTableWidgetItem* status = table->item(row, table->columnCount() - 1))
        status->setText(ignored ? QStringLiteral("Ignored") : QString());
}

void rebuild(QTableWidget* table, const QList<FixtureInfo>& fixtures, quint8 fileMajor,
             quint8 fileMinor, bool allowDowngrade)
{
    const int n = fixtures.size();
    const QVector<int> keep = keptCheckStates(table, n);
    table->clear();
    table->setWindowTitle(QStringLiteral("Fixtures"));
    table->setColumnCount(6);
    table->setRowCount(n);
    table->setShowGrid(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setHorizontalHeaderLabels({QStringLiteral(" "), QStringLiteral("Device Name"),
                                      QStringLiteral("IP Address"), QStringLiteral("Part ID"),
                                      QStringLiteral("Version"), QStringLiteral("Status")});
    const int widths[] = {30, 230, 120, 60, 60, 125};
    for (int column = 0; column < 6; ++column)
        table->setColumnWidth(column, widths[column]);
    const QColor ignoredColor = allowDowngrade ? QColor(Qt::black) : QColor(Qt::gray);
    for (int i = 0; i < n; ++i) {
        const FixtureInfo& f = fixtures[i];
        table->setRowHeight(i, 25);
        const bool downgrade =
            UploadRules::isDowngrade(fileMajor, fileMinor, f.majorVersion, f.minorVersion);
        const bool ignored = downgrade && !allowDowngrade;
        const QColor rowColor = downgrade ? ignoredColor : QColor(Qt::black);
        table->setItem(i, 0, markItem(ignored, Qt::CheckState(keep[i]), rowColor));
        const QStringList texts = rowTexts(f);
        for (int column = 1; column <= 4; ++column) {
            auto* item = new QTableWidgetItem(texts[column - 1]);
            item->setForeground(rowColor);
            table->setItem(i, column, item);
        }
        auto* status = new QTableWidgetItem(ignored ? QStringLiteral("Ignored") : QString());
        status->setForeground(rowColor);
        status->setTextAlignment(Qt::AlignCenter);
        table->setItem(i, 5, status);
    }
}

void checkAll(QTableWidget* table, bool checked)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (isChoice(table, row))
            table->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

} // namespace FixtureTable
