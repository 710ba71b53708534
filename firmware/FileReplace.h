#pragma once

#include <QFileDevice>
#include <QString>

class QByteArray;
class QFile;

// Opens the file at `path` for reading, a name of raw bytes (FileName) included. Only a
// regular file is opened: a folder is refused, and a pipe or a device, which could block or
// never end. False, with *error, when it is not opened.
bool openForReading(QFile& file, const QString& path, QString* error);

// Makes what was written to `file` durable before it takes the place of another file.
bool syncToDisk(QFileDevice& file, QString* error);

// Puts the file `from` in the place of `to` in one step: whoever opens `to` sees either the
// old file or the new one. The old file's inode is not touched (its other names and its mode
// stay as they are).
bool replaceFile(const QString& from, const QString& to, QString* error);

// Appends `bytes` to the end of the file at `path` (made if missing) in one write that the
// system places at the end whatever other writers do, then makes it durable. A write cut
// short (a full disk) is taken back. `newLine`: when the file does not end with a line break
// (a writer killed inside its write), one goes before the bytes. Only a regular file is
// written, and the open never waits (a FIFO without a reader would hold it for good). False,
// with *error, when the bytes are not all there.
bool appendToFile(const QString& path, const QByteArray& bytes, QString* error,
                  bool newLine = false);

// Opens `path` for reading when it is a regular file, in a way that never waits (a FIFO or a
// device is refused at once). False, with *error; *missing (when given) says that there is no
// file at all.
bool openRegularFile(QFile* file, const QString& path, QString* error, bool* missing = nullptr);

// The mode of a file that is made read-only: read for everyone, less what the process's umask
// takes away (0444 & ~umask), as a new file's read bits are.
QFileDevice::Permissions readOnlyPermissions();
