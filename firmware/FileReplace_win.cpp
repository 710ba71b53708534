/*
 * Windows versions of the same helpers, working on UTF-16 names through Qt and the wide Win32
 * calls. QFileInfo or GetFileType makes sure only disk files are opened. appendToFile() writes
 * through its own handle so that it can append at the end in one call and flush with
 * FlushFileBuffers. replaceFile() moves the new file over the old one with MoveFileExW after
 * lifting a read-only attribute.
 */
#include "firmware/FileReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <io.h>
#include <windows.h>

namespace {
QString lastErrorText()
{
    wchar_t* text = nullptr;
    // GetLastError is read first, before any other call can change it. When FormatMessageW gives
    // no text, the number is shown instead.
    const DWORD code = GetLastError();
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString message =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("Error %1").arg(code);
    LocalFree(text);
    return message;
}
} // namespace

bool openForReading(QFile& file, const QString& path, QString* error)
{
    // Names are UTF-16 here: Qt's own names reach every file.
    const QFileInfo info(path);
    // A folder is named as one before the general check, so the message matches the unix wording.
    if (info.isDir()) {
        *error = QStringLiteral("Is a directory");
        return false;
    }
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("Not a regular file");
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool syncToDisk(QFileDevice& file, QString* error)
{
    if (!file.flush()) {
        *error = file.errorString();
        return false;
    }
    // Qt's handle() is a C runtime descriptor here; _get_osfhandle gives the Win32 handle that
    // FlushFileBuffers needs.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (!FlushFileBuffers(handle)) {
        *error = lastErrorText();
        return false;
    }
    return true;
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    // Windows refuses to replace a read-only file; the encoded files are left read-only.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesW(target.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk.
    if (!MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = lastErrorText();
        // On failure the attributes read earlier are put back, so a read-only target stays
        // read-only.
        if (attributes != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(target.c_str(), attributes);
        return false;
    }
    return true;
}

namespace {
const QString kNotRegular = QStringLiteral("not a regular file");

// A name that stands for a folder, a pipe or a device is refused before it is opened.
bool plainFileOrNone(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = kNotRegular;
        return false;
    }
    return true;
}
} // namespace

bool openRegularFile(QFile* file, const QString& path, QString* error, bool* missing)
{
    // *missing is set before the refusal below, so a caller can tell an absent file from one that
    // cannot be opened.
    if (missing)
        *missing = !QFileInfo::exists(path);
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("no such file");
        return false;
    }
    if (!plainFileOrNone(path, error))
        return false;
    file->setFileName(path);
    if (!file->open(QIODevice::ReadOnly)) {
        *error = file->errorString();
        return false;
    }
    return true;
}

bool appendToFile(const QString& path, const QByteArray& bytes, QString* error, bool newLine)
{
    // plainFileOrNone() lets a missing name through, because OPEN_ALWAYS below creates it.
    if (!plainFileOrNone(path, error))
        return false;
    const HANDLE file = CreateFileW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = lastErrorText();
        return false;
    }
    // A name that passed the check but opened as a pipe or device is still refused here.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        *error = kNotRegular;
        return false;
    }
    LARGE_INTEGER before = {};
    // before is the size the write starts from; a short write is cut back to it.
    GetFileSizeEx(file, &before);
    QByteArray line = bytes;
    if (newLine && before.QuadPart > 0) {
        OVERLAPPED at = {};
        // The 64-bit offset is split into halves: for a size of 0x100000005, the last byte
        // 0x100000004 gives Offset 4 and OffsetHigh 1.
        const quint64 lastByte = quint64(before.QuadPart) - 1;
        at.Offset = DWORD(lastByte & 0xffffffffu);
        at.OffsetHigh = DWORD(lastByte >> 32);
        char last = '\n';
        DWORD got = 0;
        // A failed read leaves last as '\n', so nothing is added.
        if (ReadFile(file, &last, 1, &got, &at) && got == 1 && last != '\n')
            line.prepend('\n');
    }
    // An offset of all ones is the end of the file as the write happens: an append no other
    // writer can come between.
    OVERLAPPED end = {};
    end.Offset = 0xffffffff;
    end.OffsetHigh = 0xffffffff;
    DWORD written = 0;
    bool ok = WriteFile(file, line.constData(), DWORD(line.size()), &written, &end) &&
              written == DWORD(line.size());
    if (!ok) {
        *error = written == 0 ? lastErrorText() : QStringLiteral("The disk is full");
        if (written > 0 && SetFilePointerEx(file, before, nullptr, FILE_BEGIN))
            SetEndOfFile(file);
    } else if (!FlushFileBuffers(file)) {
        *error = lastErrorText();
        ok = false;
    }
    CloseHandle(file);
    return ok;
}

QFileDevice::Permissions readOnlyPermissions()
{
    // Windows knows only the read-only attribute.
    return QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup |
           QFileDevice::ReadOther;
}
