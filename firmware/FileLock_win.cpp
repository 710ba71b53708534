/*
 * Takes the lock on Windows with a handle that shares reading, writing and deleting with everyone,
 * so that only LockFileEx decides who waits. The lock is exclusive and covers the largest range
 * the call can name; unlock() releases that range and closes the handle.
 */
#include "firmware/FileLock.h"

#include <QDir>

#include <windows.h>

bool FileLock::lock(const QString& path, bool create, QString* error)
{
    unlock();
    const HANDLE file =
        CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                    GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // GetFileType accepts only disk files, so a pipe or console name is refused before anyone
    // waits on it.
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) {
        *error = file == INVALID_HANDLE_VALUE
                     ? QStringLiteral("cannot open the lock file (error %1)").arg(GetLastError())
                     : QStringLiteral("not a regular file");
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        return false;
    }
    OVERLAPPED whole = {};
    // An offset of zero and a length of MAXDWORD in both halves covers the whole file, however
    // large. Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the lock is free.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        *error = QStringLiteral("cannot lock the lock file (error %1)").arg(GetLastError());
        CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<qintptr>(file);
    return true;
}

void FileLock::unlock()
{
    if (m_handle == -1)
        return;
    const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED whole = {};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
    m_handle = -1;
}
