#pragma once

#include <QHostAddress>

class Ethernet;

// Where the bootloader's frames go. The program wires the links in: UDP to a device's
// bootloader here, the USB device in the upload layer; tests put in links of their own.
class FrameLink
{
public:
    virtual ~FrameLink() = default;
    // Sends one frame; the bytes sent, 0 or less when nothing went.
    virtual int send(const quint8* data, int length) = 0;
};

// Frames as datagrams to one device's bootloader port.
class UdpFrameLink : public FrameLink
{
public:
    explicit UdpFrameLink(Ethernet* ethernet) : m_ethernet(ethernet) {}
    void setTarget(const QHostAddress& target) { m_target = target; }
    int send(const quint8* data, int length) override;

private:
    Ethernet* m_ethernet;
    QHostAddress m_target;
};
