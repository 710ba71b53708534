#pragma once

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTextStream>

// Exit codes shared by the commands.
enum ExitCode
{
    ExitOk = 0,      // success
    ExitInvalid = 1, // an invalid file, a file of the wrong form, or nothing found
    ExitUsage = 2    // a wrong call, or a file that cannot be read or written
};

QTextStream& out();
QTextStream& err();

// Shows the library's debug lines on stderr only when asked for (--verbose).
void installMessageFilter(bool verbose);

// A decimal number of digits only, from `min` to `max`.
bool parseNumber(const QString& text, quint32 min, quint32 max, quint32* value);

// IPv4 addresses (host byte order) in dotted form, in ascending order.
QStringList dottedAddresses(const QSet<quint32>& addresses);

// Text from files and devices as a terminal may show it: control characters (line breaks,
// escape sequences) are written as \xNN, a backslash as \\.
QString printable(const QString& text);
// An argument of the call as a message quotes it: in single quotes, as printable() writes it,
// and cut after its first kQuotedLength characters (a name pasted by mistake may be long).
constexpr int kQuotedLength = 200;
QString quoted(const QString& argument);
// A path argument so: as printablePath() writes it.
QString quotedPath(const QString& path);

// A path as the platform writes it (backslashes on Windows, never doubled), control
// characters written as \xNN.
QString printablePath(const QString& path);
