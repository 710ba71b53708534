#include "CliCommon.h"

int runDiscover(const QStringList&)
{
    err() << "firmware-cli discover: not available yet\n";
    return ExitUsage;
}
