#include "Ethernet.h"

#include "ProgramClock.h"
#include "WakeUp.h"

#include <QDebug>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

const char Ethernet::kProbeToken[16] = {'k', 'w', 'e', 'P', 'z', 'T', 'M', '#',
                                        '7', 'h', 'B', 'Q', '-', '+', 'r', '\0'};

Ethernet& Ethernet::instance()
{
    static Ethernet ethernet(kPort, true);
    return ethernet;
}

Ethernet::Ethernet(quint16 port, bool probe) : QObject(nullptr), m_port(port)
{
    initialize(probe);
    qDebug() << "Class Ethernet created.";
}

Ethernet::~Ethernet()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    qDebug() << "Class Ethernet destroyed.";
}

void Ethernet::initialize(bool probe)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        qDebug() << "Cannot create the UDP socket:" << std::strerror(errno);
        return;
    }
    // Shared with other programs on this port, and allowed to broadcast.
    const int on = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(m_port);
    m_bound = ::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    if (!m_bound)
        qDebug() << "Cannot bind UDP port" << m_port << ":" << std::strerror(errno);
    if (!probe || m_ownAddress.load() != 0)
        return;
    for (int i = 0; i < 3; ++i)
        send(kProbeToken, int(sizeof kProbeToken), QHostAddress(QHostAddress::Broadcast), m_port);
}

int Ethernet::send(const char* data, int len, const QHostAddress& address, quint16 port)
{
    int written = -1;
    if (m_socket >= 0 && len >= 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address.toIPv4Address());
        to.sin_port = htons(port);
        const ssize_t n =
            ::sendto(m_socket, data, size_t(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        written = n < 0 ? -1 : int(n);
    }
    qDebug() << ">>>>>>> Data sent to: " << address.toString() << ":" << port << "@"
             << quint32(elapsedMs());
    return written;
}

int Ethernet::receive(char* buffer, int maxLen, QHostAddress* sender)
{
    if (m_socket < 0 || maxLen <= 0)
        return 0;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(m_socket, buffer, size_t(maxLen), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
        const bool nothing = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        return (nothing || m_ownAddress.load() == 0) ? 0 : -1;
    }
    const quint32 address = ntohl(from.sin_addr.s_addr);
    quint32 own = m_ownAddress.load();
    if (own == 0) {
        // Until our own probe has come back nothing is handed up: we could not tell our
        // own broadcasts from others.
        if (n == qint64(sizeof kProbeToken) &&
            std::memcmp(buffer, kProbeToken, sizeof kProbeToken) == 0)
            m_ownAddress.compare_exchange_strong(own, address);
        return 0;
    }
    if (address == own)
        return 0;
    if (sender)
        sender->setAddress(address);
    qDebug() << "<<<<<<< Data received from: " << QHostAddress(address).toString() << "@"
             << quint32(elapsedMs());
    return int(n);
}

bool Ethernet::waitForDatagram(int timeoutMs, const WakeUp* wake)
{
    if (m_socket < 0)
        return false;
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, wake ? 2 : 1, qMax(0, timeoutMs));
    return ready > 0 && (fds[0].revents & POLLIN);
}
