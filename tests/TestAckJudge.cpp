#include "net/AckJudge.h"

#include <QtTest>

namespace {

constexpr qint64 kMs = 1000000;
constexpr int kIntervalMs = 500;
constexpr int kTimeoutMs = 5000;

// What a transfer came to, played against made-up times.
struct Outcome
{
    QString verdicts; // one letter per reply: Accept, Provisional, Suspect, Owed, Copy
    QString sends;    // the sends of each frame, space-separated ("2" for a frame sent twice)
    bool complete = false;
    QString trace; // what happened when, for failure messages
};

QChar letter(AckJudge::Verdict v)
{
    switch (v) {
    case AckJudge::Verdict::Accept:
        return QLatin1Char('A');
    case AckJudge::Verdict::Provisional:
        return QLatin1Char('P');
    case AckJudge::Verdict::Suspect:
        return QLatin1Char('S');
    case AckJudge::Verdict::Owed:
        return QLatin1Char('O');
    case AckJudge::Verdict::Copy:
        return QLatin1Char('C');
    }
    return QLatin1Char('?');
}

// Plays one PROGRAM_FLASH transfer as BootLoader drives the judge. `frames`: one letter per
// frame, P for one READ_CRC proves, U for one it does not. `events`: what reaches us from the
// device, in time order: "r12.5" a PROGRAM_FLASH reply at 12.5 ms, "h30" another datagram. The
// waiting side looks whenever the judge asks it to, up to `endMs`; a frame accepted from a
// reply that may leave at once leaves then, as the receiving side sends it.
Outcome play(const QString& frames, const QString& events, double endMs, bool careful = false,
             AckJudge* judge = nullptr)
{
    AckJudge own;
    AckJudge& j = judge ? *judge : own;
    Outcome out;
    QVector<int> sends(frames.size(), 0);
    int frame = 0;
    j.beginCommand(true, kIntervalMs, kTimeoutMs, careful);
    j.frameBuilt(frames.at(0) == QLatin1Char('U'));
    auto ms = [](qint64 ns) { return QString::number(double(ns) / kMs); };
    auto next = [&](qint64 at) {
        if (++frame >= frames.size()) {
            out.complete = true;
            out.trace += QStringLiteral(" done@%1").arg(ms(at));
            return;
        }
        j.frameBuilt(frames.at(frame) == QLatin1Char('U'));
    };
    auto send = [&](qint64 at) {
        j.sent(at);
        ++sends[frame];
        out.trace += QStringLiteral(" f%1>%2").arg(frame + 1).arg(ms(at));
    };
    qint64 now = 0;
    // The waiting side, from `now` until `until`.
    auto waitUntil = [&](qint64 until) {
        while (!out.complete) {
            const AckJudge::Look look = j.look(now);
            if (look.action == AckJudge::Action::Send) {
                send(now);
            } else if (look.action == AckJudge::Action::Advance) {
                next(now);
            } else if (look.nextNs > 0 && look.nextNs <= until) {
                now = look.nextNs;
            } else {
                break;
            }
        }
        now = until;
    };
    const QStringList list = events.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& e : list) {
        const qint64 at = qint64(e.mid(1).toDouble() * double(kMs));
        waitUntil(at);
        if (out.complete)
            break;
        j.heard(at);
        if (e.startsWith(QLatin1Char('h')))
            continue;
        const AckJudge::Verdict v = j.reply(at);
        out.verdicts += letter(v);
        out.trace += QStringLiteral(" r%1:%2").arg(ms(at)).arg(letter(v));
        if (v == AckJudge::Verdict::Accept) {
            next(at);
            if (!out.complete && j.way() == AckJudge::Way::Fast)
                send(at);
        }
    }
    waitUntil(qint64(endMs * double(kMs)));
    QStringList counts;
    for (int n : sends)
        counts << QString::number(n);
    out.sends = counts.join(QLatin1Char(' '));
    return out;
}

} // namespace

