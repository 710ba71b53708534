// Feeds arbitrary bytes, cut into pieces, to the bootloader's reply decoder.
#include "firmware/Crc16.h"
#include "net/BootFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the size of the pieces, as datagrams or USB reports would cut them.
    const size_t piece = size_t(data[0] % 64) + 1;
    ++data;
    --size;
    BootFrame::Decoder decoder;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        if (!decoder.feed(data + at, quint16(n)))
            continue;
        const int length = decoder.length();
        if (length < 3 || length > BootFrame::Decoder::kMaxLength)
            __builtin_trap();
        const quint8* body = decoder.body();
        if (crc16(body, quint32(length - 2)) != quint16(body[length - 2] | body[length - 1] << 8))
            __builtin_trap();
        // The body, framed again, decodes to itself.
        quint8 copy[BootFrame::Decoder::kCapacity + 2];
        quint8 frame[2 * BootFrame::Decoder::kCapacity + 8];
        std::memcpy(copy, body, size_t(length - 2));
        const int framed = BootFrame::encode(copy, length - 2, frame, int(sizeof frame));
        BootFrame::Decoder again;
        if (framed == 0 || !again.feed(frame, quint16(framed)) || again.length() != length ||
            std::memcmp(again.body(), body, size_t(length)) != 0)
            __builtin_trap();
    }
    return 0;
}
