#include "cli/Arguments.h"

#include <QCoreApplication>

QStringList programArguments(int, char**)
{
    // Read from the command line's UTF-16: every name arrives whole.
    return QCoreApplication::arguments().mid(1);
}
