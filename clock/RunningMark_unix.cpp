#include "RunningMark.h"

void markProgramRunning() {}
