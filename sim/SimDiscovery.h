#pragma once

#include <QByteArray>

// The device's side of discovery, written from the datagram layouts on its own so that a
// wrong byte in the programs' side shows in the tests instead of being repeated here.
namespace SimDiscovery {

// A device's DISCOVER_REPLY record.
struct Device
{
    quint32 address = 0; // IPv4, host order
    quint16 appPort = 0;
    QByteArray name; // at most 128 bytes are sent; shorter names end with a zero byte
    quint32 typeId = 0;
    quint32 deviceId = 0;
    quint8 partId = 0;
    quint8 majorVersion = 0;
    quint8 minorVersion = 0;
};

constexpr int kHeaderBytes = 15;
constexpr int kReplyBytes = 160;

// DISCOVER_REPLY, 160 bytes.
QByteArray reply(const Device& device);
// DISCOVER_POLL (at least 20 bytes): the wanted type id and part id.
bool readPoll(const QByteArray& datagram, quint32* typeId, quint8* partId);
// ENTER_PROGRAM (at least 19 bytes): the device id it addresses.
bool readEnterProgram(const QByteArray& datagram, quint32* deviceId);
// ENTER_PROGRAM_ACK: the header and code 4.
QByteArray enterProgramAck();
// The host's 16-byte start-up probe, as another machine could send it.
QByteArray hostProbe();

} // namespace SimDiscovery
