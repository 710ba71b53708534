/*
 * Checks the AES block functions against the FIPS-197 vectors for all three key sizes, with the
 * key length given in bytes or in bits. It also checks that any other key length leaves a context
 * with no rounds. With libcrypto available, it compares random keys and blocks against OpenSSL's
 * ECB in both directions. It also checks that the record-block cipher equals one block of
 * AES-128-CBC, with the key from cipherKey and an IV made of the mask's first four bytes repeated
 * four times.
 */
#include "firmware/Aes.h"
#include "firmware/FirmwareCipher.h"

#include <QRandomGenerator>
#include <QtTest>

#ifdef HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

class TestAes : public QObject
{
    Q_OBJECT
private slots:
    void fipsVectors_data();
    void fipsVectors();
    void rejectsOtherKeyLengths();
#ifdef HAVE_LIBCRYPTO
    void matchesLibcrypto_data();
    void matchesLibcrypto();
    void recordBlockIsOneBlockCbcWithMaskAsIv();
#endif
};

void TestAes::fipsVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("keyLengthArgument");
    QTest::addColumn<QByteArray>("cipher");
    // Key bytes 00 to 1f; the 128- and 192-bit rows use the first 16 and 24 of them.
    const QByteArray k =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // FIPS-197 appendix C.1 to C.3; the key length may also be given in bits.
    QTest::newRow("AES-128") << k.left(16) << 16
                             << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("AES-192") << k.left(24) << 24
                             << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
    QTest::newRow("AES-256") << k << 32 << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
    QTest::newRow("AES-128, length in bits")
        << k.left(16) << 128 << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("AES-256, length in bits")
        << k << 256 << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
}

void TestAes::fipsVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(int, keyLengthArgument);
    QFETCH(QByteArray, cipher);
    const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    AesContext ctx;
    aesSetKey(&ctx, reinterpret_cast<const quint8*>(key.constData()), keyLengthArgument);
    // keyLength is stored in bytes even when the argument was in bits: 128 gives 16.
    QCOMPARE(ctx.keyLength, key.size());
    // 16 bytes give 10 rounds, 24 give 12 and 32 give 14.
    QCOMPARE(ctx.rounds, key.size() / 4 + 6);

    QByteArray block = plain;
    quint8* b = reinterpret_cast<quint8*>(block.data());
    // The same buffer as input and output must work for both encrypting and decrypting.
    aesEncryptBlock(&ctx, b, b); // in place
    QCOMPARE(block.toHex(), cipher.toHex());
    aesDecryptBlock(&ctx, b, b);
    QCOMPARE(block.toHex(), plain.toHex());

    QByteArray out(16, '\0');
    aesEncryptBlock(&ctx, reinterpret_cast<const quint8*>(plain.constData()),
                    reinterpret_cast<quint8*>(out.data()));
    QCOMPARE(out.toHex(), cipher.toHex());
}

void TestAes::rejectsOtherKeyLengths()
{
    // None of these lengths is 16, 24 or 32 bytes or 128, 192 or 256 bits. The context then has 0
    // rounds, and the checks below expect encrypting and decrypting to leave the block unchanged.
    const QByteArray key(40, '\x11');
    const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    for (int length : {0, 15, 20, 33, 64, 100}) {
        AesContext ctx;
        aesSetKey(&ctx, reinterpret_cast<const quint8*>(key.constData()), length);
        QCOMPARE(ctx.rounds, 0);
        QByteArray block = plain;
        quint8* b = reinterpret_cast<quint8*>(block.data());
        aesEncryptBlock(&ctx, b, b);
        aesDecryptBlock(&ctx, b, b);
        QCOMPARE(block, plain);
    }
}

