#include "clock/RunningMark.h"

#include <windows.h>

void markProgramRunning()
{
    // Held until the process ends, which closes them; a name taken by another session's
    // program is still ours to open, so a failure here changes nothing.
    CreateMutexW(nullptr, FALSE, L"FixtureFirmwareToolsRunning");
    CreateMutexW(nullptr, FALSE, L"Global\\FixtureFirmwareToolsRunning");
}
