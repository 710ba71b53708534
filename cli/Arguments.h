#pragma once

#include <QStringList>

// The program's arguments after its name. On Unix they are read from the bytes the program
// was given, as file names are (FileName): Qt's own list has lost the bytes of a name that is
// not valid UTF-8, and such a file could not be opened. Elsewhere they are Qt's list.
QStringList programArguments(int argc, char** argv);
