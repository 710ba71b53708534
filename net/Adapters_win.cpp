#include "net/Adapters.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <functional>
#include <memory>

namespace Adapters {

namespace {

// Calls `visit` with each IPv4 address of the interfaces that are up. The adapter list is
// asked for IPv4 only and without GAA_FLAG_INCLUDE_PREFIX: the address's own on-link prefix
// length is all a broadcast address needs, and some implementations of the call (wine's)
// fail as a whole on the prefix list.
void forEachAddress(const std::function<void(const IP_ADAPTER_ADDRESSES&, quint32, int)>& visit)
{
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::unique_ptr<char[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.reset(new char[size]);
        result = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (result != NO_ERROR)
        return;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp)
            continue;
        for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET)
                continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
            visit(*a, ntohl(in->sin_addr.s_addr), u->OnLinkPrefixLength);
        }
    }
}

// The name Windows shows its user ("Ethernet", "Wi-Fi"), which --interface takes.
QString interfaceName(const IP_ADAPTER_ADDRESSES& adapter)
{
    if (adapter.FriendlyName && adapter.FriendlyName[0])
        return QString::fromWCharArray(adapter.FriendlyName);
    wchar_t name[IF_MAX_STRING_SIZE + 1];
    if (ConvertInterfaceLuidToNameW(&adapter.Luid, name, IF_MAX_STRING_SIZE + 1) == NO_ERROR)
        return QString::fromWCharArray(name);
    return QString::number(adapter.IfIndex);
}

} // namespace

QList<Adapter> all()
{
    QList<Adapter> adapters;
    forEachAddress([&adapters](const IP_ADAPTER_ADDRESSES& a, quint32 address, int prefix) {
        // Loopback and point-to-point links have no broadcast address.
        if (a.IfType == IF_TYPE_SOFTWARE_LOOPBACK || a.IfType == IF_TYPE_PPP || prefix < 0 ||
            prefix > 32)
            return;
        const quint32 hostBits = prefix == 0 ? 0xffffffffu : (prefix == 32 ? 0u : ~0u >> prefix);
        adapters.append({interfaceName(a), address, address | hostBits});
    });
    return adapters;
}

QList<quint32> localAddresses()
{
    QList<quint32> addresses;
    forEachAddress([&addresses](const IP_ADAPTER_ADDRESSES&, quint32 address, int) {
        addresses.append(address);
    });
    return addresses;
}

} // namespace Adapters
