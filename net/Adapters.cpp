#include "Adapters.h"

#include "NativeSocket.h"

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
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol || e.broadcast().isNull())
                continue;
            adapters.append({i.name(), e.ip().toIPv4Address(), e.broadcast().toIPv4Address()});
        }
    }
    return adapters;
}

QList<Adapter> named(const QString& name)
{
    QList<Adapter> adapters;
    for (const Adapter& a : all()) {
        if (a.name == name)
            adapters.append(a);
    }
    return adapters;
}

QStringList names()
{
    QStringList list;
    for (const Adapter& a : all()) {
        if (!list.contains(a.name))
            list.append(a.name);
    }
    return list;
}

quint32 routedBroadcastSource()
{
    return NativeSocket::routedSource(kLimitedBroadcast);
}

QList<quint32> pollTargets(const QString& interfaceName)
{
    QList<quint32> targets;
    if (interfaceName.isEmpty()) {
        targets.append(kLimitedBroadcast);
        for (const Adapter& a : all()) {
            if (!targets.contains(a.broadcast))
                targets.append(a.broadcast);
        }
        return targets;
    }
    const QList<Adapter> adapters = named(interfaceName);
    const quint32 routed = routedBroadcastSource();
    for (const Adapter& a : adapters) {
        if (a.address == routed && !targets.contains(kLimitedBroadcast))
            targets.prepend(kLimitedBroadcast);
        if (!targets.contains(a.broadcast))
            targets.append(a.broadcast);
    }
    return targets;
}

} // namespace Adapters