class TestAckJudge : public QObject
{
    Q_OBJECT
private slots:
    void transfers_data();
    void transfers();
    void guard_data();
    void guard();
    void aLateHandedDatagramSendsADrainedFrameAgain();
};

void TestAckJudge::transfers_data()
{
    QTest::addColumn<QString>("frames");
    QTest::addColumn<bool>("careful");
    QTest::addColumn<QString>("events");
    QTest::addColumn<double>("endMs");
    QTest::addColumn<QString>("verdicts");
    QTest::addColumn<QString>("sends");
    QTest::addColumn<bool>("complete");

    // Round trips of 20 ms. Frame 4 (unproven) leaves on a line quiet for the guard: four
    // round trips (80 ms), or the repeat interval (500 ms) once a copy has been seen.
    QTest::newRow("every reply its own")
        << "PPPU" << false << "r20 r40 r60 r150" << 2000.0 << "AAAP"
        << "1 1 1 1" << true;
    QTest::newRow("a reply before the unproven frame left is a copy")
        << "PPPU" << false << "r20 r40 r60 r130 r650" << 2000.0 << "AAACP"
        << "1 1 1 1" << true;
    // A copy of frame 2's acknowledgement (at 40 ms) while frame 3 (sent at 40) is under way.
    QTest::newRow("copy at a quarter round trip: held, the own reply counts")
        << "PPPU" << false << "r20 r40 r45 r60 r580" << 3000.0 << "AASAP"
        << "1 1 1 1" << true;
    QTest::newRow("copy at half a round trip: held, the own reply counts")
        << "PPPU" << false << "r20 r40 r50 r60 r580" << 3000.0 << "AASAP"
        << "1 1 1 1" << true;
    QTest::newRow("copy at half a round trip, no own reply: the suspect counts at 1.5 trips")
        << "PPPU" << false << "r20 r40 r50 r590" << 3000.0 << "AASP"
        << "1 1 1 1" << true;
    // At one round trip a copy looks like the reply (READ_CRC proves the frames it takes for
    // acknowledged); the own reply right behind is held, and frame 5's reply counts instead.
    QTest::newRow("copy at one round trip")
        << "PPPPU" << false << "r20 r40 r60 r60.5 r80 r600" << 3000.0 << "AAASAP"
        << "1 1 1 1 1" << true;
    // A copy of frame 2's reply two round trips late comes with frame 4's own: it is taken for
    // it, and the own reply, after the unproven frame 5 was built, is a copy.
    QTest::newRow("copy at two round trips")
        << "PPPPU" << false << "r20 r40 r60 r80 r80.5 r600" << 3000.0 << "AAAACP"
        << "1 1 1 1 1" << true;
    // A reply held back 40 ms is still the frame's own. The usual round trip grows with it, so
    // the next quick reply is held until one and a half of those have passed; the guard is
    // four times 60 ms.
    QTest::newRow("held back") << "PPPU" << false << "r20 r80 r100 r350" << 2000.0 << "AASP"
                               << "1 1 1 1" << true;
    // A copy of frame 1's reply overtaken by frame 2's.
    QTest::newRow("reordered: an earlier reply after a later one")
        << "PPPU" << false << "r20 r40 r42 r60 r580" << 3000.0 << "AASAP"
        << "1 1 1 1" << true;
    // Frame 3 (unproven) is lost. Copies of the replies to frames 1 and 2 come 30 ms late,
    // while it waits for a quiet line: the guard becomes the repeat interval; it is repeated
    // after an interval without reply, and the repeat's reply counts.
    QTest::newRow("lost unproven frame, copies before it leaves")
        << "PPU" << false << "r20 r40 h50 r50 r60 r1092" << 3000.0 << "AACCP"
        << "1 1 2" << true;
    // Frame 3 leaves at 120 ms (80 ms after the last reply) and is lost; copies of the replies
    // to frames 1 and 2 come 100 ms late. The first is taken for its acknowledgement, the
    // second shows it was doubtful: the frame goes again on a line quiet for 500 ms.
    QTest::newRow("lost unproven frame, two copies after it left: sent again, its reply counts")
        << "PPU" << false << "r20 r40 r120 r140 r650" << 3000.0 << "AAPCP"
        << "1 1 2" << true;
    QTest::newRow("lost unproven frame, copies 400 ms late: sent again, its reply counts")
        << "PPU" << false << "r20 r40 r420 r440 r950" << 3000.0 << "AAPCP"
        << "1 1 2" << true;
    QTest::newRow("lost unproven frame, copies after it left, no reply to it: never complete")
        << "PPU" << false << "r20 r40 r120 r140" << 4000.0 << "AAPC"
        << "1 1 8" << false;
    // The limit: the frame lost and a single copy later than the guard, nothing after it.
    QTest::newRow("lost unproven frame, one copy later than the guard: taken (the limit)")
        << "PPU" << false << "r20 r40 r120" << 3000.0 << "AAP"
        << "1 1 1" << true;
    // Frame 2 sent at 20 ms gets no reply within the interval and is repeated at 521 ms; its
    // first send's reply comes only after that, then the repeat's: the latter is owed.
    QTest::newRow("a repeat whose original reply comes after it")
        << "PPPU" << false << "r20 r525 r541 r561 r1130" << 3000.0 << "AAOAP"
        << "1 2 1 1" << true;
    // Both repeats' replies come after the first send's, held back more than an interval:
    // every extra send is owed a reply, however late.
    QTest::newRow("two repeats, every reply held back past an interval")
        << "PPPU" << false << "r20 r1025 r1026 r1027 r1045 r1600" << 3000.0 << "AAOOAP"
        << "1 3 1 1" << true;
    // Careful: every frame on a quiet line (50 ms, then 80), its first reply its own, and an
    // unproven one waits for 500 ms of quiet before it leaves and after its reply. A copy of
    // frame 1's reply 400 ms late keeps frame 3 waiting.
    QTest::newRow("careful, a copy 400 ms late before the unproven frame")
        << "PPU" << true << "r70 r170 r470 r990" << 4000.0 << "AACP"
        << "1 1 1" << true;
    // A copy of frame 3's reply 400 ms late, within the quiet after it: sent again.
    QTest::newRow("careful, a copy 400 ms late after the unproven frame: sent again")
        << "PPU" << true << "r70 r170 r690 r1090 r1610" << 4000.0 << "AAPCP"
        << "1 1 2" << true;
    // Once sent again so, its first reply on a quiet line is its own; later copies only
    // keep the line from being quiet.
    QTest::newRow("careful, copies after each reply: sent again once")
        << "PPU" << true << "r70 r170 r690 r1090 r1610 r2010" << 4000.0 << "AAPCPC"
        << "1 1 2" << true;
}

