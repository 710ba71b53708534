/*
 * Backs the wake-up with a non-blocking pipe. raise sets the flag and writes one byte, so poll()
 * sees the read end as readable.
 */
#include "net/WakeUp.h"

#include <fcntl.h>
#include <unistd.h>

WakeUp::WakeUp()
{
    if (::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) != 0)
        m_fds[0] = m_fds[1] = -1;
}

WakeUp::~WakeUp()
{
    for (int fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void WakeUp::raise()
{
    m_raised = true;
    const char byte = 1;
    if (m_fds[1] >= 0 && ::write(m_fds[1], &byte, 1) < 0) {
        // A full pipe is raised already.
    }
}
