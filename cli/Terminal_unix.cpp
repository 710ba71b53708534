#include "Terminal.h"

#include <cstdio>
#include <unistd.h>

bool stdoutTakesLiveView()
{
    return isatty(fileno(stdout)) != 0;
}
