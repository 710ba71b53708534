#pragma once

#include "usb/HidLogic.h"
#include "usb/USBDeviceInfo.h"

#include <QObject>

#include <memory>

// Watches for the system's own USB HID device (vendor 0x0CD8, product 0x25F9): when it
// arrives it is opened and announced, when it leaves it is closed and announced; while it is
// open, bootloader frames travel over its reports. The device layer is Windows' HID
// interfaces; on a platform without them the device never opens: isOpen() is false, send()
// and read() return 0 at once, and nothing is ever announced.
//
// The device operations are virtual so that tests can stand in a device of their own. The
// class keeps its established name on purpose, also where it builds for other systems.
class HID_WIN : public QObject
{
    Q_OBJECT
public:
    static constexpr int kVendorId = 0x0CD8;
    static constexpr int kProductId = 0x25F9;
    static constexpr int kReportDataBytes = HidLogic::kReportDataBytes;

    // The process-wide monitor.
    static HID_WIN& instance();

    HID_WIN();
    ~HID_WIN() override;

    virtual bool isOpen() const;
    // Writes `data` as reports; `len` on success, 0 otherwise (also for len 0).
    virtual int send(const quint8* data, int len);
    // Waits up to 100 ms for one input report and copies its 64 data bytes into `buffer`
    // (which must hold 64); 64 or 0.
    virtual int read(quint8* buffer, int maxLen);
    // Registers the window with this native handle for HID arrival and removal notices, once.
    virtual void registerNotification(quintptr window);
    virtual void unregisterNotification();
    // Lets go of the notification registration and the device.
    virtual void shutdown();

    // Takes a native message of the window that registered for notices (the window's
    // native event hook passes each one): true when it was a device notice, now handled.
    bool handleNativeMessage(void* message);
    // Arrival and removal notices, by device interface path.
    void onDeviceArrived(const wchar_t* path);
    void onDeviceRemoved(const wchar_t* path);

    // Vendor and product id from a device interface path, and the device's name from the
    // system's device registry (empty where there is none).
    static USBDeviceInfo deviceInfoFromPath(const wchar_t* path);

signals:
    void deviceConnected(USBDeviceInfo deviceInfo);
    void deviceDisconnected(USBDeviceInfo deviceInfo);

protected:
    virtual bool openDevice();
    virtual void closeDevice();

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};
