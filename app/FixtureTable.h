#pragma once

#include "net/FixtureInfo.h"

#include <QList>
#include <QStringList>
#include <QVector>

class QTableWidget;
class QTableWidgetItem;

// The fixture table of page 2: one row per device found, a check box (or "-" for an ignored
// device) in column 0, the device's fields, and a status column.
namespace FixtureTable {

// Texts of columns 1 to 4: name, address, part id, version.
QStringList rowTexts(const FixtureInfo& fixture);

// Check states (as integers) of column 0 of rows 0 to n - 1 by position: 0 where the table has
// no such row or the row has no check box.
QVector<int> keptCheckStates(const QTableWidget* table, int n);

// What a row shows beside the device: whether the file it takes would downgrade it, and the
// file's name where the table has a "File" column (several files).
struct RowFile
{
    bool downgrade = false;
    QString fileName;
};

// Rebuilds the table for `fixtures` (in device id order), keeping check marks by row position.
void rebuild(QTableWidget* table, const QList<FixtureInfo>& fixtures, quint8 fileMajor,
             quint8 fileMinor, bool allowDowngrade);
// The same with one entry of `files` per fixture; `fileColumn` adds the "File" column.
void rebuild(QTableWidget* table, const QList<FixtureInfo>& fixtures, const QVector<RowFile>& files,
             bool allowDowngrade, bool fileColumn);
// A row added at the end (a device that appeared during a run); returns its index.
int appendRow(QTableWidget* table, const FixtureInfo& fixture, const RowFile& file,
              bool allowDowngrade);

// Turns a downgrade row into a choice (a check box, black text, no status) or back into an
// ignored row ("-", gray, "Ignored").
void setIgnored(QTableWidget* table, int row, bool ignored, bool checked);

// Checks or unchecks every row that has a check box.
void checkAll(QTableWidget* table, bool checked);

// Whether the row has a check box (an ignored row has "-" instead).
bool isChoice(const QTableWidget* table, int row);

} // namespace FixtureTable
