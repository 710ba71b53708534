#pragma once

#include <QString>

// The debug log in a file, beside wherever else it goes: every debug line, whole and at once,
// so that a program that crashes or is killed leaves every line it wrote. A technician sends
// the file; the windows write one for every start of the program.
namespace DebugLog {

// Where the programs keep what they record for the user: the local application-data folder
// on Windows, $XDG_STATE_HOME (or ~/.local/state) on Linux, each with "fixture-firmware-tools".
QString stateFolder();

// Where the programs keep their logs: stateFolder() with "logs".
QString folder();

// From now on every debug line also goes to a new file in folder() named after `program`
// and the time it started; of that program's files only the newest `keep` stay. Safe during
// static initialisation (the transport logs before main() runs). Returns the file's path,
// empty when it could not be made (the log then goes only where it went before).
QString startFile(const QString& program, int keep = 10);

// The same, to the file `path` (replaced if it exists). False when it cannot be written.
bool startFileAt(const QString& path);

} // namespace DebugLog
