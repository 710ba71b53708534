// The device layer on Windows: HidWin32 behind the monitor.
#include "clock/LogCategories.h"
#include "usb/HID_WIN.h"
#include "usb/HidPlatform.h"
#include "usb/HidWin32.h"

#include <QDebug>
#include <QSettings>

#include <windows.h>

#include <dbt.h>

// Connects the monitor class HID_WIN to a HidWin32 held in its Platform and forwards opening,
// closing, sending, reading and notification registration to it. Window messages reach
// handleNativeMessage, which reads a broadcast header only for device-change notices that carry
// one. It lets HidLogic classify the message and hands the interface path to onDeviceArrived or
// onDeviceRemoved. hidDeviceName looks a parsed path up in the machine's device registry through
// QSettings.
struct HID_WIN::Platform
{
    HidWin32 hid;
};

bool HID_WIN::handleNativeMessage(void* message)
{
    const MSG* msg = static_cast<const MSG*>(message);
    // Only a device notice's lParam points at a broadcast header; for every other message it
    // is anything (coordinates, flags) and must never be read through.
    const bool carriesHeader = msg->message == WM_DEVICECHANGE &&
                               msg->wParam >= DBT_DEVICEARRIVAL &&
                               msg->wParam <= DBT_DEVICETYPESPECIFIC && msg->lParam != 0;
    // A null header makes classifyDeviceChange see hasHeader false, so a WM_DEVICECHANGE without
    // one comes back Ignored and is still reported as handled.
    const auto* header =
        carriesHeader ? reinterpret_cast<const DEV_BROADCAST_HDR*>(msg->lParam) : nullptr;
    switch (HidLogic::classifyDeviceChange(msg->message, msg->wParam, header != nullptr,
                                           header ? header->dbch_devicetype : 0)) {
    case HidLogic::DeviceChange::NotDeviceChange:
        return false;
    case HidLogic::DeviceChange::Arrival:
        // Arrival and Removal are only returned for device type 5, a device-interface header, so
        // this cast is valid and dbcc_name is the interface path.
        onDeviceArrived(
            reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name);
        return true;
    case HidLogic::DeviceChange::Removal:
        onDeviceRemoved(
            reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name);
        return true;
    case HidLogic::DeviceChange::Ignored:
        return true;
    }
    // Reached only for a value outside the listed cases, which is treated as handled.
    return true;
}

QString hidDeviceName(const HidLogic::PathParts& parts)
{
    // For the parts "HID", "VID_0CD8&PID_25F9" and "7&1a2b&0&0000" the key ends in
    // "Enum\HID\VID_0CD8&PID_25F9\7&1a2b&0&0000".
    const QString key =
        QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\%1\\%2\\%3")
            .arg(QString::fromStdWString(parts.enumerator), QString::fromStdWString(parts.deviceId),
                 QString::fromStdWString(parts.instanceId));
    QSettings registry(key, QSettings::NativeFormat);
    const QString description = registry.value(QStringLiteral("DeviceDesc"), QString()).toString();
    // DeviceDesc is the fallback, so FriendlyName wins when present and the result is empty when
    // both values are missing.
    return registry.value(QStringLiteral("FriendlyName"), description).toString();
}

HID_WIN::HID_WIN() : QObject(nullptr), m_platform(new Platform)
{
    qCDebug(lcUsb) << "HID dll loaded:" << static_cast<void*>(m_platform->hid.library());
}

HID_WIN::~HID_WIN() = default; // HidWin32 unregisters and closes

bool HID_WIN::isOpen() const
{
    return m_platform->hid.isOpen();
}

int HID_WIN::send(const quint8* data, int len)
{
    if (!isOpen())
        return 0;
    // Reports either the whole length or 0, never a partial count.
    return m_platform->hid.writeReports(data, len) ? len : 0;
}

int HID_WIN::read(quint8* buffer, int)
{
    // The length argument is ignored and each read waits up to 100 ms; on success 64 bytes are
    // written, so the buffer must hold at least that many.
    return m_platform->hid.readReport(buffer, 100);
}

void HID_WIN::registerNotification(quintptr window)
{
    m_platform->hid.registerNotification(reinterpret_cast<HWND>(window));
}

void HID_WIN::unregisterNotification()
{
    m_platform->hid.unregisterNotification();
}

bool HID_WIN::openDevice()
{
    return m_platform->hid.open(kVendorId, kProductId);
}

void HID_WIN::closeDevice()
{
    m_platform->hid.close();
}
