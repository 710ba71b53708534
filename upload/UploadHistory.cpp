#include "upload/UploadHistory.h"

#include "clock/DebugLog.h"
#include "firmware/FileReplace.h"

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
    // The threads of one program take turns (another program's lines come as whole appends).
    static std::mutex turns;
    std::lock_guard<std::mutex> turn(turns);
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        *problem = QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
        return false;
    }
    // Rolled over before the line that would take it past the limit; a second writer that
    // still has the old file open appends to the rolled-over one, which is read as well.
    if (info.exists() && info.size() >= kRollOverBytes) {
        const QString previous = m_path + QStringLiteral(".1");
        QFile::remove(previous);
        QFile::rename(m_path, previous);
    }
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // A writer killed inside its write left a line without its end: end it, so that this
    // record stays a line of its own.
    QFile last(m_path);
    if (last.open(QIODevice::ReadOnly) && last.size() > 0 && last.seek(last.size() - 1) &&
        last.read(1) != "\n")
        line.prepend('\n');
    last.close();
    // One append of the whole line: those of two writers never interleave within it.
    return appendToFile(m_path, line, problem);
}

QList<QJsonObject> UploadHistory::read(const QString& path, int* skipped)
{
    QList<QJsonObject> records;
    int bad = 0;
    for (const QString& name : {path + QStringLiteral(".1"), path}) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                records.append(doc.object());
            else
                ++bad;
        }
    }
    if (skipped)
        *skipped = bad;
    return records;
}
