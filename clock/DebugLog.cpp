/*
 * Sends every Qt debug message to a file as well as to the handler that was installed before.
 * start() opens the file first, then, under the lock, either closes and replaces the current file
 * or, on first use, installs writeLine and keeps the earlier handler. writeLine takes the same
 * lock to write and flush each message, then passes the message on. startFile() makes the log
 * folder, deletes the program's oldest files and names the new file after the time and the process
 * id.
 */
#include "clock/DebugLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <mutex>

namespace {

// Guards s_file and its replacement, so a line is never written to a file that start() is closing.
std::mutex s_lock;
FILE* s_file = nullptr;
// Set only on the first start(), so a later start() never chains writeLine to itself.
QtMessageHandler s_previous = nullptr;

void writeLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (s_file) {
            const QByteArray line = message.toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), s_file);
            // Flushed after every line, so each line is already on disk if the process dies.
            std::fflush(s_file);
        }
    }
    // Called after the lock is released, so the earlier handler's own work is not done while the
    // lock is held.
    if (s_previous)
        s_previous(type, context, message);
}

bool start(const QString& path)
{
#ifdef Q_OS_WIN
    // The UTF-16 path opens names outside the ANSI code page; "wb" empties an existing file.
    FILE* file = _wfopen(reinterpret_cast<const wchar_t*>(path.utf16()), L"wb");
#else
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
#endif
    if (!file)
        return false;
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_file)
        std::fclose(s_file);
    else
        s_previous = qInstallMessageHandler(writeLine);
    s_file = file;
    return true;
}

// Removes the oldest of `program`'s files until `keep` are left; the names sort by time.
void keepNewest(QDir dir, const QString& program, int keep)
{
    const QStringList files =
        dir.entryList({program + QStringLiteral("-*.log")}, QDir::Files, QDir::Name);
    // Names sort oldest first. For example, with 12 files and keep 9, the first 3 are removed;
    // when keep is at least the count, nothing is removed.
    for (int i = 0; i < files.size() - keep; ++i)
        dir.remove(files[i]);
}

} // namespace

QString DebugLog::stateFolder()
{
#ifdef Q_OS_WIN
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) // a relative one is not to be trusted
        base = QDir::homePath() + QStringLiteral("/.local/state");
#endif
    return base + QStringLiteral("/fixture-firmware-tools");
}

QString DebugLog::folder()
{
    return stateFolder() + QStringLiteral("/logs");
}

QString DebugLog::startFile(const QString& program, int keep)
{
    QDir dir(folder());
    if (!dir.mkpath(QStringLiteral(".")))
        return QString();
    // One fewer than `keep`, which leaves room for the file made next.
    keepNewest(dir, program, keep - 1);
    // Gives "<program>-yyyyMMdd-HHmmss-zzz-<pid>.log". The fixed-width time makes name order match
    // time order, and the pid tells apart two starts in the same millisecond.
    const QString name =
        QStringLiteral("%1-%2-%3.log")
            .arg(program,
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
            .arg(QCoreApplication::applicationPid());
    const QString path = dir.filePath(name);
    // Empty on failure; by then the old files have already been pruned.
    return start(path) ? path : QString();
}

bool DebugLog::startFileAt(const QString& path)
{
    return start(path);
}
