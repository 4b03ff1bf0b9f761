// The live screen's watchdog and retries, driven by scripted sequences of
// what the player shows and when, with no player, timers or waiting: each
// step is what the screen would tell the watch at that moment.
#include "view/live_watch.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The rows' expected waits and stall times rest on these values: changing one means working out
// the expected strings again. The poll interval keeps its default, since run() calls look() itself
// at the scripted times.
LiveTiming scriptTiming()
{
    LiveTiming t;
    t.steps = {100ms, 200ms, 400ms, 800ms, 1000ms};
    t.lastingWait = 3000ms;
    t.stallLimit = 500ms;
    return t;
}

// Runs `script` ("verb@ms" steps) and says what the watch answered, in
// order; steps that answer nothing leave nothing. Verbs: open; plays (a new
// frame and position); buffers (the position moves while libmpv fills its
// cache); redraws (a frame drawn again, the position unmoved); still (nothing new); paused (nothing new, paused by the listener);
// ends, 404, refused (the open ended: an outage, not found, a refused
// address); note (the line on the view).
QString run(const QString &script)
{
    LiveWatch watch(scriptTiming());
    // Kept across steps, so frames and position add up and a "still" step shows the watch the very
    // numbers it saw before.
    LiveSample sample;
    QStringList said;
    for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
        const QString verb = step.section(u'@', 0, 0);
        // Milliseconds on one clock for the whole script, not the gap since the previous step; a
        // step without "@" would count as 0.
        const LiveWatch::Ms now(step.section(u'@', 1).toInt());
        auto look = [&] {
            // Only a return to playing and a stall are written down; any other answer leaves no
            // entry.
            const LiveWatch::Seen seen = watch.look(sample, now);
            if (seen.kind == LiveWatch::Seen::PlaysAgain)
                said << QStringLiteral("plays again (%1 attempts, %2 ms)").arg(seen.attempts).arg(seen.downFor.count());
            else if (seen.kind == LiveWatch::Seen::Stalled)
                said << QStringLiteral("stall@%1").arg(now.count());
        };
        // Unlike look(), this leaves an entry for each call, so a row also proves that an end was
        // ignored.
        auto end = [&](const FailureReason &failure) {
            const LiveWatch::Decision d = watch.ended(failure, now);
            said << (d.kind == LiveWatch::Decision::Retry ? QStringLiteral("wait %1").arg(d.wait.count())
                     : d.kind == LiveWatch::Decision::GiveUp ? QStringLiteral("gives up")
                                                            : QStringLiteral("ignored"));
        };
        // Both flags are set afresh for each step: a pause lasts only as long as consecutive steps
        // say "paused".
        sample.paused = verb == u"paused";
        sample.buffering = verb == u"buffers";
        if (verb == u"open") {
            watch.opening(now);
        } else if (verb == u"plays") {
            ++sample.frames;
            sample.position += 1;
            look();
        } else if (verb == u"redraws") {
            ++sample.frames;
            look();
        } else if (verb == u"buffers") {
            sample.position += 1;
            look();
        } else if (verb == u"still" || verb == u"paused") {
            look();
        } else if (verb == u"ends") {
            end({});
        } else if (verb == u"404") {
            end({FailureKind::NotFound, 404});
        } else if (verb == u"refused") {
            end({FailureKind::BadAddress, 0});
        } else if (verb == u"note") {
            // Added even when the text is empty, which then shows as a bare separator.
            said << watch.statusText(now);
        } else {
            // A mistyped verb lands in the result and fails the row instead of being skipped.
            said << QStringLiteral("unknown step ") + step;
        }
    }
    return said.join(QStringLiteral(", "));
}

} // namespace

