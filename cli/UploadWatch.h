#pragma once

#include "cli/UploadChoice.h"
#include "cli/UploadView.h"
#include "net/FixtureInfo.h"
#include "upload/TargetChoice.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class Discovery;
class HexManager;
class QTextStream;
class FirmwareSet;
class UploadSession;

// `firmware-cli upload --watch`: a search that goes on (a poll every 3 s) and hands each
// compatible device to the upload session as it appears, once in the run: a device that
// passed is not uploaded again when it comes back from its new application, whatever its
// address, and one that failed is not tried again. A device that runs the file's version is
// left alone ("up to date"), one that runs a newer one unless downgrades are allowed.
class UploadWatch : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        int count = 0;  // > 0: end once this many devices passed
        int idleMs = 0; // > 0: end after this long with no new device and no upload running
        bool allowDowngrade = false;
    };
    // A device left alone, and why.
    struct Left
    {
        FixtureInfo fixture;
        QString reason;
        bool upToDate = false;
    };

    UploadWatch(UploadSession& session, const FirmwareSet& files, Discovery& discovery,
                const Settings& settings, UploadView::Display display, QObject* parent = nullptr);
    ~UploadWatch() override;

    // Starts searching; the session's exec() then runs until finish().
    void begin();
    // Searches no more, lets the uploads that run end (canceling those that have not begun
    // erasing when `cancel`), and lets the session's run end.
    void finish(bool cancel);

    const QList<Left>& leftAlone() const { return m_left; }
    int upToDateCount() const;
    // What the watch warned of as it went (each also shown at once).
    const QStringList& warnings() const { return m_warnings; }

private:
    void look();
    void take(const FixtureInfo& fixture);
    // Hands queued devices to the session while the count allows.
    void feed();
    bool idleLongEnough();
    void search();
    void leave(const FixtureInfo& fixture, const QString& reason, bool upToDate);
    void onFinished(int target);
    // Warns of a device id that answered from an address other than the one taken, while
    // the device taken had not ended its upload: afterwards, another address is taken to be
    // the same device back from its new application.
    void warnOfSharedIds();
    void warn(const QString& text);

    UploadSession& m_session;
    const FirmwareSet& m_files;
    Discovery& m_discovery;
    Settings m_settings;
    UploadView::Display m_display;
    QTextStream* m_out;
    QTimer m_look;
    TargetChoice::Options m_rule;     // with the device ids handled in this run
    QList<UploadCli::Target> m_queue; // found, not yet handed to the session (the count)
    QList<Left> m_left;
    QHash<quint32, quint32> m_takenAddress; // device id -> the address handed to the session
    QSet<quint32> m_ended;                  // device ids whose upload has ended
    QSet<quint32> m_warnedIds;
    QStringList m_warnings;
    QElapsedTimer m_quiet; // since the last new device or running upload
    bool m_ending = false;
    bool m_noNetworkSaid = false;
};
