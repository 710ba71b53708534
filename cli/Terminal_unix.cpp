#include "cli/Terminal.h"

#include <cstdio>
#include <unistd.h>

bool stdoutTakesLiveView()
{
    return isatty(fileno(stdout)) != 0;
}

void useUtf8Console()
{
    // Terminals take UTF-8 as the locale says; nothing to set.
}

QIODevice* consoleDevice(int)
{
    return nullptr; // a terminal shows UTF-8 as the locale says
}

void binaryStdout()
{
    // Unix writes the bytes as they are.
}
