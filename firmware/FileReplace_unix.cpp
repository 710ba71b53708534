/*
 * Unix versions of the file helpers. Each open goes through openRegular(), which opens without
 * waiting and keeps the descriptor only for a regular file; the descriptor is then handed to a
 * QFile or written directly. syncToDisk() flushes Qt's buffer before fsync so that the bytes reach
 * the descriptor first. readOnlyPermissions() works from the umask.
 */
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

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    if (std::rename(FileName::toNative(from).constData(), FileName::toNative(to).constData()) !=
        0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

namespace {
QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

const QString kNotRegular = QStringLiteral("not a regular file");

// Opens `path` (a name of raw bytes included) with O_NONBLOCK, so that a FIFO or a device never
// holds the open, and keeps the descriptor only for a regular file (whose reads and writes the
// flag does not change). *folder says that what is there is a folder.
int openRegular(const QString& path, int flags, QString* error, bool* missing,
                bool* folder = nullptr)
{
    const QByteArray name = FileName::toNative(path);
    const int fd = ::open(name.constData(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st = {};
    if (fd < 0) {
        // errno is saved before stat(), which may overwrite it.
        const int code = errno;
        if (missing)
            *missing = code == ENOENT;
        // A FIFO without a reader (ENXIO) or a folder (EISDIR) is named as what it is.
        const bool there = ::stat(name.constData(), &st) == 0;
        if (folder)
            *folder = there && S_ISDIR(st.st_mode);
        *error = there && !S_ISREG(st.st_mode) ? kNotRegular : errnoText(code);
        return -1;
    }
    // A folder or device that did open is refused here, and its descriptor is closed before
    // returning.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (folder)
            *folder = S_ISDIR(st.st_mode);
        *error = kNotRegular;
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

bool openRegularFile(QFile* file, const QString& path, QString* error, bool* missing)
{
    if (missing)
        *missing = false;
    const int fd = openRegular(path, O_RDONLY, error, missing);
    if (fd < 0)
        return false;
    // On success AutoCloseHandle gives the descriptor to the QFile; it is closed here only when
    // that hand-over fails.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file->errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool openForReading(QFile& file, const QString& path, QString* error)
{
    bool folder = false;
    const int fd = openRegular(path, O_RDONLY, error, nullptr, &folder);
    if (fd < 0) {
        // Callers of openForReading() get wording capitalised like strerror text in place of the
        // shared kNotRegular.
        if (*error == kNotRegular)
            *error =
                folder ? QStringLiteral("Is a directory") : QStringLiteral("Not a regular file");
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool appendToFile(const QString& path, const QByteArray& bytes, QString* error, bool newLine)
{
    // O_APPEND makes each write() land at the current end even with other writers. O_CREAT makes a
    // missing file with mode 0644, less the umask.
    const int fd = openRegular(path, O_RDWR | O_APPEND | O_CREAT, error, nullptr);
    if (fd < 0)
        return false;
    struct stat before = {};
    ::fstat(fd, &before);
    QByteArray line = bytes;
    char last = '\n';
    // For a file of 10 bytes, the byte at offset 9 is checked. An empty file or a failed read
    // leaves last as '\n', so nothing is prepended.
    if (newLine && before.st_size > 0 && ::pread(fd, &last, 1, before.st_size - 1) == 1 &&
        last != '\n')
        line.prepend('\n');
    const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
    bool ok = n == ssize_t(line.size());
    if (!ok) {
        *error = n < 0 ? errnoText(errno) : errnoText(ENOSPC);
        if (n > 0 && ::ftruncate(fd, before.st_size) != 0)
            *error += QStringLiteral(" (and a part of the line stays)");
    } else if (::fsync(fd) != 0) {
        *error = errnoText(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

QFileDevice::Permissions readOnlyPermissions()
{
    // Linux says the umask in /proc without changing it; elsewhere it is set and put back.
    mode_t mask = 0;
    // The Umask line holds an octal number such as 0022, read in base 8. A missing file or line
    // leaves known false.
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
        // umask() both sets and returns the mask, so the old one is read by setting 022 and is put
        // back at once.
        mask = ::umask(022);
        ::umask(mask);
    }
    QFileDevice::Permissions p;
    // Example: umask 027 takes away S_IROTH, giving read for owner and group only; umask 022
    // leaves all three read bits.
    if (!(mask & S_IRUSR))
        p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (!(mask & S_IRGRP))
        p |= QFileDevice::ReadGroup;
    if (!(mask & S_IROTH))
        p |= QFileDevice::ReadOther;
    return p;
}
