#pragma once

#include <QString>

// An advisory lock that processes take in turn on a lock file beside the file they share
// (flock on unix, LockFileEx on Windows). The system lets go of it when its holder ends,
// however it ends, so a killed writer never leaves it held.
class FileLock
{
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { unlock(); }

    // Waits for the lock on `path`; `create`: the lock file is made when missing (a reader
    // makes none). False, with *error, when it cannot be had.
    bool lock(const QString& path, bool create, QString* error);
    void unlock();

private:
    qintptr m_handle = -1;
};
