#include "NativeSocket.h"

#include "WakeUp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NativeSocket {

namespace {
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

Handle open(quint16 port, int bufferBytes, int* grantedBytes, bool* bound, QString* error)
{
    *bound = false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = systemError();
        return kInvalid;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Hundreds of devices answer a poll at once. Beyond the system's limit only a privileged
    // process may go; an ordinary one gets what the limit allows.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    socklen_t length = sizeof *grantedBytes;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, grantedBytes, &length) != 0)
        *grantedBytes = 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    *bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    if (!*bound)
        *error = systemError();
    return fd;
}

void close(Handle socket)
{
    if (socket != kInvalid)
        ::close(int(socket));
}

int sendTo(Handle socket, const char* data, int size, quint32 address, quint16 port)
{
    if (socket == kInvalid || size < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    const ssize_t n =
        ::sendto(int(socket), data, size_t(size), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n < 0 ? -1 : int(n);
}

int receiveFrom(Handle socket, char* buffer, int maxSize, quint32* sender)
{
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(int(socket), buffer, size_t(maxSize), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    *sender = ntohl(from.sin_addr.s_addr);
    return int(n);
}

quint32 routedSource(quint32 destination)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);
    to.sin_port = htons(9);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Connecting a datagram socket only picks the route.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    ::close(fd);
    return ok ? ntohl(local.sin_addr.s_addr) : 0;
}

void waitReadable(Handle socket, const WakeUp& wake)
{
    pollfd fds[2] = {{int(socket), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    ::poll(fds, 2, -1);
}

} // namespace NativeSocket
