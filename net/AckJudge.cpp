#include "net/AckJudge.h"

#include "clock/LogCategories.h"

#include <QDebug>

#include <algorithm>

void AckJudge::beginCommand(bool programFlash, int intervalMs, int timeoutMs, bool careful)
{
    m_programFlash = programFlash;
    m_intervalNs = qint64(intervalMs) * kMs;
    m_timeoutNs = qint64(timeoutMs) * kMs;
    m_careful = careful;
    m_framesBuilt = 0;
    m_owed = 0;
    m_copiesSeen = false;
    m_suspect = false;
    m_confirming = false;
    m_way = Way::Plain;
}

void AckJudge::startUnsent()
{
    ++m_attempt;
    m_left = false;
    m_sends = 0;
    m_repeated = false;
    m_setAgainstOwed = 0;
    m_suspect = false;
    m_confirming = false;
}

AckJudge::Way AckJudge::frameBuilt(bool unproven)
{
    startUnsent();
    m_sentAgain = false;
    m_unproven = m_programFlash && unproven;
    if (!m_programFlash)
        m_way = Way::Plain;
    else if (m_careful)
        m_way = Way::Drained;
    else if (m_framesBuilt == 0)
        m_way = Way::First; // nothing of this transfer is under way before it
    else if (m_unproven)
        m_way = Way::Drained;
    else
        m_way = Way::Fast;
    m_quietFirst = m_way == Way::Drained;
    if (m_programFlash)
        ++m_framesBuilt;
    return m_way;
}

void AckJudge::sent(qint64 nowNs)
{
    if (!m_left) {
        m_left = true;
        m_leftNs = nowNs;
        m_guardAtSendNs = m_quietFirst ? guardNs(m_unproven) : 0;
        // Whatever earlier extra sends were to bring came while the line was quiet.
        if (m_quietFirst)
            m_owed = 0;
    } else {
        // A repeat: nothing was accepted for an interval, so what earlier extra sends were to
        // bring is lost; this frame's own extra sends count from here.
        m_repeated = true;
        m_owed = 0;
    }
    m_lastSendNs = nowNs;
    ++m_sends;
}

bool AckJudge::heard(qint64 arrivalNs)
{
    m_lastHeardNs = qMax(m_lastHeardNs, arrivalNs);
    // Handed over late, it arrived while the line was taken for quiet: the frame left too soon,
    // and goes again once the line is quiet.
    if (!m_programFlash || !m_quietFirst || !m_left || arrivalNs >= m_leftNs ||
        arrivalNs < m_leftNs - m_guardAtSendNs)
        return false;
    qCDebug(lcNet) << "A datagram arrived within the quiet time before a drained PROGRAM_FLASH "
                      "frame: it goes again.";
    startUnsent();
    return true;
}

AckJudge::Verdict AckJudge::reply(qint64 arrivalNs)
{
    if (m_owed > 0) {
        --m_owed;
        if (!m_repeated)
            ++m_setAgainstOwed;
        qCDebug(lcNet) << "PROGRAM_FLASH reply set against an extra send: not counted.";
        return Verdict::Owed;
    }
    if (m_confirming) {
        // The line did not stay quiet after an unproven frame's acknowledgement: that may
        // have been a late copy of an earlier reply, and the device may lack the frame.
        m_copiesSeen = true;
        if (!m_sentAgain) {
            qCDebug(lcNet) << "PROGRAM_FLASH reply after an unproven frame's acknowledgement: "
                              "the frame goes again on a quiet line.";
            sendAgainOnQuietLine();
        } else {
            qCDebug(lcNet) << "PROGRAM_FLASH reply after an unproven frame's acknowledgement: "
                              "a copy.";
        }
        return Verdict::Copy;
    }
    if (!m_left || arrivalNs < m_leftNs) {
        m_copiesSeen = true;
        qCDebug(lcNet) << "PROGRAM_FLASH reply older than the frame in progress: not counted.";
        return Verdict::Copy;
    }
    if (m_way != Way::Fast) {
        // Left on a quiet line, or first of its transfer: its first reply is its own.
        if (m_unproven) {
            ++m_attempt; // the quiet after it is a wait of its own
            m_confirming = true;
            m_ackArrivalNs = arrivalNs;
            m_owed = qMax(0, m_sends - 1 - m_setAgainstOwed);
            return Verdict::Provisional;
        }
        accepted(arrivalNs);
        return Verdict::Accept;
    }
    const qint64 roundTrip = arrivalNs - m_leftNs;
    const qint64 usual = usualRoundTripNs();
    if (roundTrip >= usual * 2 / 3) {
        if (m_suspect) {
            m_copiesSeen = true; // the suspect was one
            m_suspect = false;
        }
        accepted(arrivalNs);
        return Verdict::Accept;
    }
    if (m_suspect) {
        m_copiesSeen = true;
        return Verdict::Copy;
    }
    // Sooner than the frame's own reply can come: most likely a copy. Held until a reply that
    // does not look like one comes, or until one would have come.
    qCDebug(lcNet) << "PROGRAM_FLASH reply too quick to be the frame's own: held as a copy.";
    m_suspect = true;
    m_suspectArrivalNs = arrivalNs;
    // The frame's own reply comes about a usual round trip after it left; half as much again,
    // and a tenth of a millisecond for the scheduler, is long enough to wait. A longer wait
    // would save a device that sometimes programs much longer a second attempt now and then,
    // at the price of every genuine reply held: on a busy machine four round trips made a
    // 1 MiB upload more than twice as long.
    m_suspectDeadlineNs = m_leftNs + usual * 3 / 2 + kMs / 10;
    return Verdict::Suspect;
}

