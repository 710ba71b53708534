/*
 * Builds the key and the 4-byte mask from build-time byte lists and wraps AES block calls with
 * that mask. The mask is XORed over the 16 bytes, repeating every 4 bytes.
 */
#include "firmware/FirmwareCipher.h"

#include "CipherKey.h"

std::array<quint8, 16> cipherKey()
{
    // Assembled at run time so that the key does not sit in the binary as one string.
    static const quint8 parts[] = {FIRMWARE_CIPHER_KEY_BYTES};
    static_assert(sizeof(parts) == 16, "the cipher key must have 16 bytes");
    std::array<quint8, 16> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = parts[i];
    return key;
}

std::array<quint8, 4> blockMask()
{
    static const quint8 parts[] = {FIRMWARE_BLOCK_MASK_BYTES};
    static_assert(sizeof(parts) == 4, "the block mask must have 4 bytes");
    std::array<quint8, 4> mask{};
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = parts[i];
    return mask;
}

namespace {
void applyMask(quint8* block)
{
    // Made once, on the first call, and shared by every later call.
    static const std::array<quint8, 4> mask = blockMask();
    for (int i = 0; i < 16; ++i)
        block[i] ^= mask[size_t(i % 4)];
}
} // namespace

void encipherRecordBlock(const AesContext& ctx, quint8* block)
{
    applyMask(block);
    aesEncryptBlock(&ctx, block, block);
}

void decipherRecordBlock(const AesContext& ctx, quint8* block)
{
    // Deciphering undoes the steps in reverse order: AES first, then the mask, which XOR removes
    // just as it added it.
    aesDecryptBlock(&ctx, block, block);
    applyMask(block);
}
