#include "upload/UploadHistory.h"

#include "clock/DebugLog.h"
#include "firmware/FileLock.h"
#include "firmware/FileReplace.h"
#include "upload/HistoryReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <mutex>

QString UploadHistory::defaultPath()
{
    return DebugLog::stateFolder() + QStringLiteral("/history.jsonl");
}

bool UploadHistory::append(const QJsonObject& record, QString* problem) const
{
    // The threads of one program take turns here, the programs on the lock file.
    static std::mutex turns;
    std::lock_guard<std::mutex> turn(turns);
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        *problem = QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
        return false;
    }
    // What is not a regular file (a FIFO, a folder) is refused by the append below, under the
    // lock: looked at here, the file might be between its two names, rolled over by another
    // program, and read as missing.
    // The lock guards the roll-over only. Where it cannot be made (a folder that takes no new
    // file, though the history in it may be written) the record is appended all the same and
    // the file is not rolled over: a roll needs the folder too, and without the lock it could
    // drop what another program has just rolled over.
    FileLock lock;
    QString lockProblem;
    const bool locked = lock.lock(m_path + QStringLiteral(".lock"), true, &lockProblem);
    // The size as it is now, under the lock: another program may have rolled over meanwhile.
    // Rolled over before the line that would take it past the limit.
    const QFileInfo now(m_path);
    // A roll that fails (a folder that takes no rename) keeps the record in a longer file.
    QString rollProblem;
    if (locked && now.exists() && now.isFile() && now.size() >= m_rollOverBytes)
        replaceFile(m_path, m_path + QStringLiteral(".1"), &rollProblem);
    // A writer killed inside its write left a line without its end: it is ended first, so
    // that this record stays a line of its own. One append of the whole line.
    return appendToFile(m_path, QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n',
                        problem, true);
}

QList<QJsonObject> UploadHistory::read(const QString& path, int* skipped)
{
    QList<QJsonObject> records;
    HistoryReader reader(path);
    QString where;
    QString problem;
    if (reader.open(&where, &problem)) {
        QJsonObject record;
        while (reader.next(&record))
            records.append(record);
    }
    if (skipped)
        *skipped = reader.skipped();
    return records;
}
