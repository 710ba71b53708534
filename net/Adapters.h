#pragma once

#include <QList>
#include <QString>

// The network adapters a poll can leave through: IPv4 interfaces that are up, not loopback,
// and able to broadcast.
struct Adapter
{
    QString name;      // the system's interface name, such as "eth0"
    quint32 address;   // its IPv4 address, host order
    quint32 broadcast; // its directed broadcast address, host order
};

namespace Adapters {

constexpr quint32 kLimitedBroadcast = 0xffffffffu; // 255.255.255.255

QList<Adapter> all();
// Every IPv4 address of the interfaces that are up, loopback included, host order.
QList<quint32> localAddresses();
// The adapters of the interface with this name (none when there is no such interface).
QList<Adapter> named(const QString& name);
// Whether `address` is 255.255.255.255 or the directed broadcast address of an adapter:
// a datagram to it reaches every device on that link.
bool isBroadcast(quint32 address);
// The names of all interfaces that can take a poll.
QStringList names();
// The local address the system sends 255.255.255.255 from (the routed adapter), or 0.
quint32 routedBroadcastSource();
// Where a poll goes: 255.255.255.255 and every adapter's broadcast address, or, for one
// interface, its broadcast addresses and 255.255.255.255 only when that interface is the
// routed one. No address twice.
QList<quint32> pollTargets(const QString& interfaceName);

} // namespace Adapters
