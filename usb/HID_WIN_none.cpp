// The device layer of platforms without the Windows HID interfaces: the device is never there.
#include "clock/LogCategories.h"
#include "usb/HID_WIN.h"
#include "usb/HidPlatform.h"

#include <QDebug>

struct HID_WIN::Platform
{
};

bool HID_WIN::handleNativeMessage(void*)
{
    return false; // device notices exist on Windows only
}

QString hidDeviceName(const HidLogic::PathParts&)
{
    return QString();
}

HID_WIN::HID_WIN() : QObject(nullptr)
{
    qCDebug(lcUsb) << "HID dll loaded:" << static_cast<void*>(nullptr);
}

HID_WIN::~HID_WIN() = default;

bool HID_WIN::isOpen() const
{
    return false;
}

int HID_WIN::send(const quint8*, int)
{
    return 0;
}

int HID_WIN::read(quint8*, int)
{
    return 0;
}

void HID_WIN::registerNotification(quintptr) {}

void HID_WIN::unregisterNotification() {}

bool HID_WIN::openDevice()
{
    return false;
}

void HID_WIN::closeDevice() {}