// The table compares whole transcripts; the second test reads reconnecting(), failure() and
// attempt(), which no transcript shows.
class TestLiveWatch : public QObject
{
    Q_OBJECT

private slots:
    void scripts_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("said");
        QTest::addRow("waits grow while down, the last step repeats")
            << "open@0 plays@100 ends@200 open@300 ends@310 open@520 ends@530 open@940 ends@950 "
               "open@1750 ends@1760 open@2760 ends@2770"
            << "wait 100, wait 200, wait 400, wait 800, wait 1000, wait 1000";
        // Down from the end at 200 to the frame at 600, hence 400 ms; the next end waits 100
        // again, not 400.
        QTest::addRow("playing again starts from the first step")
            << "open@0 plays@100 ends@200 open@300 ends@310 open@520 plays@600 ends@700"
            << "wait 100, wait 200, plays again (2 attempts, 400 ms), wait 100";
        // Had buffering counted as playing, the second end would wait 100 again and "plays again"
        // would appear.
        QTest::addRow("a position moving while buffering is not playing")
            << "open@0 plays@100 ends@200 open@300 buffers@350 buffers@400 ends@450"
            << "wait 100, wait 200";
        QTest::addRow("a frame drawn again as an attempt begins is not playing")
            << "open@0 plays@100 ends@200 open@300 redraws@350 ends@400" << "wait 100, wait 200";
        // At 260 the retry due at 300 is 40 ms away, and the note rounds that up to 1 second. The
        // end at 310 gets the second step, so the ignored ones used none up.
        QTest::addRow("a second end leaves the pending retry")
            << "open@0 plays@100 ends@200 ends@250 404@260 note@260 open@300 ends@310"
            << "wait 100, ignored, ignored, 连接中断，1 秒后第 1 次重新连接, wait 200";
        QTest::addRow("an end before any open changes nothing") << "ends@0 note@0" << "ignored, ";
        // The limit is inclusive: 499 ms after the last frame is quiet, 500 ms is a stall.
        QTest::addRow("nothing new for the stall limit is a stall")
            << "open@0 plays@100 still@550 still@599 still@600" << "stall@600";
        // At 900 a retry has been pending since 200, so 800 ms without a frame is no stall. The
        // limit then runs from the open at 1000, not from the last frame.
        QTest::addRow("each attempt has the whole limit")
            << "open@0 plays@100 ends@200 still@900 open@1000 still@1300 still@1499 still@1500"
            << "wait 100, stall@1500";
        // The limit runs from the last paused look at 3000: 400 ms later is quiet, 500 ms later
        // stalls.
        QTest::addRow("a pause outlasting the limit is no stall, the watch goes on after it")
            << "open@0 plays@100 paused@400 paused@1000 paused@3000 still@3400 still@3500" << "stall@3500";
        QTest::addRow("the note counts down to its attempt, then says it is under way")
            << "open@0 plays@100 ends@200 note@200 open@300 note@300 ends@310 note@310 note@411"
            << "wait 100, 连接中断，1 秒后第 1 次重新连接, 连接中断，正在第 1 次重新连接…, wait 200, "
               "连接中断，1 秒后第 2 次重新连接, 连接中断，1 秒后第 2 次重新连接";
        // The retry is due at 3100, so at 2200 the remaining 900 ms reads as 1 second. The later
        // outage is the second attempt and takes the second step, 200, not the first.
        QTest::addRow("a lasting failure is said and tried slowly; an outage after it is one")
            << "open@0 404@100 note@100 note@2200 open@3100 note@3100 ends@3200 note@3200"
            << "wait 3000, 直播尚未开始或地址无效（404），3 秒后再试, 直播尚未开始或地址无效（404），1 秒后再试, "
               "直播尚未开始或地址无效（404），正在再试…, wait 200, 连接中断，1 秒后第 2 次重新连接";
        // Compare the row above: the same 404 gets the quick step of 200 instead of 3000, and the
        // outage's note, because this stream had played.
        QTest::addRow("a 404 after the stream played is waited out as an outage")
            << "open@0 plays@100 ends@200 open@300 404@310 note@310"
            << "wait 100, wait 200, 连接中断，1 秒后第 2 次重新连接";
        // Giving up is final: neither the long silence nor another open and end brings a stall or
        // a retry, and the note stays.
        QTest::addRow("a refused address is said and never tried again")
            << "open@0 refused@0 note@0 still@5000 ends@5000 open@6000 ends@6000 note@6000"
            << "gives up, 地址无效, ignored, ignored, 地址无效";
    }
    void scripts()
    {
        QFETCH(QString, script);
        QFETCH(QString, said);
        QCOMPARE(run(script), said);
    }

    // The ring turns for an outage only, and stops once the stream plays.
    void reconnectingIsAnOutage()
    {
        LiveWatch watch(scriptTiming());
        watch.opening(0ms);
        // The first open is not a reconnect; it takes an outage to make it one.
        QVERIFY(!watch.reconnecting());
        (void)watch.ended({FailureKind::Unreachable, 0}, 10ms);
        QVERIFY(watch.reconnecting());
        watch.opening(200ms);
        (void)watch.ended({FailureKind::Certificate, 0}, 210ms);
        // The newer failure replaces the outage, so the ring stops although the stream is still
        // down.
        QVERIFY(!watch.reconnecting());
        QCOMPARE(watch.failure(), (FailureReason{FailureKind::Certificate, 0}));
        watch.opening(3300ms);
        (void)watch.look({1, 1.0, false, false, false, false}, 3400ms);
        // One look that counts as playing clears the attempt count and the kept failure together.
        QVERIFY(!watch.reconnecting());
        QCOMPARE(watch.attempt(), 0);
        QVERIFY(!watch.failure().isFailure());
    }
};

// No application object is needed, as the times are passed in and nothing waits on an event loop.
QTEST_APPLESS_MAIN(TestLiveWatch)
#include "tst_live_watch.moc"
