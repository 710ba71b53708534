/*
 * Carries out the native socket operations on Winsock. open starts Winsock once for the process,
 * then makes a non-blocking IPv4 datagram socket that allows broadcast and address reuse, sets the
 * asked receive buffer and binds it. Receives never wait. waitReadable cannot wait on the
 * wake-up's pipe, so it polls the socket in short slices and checks the wake-up flag between them.
 * No arrival stamps are given, so callers time each datagram by its read.
 */
#include "net/NativeSocket.h"

#include "net/WakeUp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mswsock.h>

namespace NativeSocket {

namespace {

// How long one wait on the socket lasts before the wake-up is looked at again.
constexpr int kWakeCheckMs = 50;

QString systemError()
{
    return QStringLiteral("Winsock error %1").arg(WSAGetLastError());
}

// Runs at most once per process, because the static is set by its first caller. A failed start is
// remembered, so later calls fail at once without trying again.
bool startWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

} // namespace

Handle open(quint16 port, int bufferBytes, int* grantedBytes, bool* bound, QString* error)
{
    *bound = false;
    if (!startWinsock()) {
        *error = QStringLiteral("Winsock cannot be started");
        return kInvalid;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        *error = systemError();
        return kInvalid;
    }
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes),
                 sizeof bufferBytes);
    // If the query fails, 0 tells the caller that the granted size is unknown.
    int length = sizeof *grantedBytes;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(grantedBytes), &length) != 0)
        *grantedBytes = 0;
    // A datagram to a closed port must not make every later receive fail.
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &returned,
               nullptr, nullptr);
    // Non-blocking, so a receive with nothing pending ends with WSAEWOULDBLOCK, which receiveFrom
    // turns into 0 instead of waiting.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    *bound = ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    // The socket is returned even when binding fails. *bound tells the caller, and the handle
    // still has to be closed.
    if (!*bound)
        *error = systemError();
    return Handle(s);
}

void close(Handle socket)
{
    if (socket != kInvalid)
        ::closesocket(SOCKET(socket));
}

int sendTo(Handle socket, const char* data, int size, quint32 address, quint16 port)
{
    if (socket == kInvalid || size < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    const int n =
        ::sendto(SOCKET(socket), data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n == SOCKET_ERROR ? -1 : n;
}

int receiveFrom(Handle socket, char* buffer, int maxSize, quint32* sender, qint64* arrivalNs)
{
    Q_UNUSED(arrivalNs) // no arrival stamps: the caller takes the time of the read
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n = ::recvfrom(SOCKET(socket), buffer, maxSize, 0, reinterpret_cast<sockaddr*>(&from),
                             &fromLength);
    if (n == SOCKET_ERROR) {
        switch (WSAGetLastError()) {
        case WSAEMSGSIZE: // cut to the buffer, as on other systems
            *sender = ntohl(from.sin_addr.s_addr);
            return maxSize;
        case WSAEWOULDBLOCK:
        case WSAEINTR:
        // A reset report counts as no datagram, so the caller just goes on reading.
        case WSAECONNRESET:
            return 0;
        default:
            return -1;
        }
    }
    *sender = ntohl(from.sin_addr.s_addr);
    return n;
}

quint32 routedSource(quint32 destination)
{
    if (!startWinsock())
        return 0;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return 0;
    // Without it, connecting to a broadcast destination would be refused.
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);
    // The port only fills the address; connecting sends nothing to it.
    to.sin_port = htons(9);
    sockaddr_in local{};
    int length = sizeof local;
    // Connecting a datagram socket only picks the route.
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    ::closesocket(s);
    return ok ? ntohl(local.sin_addr.s_addr) : 0;
}

void waitReadable(Handle socket, const WakeUp& wake)
{
    WSAPOLLFD fd{};
    fd.fd = SOCKET(socket);
    fd.events = POLLRDNORM;
    // A raise is seen only between waits, so returning can take up to kWakeCheckMs (50 ms). If the
    // flag is already raised, it returns at once without polling.
    while (!wake.isRaised()) {
        fd.revents = 0;
        const int ready = ::WSAPoll(&fd, 1, kWakeCheckMs);
        if (ready != 0)
            return; // readable, or an error the caller's receive reports
    }
}

} // namespace NativeSocket
