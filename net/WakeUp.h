#pragma once

#include <atomic>

// A wake-up that one thread raises and another waits on together with a socket (a pipe
// behind the scenes, so that it fits into poll()).
class WakeUp
{
public:
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    void raise();
    bool isRaised() const { return m_raised.load(); }
    int fd() const { return m_fds[0]; }

private:
    int m_fds[2] = {-1, -1};
    std::atomic<bool> m_raised{false};
};
