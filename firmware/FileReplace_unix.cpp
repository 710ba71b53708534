#include "firmware/FileReplace.h"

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

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool appendToFile(const QString& path, const QByteArray& bytes, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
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
