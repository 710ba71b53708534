#pragma once

#include "app/WindowState.h"
#include "firmware/HexManager.h"
#include "upload/FirmwareSet.h"
#include "usb/USBDeviceInfo.h"

#include <QObject>

class QMainWindow;

// Page 0: the firmware file (or one file for each device type of a mixed rig), the encode
// command of the full edition, and the way to the device (Ethernet, or USB, whose upload
// starts from this page).
class FirmwarePage : public QObject
{
    Q_OBJECT
public:
    FirmwarePage(WindowState& state, QMainWindow* window, bool canEncode);

    // The files of the next run: one file for each type id and part id.
    const FirmwareSet& files() const { return m_files; }
    // The only file, the first of several, or an empty one before a file is chosen.
    HexManager& firmware();
    // Whether every file can go to a device.
    bool isUploadable() const;
    // Each time the page is shown.
    void enter();
    // The file and transport choices wait for the end of a run.
    void setRunControlsEnabled(bool enabled);

signals:
    // Other files were chosen, or a file chosen was encoded anew.
    void filesChanged();

private:
    void loadFirmware();
    // One file: a file that cannot be read changes nothing; one that can is shown whatever
    // it holds, and says what keeps it from a device.
    void loadOne(const QString& path);
    // Several files: all or none, each of them valid, encoded and for a type and part of
    // its own.
    void loadSeveral(const QStringList& paths);
    void showFilesInfo();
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
    FirmwareSet m_files;
    HexManager m_none; // before a file is chosen
};
