#pragma once

#include <QHostAddress>
#include <QObject>

#include <atomic>

class WakeUp;

// The process's one UDP endpoint on port 6234. At start it broadcasts a probe and learns the
// machine's own address from its echo; from then on datagrams from that address are dropped.
// Safe to use from several threads: a native datagram socket whose every datagram is read by
// exactly one caller.
class Ethernet : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kPort = 6234;
    static const char kProbeToken[16];

    // The process-wide endpoint, created (bound and probed) on first use.
    static Ethernet& instance();

    // An endpoint on another port, for tests; it probes only when asked to.
    explicit Ethernet(quint16 port, bool probe);
    ~Ethernet() override;

    // Sends one datagram; returns the bytes written or -1.
    int send(const char* data, int len, const QHostAddress& address, quint16 port);
    // Reads one datagram if one is pending, never waiting; returns its length, or 0 when
    // nothing was handed up (none pending, own datagram, own address not learnt yet).
    int receive(char* buffer, int maxLen, QHostAddress* sender);
    // Waits until a datagram is pending, the wake-up is raised or timeoutMs passes.
    // Returns true when a datagram is pending.
    bool waitForDatagram(int timeoutMs, const WakeUp* wake = nullptr);

    quint32 ownAddress() const { return m_ownAddress.load(); }
    bool isBound() const { return m_bound; }

private:
    void initialize(bool probe);

    int m_socket = -1;
    quint16 m_port;
    bool m_bound = false;
    std::atomic<quint32> m_ownAddress{0};
};
