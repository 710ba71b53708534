/*
 * Implements the monitor's helpers that need no operating system calls and share no state. Device
 * paths are split at '#', and hexadecimal vendor and product ids are pulled out of the device id.
 * A byte buffer is cut into 65-byte output reports, and window-message numbers are mapped onto a
 * DeviceChange.
 */
#include "usb/HidLogic.h"

#include <algorithm>

namespace HidLogic {

namespace {

// A whole text of hexadecimal digits (at most 8) as a number; false for anything else.
bool parseHex(const std::wstring& text, int* value)
{
    // An empty text or one longer than 8 digits is rejected, and a rejected text leaves *value
    // untouched, so vid and pid keep their 0.
    if (text.empty() || text.size() > 8)
        return false;
    unsigned long v = 0;
    for (wchar_t c : text) {
        int digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            return false;
        // For "0CD8" the value runs 0, 12, 205, then 3288.
        v = v * 16 + unsigned(digit);
    }
    *value = int(v);
    return true;
}

} // namespace

PathParts parseDevicePath(const std::wstring& path)
{
    PathParts parts;
    std::vector<std::wstring> pieces;
    std::wstring::size_type start = 0;
    for (;;) {
        const std::wstring::size_type hash = path.find(L'#', start);
        // A length of npos takes the rest of the path, so "a#b" gives "a" and "b", and a trailing
        // '#' gives an empty last piece.
        pieces.push_back(path.substr(start, hash == std::wstring::npos ? hash : hash - start));
        if (hash == std::wstring::npos)
            break;
        start = hash + 1;
    }
    // With fewer than three pieces every field keeps its default, and complete stays false.
    if (pieces.size() < 3)
        return parts;
    parts.complete = true;
    // "\\?\HID" becomes "HID"; a first piece without "?\" is kept whole.
    const std::wstring::size_type prefix = pieces[0].find(L"?\\");
    parts.enumerator = prefix == std::wstring::npos ? pieces[0] : pieces[0].substr(prefix + 2);
    parts.deviceId = pieces[1];
    parts.instanceId = pieces[2];
    const std::wstring& id = parts.deviceId;
    const std::wstring::size_type amp = id.find(L'&');
    if (amp != std::wstring::npos) {
        // The vendor digits follow the last '_' before the first '&'. The amp == 0 check keeps amp
        // - 1 from wrapping. In "VID_0CD8&PID_25F9", amp is 8 and vidMark is 3, which gives
        // "0CD8".
        const std::wstring::size_type vidMark =
            amp == 0 ? std::wstring::npos : id.rfind(L'_', amp - 1);
        if (vidMark != std::wstring::npos)
            parseHex(id.substr(vidMark + 1, amp - vidMark - 1), &parts.vid);
        // The product digits run from the first '_' after '&' to the end, here "25F9". Any further
        // '&' would make parseHex fail and leave pid at 0.
        const std::wstring::size_type pidMark = id.find(L'_', amp + 1);
        if (pidMark != std::wstring::npos)
            parseHex(id.substr(pidMark + 1), &parts.pid);
    }
    return parts;
}

std::vector<Report> cutIntoReports(const unsigned char* data, int len)
{
    std::vector<Report> reports;
    // A len of 130 gives three reports at offsets 0, 64 and 128, and the last one carries 2 bytes
    // followed by 62 bytes of 0xFF.
    for (int at = 0; at < len; at += kReportDataBytes) {
        Report report;
        report.fill(0xFF);
        report[0] = 0; // report id
        const int n = std::min(kReportDataBytes, len - at);
        std::copy(data + at, data + at + n, report.begin() + 1);
        reports.push_back(report);
    }
    return reports;
}

DeviceChange classifyDeviceChange(unsigned message, std::uintptr_t wParam, bool hasHeader,
                                  unsigned long deviceType)
{
    if (message != 0x0219)
        return DeviceChange::NotDeviceChange;
    if (!hasHeader || deviceType != 5)
        return DeviceChange::Ignored;
    // Arrival is only reported for a device-interface header; other codes with a header fall
    // through to Ignored.
    if (wParam == 0x8000)
        return DeviceChange::Arrival;
    if (wParam >= 0x8001 && wParam <= 0x8005)
        return DeviceChange::Removal;
    return DeviceChange::Ignored;
}

} // namespace HidLogic
