#include "net/Ethernet.h"

#include "clock/LogCategories.h"
#include "clock/ProgramClock.h"
#include "net/Adapters.h"

#include <QDebug>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace {
// The list of local addresses is taken again when a probe token comes from an address not in
// it, but not more often than this (a flood of tokens must not cost a lookup each).
constexpr qint64 kLocalAddressesMaxAgeMs = 500;
} // namespace

const char Ethernet::kProbeToken[16] = {'k', 'w', 'e', 'P', 'z', 'T', 'M', '#',
                                        '7', 'h', 'B', 'Q', '-', '+', 'r', '\0'};

Ethernet& Ethernet::instance()
{
    static Ethernet ethernet(kPort, true);
    return ethernet;
}

Ethernet::Ethernet(quint16 port, bool probe) : QObject(nullptr), m_port(port)
{
    QString error;
    m_socket =
        NativeSocket::open(port, kReceiveBufferBytes, &m_receiveBufferBytes, &m_bound, &error);
    if (m_socket == NativeSocket::kInvalid) {
        qCDebug(lcNet) << "Cannot create the UDP socket:" << error;
    } else {
        if (!m_bound)
            qCDebug(lcNet) << "Cannot bind UDP port" << port << ":" << error;
        qCDebug(lcNet) << "UDP receive buffer:" << m_receiveBufferBytes << "bytes";
        m_thread = std::thread([this] { readLoop(); });
        if (probe)
            this->probe();
    }
    qCDebug(lcNet) << "Class Ethernet created.";
}

Ethernet::~Ethernet()
{
    if (m_thread.joinable()) {
        m_stop.raise();
        m_thread.join();
    }
    NativeSocket::close(m_socket);
    m_socket = NativeSocket::kInvalid;
    qCDebug(lcNet) << "Class Ethernet destroyed.";
}

qint64 Ethernet::monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Ethernet::send(const char* data, int len, const QHostAddress& address, quint16 port)
{
    const int written = NativeSocket::sendTo(m_socket, data, len, address.toIPv4Address(), port);
    qCDebug(lcNet) << ">>>>>>> Data sent to: " << address.toString() << ":" << port << "@"
                   << quint32(elapsedMs());
    return written;
}

void Ethernet::probe()
{
    if (m_ownAddress.load() != 0)
        return;
    // Where a poll goes: also each adapter's own broadcast address, since an adapter without
    // the default route hears nothing sent to 255.255.255.255.
    const QList<quint32> targets = Adapters::pollTargets(QString());
    for (int i = 0; i < 3; ++i) {
        for (quint32 target : targets)
            send(kProbeToken, int(sizeof kProbeToken), QHostAddress(target), m_port);
    }
}

bool Ethernet::waitForOwnAddress(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_ownAddressLearnt.wait_for(lock, std::chrono::milliseconds(qMax(0, timeoutMs)),
                                       [this] { return m_ownAddress.load() != 0; });
}

void Ethernet::readLoop()
{
    // The largest UDP payload: nothing is ever cut here, only in a reader's buffer.
    static constexpr int kMaxDatagram = 65536;
    static constexpr size_t kMaxBatch = 256;
    std::unique_ptr<char[]> buffer(new char[kMaxDatagram]);
    std::vector<EthernetReader::Datagram> batch;
    batch.reserve(kMaxBatch);
    for (;;) {
        NativeSocket::waitReadable(m_socket, m_stop);
        if (m_stop.isRaised())
            return;
        // Everything the socket holds is read and stamped before anyone is told of any of it:
        // a reply and its copy, which arrive together, are then both older than whatever
        // the first one makes a reader send.
        batch.clear();
        quint32 sender = 0;
        int n;
        qint64 arrival = 0;
        while (batch.size() < kMaxBatch &&
               (n = NativeSocket::receiveFrom(m_socket, buffer.get(), kMaxDatagram, &sender,
                                              &arrival)) > 0) {
            batch.push_back(
                {QByteArray(buffer.get(), n), sender, arrival ? arrival : monotonicNs()});
            arrival = 0;
        }
        for (const EthernetReader::Datagram& r : batch)
            handleDatagram(r.data.constData(), r.data.size(), r.sender, r.arrivalNs);
    }
}