AckJudge::Look AckJudge::look(qint64 nowNs)
{
    if (m_suspect && nowNs >= m_suspectDeadlineNs) {
        // No reply that looked like the frame's own came after the suspect: it was one.
        qCDebug(lcNet) << "PROGRAM_FLASH reply held as a copy was the frame's own after all.";
        m_suspect = false;
        accepted(m_suspectArrivalNs);
        return {Action::Advance, 0};
    }
    if (m_confirming) {
        const qint64 quietAt = qMax(m_lastHeardNs, m_ackArrivalNs) + guardNs(true);
        if (nowNs < quietAt)
            return {Action::Wait, quietAt};
        m_confirming = false;
        accepted(m_ackArrivalNs);
        // The quiet took in whatever its extra sends were to bring.
        m_owed = 0;
        return {Action::Advance, 0};
    }
    if (!m_left) {
        const qint64 quietAt = m_quietFirst ? m_lastHeardNs + guardNs(m_unproven) : 0;
        if (nowNs >= quietAt)
            return {Action::Send, 0};
        return {Action::Wait, quietAt};
    }
    // "More than the interval" on a millisecond timer: one millisecond past it.
    const qint64 repeatAt = m_lastSendNs + m_intervalNs + kMs;
    if (nowNs >= repeatAt)
        return {Action::Send, 0};
    return {Action::Wait, m_suspect ? qMin(repeatAt, m_suspectDeadlineNs) : repeatAt};
}

void AckJudge::sendAgainOnQuietLine()
{
    startUnsent();
    m_sentAgain = true;
    m_quietFirst = true;
}

void AckJudge::accepted(qint64 arrivalNs)
{
    const qint64 roundTrip = arrivalNs - m_leftNs;
    if (m_sends == 1 && roundTrip >= 0)
        m_roundTrips[m_roundTripCount++ % kRoundTrips] = roundTrip;
    // Each extra send may still bring a reply, unless one was set against earlier sends
    // before this frame was repeated (it may have been this frame's own).
    m_owed += qMax(0, m_sends - 1 - m_setAgainstOwed);
}

qint64 AckJudge::percentile(int percent) const
{
    const int n = qMin(m_roundTripCount, kRoundTrips);
    if (n == 0)
        return 0;
    qint64 sorted[kRoundTrips];
    std::copy(m_roundTrips, m_roundTrips + n, sorted);
    const int at = qBound(0, (percent * n + 99) / 100 - 1, n - 1);
    std::nth_element(sorted, sorted + at, sorted + n);
    return sorted[at];
}

qint64 AckJudge::usualRoundTripNs() const
{
    const int n = qMin(m_roundTripCount, kRoundTrips);
    if (n == 0)
        return 0;
    qint64 sorted[kRoundTrips];
    std::copy(m_roundTrips, m_roundTrips + n, sorted);
    std::nth_element(sorted, sorted + n / 2, sorted + n);
    return sorted[n / 2];
}

qint64 AckJudge::guardNs(bool unproven) const
{
    qint64 guard = qMax(kMinGuardNs, kGuardRoundTrips * percentile(90));
    // Copies are about, or the transfer is careful: a frame that nothing proves afterwards
    // waits as long as a repeat would.
    if (unproven && (m_careful || m_copiesSeen))
        guard = qMax(guard, m_intervalNs);
    // Never so long that the command's own time-out would pass while waiting for it.
    return qMin(qMax(kMinGuardNs, m_timeoutNs / 2), guard);
}
