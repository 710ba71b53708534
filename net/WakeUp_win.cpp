// On Windows the reading thread looks at the flag between short waits on the socket (see
// NativeSocket_win.cpp), so raising needs no system object.
#include "net/WakeUp.h"

WakeUp::WakeUp() = default;

WakeUp::~WakeUp() = default;

void WakeUp::raise()
{
    m_raised = true;
}
