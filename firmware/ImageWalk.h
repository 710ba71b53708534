#pragma once

#include "firmware/Wire.h"
#include <QtGlobal>

// Where the data records of an Intel HEX file land in the PIC32 program flash: record types
// 02 and 04 set the extended segment or linear base, every other non-data record clears
// both, and data outside the program flash window (boot flash, configuration words, or
// beyond its 5 MiB) is skipped. Used record by record, in file order.
class ImageWalk
{
public:
    static constexpr quint32 kFlashBase = Wire::kFlashBase;
    static constexpr quint32 kFlashSize = Wire::kFlashSize;

    enum class Placement
    {
        NotData,  // an address or end-of-file record
        Inside,   // data that lands in the window
        Outside,  // data that lies wholly outside the window (boot flash, below, above)
        Straddles // data that begins in the window and runs past its end
    };

    // `first` points at the record's data (its first block deciphered where it is
    // enciphered), `length` is its data length. Only data that lands wholly in the window is
    // Inside, with its kseg address in *address.
    Placement place(quint8 type, quint16 offset, const quint8* first, int length, quint32* address);

private:
    quint32 m_segmentBase = 0;
    quint32 m_linearBase = 0;
};
