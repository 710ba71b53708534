// hid-probe: a Windows console check of the HID device layer, without Qt. It loads HID.DLL,
// enumerates the HID interfaces, looks for the device, registers a message-only window for
// device notices and lets go of everything, many times over, and fails when handles are left
// behind. Built with the Windows programs and run under wine by scripts/windows-test.sh.
#include "usb/HidWin32.h"

#include <cstdio>

int main()
{
    HidWin32 hid;
    std::printf("HID dll loaded: %p\n", static_cast<void*>(hid.library()));
    if (!hid.ready()) {
        std::printf("HidD_GetHidGuid or HidD_GetAttributes missing\n");
        return 1;
    }
    const HWND window = CreateWindowExW(0, L"STATIC", L"hid-probe", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, nullptr, nullptr);
    std::printf("HID interfaces present: %d\n", hid.countInterfaces());
    std::printf("device 0CD8:25F9 opened: %s\n", hid.open(0x0CD8, 0x25F9) ? "yes" : "no");
    std::printf("registered for device notices: %s\n",
                hid.registerNotification(window) ? "yes" : "no");
    hid.unregisterNotification();
    hid.close();

    // Enumeration, opening and reading must not leave handles behind.
    DWORD before = 0;
    DWORD after = 0;
    GetProcessHandleCount(GetCurrentProcess(), &before);
    unsigned char report[64];
    for (int i = 0; i < 50; ++i) {
        hid.countInterfaces();
        hid.open(0x0CD8, 0x25F9);
        hid.readReport(report, 1);
        hid.registerNotification(window);
        hid.unregisterNotification();
        hid.close();
    }
    GetProcessHandleCount(GetCurrentProcess(), &after);
    DestroyWindow(window);
    if (before == 0) {
        std::printf("the system does not count handles: no leak check here\n");
    } else {
        std::printf("handles before and after 50 rounds: %lu %lu\n", before, after);
    }
    if (before != 0 && after > before + 2) {
        std::printf("handles leak\n");
        return 1;
    }
    std::printf("done\n");
    return 0;
}
