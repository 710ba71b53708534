// Feeds arbitrary bytes through the firmware file loader and, for what loads as plain, the
// writer; what the writer leaves must load again as encoded, with the same records' count.
#include "firmware/HexManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = [] {
        qInstallMessageHandler(quiet);
        return new QTemporaryDir;
    }();
    static HexManager* hex = new HexManager;
    const QString in = dir->filePath(QStringLiteral("in.hex"));
    const QString out = dir->filePath(QStringLiteral("out.EHEX"));
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            return 0;
    }
    if (!hex->loadHexFile(in))
        __builtin_trap(); // a regular file always opens
    const bool plain = hex->info().valid && hex->isPlain();
    const int records = hex->recordCount();
    const bool written = hex->encodeHexFile(in, out, nullptr);
    if (written != plain)
        __builtin_trap();
    if (written) {
        HexManager back;
        if (!back.loadHexFile(out) || !back.info().valid || !back.isEncoded() ||
            back.recordCount() != records)
            __builtin_trap();
        // A file that is plain beyond doubt and its encoded file hold the same image.
        if (hex->form() == HexManager::Form::Plain &&
            (back.startAddress() != hex->startAddress() || back.endAddress() != hex->endAddress() ||
             back.crc() != hex->crc()))
            __builtin_trap();
    }
    return 0;
}
