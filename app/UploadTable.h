#pragma once

#include "net/FixtureInfo.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>

class FirmwareSet;
class QTableWidget;
class QTableWidgetItem;

// The upload table of page 2 as a run sees it: one row per device (in the order of the
// search, then as devices appear), a check box or an ignored mark, the device's fields and
// a status.
class UploadTable : public QObject
{
    Q_OBJECT
public:
    explicit UploadTable(QTableWidget* table, QObject* parent = nullptr);

    QTableWidget* widget() const { return m_table; }
    // Rows for `fixtures`, keeping check marks by row position; with several files, each
    // row names the file its device takes.
    void rebuild(const QList<FixtureInfo>& fixtures, const FirmwareSet& files, bool allowDowngrade);
    // A device that appeared during a run; returns its row.
    int append(const FixtureInfo& fixture, bool downgrade, const QString& fileName,
               bool allowDowngrade);
    const QList<FixtureInfo>& fixtures() const { return m_fixtures; }
    int rowCount() const;

    bool isChecked(int row) const;
    // Whether the row can be chosen (an ignored row cannot).
    bool isChoice(int row) const;
    void setChecked(int row, bool checked);
    void checkAll(bool checked);
    void setIgnored(int row, bool ignored, bool checked);

    QTableWidgetItem* statusItem(int row) const;
    void setStatus(int row, const QString& text, const QColor& color);
    void setPercent(int row, double progress);
    // What the row's tool tip says, on every cell.
    void setHint(int row, const QString& text);
    // Several rows may be highlighted at once, while their uploads run.
    void highlight(int row, bool on);

private:
    QTableWidget* m_table;
    QList<FixtureInfo> m_fixtures;
    QHash<int, QBrush> m_savedBackground;
};
