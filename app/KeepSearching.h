#pragma once

#include "upload/TargetChoice.h"

#include <QObject>
#include <QSet>
#include <QTimer>

class Discovery;
class FirmwareSet;

// The window's search that goes on during an upload run, as on a bench where devices are
// plugged in one after another: every device id that appears for the first time in the run
// is handed on once, with the rule's verdict; a device that comes back (from its new
// application, at another address) is not handed on again.
class KeepSearching : public QObject
{
    Q_OBJECT
public:
    KeepSearching(Discovery& discovery, const FirmwareSet& files, QObject* parent = nullptr);
    ~KeepSearching() override;

    // `seen`: the devices already in the table, which the user chose among.
    void begin(const QSet<quint32>& seen, bool allowDowngrade);
    // Searches no more.
    void finish();

signals:
    void appeared(const FixtureInfo& fixture, const TargetChoice::Choice& choice);

private:
    void look();
    void search();

    Discovery& m_discovery;
    const FirmwareSet& m_files;
    TargetChoice::Options m_options;
    QTimer m_look;
    bool m_searching = false;
};
