// Feeds arbitrary text to the HEX/EHEX reader and reads every record back.
#include "firmware/HexManager.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One manager serves every input, with logging silenced, so each load must wholly replace what
    // the previous one left.
    static HexManager* hex = [] {
        qInstallMessageHandler(quiet);
        return new HexManager;
    }();
    hex->loadHexText(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    quint8 buffer[HexManager::kMaxRecordBytes];
    // Reads each record back until getRecord returns 0.
    for (int i = 0; hex->getRecord(i, buffer) > 0; ++i) {
    }
    // A valid file's image range must never be inverted.
    if (hex->info().valid && hex->endAddress() < hex->startAddress())
        __builtin_trap();
    return 0;
}
