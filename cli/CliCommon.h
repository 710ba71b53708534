#pragma once

#include "FixtureInfo.h"

#include <QCommandLineOption>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include <functional>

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

// The option itself, for the commands that search.
QCommandLineOption interfaceOption();

// Asked every 100 ms during a search, with the devices found so far and the time gone by;
// true ends the search.
using SearchCheck = std::function<bool(const QMap<quint32, FixtureInfo>& found, qint64 elapsedMs)>;

// Searches with the process's discovery for devices of typeId and partId for timeoutMs, or
// until `enough` says so; says on stderr when no network answers. Returns the devices found,
// keyed by device id; *answered is whether any device answered at all.
QMap<quint32, FixtureInfo> searchDevices(const QString& command, quint32 typeId, quint8 partId,
                                         int timeoutMs, const SearchCheck& enough,
                                         bool* answered = nullptr);

// IPv4 addresses (host byte order) in dotted form, in ascending order.
QStringList dottedAddresses(const QSet<quint32>& addresses);

// Text from files and devices as a terminal may show it: control characters (line breaks,
// escape sequences) are written as \xNN, a backslash as \\.
QString printable(const QString& text);

// What a command needs of a firmware file.
enum class FirmwareUse
{
    Inspect, // any file that opens
    Encode,  // a valid plain Intel HEX file
    Upload   // a valid encoded (EHEX) file
};
