#include "cli/Terminal.h"

#include <windows.h>

void useUtf8Console()
{
    SetConsoleOutputCP(CP_UTF8);
}

bool stdoutTakesLiveView()
{
    // A console draws the escape sequences only once asked to; an older one refuses.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode))
        return false; // a pipe or a file
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
