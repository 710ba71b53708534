#pragma once

#include "net/FrameLink.h"
#include "usb/HID_WIN.h"

// Bootloader frames as reports of the USB device.
class HidFrameLink : public FrameLink
{
public:
    explicit HidFrameLink(HID_WIN* hid) : m_hid(hid) {}
    int send(const quint8* data, int length) override
    {
        return m_hid ? m_hid->send(data, length) : 0;
    }

private:
    HID_WIN* m_hid;
};
