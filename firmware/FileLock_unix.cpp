/*
 * Takes the lock on unix by opening the lock file read-only and holding an exclusive flock on that
 * descriptor until unlock() or the destructor closes it. lock() first drops any lock this object
 * holds, so one object keeps at most one descriptor.
 */
#include "firmware/FileLock.h"

#include "firmware/FileName.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileLock::lock(const QString& path, bool create, QString* error)
{
    unlock();
    const int fd = ::open(FileName::toNative(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                        : QStringLiteral("not a regular file");
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // flock waits until the lock is free, since it is not given LOCK_NB. A signal that cuts the
    // wait short gives EINTR, so the wait starts again instead of failing.
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

void FileLock::unlock()
{
    if (m_handle < 0)
        return;
    ::close(int(m_handle)); // lets go of the lock
    m_handle = -1;
}
