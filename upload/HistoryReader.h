#pragma once

#include <QFile>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

// Reads the history one record at a time, whatever its size: one record per upload, in the
// order of the file (the rolled-over FILE.1 first). An upload writes a "begun" record as its
// target begins erasing and its result when it ends, both with the same "upload" key; the
// result stands for both, and a begun record that no result follows (the program was killed
// or the machine went down) is read as "interrupted", where it began. Records without a key
// (files written before begun records were) are read as they are.
//
// Two passes over the same open files keep the memory small: the first counts the lines that
// are not records and keeps only the keys of uploads begun and not (yet) ended; the second,
// which stops where the first did, hands out the records.
class HistoryReader
{
public:
    static const QString kInterruptedCause;

    explicit HistoryReader(const QString& path);
    ~HistoryReader();

    // Opens FILE.1 and FILE; a missing file reads as empty. False, with the file's path in
    // *where and what is wrong in *problem, when one is there but is no regular file (a
    // FIFO, a folder) or cannot be read.
    bool open(QString* where, QString* problem);
    // The next record; false at the end.
    bool next(QJsonObject* record);
    // Lines that are not a JSON object (a line cut by a kill), left out.
    int skipped() const { return m_skipped; }
    // A reader on a thread of its own stops as soon as *stop turns true (its window was
    // closed, or a newer reading began): from then on it reads as ended, whatever is left.
    void setStop(const std::atomic<bool>* stop) { m_stop = stop; }

private:
    struct Part
    {
        QString name;
        std::unique_ptr<QFile> file;
        qint64 end = 0; // where the first pass stopped
    };
    bool scan(Part* part);
    bool stopped() const { return m_stop && m_stop->load(); }

    QString m_path;
    Part m_parts[2];
    int m_current = 0;
    int m_skipped = 0;
    QSet<QString> m_unfinished; // after the first pass: the interrupted uploads
    const std::atomic<bool>* m_stop = nullptr;
};