void Ethernet::refreshLocalAddresses(quint32 address)
{
    const qint64 now = elapsedMs();
    if (m_localAddresses.contains(address) ||
        (m_localAddressesTakenMs >= 0 && now - m_localAddressesTakenMs < kLocalAddressesMaxAgeMs))
        return;
    m_localAddresses.clear();
    m_adapterAddresses.clear();
    for (quint32 a : Adapters::localAddresses())
        m_localAddresses.insert(a);
    for (const Adapter& a : Adapters::all())
        m_adapterAddresses.insert(a.address);
    m_localAddressesTakenMs = now;
}

bool Ethernet::isLocalAddress(quint32 address)
{
    refreshLocalAddresses(address);
    return m_localAddresses.contains(address);
}

bool Ethernet::isAdapterAddress(quint32 address)
{
    refreshLocalAddresses(address);
    return m_adapterAddresses.contains(address);
}

void Ethernet::handleDatagram(const char* data, int size, quint32 sender, qint64 arrivalNs)
{
    quint32 own = m_ownAddress.load();
    if (own == 0) {
        // Until our own probe has come back nothing is handed up: we could not tell our own
        // broadcasts from others. A token from another machine teaches nothing.
        if (size == int(sizeof kProbeToken) &&
            std::memcmp(data, kProbeToken, sizeof kProbeToken) == 0 && isLocalAddress(sender)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ownAddress.store(sender);
            m_ownAddressLearnt.notify_all();
        }
        return;
    }
    // Our own datagrams, through whichever adapter they came back (a poll to an adapter's
    // broadcast address comes back from that adapter's address).
    if (sender == own || isAdapterAddress(sender))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (EthernetReader* reader : std::as_const(m_readers)) {
        if (!reader->m_enabled || !reader->m_filter(data, size, sender))
            continue;
        if (reader->m_queue.size() >= size_t(EthernetReader::kMaxQueued)) {
            ++reader->m_overflow;
            continue;
        }
        reader->m_queue.push_back({QByteArray(data, size), sender, arrivalNs});
        reader->m_arrived.notify_all();
    }
}

EthernetReader::EthernetReader(Ethernet& ethernet, Filter filter, bool enabled)
    : m_ethernet(ethernet), m_filter(std::move(filter)), m_enabled(enabled)
{
    std::lock_guard<std::mutex> lock(m_ethernet.m_mutex);
    m_ethernet.m_readers.append(this);
}

EthernetReader::~EthernetReader()
{
    std::lock_guard<std::mutex> lock(m_ethernet.m_mutex);
    m_ethernet.m_readers.removeOne(this);
}

void EthernetReader::setFilter(Filter filter)
{
    std::lock_guard<std::mutex> lock(m_ethernet.m_mutex);
    m_filter = std::move(filter);
}

void EthernetReader::setEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(m_ethernet.m_mutex);
    m_enabled = enabled;
    m_interrupted = false;
    m_queue.clear();
}

int EthernetReader::receive(char* buffer, int maxLen, QHostAddress* sender, qint64* arrivalNs)
{
    Datagram d;
    {
        std::lock_guard<std::mutex> lock(m_ethernet.m_mutex);
        if (m_queue.empty() || maxLen <= 0)
            return 0;
        d = std::move(m_queue.front());
        m_queue.pop_front();
    }
    const int n = qMin(maxLen, d.data.size());
    std::memcpy(buffer, d.data.constData(), size_t(n));
    const QHostAddress from(d.sender);
    if (sender)
        *sender = from;
    if (arrivalNs)
        *arrivalNs = d.arrivalNs;
    qCDebug(lcNet) << "<<<<<<< Data received from: " << from.toString() << "@"
                   << quint32(elapsedMs());
    return n;
}

bool EthernetReader::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_ethernet.m_mutex);
    m_arrived.wait_for(lock, std::chrono::milliseconds(qMax(0, timeoutMs)),
                       [this] { return !m_queue.empty() || m_interrupted; });
    m_interrupted = false;
    return !m_queue.empty();
}

void EthernetReader::interrupt()
{
    std::lock_guard<std::mutex> lock(m_ethernet.m_mutex);
    m_interrupted = true;
    m_arrived.notify_all();
}
