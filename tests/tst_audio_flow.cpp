#include "platform/graphics_choice.h"
#include "audio_fixture.h"
#include "audio_helpers/audio_handler.h"
#include "audio_helpers/page_manager.h"
#include "audio_rows.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "platform/mpv_library.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "test_support.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <clocale>
#include <memory>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

// The audio screens end to end, over the real handler and libmpv (null
// output) playing WAV files from a loopback server: tap a message, collapse,
// skip and stop from the mini-player.
class TestAudioFlow : public QObject
{
    Q_OBJECT
    TestHttpServer _media;
    std::string _wav = makeWav(20000);   // long enough not to end during the test
    std::atomic<int> _missing{0};   // the message whose file the server does not have
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow *_window = nullptr;

    QQuickItem *item(const QString &name) { return findItem(_window, name); }
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(target));
    }
    QString text(const QString &name) { return item(name)->property("text").toString(); }
    QQuickItem *topPage() { return item(QStringLiteral("navigationStack"))->property("currentItem").value<QQuickItem *>(); }
    // The stack takes no input while a page fades in or out.
    bool stackIdle() { return !item(QStringLiteral("navigationStack"))->property("busy").toBool(); }

private Q_SLOTS:
    void initTestCase()
    {
        _media.server().Get(R"(/m(\d)\.wav)", [this](const httplib::Request &req, httplib::Response &res) {
            if (std::stoi(req.matches[1]) == _missing) {
                res.status = 404;
                return;
            }
            res.set_content(_wav, "audio/wav");
        });
        QList<AudioRow> rows;
        for (qint64 id = 1; id <= 3; ++id) {
            AudioRow r;
            r.id = id;
            r.url = _media.baseUrl() + QStringLiteral("m%1.wav").arg(id);
            r.number = QStringLiteral("第%1篇").arg(id);
            rows << r;
        }
        storeAudioRows(rows);

        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = showAppWindow(*_engine);
        QVERIFY(_window);
    }

    void tapCollapseSkipStop()
    {
        click(QStringLiteral("nav_videos"));
        click(QStringLiteral("tab_1"));
        QTRY_VERIFY(item(QStringLiteral("audioRow_2")));

        click(QStringLiteral("audioRow_1"));
        QCOMPARE(topPage()->objectName(), QStringLiteral("mainPlayerPlaying"));   // at once
        // Collapsed at once, while the play request still waits: the message
        // starts all the same. (The collapse button takes no clicks while the
        // page fades in; the router's pop is what it calls.)
        QVERIFY(router()->pop());
        QTRY_VERIFY(stackIdle());

        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("miniPlayer"))->isVisible(), 5000);
        QTRY_COMPARE(text(QStringLiteral("miniTitle")), QStringLiteral("讲道 2"));
        QCOMPARE(text(QStringLiteral("miniSubtitle")), QStringLiteral("王牧师"));
        QStringList queue;
        for (const TrackItem &t : *getIt().get<PageManager>().playlist())
            queue << t.id;
        QCOMPARE(queue, (QStringList{"1", "2", "3"}));
        QTRY_VERIFY(getIt().get<PageManager>().isPlaying());
        // The catalogue marks the playing message.
        QTRY_VERIFY(findItem(item(QStringLiteral("audioRow_1")), QStringLiteral("playingMark")));

        // A far swipe to the left plays the next message.
        QQuickItem *card = item(QStringLiteral("miniPlayerCard"));
        dragBy(_window, card->mapToScene(QPointF(card->width() * 0.8, 50)).toPoint(), QPoint(-int(card->width() * 0.6), 0));
        QTRY_COMPARE(text(QStringLiteral("miniTitle")), QStringLiteral("讲道 3"));
        QTRY_VERIFY(findItem(item(QStringLiteral("audioRow_2")), QStringLiteral("playingMark")));

        // Opening the now-playing screen from the bar shows the message at once.
        click(QStringLiteral("miniTitle"));
        QCOMPARE(topPage()->objectName(), QStringLiteral("mainPlayerPlaying"));
        QTRY_VERIFY(stackIdle());
        QCOMPARE(findItem(topPage(), QStringLiteral("currentSongTitle"))->property("text").toString(), QStringLiteral("讲道 3"));
        QCOMPARE(findItem(topPage(), QStringLiteral("currentSongNumber"))->property("text").toString(), QStringLiteral("第3篇"));
        QVERIFY(!findItem(topPage(), QStringLiteral("nextButton"))->isEnabled());   // the last, repeat off
        click(QStringLiteral("collapseButton"));
        QCOMPARE(topPage()->objectName(), QStringLiteral("homePage"));
        QTRY_VERIFY(stackIdle());

        click(QStringLiteral("stopButton"));
        QTRY_VERIFY(!item(QStringLiteral("miniPlayer"))->isVisible());
        QVERIFY(!getIt().get<PageManager>().currentSong());
    }

    // A message whose file cannot be had says why on the now-playing screen
    // and in the mini-player, is not marked as playing, and play tries it
    // again: once the file is there, it plays.
    void failedMessageSaysWhyAndPlayTriesAgain()
    {
        PageManager &manager = getIt().get<PageManager>();
        _missing = 2;
        QTRY_VERIFY(item(QStringLiteral("audioRow_1")));
        click(QStringLiteral("audioRow_1"));
        QCOMPARE(topPage()->objectName(), QStringLiteral("mainPlayerPlaying"));
        QTRY_VERIFY(stackIdle());
        QQuickItem *line = findItem(topPage(), QStringLiteral("failureLine"));
        QVERIFY(line);
        QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), 5000);
        const QString why = line->property("text").toString();
        QCOMPARE(why, QStringLiteral("找不到音频（404）"));
        QCOMPARE(findItem(topPage(), QStringLiteral("currentSongTitle"))->property("text").toString(), QStringLiteral("讲道 2"));
        QCOMPARE(toString(manager.playButton()), QStringLiteral("ButtonState.paused"));

        QVERIFY(router()->pop());
        QTRY_VERIFY(stackIdle());
        QTRY_VERIFY(item(QStringLiteral("miniPlayer"))->isVisible());
        QCOMPARE(text(QStringLiteral("miniFailure")), why);
        QVERIFY(item(QStringLiteral("miniFailure"))->isVisible());
        QVERIFY(!findItem(item(QStringLiteral("audioRow_1")), QStringLiteral("playingMark")));

        _missing = 0;
        QQuickItem *play = findItem(item(QStringLiteral("miniPlayer")), QStringLiteral("playPauseButton"));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(play));
        QTRY_VERIFY_WITH_TIMEOUT(manager.isPlaying(), 5000);
        QTRY_VERIFY(!item(QStringLiteral("miniFailure"))->isVisible());
        QVERIFY(item(QStringLiteral("miniSubtitle"))->isVisible());
        QTRY_VERIFY(findItem(item(QStringLiteral("audioRow_1")), QStringLiteral("playingMark")));

        click(QStringLiteral("stopButton"));
        QTRY_VERIFY(!item(QStringLiteral("miniPlayer"))->isVisible());
    }

    void cleanupTestCase()
    {
        _engine.reset();
    }
};

int main(int argc, char **argv)
{
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    auto home = useFreshHome();
    DatabaseFactory databases;
    registerServices(new MyAudioHandler(PlaylistPlayer::Options{QStringLiteral("null")}), databases);
    TestAudioFlow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_audio_flow.moc"
