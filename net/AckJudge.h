#pragma once

#include <QtGlobal>

// Decides, from times alone, which bootloader reply acknowledges which frame and when a frame
// may leave: it holds no socket, thread or clock. Times are nanoseconds on one monotonic clock
// (Ethernet::monotonicNs), passed in by the caller; BootLoader feeds it and acts on its answers.
//
// Replies carry no sequence number, and a device or the network may send one twice or hold it
// back. A copy of the acknowledgement of frame k, taken for that of frame k + 1, makes the
// sender run ahead of a device still programming (its receive buffer overflows and frames are
// lost) or, on the last frame, end a transfer the device never completed. READ_CRC afterwards
// proves every byte of the image range, so only frames holding a record it does not cover
// (unproven: boot flash, configuration words, the end-of-file record) need proof here.
//
// - Drained frames (unproven ones, and in careful mode every frame) leave only once the line
//   has been quiet for the guard, and their first reply after they left is their
//   acknowledgement. The first frame of a transfer needs no quiet before it (nothing else is
//   under way) and its first reply is its own too.
// - After an unproven frame's acknowledgement the line must stay quiet for the guard once more
//   before the transfer moves on or completes: a PROGRAM_FLASH reply in that window means the
//   acknowledgement may have been a late copy of an earlier reply, and the frame goes again on
//   a quiet line (a device takes a repeated frame like any repeat). Once sent again so, the
//   first reply after it on a line quiet for the guard is its own.
// - Every other frame takes the fast path: a reply that reached us before the frame left is
//   not its acknowledgement; each extra send of a frame may bring one extra reply, and replies
//   set against those are no acknowledgement (a repeat of the frame in progress shows that
//   what earlier sends were to bring is lost); a reply sooner after the frame left than two
//   thirds of the usual round trip is held as suspect: a later reply that does not look like
//   a copy counts instead, and if none comes within one and a half usual round trips the
//   suspect counts after all.
// - The guard is at least 50 ms and four times the 90th percentile of the round trips of the
//   last 16 frames sent once (replies judged copies never count), so that one slow write does
//   not stretch it for the rest of the upload. For unproven frames it is at least the repeat
//   interval once a copy has been seen in the transfer, and always in careful mode.
//
// What no rule can catch without sequence numbers: the unproven frame itself lost, and a single
// copy of an earlier reply held back longer than the guard (by default 50 ms, or the repeat
// interval once copies were seen or in careful mode) arriving after it left, with no other copy
// seen before or after it. That copy is taken for the acknowledgement.
class AckJudge
{
public:
    // How the frame in progress goes.
    enum class Way
    {
        Plain,   // not a PROGRAM_FLASH frame: its reply completes the command
        First,   // first PROGRAM_FLASH frame of a transfer: leaves at once, first reply is its own
        Fast,    // leaves at once, the fast path's rules
        Drained, // leaves on a quiet line, first reply after it left is its own
    };
    // What a PROGRAM_FLASH reply is.
    enum class Verdict
    {
        Accept,      // the frame's acknowledgement: on to the next
        Provisional, // its acknowledgement, if the line now stays quiet (look() tells)
        Suspect,     // held as a likely copy until look() decides
        Owed,        // set against an earlier extra send: not counted
        Copy,        // a copy, or a reply nothing was waiting for: not counted
    };
    enum class Action
    {
        Wait,    // nothing to do before nextNs
        Send,    // the frame may leave now (first send, repeat or send again)
        Advance, // the frame in progress is acknowledged: on to the next one
    };
    struct Look
    {
        Action action = Action::Wait;
        qint64 nextNs = 0; // Wait: when to look again; 0 when only a reply can change things
    };

    static constexpr qint64 kMs = 1000000;
    static constexpr qint64 kMinGuardNs = 50 * kMs;
    static constexpr int kGuardRoundTrips = 4;
    static constexpr int kRoundTrips = 16; // the recent window of round trips

    // A new command: PROGRAM_FLASH or another, its repeat interval and time-out.
    void beginCommand(bool programFlash, int intervalMs, int timeoutMs, bool careful);
    // A frame was built (unproven: it holds a record READ_CRC does not cover); returns its way.
    Way frameBuilt(bool unproven);
    // The frame in progress left (repeats included) at nowNs.
    void sent(qint64 nowNs);
    // Any datagram from the device reached us at arrivalNs. True when it shows that the line
    // was not quiet when a drained frame left (it was handed over late): the frame goes again.
    bool heard(qint64 arrivalNs);
    // A PROGRAM_FLASH reply reached us at arrivalNs.
    Verdict reply(qint64 arrivalNs);
    // What the waiting side does at nowNs.
    Look look(qint64 nowNs);

    Way way() const { return m_way; }
    bool pending() const { return !m_left; }
    // Counts frames built, frames made to go again and acknowledgements that wait for a quiet
    // line: each restarts the command's time-out.
    quint32 attempt() const { return m_attempt; }
    // The quiet a frame waits for (unproven: it holds a record READ_CRC does not cover).
    qint64 guardNs(bool unproven) const;
    // The median of the recent round trips; 0 before any.
    qint64 usualRoundTripNs() const;
    // A reply was judged a copy in this transfer.
    bool copiesSeen() const { return m_copiesSeen; }
    int owed() const { return m_owed; }

private:
    // The frame in progress as if not yet sent: a new attempt, nothing sent, nothing held.
    void startUnsent();
    void sendAgainOnQuietLine();
    void accepted(qint64 arrivalNs);
    qint64 percentile(int percent) const;

    bool m_programFlash = false;
    bool m_careful = false;
    qint64 m_intervalNs = 0;
    qint64 m_timeoutNs = 0;
    quint32 m_attempt = 0;
    int m_framesBuilt = 0; // in this transfer
    Way m_way = Way::Plain;
    bool m_unproven = false;
    bool m_quietFirst = false; // the frame in progress leaves only on a quiet line
    bool m_left = false;       // it has been sent (since it was last made to go again)
    qint64 m_leftNs = 0;       // when it first left
    qint64 m_lastSendNs = 0;
    qint64 m_guardAtSendNs = 0; // the quiet it waited for
    int m_sends = 0;
    int m_setAgainstOwed = 0; // replies set against earlier sends while it waited, before a repeat
    bool m_repeated = false;
    int m_owed = 0; // replies earlier frames' extra sends may still bring
    bool m_suspect = false;
    qint64 m_suspectArrivalNs = 0;
    qint64 m_suspectDeadlineNs = 0;
    bool m_confirming = false; // an unproven frame's acknowledgement waits for a quiet line
    qint64 m_ackArrivalNs = 0;
    bool m_sentAgain = false; // sent again after a doubtful acknowledgement
    bool m_copiesSeen = false;
    qint64 m_lastHeardNs = 0;
    // Round trips of frames sent once, to the reply accepted as theirs (kept from one command
    // to the next).
    qint64 m_roundTrips[kRoundTrips] = {};
    int m_roundTripCount = 0;
};
