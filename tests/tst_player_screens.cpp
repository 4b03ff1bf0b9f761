/*
 * Runs the video and live stream screens against a real database table and watches their signals,
 * with nothing drawn or played. A case stores one row, attaches its spies, sets the id as text and
 * lets the event loop deliver the lookup; the texts and the open request are then compared with
 * what the row should give. The stream cases go on by reporting an end or a failure to the screen
 * themselves, and measure how long it waits before asking to open again. The services have to be
 * registered before the first case, because rows are written through the shared SQL manager.
 */
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "fake_handler.h"
#include "test_support.h"
#include "view/play_stream.h"
#include "view/play_video.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QVariant kAbsent = QVariant::fromValue(nullptr);   // SQL NULL

// Empties the table before inserting, so the row given is the one row there and cases can reuse an
// id. Both steps are awaited, which keeps a screen's lookup from running ahead of the insert.
void storeRow(const QString &table, const ColumnValues &row)
{
    SqlManager &sql = getIt().get<SqlManager>();
    await(sql.deleteAll(table));
    await(sql.insertMap(table, row));
}

} // namespace

// The player screens' state without a window: the lookup by the route's id,
// the details and licence line, the open request, and the live stream's
// reconnect pauses.
class TestPlayerScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void videoDetailsAndLicenceLine_data()
    {
        QTest::addColumn<QVariantList>("values");   // number, title, speaker, attribution, license, url
        QTest::addColumn<QStringList>("shown");     // number, title, speaker, licence line, opened url
        const QString url = QStringLiteral("http://127.0.0.1:1/v.mp4");
        // Two spaces join attribution and licence. An empty attribution drops the separator too,
        // while an absent licence leaves it trailing, as in "恩典堂  ".
        QTest::addRow("all details") << QVariantList{"第3篇", "恩典够用", "张长老", "恩典堂", "CC BY 4.0", url}
                                     << QStringList{"第3篇", "恩典够用", "张长老", "恩典堂  CC BY 4.0", url};
        QTest::addRow("empty attribution") << QVariantList{"第3篇", "恩典够用", "张长老", "", "CC BY 4.0", url}
                                           << QStringList{"第3篇", "恩典够用", "张长老", "CC BY 4.0", url};
        QTest::addRow("empty title, speaker, number") << QVariantList{"", "", "", "恩典堂", "CC BY 4.0", url}
                                                      << QStringList{"", "", "", "恩典堂  CC BY 4.0", url};
        // One absent detail must not keep the message from playing.
        QTest::addRow("absent title and licence") << QVariantList{"第3篇", kAbsent, "张长老", "恩典堂", kAbsent, url}
                                                  << QStringList{"第3篇", "", "张长老", "恩典堂  ", url};
        // The empty fifth text tells the test body to expect no open request at all, while the
        // other details still have to show.
        QTest::addRow("absent url opens nothing") << QVariantList{"第3篇", "恩典够用", "张长老", "", "CC BY 4.0", kAbsent}
                                                  << QStringList{"第3篇", "恩典够用", "张长老", "CC BY 4.0", ""};
    }

    void videoDetailsAndLicenceLine()
    {
        QFETCH(QVariantList, values);
        QFETCH(QStringList, shown);
        storeRow(QStringLiteral("video"), {{"id", 7}, {"number", values[0]}, {"year", "2021"}, {"title", values[1]},
                                           {"speaker", values[2]}, {"attribution", values[3]}, {"license", values[4]},
                                           {"url", values[5]}, {"thumbnail", ""}});
        PlayVideo screen;
        // The spies are attached before setId, since a signal sent earlier would go uncounted.
        QSignalSpy details(&screen, &PlayVideo::detailsChanged);
        QSignalSpy opened(&screen, &PlayVideo::openRequested);
        screen.setId(QStringLiteral("7"));
        QTRY_COMPARE(details.count(), 1);
        // The first four texts are compared together; the fifth is the address and is checked
        // against the signal below.
        QCOMPARE((QStringList{screen.number(), screen.title(), screen.speaker(), screen.licenseLine()}), shown.mid(0, 4));
        if (shown[4].isEmpty()) {
            // A count of zero proves little right after the details arrive, so a late request gets
            // 20 ms to show up.
            QTest::qWait(20);
            QCOMPARE(opened.count(), 0);
        } else {
            // Checked without waiting: the open request must already have been sent by the time
            // the details are seen.
            QCOMPARE(opened.count(), 1);
            QCOMPARE(opened.at(0).at(0).toUrl(), QUrl(shown[4]));
        }
    }

    void unknownVideoOpensNothing()
    {
        storeRow(QStringLiteral("video"), {{"id", 1}, {"title", "a"}, {"url", "http://127.0.0.1:1/a.mp4"}});
        PlayVideo screen;
        QSignalSpy opened(&screen, &PlayVideo::openRequested);
        QSignalSpy lookedUp(&screen, &PlayVideo::lookedUp);
        // Has to be set before the lookup starts. It also makes the warning compulsory, because Qt
        // Test fails a case whose expected message never comes.
        QTest::ignoreMessage(QtWarningMsg, "Video 2 is not in the catalogue; nothing to play");
        screen.setId(QStringLiteral("2"));
        // wait() counts signals sent from here on, so the lookup must answer through the event
        // loop and not inside setId.
        QVERIFY(lookedUp.wait(10000));
        QCOMPARE(opened.count(), 0);
        QCOMPARE(screen.licenseLine(), QString());
    }

    void streamOpensItsUrl()
    {
        storeRow(QStringLiteral("livestream"), {{"id", 3}, {"title", "主日直播"}, {"url", "http://127.0.0.1:1/live.m3u8"}});
        PlayStream screen;
        QSignalSpy opened(&screen, &PlayStream::openRequested);
        screen.setId(QStringLiteral("3"));
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toUrl(), QUrl(QStringLiteral("http://127.0.0.1:1/live.m3u8")));
    }

    // An address the players will not open is said on the view and printed
    // once, as it is stored: parsing reads some of them differently.
    void refusedAddressesArePrintedAsStored_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addRow("edl") << "edl://%0%1;http://127.0.0.1/a.mp4";
        QTest::addRow("ytdl") << "ytdl://https://x";
        QTest::addRow("fd") << "fd://0";
        QTest::addRow("file") << "file:///etc/passwd";
    }
    void refusedAddressesArePrintedAsStored()
    {
        QFETCH(QString, url);
        // Each call clears just its own table, so both rows can share id 4.
        storeRow(QStringLiteral("livestream"), {{"id", 4}, {"title", "主日直播"}, {"url", url}});
        storeRow(QStringLiteral("video"), {{"id", 4}, {"title", "讲道"}, {"url", url}});
        ConsoleMessages console("ostrel.screens");
        PlayStream stream;
        QSignalSpy streamOpened(&stream, &PlayStream::openRequested);
        QSignalSpy streamLooked(&stream, &PlayerScreen::lookedUp);
        stream.setId(QStringLiteral("4"));
        PlayVideo video;
        QSignalSpy videoOpened(&video, &PlayVideo::openRequested);
        QSignalSpy videoLooked(&video, &PlayerScreen::lookedUp);
        video.setId(QStringLiteral("4"));
        // Both lookups must have finished before the zero counts below mean anything.
        QTRY_VERIFY(streamLooked.count() == 1 && videoLooked.count() == 1);

        QCOMPARE(streamOpened.count(), 0);
        QCOMPARE(videoOpened.count(), 0);
        QCOMPARE(stream.statusText(), QStringLiteral("地址无效"));
        QCOMPARE(video.statusText(), QStringLiteral("地址无效"));
        const QStringList lines = console.lines();
        // One line from each screen; a repeated message would make it more than two.
        QCOMPARE(lines.size(), 2);
        for (const QString &line : lines)
            QVERIFY2(line.endsWith(QStringLiteral(": ") + url), qPrintable(line));
        stream.streamEnded(QStringLiteral("the stream ended"));   // nothing to try again
        QVERIFY(!stream.reconnectPending());
    }

    void droppedStreamIsOpenedAgainAfterGrowingPauses()
    {
        storeRow(QStringLiteral("livestream"), {{"id", 3}, {"title", "主日直播"}, {"url", "http://127.0.0.1:1/live.m3u8"}});
        PlayStream screen;
        LiveTiming timing;
        // Short steps keep the case quick. The status text still says 1 second for the 100 ms
        // pause, so a pause under a second is not shown as 0.
        timing.steps = {100ms, 200ms, 400ms, 800ms, 1000ms};
        timing.lastingWait = 3000ms;
        screen.setTiming(timing);
        QSignalSpy opened(&screen, &PlayStream::openRequested);
        screen.setId(QStringLiteral("3"));
        QTRY_COMPARE(opened.count(), 1);

        QElapsedTimer clock;
        clock.start();
        screen.streamEnded(QStringLiteral("connection reset"));
        QCOMPARE(screen.attempt(), 1);
        QCOMPARE(screen.statusText(), QStringLiteral("连接中断，1 秒后第 1 次重新连接"));
        screen.streamEnded(QStringLiteral("again"));   // one retry pending at a time
        QVERIFY(screen.reconnectPending());
        QCOMPARE(screen.attempt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 3000);
        // The 10 ms below the 100 ms step allow for a timer that fires slightly early.
        QVERIFY2(clock.elapsed() >= 90, "reopened before its pause");
        QCOMPARE(screen.statusText(), QStringLiteral("连接中断，正在第 1 次重新连接…"));

        screen.streamEnded(QStringLiteral("still down"));   // the second pause is longer
        // Asking to open again does not reset the count: with no sign that the stream played, the
        // next end is attempt 2.
        QCOMPARE(screen.attempt(), 2);
        // Restarted after the pause has begun, so the reading can fall a little short of 200 ms;
        // the limit of 190 covers that.
        clock.restart();
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 3, 4000);
        QVERIFY2(clock.elapsed() >= 190, "second pause too short");
    }

    // A lasting failure is said as what it is and tried again slowly; an
    // outage after it is an outage again, with the quick steps.
    void lastingFailureIsSaidAndTriedSlowly_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        // An HTTP status is repeated in brackets in the text; the rows with status 0 carry no
        // number.
        QTest::addRow("404") << int(FailureKind::NotFound) << 404 << "直播尚未开始或地址无效（404）";
        QTest::addRow("403") << int(FailureKind::NotAllowed) << 403 << "没有观看这个直播的权限（403）";
        QTest::addRow("certificate") << int(FailureKind::Certificate) << 0 << "服务器证书无效";
        QTest::addRow("not a stream") << int(FailureKind::NotPlayable) << 0 << "无法播放这种格式";
    }
    void lastingFailureIsSaidAndTriedSlowly()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, said);
        storeRow(QStringLiteral("livestream"), {{"id", 3}, {"title", "主日直播"}, {"url", "http://127.0.0.1:1/live.m3u8"}});
        PlayStream screen;
        LiveTiming timing;
        // The two waits lie far enough apart for 550 ms to tell them apart: a lasting failure must
        // take at least that long, an outage less.
        timing.steps = {100ms};
        timing.lastingWait = 600ms;
        screen.setTiming(timing);
        QSignalSpy opened(&screen, &PlayStream::openRequested);
        screen.setId(QStringLiteral("3"));
        QTRY_COMPARE(opened.count(), 1);

        QElapsedTimer clock;
        clock.start();
        screen.streamFailed(QStringLiteral("HTTP error"), FailureReason{FailureKind(kind), status});
        QCOMPARE(screen.failureText(), said);
        QVERIFY(!screen.reconnecting());   // no ring: nothing is interrupted
        QCOMPARE(screen.statusText(), said + QStringLiteral("，1 秒后再试"));
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 3000);
        QVERIFY2(clock.elapsed() >= 550, "a lasting failure was retried at the quick pace");
        QCOMPARE(screen.statusText(), said + QStringLiteral("，正在再试…"));

        // Switching to an outage clears the failure text and turns the reconnecting state on, but
        // the attempt count carries on to 2.
        screen.streamFailed(QStringLiteral("Connection refused"), FailureReason{FailureKind::Unreachable, 0});
        QVERIFY(screen.reconnecting());
        QCOMPARE(screen.failureText(), QString());
        QCOMPARE(screen.attempt(), 2);
        clock.restart();
        // This is attempt 2 with a single step in the list, and the pause must still be the quick
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 3, 3000);
        QVERIFY(clock.elapsed() < 550);
    }
};

// The handler and the database factory are handed to the services by address or reference, so they
// are locals here and outlive the whole run. The application object comes first because lookups
// and reconnect pauses need an event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    useRuntimeDir();
    auto home = useFreshHome();
    FakeHandler handler;
    DatabaseFactory databases;
    registerServices(&handler, databases);
    TestPlayerScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_player_screens.moc"
