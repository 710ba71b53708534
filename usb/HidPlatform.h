#pragma once

// What the monitor needs of its platform besides the device layer (HID_WIN_win.cpp, or
// HID_WIN_none.cpp where there is no HID interface).

#include "usb/HidLogic.h"

#include <QString>

// The device's name as the system's device registry has it: "FriendlyName", else
// "DeviceDesc", else empty.
QString hidDeviceName(const HidLogic::PathParts& parts);
