#pragma once

#include <QtGlobal>

// AES block cipher (FIPS-197) for 128, 192 and 256-bit keys.
struct AesContext
{
    int rounds = 0;                    // 10, 12 or 14; 0 when the key length was not accepted
    int keyLength = 0;                 // in bytes
    quint32 roundKeys[60] = {};        // up to fifteen 16-byte round keys, big-endian words
    quint32 decryptRoundKeys[60] = {}; // the same schedule for the equivalent inverse cipher
};

// Takes keys of 16, 24 or 32 bytes (also given as 128, 192 or 256). Any other length
// leaves a schedule of zero rounds, on which the block operations do nothing.
void aesSetKey(AesContext* ctx, const quint8* key, int keyLength);
// Both work on one 16-byte block; input and output may be the same buffer.
void aesEncryptBlock(const AesContext* ctx, const quint8* input, quint8* output);
void aesDecryptBlock(const AesContext* ctx, const quint8* input, quint8* output);
