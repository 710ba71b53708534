/*
 * Turns the system's HID arrival and removal notices into opening and closing the one device with
 * the wanted vendor and product id, announcing each change; notices for other devices are only
 * logged.
 */
#include "usb/HID_WIN.h"

#include "clock/LogCategories.h"
#include "usb/HidPlatform.h"

#include <QDebug>

HID_WIN& HID_WIN::instance()
{
    // A function-local static: built on the first call, then one per process.
    static HID_WIN monitor;
    return monitor;
}

USBDeviceInfo HID_WIN::deviceInfoFromPath(const wchar_t* path)
{
    USBDeviceInfo info;
    const HidLogic::PathParts parts = HidLogic::parseDevicePath(path ? path : L"");
    // An unparsable or null path gives a default-built info, with no name looked up.
    if (!parts.complete)
        return info;
    info.vid = parts.vid;
    info.pid = parts.pid;
    info.name = hidDeviceName(parts);
    return info;
}

void HID_WIN::onDeviceArrived(const wchar_t* path)
{
    const USBDeviceInfo info = deviceInfoFromPath(path);
    qCDebug(lcUsb) << "USB device arrived: " << info.name << "( VID =" << info.vid
                   << ",  PID =" << info.pid << ")";
    // Checking isOpen keeps a repeated arrival notice from reopening and announcing it twice.
    if (info.vid == kVendorId && info.pid == kProductId && !isOpen()) {
        openDevice();
        emit deviceConnected(info);
    }
}

void HID_WIN::onDeviceRemoved(const wchar_t* path)
{
    const USBDeviceInfo info = deviceInfoFromPath(path);
    qCDebug(lcUsb) << "USB device removed: " << info.name << "( VID =" << info.vid
                   << ",  PID =" << info.pid << ")";
    if (info.vid == kVendorId && info.pid == kProductId && isOpen()) {
        closeDevice();
        emit deviceDisconnected(info);
    }
}

void HID_WIN::shutdown()
{
    // Unregistering first means no later notice can reopen the device after it closes.
    unregisterNotification();
    closeDevice();
}
