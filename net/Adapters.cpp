/*
 * Answers questions about the adapters all() reports: which share a name, whether an address is a
 * broadcast one, which names exist, and where a poll goes. Each function enumerates the adapters
 * afresh on every call.
 */
#include "net/Adapters.h"

#include "net/NativeSocket.h"

namespace Adapters {

QList<Adapter> named(const QString& name)
{
    QList<Adapter> adapters;
    for (const Adapter& a : all()) {
        if (a.name == name)
            adapters.append(a);
    }
    return adapters;
}

bool isBroadcast(quint32 address)
{
    if (address == kLimitedBroadcast)
        return true;
    for (const Adapter& a : all()) {
        if (a.broadcast == address)
            return true;
    }
    return false;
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
    // With no interface named, the limited broadcast comes first, then each adapter's broadcast
    // address once, so two adapters on one subnet add it only once.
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
