/*
 * Gives HID device access on Windows. The constructor loads HID.DLL and resolves the two entry
 * points that ready() needs. open enumerates present HID interfaces through SetupAPI, opens each
 * path twice and keeps the first whose attributes match. writeReports and readReport use those
 * handles under a shared SRW lock, while close takes the lock exclusively, so handles are not
 * closed in the middle of I/O. Device notices are registered for a window, filtered on the HID
 * class guid.
 */
#include "usb/HidWin32.h"

#include "usb/HidLogic.h"

#include <dbt.h>
#include <setupapi.h>

#include <vector>

namespace {

// The result is null when the library does not export the name.
template <typename Fn> Fn entryPoint(HMODULE library, const char* name)
{
    // GetProcAddress hands back a generic function pointer.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Holds the lock shared for one scope, so every early return in a read or write still releases it.
class SharedLock
{
public:
    explicit SharedLock(SRWLOCK* lock) : m_lock(lock) { AcquireSRWLockShared(m_lock); }
    ~SharedLock() { ReleaseSRWLockShared(m_lock); }

private:
    SRWLOCK* m_lock;
};

// The device path of one enumerated interface; empty when it cannot be fetched.
std::wstring interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data)
{
    DWORD required = 0;
    // This first call has no buffer and only reports the size needed; its failure is expected.
    SetupDiGetDeviceInterfaceDetailW(set, data, nullptr, 0, &required, nullptr);
    // Checks that the buffer can hold at least the fixed part of the structure before cbSize is
    // written into it.
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return std::wstring();
    std::vector<unsigned char> buffer(required); // released with this scope
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize must be the fixed structure size, not the buffer size.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, data, detail, required, nullptr, nullptr))
        return std::wstring();
    return std::wstring(detail->DevicePath);
}

// Resetting to INVALID_HANDLE_VALUE makes a second call a no-op, so close may run repeatedly.
void closeHandle(HANDLE* handle)
{
    if (*handle != INVALID_HANDLE_VALUE)
        CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
}

} // namespace

HidWin32::HidWin32()
{
    m_library = LoadLibraryW(L"HID.DLL");
    if (m_library) {
        m_getHidGuid = entryPoint<GetHidGuid>(m_library, "HidD_GetHidGuid");
        m_getAttributes = entryPoint<GetAttributes>(m_library, "HidD_GetAttributes");
    }
    // Without both entry points the guid is not fetched, and every enumerating method returns
    // early because ready() is false.
    if (ready())
        m_getHidGuid(&m_hidGuid);
}

HidWin32::~HidWin32()
{
    unregisterNotification();
    close();
    // The library stays loaded until the process ends.
}

bool HidWin32::registerNotification(HWND window)
{
    // A second call keeps the existing registration and returns true, whatever window it names.
    if (m_notification)
        return true;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = m_hidGuid;
    m_notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return m_notification != nullptr;
}

void HidWin32::unregisterNotification()
{
    if (m_notification)
        UnregisterDeviceNotification(m_notification);
    m_notification = nullptr;
}

int HidWin32::countInterfaces()
{
    if (!ready())
        return 0;
    HDEVINFO set =
        SetupDiGetClassDevsW(&m_hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // Indices are tried from 0 until enumeration fails, so count ends as the number of interfaces
    // fetched.
    while (SetupDiEnumDeviceInterfaces(set, nullptr, &m_hidGuid, DWORD(count), &data))
        ++count;
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

bool HidWin32::open(unsigned short vendorId, unsigned short productId)
{
    // Closing first means a failed open leaves the device closed.
    close();
    if (!ready())
        return false;
    HDEVINFO set =
        SetupDiGetClassDevsW(&m_hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    HANDLE write = INVALID_HANDLE_VALUE;
    HANDLE read = INVALID_HANDLE_VALUE;
    bool found = false;
    for (DWORD index = 0;
         !found && SetupDiEnumDeviceInterfaces(set, nullptr, &m_hidGuid, index, &data); ++index) {
        const std::wstring path = interfacePath(set, &data);
        if (path.empty())
            continue;
        // The write handle is synchronous; the read handle is overlapped so that a read can time
        // out.
        write = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        read = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        // Short-circuiting means the attributes are queried only when both handles opened.
        found = read != INVALID_HANDLE_VALUE && write != INVALID_HANDLE_VALUE &&
                m_getAttributes(read, &attributes) && attributes.VendorID == vendorId &&
                attributes.ProductID == productId;
        if (!found) {
            // An interface that is not ours keeps no handle open.
            closeHandle(&write);
            closeHandle(&read);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    if (!found)
        return false;
    // Both handles are in place before m_open turns true, all under the exclusive lock, so a
    // reader never sees them half set.
    AcquireSRWLockExclusive(&m_lock);
    m_write = write;
    m_read = read;
    m_open = true;
    ReleaseSRWLockExclusive(&m_lock);
    return true;
}

void HidWin32::close()
{
    // Waits for reads and writes that use the handles to finish first.
    AcquireSRWLockExclusive(&m_lock);
    m_open = false;
    closeHandle(&m_write);
    closeHandle(&m_read);
    ReleaseSRWLockExclusive(&m_lock);
}

bool HidWin32::writeReports(const unsigned char* data, int len)
{
    SharedLock lock(&m_lock);
    if (!m_open || m_write == INVALID_HANDLE_VALUE || len < 1)
        return false;
    bool ok = false;
    // Every report is written even after an earlier one fails.
    for (const HidLogic::Report& report : HidLogic::cutIntoReports(data, len)) {
        DWORD written = 0;
        ok = WriteFile(m_write, report.data(), DWORD(report.size()), &written, nullptr) &&
             written == report.size();
    }
    return ok;
}

int HidWin32::readReport(unsigned char* buffer, unsigned waitMs)
{
    SharedLock lock(&m_lock);
    if (!m_open || m_read == INVALID_HANDLE_VALUE)
        return 0;
    unsigned char report[HidLogic::kReportBytes] = {};
    OVERLAPPED overlapped{};
    // A manual-reset event that starts unsignalled, as the overlapped read needs.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        return 0;
    DWORD got = 0;
    bool done = ReadFile(m_read, report, DWORD(sizeof report), &got, &overlapped);
    // Any failure other than a pending read leaves done false.
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, waitMs) == WAIT_OBJECT_0) {
            // FALSE is enough here because the event has already signalled completion.
            done = GetOverlappedResult(m_read, &overlapped, &got, FALSE);
        } else {
            CancelIo(m_read);
            // The buffer must outlive the cancelled read.
            GetOverlappedResult(m_read, &overlapped, &got, TRUE);
            done = false;
        }
    }
    // A read that failed at once returns nothing, never stale bytes.
    CloseHandle(overlapped.hEvent);
    // A short report, such as one with fewer than 65 bytes, yields 0.
    if (!done || got < 1 + DWORD(HidLogic::kReportDataBytes))
        return 0;
    // Skips the report id at report[0].
    for (int i = 0; i < HidLogic::kReportDataBytes; ++i)
        buffer[i] = report[1 + i];
    return HidLogic::kReportDataBytes;
}
