/*
 * Converts each argument after the program name from its raw bytes through FileName::fromNative.
 */
#include "cli/Arguments.h"

#include "firmware/FileName.h"

QStringList programArguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << FileName::fromNative(QByteArray(argv[i]));
    return args;
}
