#pragma once

// The Windows HID device layer, without Qt: HID.DLL loaded at run time, SetupAPI enumeration,
// device notifications for a window, and the device opened twice (synchronous writes,
// overlapped reads). Closing is serialised with reads and writes on other threads.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <hidsdi.h>

#include <atomic>

class HidWin32
{
public:
    HidWin32();
    ~HidWin32();
    HidWin32(const HidWin32&) = delete;
    HidWin32& operator=(const HidWin32&) = delete;

    // The library's handle (null when it could not be loaded).
    HMODULE library() const { return m_library; }
    // The library and both entry points are there.
    bool ready() const { return m_getAttributes && m_getHidGuid; }

    bool registerNotification(HWND window);
    void unregisterNotification();
    bool isRegistered() const { return m_notification != nullptr; }

    // Opens the first present HID interface with this vendor and product id; everything
    // enumeration leaves behind is released. False when none matched.
    bool open(unsigned short vendorId, unsigned short productId);
    void close();
    bool isOpen() const { return m_open.load(); }

    // Writes `len` bytes as 65-byte output reports; whether the last write succeeded.
    bool writeReports(const unsigned char* data, int len);
    // Waits up to waitMs for one input report and copies its 64 data bytes; 64, or 0 when
    // none came or the read failed.
    int readReport(unsigned char* buffer, unsigned waitMs);

    // Present HID interfaces (for checks).
    int countInterfaces();

private:
    using GetAttributes = BOOLEAN(__stdcall*)(HANDLE, HIDD_ATTRIBUTES*);
    using GetHidGuid = void(__stdcall*)(GUID*);

    HMODULE m_library = nullptr;
    GetAttributes m_getAttributes = nullptr;
    GetHidGuid m_getHidGuid = nullptr;
    GUID m_hidGuid{};
    HANDLE m_write = INVALID_HANDLE_VALUE;
    HANDLE m_read = INVALID_HANDLE_VALUE;
    HDEVNOTIFY m_notification = nullptr;
    std::atomic<bool> m_open{false};
    // Shared by reads and writes, exclusive for closing.
    SRWLOCK m_lock = SRWLOCK_INIT;
};