void TestAckJudge::transfers()
{
    QFETCH(QString, frames);
    QFETCH(bool, careful);
    QFETCH(QString, events);
    QFETCH(double, endMs);
    QFETCH(QString, verdicts);
    QFETCH(QString, sends);
    QFETCH(bool, complete);
    const Outcome out = play(frames, events, endMs, careful);
    QVERIFY2(out.verdicts == verdicts && out.sends == sends && out.complete == complete,
             qPrintable(QStringLiteral("verdicts %1, sends %2, complete %3:%4")
                            .arg(out.verdicts, out.sends)
                            .arg(out.complete)
                            .arg(out.trace)));
}

void TestAckJudge::guard_data()
{
    // Frames sent once, each acknowledged `roundTrips` ms after it left; then the guard of a
    // proven and of an unproven frame.
    QTest::addColumn<QList<int>>("roundTrips");
    QTest::addColumn<bool>("careful");
    QTest::addColumn<int>("guardMs");
    QTest::addColumn<int>("unprovenGuardMs");
    QTest::newRow("quick device: the least guard") << QList<int>{5, 5, 5} << false << 50 << 50;
    QTest::newRow("careful: an unproven frame waits an interval")
        << QList<int>{5, 5, 5} << true << 50 << 500;
    QTest::newRow("steady 30 ms") << QList<int>{30, 30, 30, 30} << false << 120 << 120;
    // (Three quick ones first, so that the usual round trip stays quick.)
    QList<int> early{5, 5, 5, 400, 5};
    QTest::newRow("slow write early, few frames since: it still counts")
        << early << false << 1600 << 1600;
    for (int i = 0; i < 11; ++i)
        early << 5; // 16 round trips: the slow one is above the 90th percentile
    QTest::newRow("slow write early: the guard comes back down") << early << false << 50 << 50;
    QList<int> two{5, 5, 5, 400, 5, 5, 5, 400};
    for (int i = 0; i < 8; ++i)
        two << 5;
    QTest::newRow("two slow writes in the window keep it up") << two << false << 1600 << 1600;
    QTest::newRow("never beyond half the time-out")
        << QList<int>{900, 900} << false << 2500 << 2500;
}

