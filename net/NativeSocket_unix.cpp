#include "net/NativeSocket.h"

#include "net/WakeUp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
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
    // The kernel's arrival time of each datagram, not the (later, scheduling-dependent) time
    // at which this process gets round to reading it.
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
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

namespace {
// A kernel time stamp (the system's real-time clock) on the steady clock. The two clocks are
// read close together (tried again when this thread was held up between the readings, which
// would make the stamp look later than it was).
qint64 toSteadyNs(const timespec& stamp)
{
    auto realNs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_REALTIME, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    qint64 offset = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const qint64 before = realNs();
        const qint64 steady = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        const qint64 after = realNs();
        offset = before - steady; // the earlier reading: a stamp never looks later than it was
        if (after - before < 20000)
            break;
    }
    return qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec - offset;
}
} // namespace

int receiveFrom(Handle socket, char* buffer, int maxSize, quint32* sender, qint64* arrivalNs)
{
    sockaddr_in from{};
    iovec data{buffer, size_t(maxSize)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(int(socket), &message, MSG_DONTWAIT);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    *sender = ntohl(from.sin_addr.s_addr);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); arrivalNs && c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            *arrivalNs = toSteadyNs(stamp);
        }
    }
    return int(qMin<ssize_t>(n, maxSize));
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
