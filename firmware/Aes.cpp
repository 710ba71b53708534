/*
 * AES with T-tables that makeTables builds at compile time. aesSetKey expands the key into the
 * encryption schedule, then derives a decryption schedule for the equivalent inverse cipher. Each
 * block function does an initial key addition, rounds-1 table rounds and a last round of S-box
 * lookups only. Each 32-bit state word is one column, with its first byte most significant.
 */
#include "firmware/Aes.h"

#include <array>

namespace {

constexpr quint8 xtime(quint8 x)
{
    // Multiplies by x modulo the AES polynomial: for example 0x80 gives 0x1b.
    return quint8((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication: gmul(s, 3) is xtime(s) ^ s.
constexpr quint8 gmul(quint8 a, quint8 b)
{
    quint8 p = 0;
    while (b) {
        if (b & 1)
            p ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

constexpr quint8 rotl8(quint8 x, int n)
{
    return quint8((x << n) | (x >> (8 - n)));
}

constexpr quint32 ror32(quint32 x, int n)
{
    // Callers pass n of 8, 16 or 24 only; n of 0 would shift by 32, which is why the tables below
    // skip the rotation for k == 0.
    return (x >> n) | (x << (32 - n));
}

struct Tables
{
    std::array<quint8, 256> sbox{};
    std::array<quint8, 256> invSbox{};
    std::array<std::array<quint32, 256>, 4> te{};
    std::array<std::array<quint32, 256>, 4> td{};
};

// The S-box from the multiplicative inverse in GF(2^8) and the affine map; the round
// tables combine SubBytes with MixColumns (and their inverses) for whole columns.
constexpr Tables makeTables()
{
    Tables t{};
    quint8 p = 1;
    quint8 q = 1;
    // p steps through the powers of 3 and q through the matching powers of its inverse, so q is
    // p's multiplicative inverse. The loop visits all 255 nonzero bytes before p is 1 again.
    do {
        p = quint8(p ^ quint8(p << 1) ^ ((p & 0x80) ? 0x1b : 0)); // p * 3
        q = quint8(q ^ quint8(q << 1));                           // q / 3
        q = quint8(q ^ quint8(q << 2));
        q = quint8(q ^ quint8(q << 4));
        if (q & 0x80)
            q ^= 0x09;
        // The affine map, applied to the inverse before the 0x63 is added.
        const quint8 x = quint8(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4));
        t.sbox[p] = quint8(x ^ 0x63);
    } while (p != 1);
    // Zero has no inverse, so its entry is set on its own.
    t.sbox[0] = 0x63;
    for (int i = 0; i < 256; ++i)
        t.invSbox[t.sbox[i]] = quint8(i);
    for (int i = 0; i < 256; ++i) {
        const quint8 s = t.sbox[i];
        // Column (2s, s, s, 3s) is te[0]; te[k] is the same column rotated right by 8k bits.
        const quint32 e =
            (quint32(gmul(s, 2)) << 24) | (quint32(s) << 16) | (quint32(s) << 8) | gmul(s, 3);
        const quint8 v = t.invSbox[i];
        // Inverse MixColumns coefficients (14, 9, 13, 11) applied to the inverse S-box output.
        const quint32 d = (quint32(gmul(v, 14)) << 24) | (quint32(gmul(v, 9)) << 16) |
                          (quint32(gmul(v, 13)) << 8) | gmul(v, 11);
        for (int k = 0; k < 4; ++k) {
            t.te[k][i] = k ? ror32(e, 8 * k) : e;
            t.td[k][i] = k ? ror32(d, 8 * k) : d;
        }
    }
    return t;
}

// Computed at compile time, so the tables exist before any code in the process runs.
constexpr Tables kT = makeTables();

inline quint32 load32(const quint8* b)
{
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
}

inline void store32(quint8* b, quint32 v)
{
    b[0] = quint8(v >> 24);
    b[1] = quint8(v >> 16);
    b[2] = quint8(v >> 8);
    b[3] = quint8(v);
}

inline quint32 subWord(quint32 w)
{
    return (quint32(kT.sbox[w >> 24]) << 24) | (quint32(kT.sbox[(w >> 16) & 0xff]) << 16) |
           (quint32(kT.sbox[(w >> 8) & 0xff]) << 8) | kT.sbox[w & 0xff];
}

// td applies the inverse S-box, so looking up sbox[x] cancels it and leaves only InvMixColumns of
// the column.
inline quint32 invMixColumn(quint32 w)
{
    return kT.td[0][kT.sbox[w >> 24]] ^ kT.td[1][kT.sbox[(w >> 16) & 0xff]] ^
           kT.td[2][kT.sbox[(w >> 8) & 0xff]] ^ kT.td[3][kT.sbox[w & 0xff]];
}

} // namespace

// The context is cleared first, so a rejected length leaves rounds at 0.
void aesSetKey(AesContext* ctx, const quint8* key, int keyLength)
{
    *ctx = AesContext();
    if (keyLength == 128 || keyLength == 192 || keyLength == 256)
        keyLength /= 8;
    if (keyLength != 16 && keyLength != 24 && keyLength != 32)
        return;
    // For example, 32 bytes give nk 8, 14 rounds and 60 words, which fills roundKeys exactly.
    const int nk = keyLength / 4;
    const int rounds = nk + 6;
    const int words = 4 * (rounds + 1);
    quint32* w = ctx->roundKeys;
    for (int i = 0; i < nk; ++i)
        w[i] = load32(key + 4 * i);
    quint8 rcon = 1;
    for (int i = nk; i < words; ++i) {
        quint32 temp = w[i - 1];
        if (i % nk == 0) {
            // RotWord, SubWord and the round constant; rcon doubles through 1, 2, 4, up to 0x80,
            // then 0x1b and 0x36.
            temp = subWord((temp << 8) | (temp >> 24)) ^ (quint32(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // The extra SubWord that only 256-bit keys take.
            temp = subWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    // Equivalent inverse cipher: round keys in reverse order, the inner ones through
    // InvMixColumns.
    quint32* d = ctx->decryptRoundKeys;
    for (int r = 0; r <= rounds; ++r) {
        for (int c = 0; c < 4; ++c) {
            const quint32 k = w[4 * (rounds - r) + c];
            // The first and last round keys are used as they are; the inner ones go through
            // InvMixColumns to match the table rounds.
            d[4 * r + c] = (r == 0 || r == rounds) ? k : invMixColumn(k);
        }
    }
    ctx->rounds = rounds;
    ctx->keyLength = keyLength;
}

void aesEncryptBlock(const AesContext* ctx, const quint8* input, quint8* output)
{
    // With no valid key the output is left unwritten.
    if (ctx->rounds == 0)
        return;
    const quint32* rk = ctx->roundKeys;
    quint32 s0 = load32(input) ^ rk[0];
    quint32 s1 = load32(input + 4) ^ rk[1];
    quint32 s2 = load32(input + 8) ^ rk[2];
    quint32 s3 = load32(input + 12) ^ rk[3];
    const auto& te = kT.te;
    for (int r = 1; r < ctx->rounds; ++r) {
        rk += 4;
        // ShiftRows comes from taking each row's byte from the next columns in turn, and
        // MixColumns comes from the te tables.
        const quint32 t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^
                           te[3][s3 & 0xff] ^ rk[0];
        const quint32 t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^
                           te[3][s0 & 0xff] ^ rk[1];
        const quint32 t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^
                           te[3][s1 & 0xff] ^ rk[2];
        const quint32 t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^
                           te[3][s2 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& sb = kT.sbox;
    // The last round has no MixColumns, so it uses plain S-box bytes.
    auto last = [&](quint32 a, quint32 b, quint32 c, quint32 d, quint32 k) {
        return ((quint32(sb[a >> 24]) << 24) | (quint32(sb[(b >> 16) & 0xff]) << 16) |
                (quint32(sb[(c >> 8) & 0xff]) << 8) | sb[d & 0xff]) ^
               k;
    };
    store32(output, last(s0, s1, s2, s3, rk[0]));
    store32(output + 4, last(s1, s2, s3, s0, rk[1]));
    store32(output + 8, last(s2, s3, s0, s1, rk[2]));
    store32(output + 12, last(s3, s0, s1, s2, rk[3]));
}

void aesDecryptBlock(const AesContext* ctx, const quint8* input, quint8* output)
{
    if (ctx->rounds == 0)
        return;
    const quint32* rk = ctx->decryptRoundKeys;
    quint32 s0 = load32(input) ^ rk[0];
    quint32 s1 = load32(input + 4) ^ rk[1];
    quint32 s2 = load32(input + 8) ^ rk[2];
    quint32 s3 = load32(input + 12) ^ rk[3];
    const auto& td = kT.td;
    for (int r = 1; r < ctx->rounds; ++r) {
        rk += 4;
        // Inverse ShiftRows takes the bytes from the preceding columns instead: s3, s2, s1.
        const quint32 t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^
                           td[3][s1 & 0xff] ^ rk[0];
        const quint32 t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^
                           td[3][s2 & 0xff] ^ rk[1];
        const quint32 t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^
                           td[3][s3 & 0xff] ^ rk[2];
        const quint32 t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^
                           td[3][s0 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& ib = kT.invSbox;
    auto last = [&](quint32 a, quint32 b, quint32 c, quint32 d, quint32 k) {
        return ((quint32(ib[a >> 24]) << 24) | (quint32(ib[(b >> 16) & 0xff]) << 16) |
                (quint32(ib[(c >> 8) & 0xff]) << 8) | ib[d & 0xff]) ^
               k;
    };
    store32(output, last(s0, s3, s2, s1, rk[0]));
    store32(output + 4, last(s1, s0, s3, s2, rk[1]));
    store32(output + 8, last(s2, s1, s0, s3, rk[2]));
    store32(output + 12, last(s3, s2, s1, s0, rk[3]));
}
