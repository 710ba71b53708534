/*
 * Wraps the page-2 QTableWidget for an upload run, keeping m_fixtures index for index with its
 * rows. rebuild and append add rows through FixtureTable, and rebuild works out each row's file
 * and downgrade mark with TargetChoice. The other methods read or set one row's check box on
 * column 0, its status in the last column, or its tool tips. highlight saves a row's background
 * before painting over it, and m_savedBackground also serves as the set of rows currently
 * highlighted.
 */
#include "app/UploadTable.h"

#include "app/FixtureTable.h"
#include "app/UploadTexts.h"
#include "firmware/HexManager.h"
#include "upload/FirmwareSet.h"
#include "upload/TargetChoice.h"

#include <QFileInfo>

#include <QTableWidget>

UploadTable::UploadTable(QTableWidget* table, QObject* parent) : QObject(parent), m_table(table) {}

void UploadTable::rebuild(const QList<FixtureInfo>& fixtures, const FirmwareSet& files,
                          bool allowDowngrade)
{
    // A rebuild replaces every row, so the saved backgrounds of the old rows are dropped instead
    // of being restored.
    m_fixtures = fixtures;
    m_savedBackground.clear();
    QVector<FixtureTable::RowFile> rowFiles;
    for (const FixtureInfo& f : fixtures) {
        // The same choice an upload makes: a Newer verdict marks the row as a downgrade, and the
        // chosen file's name goes in the row without its folder.
        const TargetChoice::Choice choice = TargetChoice::choose(f, files, {});
        rowFiles.append({choice.verdict == TargetChoice::Verdict::Newer,
                         choice.file ? QFileInfo(choice.file->filePath()).fileName() : QString()});
    }
    // The last argument is true only with several files; for example, two files give each row its
    // file's name, while one file does not.
    FixtureTable::rebuild(m_table, m_fixtures, rowFiles, allowDowngrade, files.size() > 1);
}

int UploadTable::append(const FixtureInfo& fixture, bool downgrade, const QString& fileName,
                        bool allowDowngrade)
{
    // The fixture is appended before the row, so the list and the table keep the same index.
    m_fixtures.append(fixture);
    return FixtureTable::appendRow(m_table, fixture, {downgrade, fileName}, allowDowngrade);
}

void UploadTable::setHint(int row, const QString& text)
{
    // Cells without an item are skipped.
    for (int column = 0; column < m_table->columnCount(); ++column) {
        if (QTableWidgetItem* item = m_table->item(row, column))
            item->setToolTip(text);
    }
}

int UploadTable::rowCount() const
{
    // The smaller of the two counts, so any row below it can index both the list and the table.
    return qMin(m_fixtures.size(), m_table->rowCount());
}

bool UploadTable::isChecked(int row) const
{
    // Column 0 holds the check box, and the row must have an item there.
    return m_table->item(row, 0)->checkState() == Qt::Checked;
}

bool UploadTable::isChoice(int row) const
{
    return FixtureTable::isChoice(m_table, row);
}

void UploadTable::setChecked(int row, bool checked)
{
    m_table->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void UploadTable::checkAll(bool checked)
{
    FixtureTable::checkAll(m_table, checked);
}

void UploadTable::setIgnored(int row, bool ignored, bool checked)
{
    FixtureTable::setIgnored(m_table, row, ignored, checked);
}

QTableWidgetItem* UploadTable::statusItem(int row) const
{
    return m_table->item(row, m_table->columnCount() - 1);
}

void UploadTable::setStatus(int row, const QString& text, const QColor& color)
{
    QTableWidgetItem* item = statusItem(row);
    item->setText(text);
    item->setForeground(color);
}

void UploadTable::setPercent(int row, double progress)
{
    // Progress is narrowed to float for the text, and the colour is reset to black.
    setStatus(row, UploadTexts::percent(float(progress)), Qt::black);
}

void UploadTable::highlight(int row, bool on)
{
    // For example, highlight(3, true) saves row 3's background and paints the row, and a second
    // highlight(3, true) returns here. highlight(3, false) then takes the saved brush back and
    // removes the entry.
    if (on == m_savedBackground.contains(row))
        return;
    const int columns = m_table->columnCount();
    if (on) {
        const QTableWidgetItem* first = m_table->item(row, 0);
        // The first cell's background stands for the whole row; when that cell has no item, an
        // empty brush is saved.
        m_savedBackground.insert(row, first ? first->background() : QBrush());
    }
    const QBrush brush =
        on ? QBrush(m_table->palette().brush(QPalette::Active, QPalette::Highlight).color())
           : m_savedBackground.take(row);
    for (int column = 0; column < columns; ++column) {
        if (QTableWidgetItem* item = m_table->item(row, column))
            item->setBackground(brush);
    }
    // Scrolls so that a row whose upload has just started is in view.
    if (on)
        m_table->scrollToItem(m_table->item(row, 0));
}
