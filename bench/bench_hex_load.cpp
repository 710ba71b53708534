// Loading a firmware file against objcopy on the same file.
//
// Makes an Intel HEX file with 5 MiB of program flash data in 16-byte records, then times
// HexManager::loadHexFile (records, image, CRC) and `objcopy -I ihex -O binary` on it, in
// the same run, and prints the ratio of the best times and the peak memory of both.
#include "firmware/HexManager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Drops every log message, so the loader's debug output is not part of the measured time.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Builds one Intel HEX record: the byte count, the 16-bit address high byte first, the type and
// the data, then a checksum. The whole record is written in uppercase hex after a colon.
QByteArray line(quint8 type, quint16 address, const quint8* data, int n)
{
    QByteArray bytes;
    bytes.append(char(n));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xff));
    bytes.append(char(type));
    bytes.append(reinterpret_cast<const char*>(data), n);
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    // Two's complement of the byte sum, so the record's bytes sum to zero modulo 256. For example,
    // a sum of 0x3C gives 0xC4, and 0x3C + 0xC4 = 0x100 wraps to 0.
    bytes.append(char(quint8(-sum)));
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

QByteArray makeHex()
{
    QByteArray text;
    quint32 seed = 12345;
    // Writes one 16-byte data record per step until HexManager::kImageSize bytes are covered, at
    // addresses from 0x1D000000 upward.
    for (quint32 offset = 0; offset < HexManager::kImageSize; offset += 16) {
        const quint32 address = 0x1D000000 + offset;
        // Data records carry only the low 16 address bits. So at each 64 KiB boundary a type-04
        // record sets the upper 16.
        if ((offset & 0xffff) == 0) {
            const quint8 upper[2] = {quint8(address >> 24), quint8(address >> 16)};
            text += line(0x04, 0, upper, 2);
        }
        quint8 data[16];
        for (quint8& b : data) {
            // A linear congruential generator with a fixed seed gives the same data on every run.
            seed = seed * 1103515245u + 12345u;
            b = quint8(seed >> 16);
        }
        text += line(0x00, quint16(address), data, 16);
    }
    // End-of-file record.
    text += ":00000001FF\r\n";
    return text;
}

} // namespace

int main()
{
    qInstallMessageHandler(quiet);
    QTemporaryDir dir;
    const QString hexPath = dir.filePath(QStringLiteral("flash.hex"));
    {
        QFile f(hexPath);
        if (!f.open(QIODevice::WriteOnly) || f.write(makeHex()) < 0)
            return 1;
    }
    const int runs = 7;
    auto hex = std::make_unique<HexManager>();
    qint64 ours = -1;
    // Keeps the fastest of the seven runs on each side.
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // Ends with 1 when the file cannot be loaded or its info is not valid, so a failing load
        // never prints a time.
        if (!hex->loadHexFile(hexPath) || !hex->info().valid)
            return 1;
        const qint64 ns = t.nsecsElapsed();
        ours = ours < 0 ? ns : std::min(ours, ns);
    }
    // Read before any objcopy runs, so ru_maxrss covers this process alone. RUSAGE_CHILDREN below
    // covers the objcopy processes.
    struct rusage self;
    getrusage(RUSAGE_SELF, &self);

    qint64 theirs = -1;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // Each run starts a new objcopy process, so its time includes process start-up.
        const int rc = QProcess::execute(QStringLiteral("objcopy"),
                                         {QStringLiteral("-I"), QStringLiteral("ihex"),
                                          QStringLiteral("-O"), QStringLiteral("binary"), hexPath,
                                          dir.filePath(QStringLiteral("flash.bin"))});
        const qint64 ns = t.nsecsElapsed();
        if (rc != 0) {
            std::fprintf(stderr, "objcopy failed\n");
            return 1;
        }
        theirs = theirs < 0 ? ns : std::min(theirs, ns);
    }
    struct rusage children;
    getrusage(RUSAGE_CHILDREN, &children);

    std::printf("file: %lld bytes, %d records, image %u bytes, CRC 0x%04X\n",
                static_cast<long long>(QFile(hexPath).size()), hex->recordCount(),
                hex->endAddress() - hex->startAddress(), hex->crc());
    std::printf("loadHexFile: %.1f ms (best of %d)\n", double(ours) / 1e6, runs);
    std::printf("objcopy:     %.1f ms (best of %d)\n", double(theirs) / 1e6, runs);
    // A value below 1.0 means loadHexFile was faster than objcopy.
    std::printf("ratio ours/objcopy: %.2fx (goal: at most 1.0x)\n", double(ours) / double(theirs));
    std::printf("peak RSS: ours %ld KiB (includes the 15 MB file text while loading), "
                "objcopy %ld KiB\n",
                self.ru_maxrss, children.ru_maxrss);
    return 0;
}
