#include "clock/PrintableText.h"

QString escapeControls(const QString& text, bool doubleBackslashes)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        // A lone U+DC80..U+DCFF is a byte of a file name that is not UTF-8: shown as that byte.
        const bool rawByte =
            u >= 0xdc80 && u <= 0xdcff && (i == 0 || !text[i - 1].isHighSurrogate());
        if (u == '\\' && doubleBackslashes)
            result += QStringLiteral("\\\\");
        else if (rawByte)
            result += QStringLiteral("\\x%1").arg(u - 0xdc00, 2, 16, QLatin1Char('0'));
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            result += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}
