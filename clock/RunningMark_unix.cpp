/*
 * Does nothing: the running mark matters only to the Windows installer.
 */
#include "clock/RunningMark.h"

void markProgramRunning() {}
