/*
 * Implements the two-pass reading: open takes FILE.1 and FILE under the lock file, then scan runs
 * each to its end, counting broken lines and collecting the keys of begun uploads with no result
 * yet, and rewinds. next reads each file again only up to where scan stopped, returning finished
 * records as they stand and a begun record, marked interrupted, only while its key is still
 * unfinished.
 */
#include "upload/HistoryReader.h"

#include "firmware/FileLock.h"
#include "firmware/FileReplace.h"
#include "upload/UploadOutcome.h"

#include <QJsonDocument>

namespace {
const QString kUpload = QStringLiteral("upload");
const QString kResult = QStringLiteral("result");
const QString kBegun = Outcomes::name(UploadOutcome::Begun);

bool isRecordLine(const QByteArray& line, QJsonObject* record)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return false;
    *record = doc.object();
    return true;
}
} // namespace

const QString HistoryReader::kInterruptedCause =
    QStringLiteral("no result was written: the program ended during the upload");

HistoryReader::HistoryReader(const QString& path) : m_path(path) {}

HistoryReader::~HistoryReader() = default;

bool HistoryReader::open(QString* where, QString* problem)
{
    // A writer rolls over under this lock: both files are opened on the same side of a roll.
    FileLock lock;
    QString ignored;
    // Whether the lock was taken is not checked: the files are opened either way.
    lock.lock(m_path + QStringLiteral(".lock"), false, &ignored);
    const QString names[2] = {m_path + QStringLiteral(".1"), m_path};
    for (int i = 0; i < 2; ++i) {
        auto file = std::make_unique<QFile>();
        QString error;
        bool missing = false;
        m_parts[i].name = names[i];
        if (openRegularFile(file.get(), names[i], &error, &missing)) {
            m_parts[i].file = std::move(file);
        } else if (!missing) {
            *where = names[i];
            *problem = error;
            return false;
        }
    }
    // The lock is held only while both files are opened; the scans run on the open handles after
    // it.
    lock.unlock();
    for (Part& part : m_parts) {
        if (part.file && !scan(&part)) {
            *where = part.name;
            *problem = part.file->errorString();
            return false;
        }
    }
    return true;
}

bool HistoryReader::scan(Part* part)
{
    QFile& file = *part->file;
    QJsonObject record;
    while (!file.atEnd() && !stopped()) {
        const QByteArray line = file.readLine();
        if (line.trimmed().isEmpty())
            continue;
        if (!isRecordLine(line, &record)) {
            ++m_skipped;
            continue;
        }
        const QString key = record.value(kUpload).toString();
        // A record without a key takes no part in pairing.
        if (key.isEmpty())
            continue;
        if (record.value(kResult).toString() == kBegun)
            m_unfinished.insert(key);
        else
            m_unfinished.remove(key);
    }
    // The end is fixed here so that lines appended after the scan, whose results the set knows
    // nothing of, are not read by next.
    part->end = file.pos();
    return file.seek(0);
}

bool HistoryReader::next(QJsonObject* record)
{
    while (m_current < 2 && !stopped()) {
        Part& part = m_parts[m_current];
        if (!part.file || part.file->pos() >= part.end) {
            ++m_current;
            continue;
        }
        // Lines appended since the first pass are left to the next reading.
        const qint64 at = part.file->pos();
        // left() cuts a line that runs past the end, so bytes written after the scan are not read.
        const QByteArray line = part.file->readLine().left(int(part.end - at));
        if (line.trimmed().isEmpty() || !isRecordLine(line, record))
            continue;
        if (record->value(kResult).toString() != kBegun)
            return true;
        // A begun record stands for its upload only where no result came.
        const QString key = record->value(kUpload).toString();
        // remove succeeds only for the first begun record of a key still unfinished; a later one
        // with that key, or one whose result came, is skipped.
        if (!key.isEmpty() && !m_unfinished.remove(key))
            continue;
        record->insert(kResult, Outcomes::name(UploadOutcome::Interrupted));
        record->insert(QStringLiteral("cause"), kInterruptedCause);
        return true;
    }
    return false;
}
