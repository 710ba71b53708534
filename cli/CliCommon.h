#pragma once

#include <QCommandLineParser>
#include <QStringList>
#include <QTextStream>

// Exit codes shared by the commands.
enum ExitCode
{
    ExitOk = 0,
    ExitInvalid = 1,
    ExitUsage = 2
};

QTextStream& out();
QTextStream& err();

// Parses `args` (the command name first); on --help prints the help and returns false with
// *exitCode 0, on a wrong call prints the error and returns false with *exitCode 2.
bool parseCommand(QCommandLineParser& parser, const QStringList& args, int* exitCode);

// Shows the library's debug lines on stderr only when asked for (--verbose).
void installMessageFilter(bool verbose);

int runInfo(const QStringList& args);
int runEncode(const QStringList& args);
int runDiscover(const QStringList& args);
