#pragma once

#include <QString>

class QFileDevice;

// Makes what was written to `file` durable before it takes the place of another file.
bool syncToDisk(QFileDevice& file, QString* error);

// Puts the file `from` in the place of `to` in one step: whoever opens `to` sees either the
// old file or the new one. The old file's inode is not touched (its other names and its mode
// stay as they are).
bool replaceFile(const QString& from, const QString& to, QString* error);
