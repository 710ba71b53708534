/*
 * Builds the adapter list from Qt's interface enumeration, keeping only interfaces that are up,
 * not loopback and able to broadcast.
 */
#include "net/Adapters.h"

#include <QNetworkInterface>

namespace Adapters {

QList<Adapter> all()
{
    QList<Adapter> adapters;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack) ||
            !(flags & QNetworkInterface::CanBroadcast))
            continue;
        // Each IPv4 entry with a broadcast address becomes its own Adapter, so an interface with
        // two addresses appears twice under one name.
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol || e.broadcast().isNull())
                continue;
            adapters.append({i.name(), e.ip().toIPv4Address(), e.broadcast().toIPv4Address()});
        }
    }
    return adapters;
}

QList<quint32> localAddresses()
{
    QList<quint32> addresses;
    // No flag filter here, so loopback addresses are kept.
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.append(a.toIPv4Address());
    }
    return addresses;
}

} // namespace Adapters
