/*
 * Places records one at a time, keeping the segment and linear bases between calls, so earlier
 * address records decide where later data lands.
 */
#include "firmware/ImageWalk.h"

ImageWalk::Placement ImageWalk::place(quint8 type, quint16 offset, const quint8* first, int length,
                                      quint32* address)
{
    // Address records hold their base big-endian in the first two data bytes: 1D 00 under type 04
    // gives 0x1D000000, which the kseg0 bit turns into 0x9D000000.
    const quint32 base = length > 0 ? (quint32(first[0]) * 256 + (length > 1 ? first[1] : 0)) : 0;
    switch (type) {
    case 0x00: {
        const quint32 at = (offset + m_segmentBase + m_linearBase) | 0x80000000u;
        const quint64 windowEnd = quint64(kFlashBase) + kFlashSize;
        if (at > 0x9FBFFFFFu || at < kFlashBase || at >= windowEnd)
            return Placement::Outside;
        if (quint64(at) + quint64(length) > windowEnd)
            return Placement::Straddles;
        *address = at;
        return Placement::Inside;
    }
    case 0x02:
        m_segmentBase = base * 16;
        m_linearBase = 0;
        return Placement::NotData;
    case 0x04:
        m_linearBase = base * 65536;
        m_segmentBase = 0;
        return Placement::NotData;
    default:
        m_segmentBase = 0;
        m_linearBase = 0;
        return Placement::NotData;
    }
}
