/*
 * Reads the history file into memory and serves it to a table view, newest first and filtered.
 * readHistory turns each record into a HistoryEntry, working out its HistoryFacts once, and
 * setEntries stores them all. choose rebuilds m_shown, a list of indexes into m_entries, whenever
 * the entries or the filter change. It always runs inside a model reset, so that views drop their
 * old rows. rowCount and data read through m_shown, so a new filter never touches the file.
 */
#include "app/HistoryModel.h"

#include "clock/PrintableText.h"
#include "upload/HistoryReader.h"

HistoryReading readHistory(const QString& path, const std::atomic<bool>* stop)
{
    HistoryReading reading;
    HistoryReader reader(path);
    reader.setStop(stop);
    // When open fails, the reader fills where and problem, and the result comes back with no
    // entries.
    if (!reader.open(&reading.where, &reading.problem)) {
        reading.readable = false;
        return reading;
    }
    reading.skipped = reader.skipped();
    // The loop ends when next returns false, whether at the end of the file or once stop is set;
    // entries read up to then are kept.
    QJsonObject record;
    while (reader.next(&record))
        reading.entries.push_back({record, HistoryFacts::of(record)});
    return reading;
}

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

void HistoryModel::setEntries(std::vector<HistoryEntry> entries)
{
    // The reset has to enclose both the new data and choose: a view must not read m_shown while it
    // still holds indexes for the old entries.
    beginResetModel();
    m_entries = std::move(entries);
    choose();
    endResetModel();
}

void HistoryModel::setFilter(const HistoryFilter& filter)
{
    beginResetModel();
    m_filter = filter;
    choose();
    endResetModel();
}

void HistoryModel::choose()
{
    // The file is appended to as uploads end (an interrupted one where it began): its last
    // record is the newest.
    m_shown.clear();
    // A signed index lets the loop stop below zero. For example, with 5 entries of which the
    // filter keeps 1, 3 and 4, m_shown becomes {4, 3, 1}, and row 0 is entry 4.
    for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
        if (m_filter.keeps(m_entries[size_t(i)].facts))
            m_shown.push_back(i);
    }
}

QList<QJsonObject> HistoryModel::shownInFileOrder() const
{
    QList<QJsonObject> records;
    records.reserve(int(m_shown.size()));
    // Walking m_shown backwards turns its newest-first order back into ascending file indexes, so
    // {4, 3, 1} gives records 1, 3, 4.
    for (auto i = m_shown.rbegin(); i != m_shown.rend(); ++i)
        records << m_entries[size_t(*i)].record;
    return records;
}

QString HistoryModel::text(const HistoryEntry& entry, Column column)
{
    const QJsonObject& r = entry.record;
    auto field = [&r](const char* key) {
        // Going through toVariant turns numbers into text as well; a missing key gives an empty
        // string. Control characters are escaped, so a record cannot break the cell's layout.
        return escapeControls(r.value(QLatin1String(key)).toVariant().toString(), false);
    };
    switch (column) {
    case Time:
        // A time that could not be parsed is shown as the raw text of the record.
        if (!entry.facts.time.isValid())
            return field("time");
        return entry.facts.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Device: {
        const QString name = escapeControls(entry.facts.name, false);
        // A negative deviceId in the facts means there is no id to show, so only the name is
        // returned.
        if (entry.facts.deviceId < 0)
            return name;
        const QString id = field("deviceId");
        // For example, name "Bench" with id 12 gives "Bench (12)", and an empty name gives just
        // "12".
        return name.isEmpty() ? id : QStringLiteral("%1 (%2)").arg(name, id);
    }
    case Address:
        return field("address");
    case File:
        return field("file");
    case Before:
        // Only a string counts as a known version; a missing value or one of any other type reads
        // as "unknown".
        return r.value(QStringLiteral("deviceVersion")).isString() ? field("deviceVersion")
                                                                   : tr("unknown");
    case After:
        return field("version");
    case Outcome:
        return field("result");
    case Cause:
        return field("cause");
    // ColumnCount only counts the columns and is not a cell; it falls through to an empty string.
    case ColumnCount:
        break;
    }
    return QString();
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: no index has children.
    return parent.isValid() ? 0 : int(m_shown.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_shown.size()))
        return QVariant();
    // The tooltip carries the same text as the cell, so a cell cut off by its width can still be
    // read in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    // A view row is first mapped through m_shown to the entry's index in m_entries.
    const HistoryEntry& entry = m_entries[size_t(m_shown[size_t(index.row())])];
    return text(entry, Column(index.column()));
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only the column headers are named; row headers keep the view's defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (Column(section)) {
    case Time:
        return tr("Time");
    case Device:
        return tr("Device");
    case Address:
        return tr("Address");
    case File:
        return tr("File");
    case Before:
        return tr("Before");
    case After:
        return tr("After");
    case Outcome:
        return tr("Outcome");
    case Cause:
        return tr("Cause");
    case ColumnCount:
        break;
    }
    return QVariant();
}
