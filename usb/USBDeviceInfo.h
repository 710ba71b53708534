#pragma once

#include <QString>

// What a USB device notice says about the device.
struct USBDeviceInfo
{
    int vid = 0; // 0 when the device path names none
    int pid = 0;
    QString name;
};
