#pragma once

#include "upload/HistoryFilter.h"

#include <QAbstractTableModel>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <vector>

// One record of the history, with what the filter asks of it read once.
struct HistoryEntry
{
    QJsonObject record;
    HistoryFacts facts;
};

// What one reading of the history file gave.
struct HistoryReading
{
    bool readable = true; // false: *where is no regular file or cannot be read
    QString where;
    QString problem;
    int skipped = 0;                   // lines that are not records
    std::vector<HistoryEntry> entries; // in the file's order, the oldest first
};

// Reads the whole history at `path`, for a thread of its own: gives up, with what it has,
// as soon as *stop turns true.
HistoryReading readHistory(const QString& path, const std::atomic<bool>* stop);

// The history's records as the window's table shows them: the newest first, those the
// filter keeps only. All records stay in memory, so that a new filter never rereads the file.
class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Time,
        Device,
        Address,
        File,
        Before,
        After,
        Outcome,
        Cause,
        ColumnCount
    };

    explicit HistoryModel(QObject* parent = nullptr);

    // The records in the file's order.
    void setEntries(std::vector<HistoryEntry> entries);
    void setFilter(const HistoryFilter& filter);
    int total() const { return int(m_entries.size()); }
    // The records shown, in the order firmware-cli's history writes them (the file's).
    QList<QJsonObject> shownInFileOrder() const;
    // One cell's text, as shown.
    static QString text(const HistoryEntry& entry, Column column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void choose();

    std::vector<HistoryEntry> m_entries;
    std::vector<int> m_shown; // indexes into m_entries, the newest first
    HistoryFilter m_filter;
};
