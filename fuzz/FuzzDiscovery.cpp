// Feeds arbitrary datagrams to the discovery datagram parsers.
#include "net/DiscoveryDatagram.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace DiscoveryDatagram;
    const char* d = reinterpret_cast<const char*>(data);
    const int n = int(size > 1500 ? 1500 : size); // the run's receive buffer
    if (isDatagram(d, n, DISCOVER_REPLY)) {
        const FixtureInfo f = parseReply(d, n);
        if (f.name().size() > 128)
            __builtin_trap();
        // A full reply must survive a round trip unchanged.
        if (n >= kReplySize && discoverReply(f) != QByteArray(d, kReplySize))
            __builtin_trap();
    }
    quint32 typeId = 0;
    quint8 partId = 0;
    quint32 deviceId = 0;
    parsePoll(d, n, &typeId, &partId);
    parseEnterProgram(d, n, &deviceId);
    isDatagram(d, n, ENTER_PROGRAM_ACK);
    return 0;
}
