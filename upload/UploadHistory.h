#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The record of every upload: one JSON object per line, appended to a file that survives a
// crash. A target writes a "begun" record as it begins erasing and its result as soon as it
// is known (a passed one before the device is told to start its application), both with one
// "upload" key; HistoryReader pairs them, and reads a begun record without its result as
// "interrupted". Each line is written whole in one append and flushed to the disk before
// the upload goes on, so a process killed mid-run loses no record and leaves no line that
// breaks reading; two programs writing at once append whole lines. At 10 MiB the file rolls
// over to FILE.1 (the one before is dropped); the writers of every process take turns on a
// lock file beside it (FILE.lock) for the roll and the line after it, so that two rolling at
// once never drop what the other has just rolled over. Only a regular file is written or
// read (a missing one is made or reads as empty), and never in a way that waits.
class UploadHistory
{
public:
    static constexpr qint64 kRollOverBytes = qint64(10) << 20;

    // The user's application-data folder on Windows, $XDG_STATE_HOME (or ~/.local/state) on
    // Linux, each with "fixture-firmware-tools/history.jsonl".
    static QString defaultPath();

    explicit UploadHistory(const QString& path, qint64 rollOverBytes = kRollOverBytes)
        : m_path(path), m_rollOverBytes(rollOverBytes)
    {
    }
    QString path() const { return m_path; }

    // Appends `record` as one line; false with *problem when it could not be written (a full
    // disk, a folder that cannot be made or written, a path that is no regular file): the
    // upload's result stands all the same.
    bool append(const QJsonObject& record, QString* problem) const;

    // Every upload's record, as HistoryReader reads them; lines that are not a JSON object
    // are counted in *skipped and left out. For tests and small files: the history command
    // reads one record at a time.
    static QList<QJsonObject> read(const QString& path, int* skipped = nullptr);

private:
    QString m_path;
    qint64 m_rollOverBytes;
};
