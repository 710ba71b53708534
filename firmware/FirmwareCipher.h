#pragma once

#include "firmware/Aes.h"

#include <array>

// The key and block mask of the encoded firmware format. They are constants of the build
// (see FIRMWARE_CIPHER_KEY and FIRMWARE_BLOCK_MASK); a file can be read only by a build
// with the same pair, the devices' bootloader included.
std::array<quint8, 16> cipherKey();
std::array<quint8, 4> blockMask();

// One record block: C = AES(key, P ^ M) and P = AES^-1(key, C) ^ M, in place.
void encipherRecordBlock(const AesContext& ctx, quint8* block);
void decipherRecordBlock(const AesContext& ctx, quint8* block);