#ifdef HAVE_LIBCRYPTO
namespace {
// Runs one OpenSSL cipher over `input` with padding off, so whole blocks give exactly as many
// bytes back. An empty `iv` is passed as null, as ECB needs none, and the spare 32 bytes are
// trimmed to what OpenSSL reported.
QByteArray libcrypto(const EVP_CIPHER* cipher, const QByteArray& key, const QByteArray& iv,
                     const QByteArray& input, bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(input.size() + 32, '\0');
    int len = 0;
    int tail = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                      iv.isEmpty() ? nullptr
                                   : reinterpret_cast<const unsigned char*>(iv.constData()),
                      encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                     reinterpret_cast<const unsigned char*>(input.constData()), input.size());
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    return out.left(len + tail);
}

QByteArray randomBytes(QRandomGenerator& rng, int n)
{
    QByteArray b(n, '\0');
    // bounded(256) gives 0 to 255, so every byte value can occur.
    for (char& c : b)
        c = char(rng.bounded(256));
    return b;
}
} // namespace

void TestAes::matchesLibcrypto_data()
{
    QTest::addColumn<int>("keyLength");
    QTest::newRow("128") << 16;
    QTest::newRow("192") << 24;
    QTest::newRow("256") << 32;
}

void TestAes::matchesLibcrypto()
{
    QFETCH(int, keyLength);
    // ECB over a single block is plain AES on that block, so it can be compared with
    // aesEncryptBlock directly.
    const EVP_CIPHER* cipher = keyLength == 16   ? EVP_aes_128_ecb()
                               : keyLength == 24 ? EVP_aes_192_ecb()
                                                 : EVP_aes_256_ecb();
    // A fixed seed per key length makes every run test the same keys and blocks.
    QRandomGenerator rng(20261212u + quint32(keyLength));
    for (int round = 0; round < 200; ++round) {
        const QByteArray key = randomBytes(rng, keyLength);
        const QByteArray plain = randomBytes(rng, 16);
        AesContext ctx;
        aesSetKey(&ctx, reinterpret_cast<const quint8*>(key.constData()), keyLength);
        QByteArray block = plain;
        quint8* b = reinterpret_cast<quint8*>(block.data());
        aesEncryptBlock(&ctx, b, b);
        QCOMPARE(block.toHex(), libcrypto(cipher, key, QByteArray(), plain, true).toHex());
        aesDecryptBlock(&ctx, b, b);
        QCOMPARE(block.toHex(), plain.toHex());
        // Decrypting random data must agree too, not only undo our own encryption.
        QByteArray other = plain;
        aesDecryptBlock(&ctx, reinterpret_cast<quint8*>(other.data()),
                        reinterpret_cast<quint8*>(other.data()));
        QCOMPARE(other.toHex(), libcrypto(cipher, key, QByteArray(), plain, false).toHex());
    }
}

void TestAes::recordBlockIsOneBlockCbcWithMaskAsIv()
{
    const auto k = cipherKey();
    const auto m = blockMask();
    const QByteArray key(reinterpret_cast<const char*>(k.data()), 16);
    QByteArray iv;
    // The IV is the first four mask bytes repeated four times, giving 16 bytes.
    for (int i = 0; i < 4; ++i)
        iv.append(reinterpret_cast<const char*>(m.data()), 4);
    AesContext ctx;
    aesSetKey(&ctx, k.data(), 16);
    QRandomGenerator rng(7);
    for (int round = 0; round < 50; ++round) {
        const QByteArray plain = randomBytes(rng, 16);
        QByteArray block = plain;
        encipherRecordBlock(ctx, reinterpret_cast<quint8*>(block.data()));
        // One CBC block is AES of (plain XOR IV), so equal output shows that encipherRecordBlock
        // masks the block before encrypting it.
        QCOMPARE(block.toHex(), libcrypto(EVP_aes_128_cbc(), key, iv, plain, true).toHex());
        decipherRecordBlock(ctx, reinterpret_cast<quint8*>(block.data()));
        QCOMPARE(block.toHex(), plain.toHex());
    }
}
#endif

QTEST_APPLESS_MAIN(TestAes)
#include "TestAes.moc"
