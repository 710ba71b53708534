#include "firmware/FileReplace.h"

#include "firmware/FileName.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool syncToDisk(QFileDevice& file, QString* error)
{
    if (!file.flush()) {
        *error = file.errorString();
        return false;
    }
    if (::fsync(file.handle()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool openForReading(QFile& file, const QString& path, QString* error)
{
    // Not blocking on a pipe while it is looked at.
    const int fd = ::open(FileName::toNative(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = S_ISDIR(status.st_mode) ? QStringLiteral("Is a directory")
                                         : QStringLiteral("Not a regular file");
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    if (std::rename(FileName::toNative(from).constData(), FileName::toNative(to).constData()) !=
        0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool appendToFile(const QString& path, const QByteArray& bytes, QString* error)
{
    const int fd = ::open(FileName::toNative(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat before = {};
    ::fstat(fd, &before);
    const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    bool ok = n == ssize_t(bytes.size());
    if (!ok) {
        *error = n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                       : QString::fromLocal8Bit(std::strerror(ENOSPC));
        if (n > 0 && ::ftruncate(fd, before.st_size) != 0)
            *error += QStringLiteral(" (and a part of the line stays)");
    } else if (::fsync(fd) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    ::close(fd);
    return ok;
}

QFileDevice::Permissions readOnlyPermissions()
{
    // Linux says the umask in /proc without changing it; elsewhere it is set and put back.
    mode_t mask = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    bool known = false;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                mask = mode_t(line.mid(6).trimmed().toUInt(&known, 8));
                break;
            }
        }
    }
    if (!known) {
        mask = ::umask(022);
        ::umask(mask);
    }
    QFileDevice::Permissions p;
    if (!(mask & S_IRUSR))
        p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (!(mask & S_IRGRP))
        p |= QFileDevice::ReadGroup;
    if (!(mask & S_IROTH))
        p |= QFileDevice::ReadOther;
    return p;
}
