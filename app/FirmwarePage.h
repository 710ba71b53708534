#pragma once

#include "app/WindowState.h"
#include "firmware/HexManager.h"
#include "usb/USBDeviceInfo.h"

#include <QObject>

class QMainWindow;

// Page 0: the firmware file, the encode command of the full edition, and the way to the
// device (Ethernet, or USB, whose upload starts from this page).
class FirmwarePage : public QObject
{
    Q_OBJECT
public:
    FirmwarePage(WindowState& state, QMainWindow* window, bool canEncode);

    HexManager& firmware() { return m_hexManager; }
    // Each time the page is shown.
    void enter();
    // The file and transport choices wait for the end of a run.
    void setRunControlsEnabled(bool enabled);

private:
    void loadFirmware();
    void encodeHexFile();
    void showFirmwareInfo();
    void useEthernet();
    void useUsb();
    // Watches for the USB device and schedules the check whether it is there.
    void watchForUsbDevice();
    void onUsbDeviceConnected(const USBDeviceInfo& device);
    void onUsbDeviceDisconnected(const USBDeviceInfo& device);
    void checkUsbDeviceFound();
    void showTransportImage(const QString& resource);

    WindowState& m_state;
    Ui::MainWindow* ui;
    QMainWindow* m_window;
    bool m_canEncode;
    HexManager m_hexManager;
};
