#pragma once

// The parts of the USB HID monitor that need no operating system: reading a device path,
// cutting a frame into output reports, and telling device-change notices apart. Plain C++
// without Qt, so that the Windows layer and a small console check can use them too.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace HidLogic {

constexpr int kReportBytes = 65; // report id 0, then the data
constexpr int kReportDataBytes = 64;

// A device interface path such as "\\?\HID#VID_0CD8&PID_25F9#7&1a2b&0&0000#{guid}".
struct PathParts
{
    std::wstring enumerator; // after the first "?\" of the first part, such as "HID"
    std::wstring deviceId;   // such as "VID_0CD8&PID_25F9"
    std::wstring instanceId;
    int vid = 0; // 0 when the path names none
    int pid = 0;
    bool complete = false; // false when the path has fewer than three '#'-separated parts
};
PathParts parseDevicePath(const std::wstring& path);

using Report = std::array<unsigned char, kReportBytes>;
// One report per 64 bytes of `data`; the last piece is padded with 0xFF. None for len < 1.
std::vector<Report> cutIntoReports(const unsigned char* data, int len);

// What a window message means to the monitor (WM_DEVICECHANGE = 0x0219, device type
// DBT_DEVTYP_DEVICEINTERFACE = 5, arrival 0x8000, removal 0x8001 to 0x8005).
enum class DeviceChange
{
    NotDeviceChange, // any other message: not handled
    Ignored,         // a device change without a header or of another kind: handled, no action
    Arrival,
    Removal
};
DeviceChange classifyDeviceChange(unsigned message, std::uintptr_t wParam, bool hasHeader,
                                  unsigned long deviceType);

} // namespace HidLogic