void TestAckJudge::guard()
{
    QFETCH(QList<int>, roundTrips);
    QFETCH(bool, careful);
    QFETCH(int, guardMs);
    QFETCH(int, unprovenGuardMs);
    AckJudge j;
    j.beginCommand(true, kIntervalMs, kTimeoutMs, careful);
    qint64 now = 1000 * kMs;
    for (int rt : roundTrips) {
        j.frameBuilt(false);
        // Drained (careful) frames wait for the quiet first.
        const AckJudge::Look look = j.look(now);
        if (look.action == AckJudge::Action::Wait)
            now = look.nextNs;
        QCOMPARE(int(j.look(now).action), int(AckJudge::Action::Send));
        j.sent(now);
        now += rt * kMs;
        j.heard(now);
        QCOMPARE(int(j.reply(now)), int(AckJudge::Verdict::Accept));
    }
    QCOMPARE(j.guardNs(false) / kMs, qint64(guardMs));
    QCOMPARE(j.guardNs(true) / kMs, qint64(unprovenGuardMs));
}

void TestAckJudge::aLateHandedDatagramSendsADrainedFrameAgain()
{
    // Frame 2 (unproven) leaves at 60 ms on a line quiet since 10 ms. A datagram that
    // arrived at 55 ms, handed over only now, shows the line was not quiet: it goes again
    // once the line is; a copy seen raises its guard to the interval.
    AckJudge j;
    j.beginCommand(true, kIntervalMs, kTimeoutMs, false);
    j.frameBuilt(false);
    j.sent(0);
    j.heard(10 * kMs);
    QCOMPARE(int(j.reply(10 * kMs)), int(AckJudge::Verdict::Accept));
    QCOMPARE(int(j.frameBuilt(true)), int(AckJudge::Way::Drained));
    const AckJudge::Look wait = j.look(10 * kMs);
    QCOMPARE(int(wait.action), int(AckJudge::Action::Wait));
    QCOMPARE(wait.nextNs, 60 * kMs);
    QCOMPARE(int(j.look(60 * kMs).action), int(AckJudge::Action::Send));
    j.sent(60 * kMs);
    const quint32 attempt = j.attempt();
    QVERIFY(j.heard(55 * kMs));
    QCOMPARE(int(j.reply(55 * kMs)), int(AckJudge::Verdict::Copy));
    QVERIFY(j.attempt() != attempt); // the time-out starts again
    QVERIFY(j.copiesSeen());
    const AckJudge::Look again = j.look(65 * kMs);
    QCOMPARE(int(again.action), int(AckJudge::Action::Wait));
    QCOMPARE(again.nextNs, 555 * kMs);
    // A datagram from before the quiet began is no reason.
    QCOMPARE(int(j.look(555 * kMs).action), int(AckJudge::Action::Send));
    j.sent(555 * kMs);
    QVERIFY(!j.heard(50 * kMs));
    QCOMPARE(int(j.reply(575 * kMs)), int(AckJudge::Verdict::Provisional));
}

QTEST_GUILESS_MAIN(TestAckJudge)
#include "TestAckJudge.moc"
