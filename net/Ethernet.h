#pragma once

#include "firmware/Wire.h"
#include "net/NativeSocket.h"
#include "net/WakeUp.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class EthernetReader;

// The process's one UDP endpoint on port 6234. It broadcasts a probe and learns the machine's
// own address from its echo (only from a datagram that comes from an address of this
// machine); datagrams from that address, or from any adapter of this machine, are dropped,
// and nothing is handed up while it is not known. A thread of its own reads the socket and hands
// every datagram to each reader whose filter wants it, so that no reader takes away what another
// waits for. Safe to use from several threads.
class Ethernet : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kPort = Wire::kBootloaderPort;
    static const char kProbeToken[16];
    // Room in the socket for hundreds of devices answering one poll at once.
    static constexpr int kReceiveBufferBytes = 8 << 20;

    // The process-wide endpoint, created (bound and probed) on first use.
    static Ethernet& instance();

    // An endpoint on another port, for tests; it probes only when asked to.
    Ethernet(quint16 port, bool probe);
    ~Ethernet() override;

    // The clock that stamps each datagram as it is read from the socket, in nanoseconds
    // (steady: comparable with a time taken just before a send).
    static qint64 monotonicNs();

    // Sends one datagram; returns the bytes written or -1.
    int send(const char* data, int len, const QHostAddress& address, quint16 port);

    // Broadcasts the probe (three times) so that the own address can be learnt; a no-op once
    // it is known.
    void probe();
    // Waits up to timeoutMs for the own address; true when it is known.
    bool waitForOwnAddress(int timeoutMs);
    quint32 ownAddress() const { return m_ownAddress.load(); }
    bool isBound() const { return m_bound; }
    // The size of the socket's receive buffer that the system granted, in bytes.
    int receiveBufferBytes() const { return m_receiveBufferBytes; }

private:
    friend class EthernetReader;

    void readLoop();
    void handleDatagram(const char* data, int size, quint32 sender, qint64 arrivalNs);
    // Takes the local address lists again when `address` is in none and they are old.
    void refreshLocalAddresses(quint32 address);
    bool isLocalAddress(quint32 address);
    // An address of an adapter a poll leaves through (loopback excluded).
    bool isAdapterAddress(quint32 address);

    NativeSocket::Handle m_socket = NativeSocket::kInvalid;
    quint16 m_port;
    bool m_bound = false;
    int m_receiveBufferBytes = 0;
    std::atomic<quint32> m_ownAddress{0};

    // Guards the readers and their queues.
    std::mutex m_mutex;
    std::condition_variable m_ownAddressLearnt;
    QVector<EthernetReader*> m_readers;

    // Only the reading thread touches these.
    QSet<quint32> m_localAddresses;
    QSet<quint32> m_adapterAddresses;
    qint64 m_localAddressesTakenMs = -1;

    WakeUp m_stop;
    std::thread m_thread;
};

// One party that receives through the transport: it gets every datagram its filter accepts
// (a copy, when several parties want the same datagram), in the order of arrival.
class EthernetReader
{
public:
    // Decides, on the transport's reading thread, whether a datagram is for this reader.
    using Filter = std::function<bool(const char* data, int size, quint32 sender)>;
    // At most this many datagrams wait for the reader; beyond, new ones are counted and lost.
    static constexpr int kMaxQueued = 65536;

    EthernetReader(Ethernet& ethernet, Filter filter, bool enabled = true);
    ~EthernetReader();
    EthernetReader(const EthernetReader&) = delete;
    EthernetReader& operator=(const EthernetReader&) = delete;

    void setFilter(Filter filter);
    // A disabled reader is handed nothing; enabling it starts with an empty queue.
    void setEnabled(bool enabled);

    // Takes the oldest waiting datagram, never waiting: its length (cut to maxLen, the rest
    // lost) with the sender and when it was read from the socket (Ethernet::monotonicNs), or
    // 0 when none waits (buffer, sender and time then untouched).
    int receive(char* buffer, int maxLen, QHostAddress* sender, qint64* arrivalNs = nullptr);
    // Waits until a datagram waits, interrupt() is called or timeoutMs passes; true when a
    // datagram waits.
    bool wait(int timeoutMs);
    // Ends the current or next wait() at once.
    void interrupt();
    // Datagrams lost because the queue was full.
    int overflowCount() const { return m_overflow.load(); }

private:
    friend class Ethernet;
    struct Datagram
    {
        QByteArray data;
        quint32 sender;
        qint64 arrivalNs;
    };

    Ethernet& m_ethernet;
    Filter m_filter;
    bool m_enabled;
    bool m_interrupted = false;
    std::deque<Datagram> m_queue;
    std::condition_variable m_arrived;
    std::atomic<int> m_overflow{0};
};
