#pragma once

#include <QByteArray>
#include <QString>

// File names as a Unix system holds them: bytes, which need not be valid UTF-8 (a name
// written under another locale, or copied from an old disk). Qt reads such bytes as U+FFFD
// and so names another file; here each byte that is not part of valid UTF-8 stays a lone
// surrogate U+DC80..U+DCFF (as Python's "surrogateescape" does), and goes back to the system
// as the byte it was. Valid UTF-8 reads as Qt reads it.
namespace FileName {

QString fromNative(const QByteArray& bytes);
QByteArray toNative(const QString& name);
// Whether `name` holds bytes that only toNative() gives back: Qt's own file functions would
// name another file.
bool hasRawBytes(const QString& name);
// The raw byte a character of such a name stands for, or -1.
int rawByte(QChar c);

} // namespace FileName
