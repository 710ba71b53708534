#pragma once

#include "net/FixtureInfo.h"

#include <QByteArray>

// The datagrams of device discovery: "BTL_DISCOVERY", a zero byte, a code byte and the
// code's fields, numbers little-endian except the device address in a reply.
namespace DiscoveryDatagram {

enum Code : quint8
{
    DISCOVER_POLL = 1,
    DISCOVER_REPLY = 2,
    ENTER_PROGRAM = 3,
    ENTER_PROGRAM_ACK = 4,
};

constexpr int kHeaderSize = 15;
constexpr int kPollSize = 20;
constexpr int kReplySize = 160;
constexpr int kEnterProgramSize = 19;

// True when the datagram is at least 15 bytes long and starts with "BTL_DISCOVERY" and a zero.
bool hasHeader(const char* data, int size);
// True when the datagram has the header and `code`.
bool isDatagram(const char* data, int size, quint8 code);

QByteArray discoverPoll(quint32 typeId, quint8 partId);
QByteArray enterProgram(quint32 deviceId);
QByteArray enterProgramAck();
QByteArray discoverReply(const FixtureInfo& fixture);

// The fixture record of a DISCOVER_REPLY. Fields that a short reply lacks read as zero.
FixtureInfo parseReply(const char* data, int size);

// The poll's wanted type and part id; false when the datagram is no complete poll.
bool parsePoll(const char* data, int size, quint32* typeId, quint8* partId);
// The device id that an ENTER_PROGRAM carries; false when it is no complete request.
bool parseEnterProgram(const char* data, int size, quint32* deviceId);

} // namespace DiscoveryDatagram
