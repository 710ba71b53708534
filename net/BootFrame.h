#pragma once

#include <QtGlobal>

// The frames of the devices' bootloader: SOH, the body (command code, payload, CRC-16 of both,
// low byte first) with every 0x01, 0x04 and 0x10 preceded by DLE, then EOT.
namespace BootFrame {

constexpr quint8 SOH = 0x01;
constexpr quint8 EOT = 0x04;
constexpr quint8 DLE = 0x10;

enum Command : quint8
{
    READ_BOOT_INFO = 1,
    ERASE_FLASH = 2,
    PROGRAM_FLASH = 3,
    READ_CRC = 4,
    JMP_TO_APP = 5,
};

constexpr bool needsEscape(quint8 byte)
{
    return byte == SOH || byte == EOT || byte == DLE;
}

// Bytes that `length` body bytes take on the wire, stuffing included.
int stuffedSize(const quint8* data, int length);

// Appends the CRC to the `length` body bytes in `body` (which must have room for two more)
// and encodes the frame into `frame`. Returns the frame's length, or 0 when it would not fit
// in `capacity` bytes (nothing useful is then left in `frame`).
int encode(quint8* body, int length, quint8* frame, int capacity);

// Takes reply frames out of the pieces of data that arrive, keeping its state from one piece
// to the next. A body (CRC included) longer than 252 bytes never completes.
class Decoder
{
public:
    static constexpr int kCapacity = 255;
    static constexpr int kMaxLength = 252;

    // Feeds bytes in order; true as soon as they complete a frame whose CRC checks, and the
    // bytes after its EOT are then not looked at.
    bool feed(const quint8* data, quint16 length);
    // The last complete body: command code, payload, CRC.
    const quint8* body() const { return m_body; }
    int length() const { return m_length; }

private:
    void store(quint8 byte) { m_body[m_length++] = byte; }

    quint8 m_body[kCapacity] = {};
    int m_length = 0;
    bool m_escape = false;
};

} // namespace BootFrame
