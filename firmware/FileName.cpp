/*
 * Converts file names between the system's bytes and QString so that any byte sequence comes back
 * unchanged. fromNative() decodes valid UTF-8 and turns each other byte into one character of
 * U+DC80..U+DCFF. toNative() encodes characters as UTF-8 and turns those characters back into
 * their bytes, using rawByte() to tell them apart. hasRawBytes() scans for such characters,
 * stepping over surrogate pairs.
 */
#include "firmware/FileName.h"

namespace {
constexpr ushort kEscapeBase = 0xdc00;

// The length of the valid UTF-8 sequence at `p` (of `left` bytes), 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
int sequenceLength(const uchar* p, int left)
{
    const uchar b = p[0];
    if (b < 0x80)
        return 1;
    int length = 0;
    uint lowest = 0;
    if ((b & 0xe0) == 0xc0) {
        length = 2;
        lowest = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
        length = 3;
        lowest = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    // The lead byte keeps the bits its length marker leaves: 0x1f for two bytes, 0x0f for three,
    // 0x07 for four.
    uint code = b & (0x7f >> length);
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (p[i] & 0x3f);
    }
    // Example: 0xc0 0xaf gathers code 0x2f, below the 0x80 a two-byte form needs, so it is refused
    // and both bytes are escaped one by one.
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}
} // namespace

namespace FileName {

QString fromNative(const QByteArray& bytes)
{
    QString name;
    name.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const int size = bytes.size();
    for (int i = 0; i < size;) {
        const int length = sequenceLength(p + i, size - i);
        if (length == 0) {
            // Only bytes 0x80..0xff reach here, because every byte below 0x80 is a sequence of
            // one, so the character lies in U+DC80..U+DCFF.
            name += QChar(ushort(kEscapeBase + p[i]));
            ++i;
            continue;
        }
        name += QString::fromUtf8(bytes.constData() + i, length);
        i += length;
    }
    return name;
}

int rawByte(QChar c)
{
    const ushort u = c.unicode();
    return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xff ? int(u - kEscapeBase) : -1;
}

QByteArray toNative(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // A high and low surrogate pair is one character above U+FFFF and is encoded together as
        // one four-byte sequence.
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            bytes += QString(name.constData() + i, 2).toUtf8();
            ++i;
        } else if (rawByte(c) >= 0) {
            bytes += char(rawByte(c));
        } else {
            bytes += QString(c).toUtf8();
        }
    }
    return bytes;
}

bool hasRawBytes(const QString& name)
{
    for (int i = 0; i < name.size(); ++i) {
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            ++i;
        else if (rawByte(name[i]) >= 0)
            return true;
    }
    return false;
}

} // namespace FileName
