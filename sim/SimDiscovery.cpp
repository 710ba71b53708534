/*
 * Builds and parses the device's side of the discovery datagrams byte by byte. Every message
 * starts with "BTL_DISCOVERY", its zero byte and a one-byte code: 1 poll, 2 reply, 3 enter
 * program, 4 acknowledgement. Fields after the header are little-endian, except the reply's
 * address.
 */
#include "sim/SimDiscovery.h"

namespace SimDiscovery {

namespace {

// "BTL_DISCOVERY", a zero byte, the code.
QByteArray header(quint8 code)
{
    QByteArray d("BTL_DISCOVERY");
    d.append('\0');
    d.append(char(code));
    return d;
}

bool hasHeader(const QByteArray& d, quint8 code)
{
    // The 14-byte compare covers the name and its zero byte, and the size check makes sure the
    // code byte at offset 14 exists.
    return d.size() >= kHeaderBytes && d.startsWith(QByteArray("BTL_DISCOVERY", 14)) &&
           quint8(d.at(14)) == code;
}

void putLittle(QByteArray& d, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        d.append(char((value >> (8 * i)) & 0xff));
}

// Little-endian: bytes 01 02 03 04 starting at `at` give 0x04030201.
quint32 little32(const QByteArray& d, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(d.at(at + i));
    return v;
}

} // namespace

QByteArray reply(const Device& device)
{
    QByteArray d = header(2);
    for (int shift = 24; shift >= 0; shift -= 8) // network order: first number first
        d.append(char((device.address >> shift) & 0xff));
    putLittle(d, device.appPort, 2);
    QByteArray name = device.name.left(128);
    // Pads the name to exactly 128 bytes, so the reply is 15+4+2+128+4+4+3 = 160 bytes; a name of
    // 128 bytes or more gets no zero byte.
    name.append(QByteArray(128 - name.size(), '\0'));
    d.append(name);
    putLittle(d, device.typeId, 4);
    putLittle(d, device.deviceId, 4);
    d.append(char(device.partId));
    d.append(char(device.majorVersion));
    d.append(char(device.minorVersion));
    return d;
}

bool readPoll(const QByteArray& datagram, quint32* typeId, quint8* partId)
{
    if (!hasHeader(datagram, 1) || datagram.size() < 20)
        return false;
    *typeId = little32(datagram, 15);
    *partId = quint8(datagram.at(19));
    return true;
}

bool readEnterProgram(const QByteArray& datagram, quint32* deviceId)
{
    if (!hasHeader(datagram, 3) || datagram.size() < 19)
        return false;
    *deviceId = little32(datagram, 15);
    return true;
}

QByteArray enterProgramAck()
{
    return header(4);
}

QByteArray hostProbe()
{
    QByteArray token("kwePzTM#7hBQ-+r");
    token.append('\0');
    return token;
}

} // namespace SimDiscovery
