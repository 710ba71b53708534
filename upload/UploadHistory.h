#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The record of every upload: one JSON object per target result, one line each, appended to
// a file that survives a crash. Each line is written whole in one append and flushed to the
// disk before the result is shown, so a process killed mid-run loses no finished record and
// leaves no line that breaks reading; two programs writing at once append whole lines. At
// 10 MiB the file rolls over to FILE.1 (the one before is dropped).
class UploadHistory
{
public:
    static constexpr qint64 kRollOverBytes = qint64(10) << 20;

    // The user's application-data folder on Windows, $XDG_STATE_HOME (or ~/.local/state) on
    // Linux, each with "fixture-firmware-tools/history.jsonl".
    static QString defaultPath();

    explicit UploadHistory(const QString& path) : m_path(path) {}
    QString path() const { return m_path; }

    // Appends `record` as one line; false with *problem when it could not be written (a full
    // disk, a folder that cannot be made or written): the upload's result stands all the same.
    bool append(const QJsonObject& record, QString* problem) const;

    // Every record of the file (and of the file it rolled over to, older first); lines that are
    // not a JSON object are counted in *skipped and left out.
    static QList<QJsonObject> read(const QString& path, int* skipped = nullptr);

private:
    QString m_path;
};
