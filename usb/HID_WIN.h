#pragma once

#include "USBDeviceInfo.h"

#include <QObject>

// Watches for the system's own USB HID device (vendor 0x0CD8, product 0x25F9) and, while it is
// open, carries bootloader frames over its reports. On a platform without the HID interfaces
// the device never opens: isOpen() is false, send() and read() return 0 at once, and nothing
// is ever announced.
class HID_WIN : public QObject
{
    Q_OBJECT
public:
    static constexpr int kVendorId = 0x0CD8;
    static constexpr int kProductId = 0x25F9;
    static constexpr int kReportDataBytes = 64;

    // The process-wide monitor.
    static HID_WIN& instance();

    HID_WIN();
    ~HID_WIN() override;

    bool isOpen() const;
    // Writes `data` as reports; `len` on success, 0 otherwise.
    int send(const quint8* data, int len);
    // Waits for one input report (at most 100 ms while the device is open); 64 or 0.
    int read(quint8* buffer, int maxLen);
    // Lets go of the notification registration and the device.
    void shutdown();

signals:
    void deviceConnected(USBDeviceInfo deviceInfo);
    void deviceDisconnected(USBDeviceInfo deviceInfo);
};
