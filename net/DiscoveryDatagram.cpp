/*
 * Builds and parses the discovery datagrams. Each one starts with the 14-byte magic and a code
 * byte (kHeaderSize, 15), followed by that code's fields at fixed offsets. Builders append the
 * fields to the header in order; parsers check the header and code and read the fields back.
 */
#include "net/DiscoveryDatagram.h"

#include <QtEndian>

#include <cstring>

namespace DiscoveryDatagram {

namespace {
const char kMagic[14] = {'B', 'T', 'L', '_', 'D', 'I', 'S', 'C', 'O', 'V', 'E', 'R', 'Y', '\0'};

QByteArray header(quint8 code)
{
    // sizeof kMagic is 14 including the trailing zero, which puts the code at offset 14.
    QByteArray d(kMagic, sizeof kMagic);
    d.append(char(code));
    return d;
}

void appendLe32(QByteArray& d, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    d.append(b, 4);
}
} // namespace

bool hasHeader(const char* data, int size)
{
    // The length test comes first, so memcmp never reads past a short datagram.
    return size >= kHeaderSize && std::memcmp(data, kMagic, sizeof kMagic) == 0;
}

bool isDatagram(const char* data, int size, quint8 code)
{
    return hasHeader(data, size) && quint8(data[14]) == code;
}

QByteArray discoverPoll(quint32 typeId, quint8 partId)
{
    QByteArray d = header(DISCOVER_POLL);
    appendLe32(d, typeId);
    // 15 + 4 + 1 = 20 bytes, matching kPollSize.
    d.append(char(partId));
    return d;
}

QByteArray enterProgram(quint32 deviceId)
{
    QByteArray d = header(ENTER_PROGRAM);
    // 15 + 4 = 19 bytes, matching kEnterProgramSize.
    appendLe32(d, deviceId);
    return d;
}

QByteArray enterProgramAck()
{
    return header(ENTER_PROGRAM_ACK);
}

QByteArray discoverReply(const FixtureInfo& f)
{
    // The fields follow the header at offsets 0 (address, big-endian), 4 (port), 6 (name), 134
    // (type id), 138 (device id) and 142–144 (part, versions), giving 15 + 145 = 160 bytes.
    QByteArray d = header(DISCOVER_REPLY);
    char address[4];
    qToBigEndian(f.ipAddress, address);
    d.append(address, 4);
    char port[2];
    qToLittleEndian(f.appPort, port);
    d.append(port, 2);
    d.append(f.deviceName, sizeof f.deviceName);
    appendLe32(d, f.typeId);
    appendLe32(d, f.deviceId);
    d.append(char(f.partId));
    d.append(char(f.majorVersion));
    d.append(char(f.minorVersion));
    return d;
}

FixtureInfo parseReply(const char* data, int size)
{
    // Copy what arrived into a zeroed record-sized buffer: a short reply leaves zeros.
    unsigned char b[kReplySize - kHeaderSize] = {};
    // Longer datagrams are cut at kReplySize. For example, a 100-byte reply copies 85 bytes,
    // leaving the type id, device id and versions zero.
    if (size > kHeaderSize)
        std::memcpy(b, data + kHeaderSize, size_t(qMin(size, kReplySize) - kHeaderSize));
    FixtureInfo f;
    f.ipAddress = qFromBigEndian<quint32>(b);
    f.appPort = qFromLittleEndian<quint16>(b + 4);
    std::memcpy(f.deviceName, b + 6, sizeof f.deviceName);
    f.typeId = qFromLittleEndian<quint32>(b + 134);
    f.deviceId = qFromLittleEndian<quint32>(b + 138);
    f.partId = b[142];
    f.majorVersion = b[143];
    f.minorVersion = b[144];
    return f;
}

bool parsePoll(const char* data, int size, quint32* typeId, quint8* partId)
{
    // Besides the header and code, the poll must be complete.
    if (!isDatagram(data, size, DISCOVER_POLL) || size < kPollSize)
        return false;
    *typeId = qFromLittleEndian<quint32>(data + 15);
    *partId = quint8(data[19]);
    return true;
}

bool parseEnterProgram(const char* data, int size, quint32* deviceId)
{
    if (!isDatagram(data, size, ENTER_PROGRAM) || size < kEnterProgramSize)
        return false;
    *deviceId = qFromLittleEndian<quint32>(data + 15);
    return true;
}

} // namespace DiscoveryDatagram
