#pragma once

#include <QtGlobal>

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
// Used for the flash image checksum and for bootloader frames.
quint16 crc16(const quint8* data, quint32 length);
