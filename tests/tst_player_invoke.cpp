#include "audio_helpers/audio_handler.h"
#include "audio_helpers/page_manager.h"
#include "audio_helpers/player_invoke.h"
#include "audio_fixture.h"
#include "common/service_locator.h"
#include "platform/mpv_library.h"

#include <QElapsedTimer>
#include <QPromise>
#include <QScopeGuard>
#include <QTest>

#include <clocale>

using namespace std::chrono_literals;

// Starting libmpv on a loaded machine (the suite runs tests side by side)
// can take seconds: waits for a player are generous.
constexpr int kLoadedWait = 20000;

// The real handler, noting when a new playlist reaches it.
class RecordingHandler : public MyAudioHandler
{
public:
    using MyAudioHandler::MyAudioHandler;
    QList<qint64> newPlaylistAt;   // ms on clock
    QElapsedTimer clock;

    QFuture<void> setNewPlaylist(const QList<TrackItem> &items, int index) override
    {
        // Stamped before forwarding, so the time taken to load the list is not counted.
        newPlaylistAt << clock.elapsed();
        return MyAudioHandler::setNewPlaylist(items, index);
    }
};

// A tap on a list, through the debounce, with the real handler and libmpv.
class TestPlayerInvoke : public QObject
{
    Q_OBJECT
    AudioServer _server;
    RecordingHandler *_handler = nullptr;
    PageManager *_manager = nullptr;

    QVariantList list(const QString &prefix, int count)
    {
        QVariantList entries;
        for (int i = 0; i < count; ++i)
            entries << QVariantMap{{"id", prefix + QString::number(i)}, {"title", prefix}, {"album", "All"},
                                   {"artist", "李"}, {"artUri", ""}, {"number", ""}, {"attribution", ""},
                                   {"license", ""}, {"url", _server.entry(i)}};
        return entries;
    }
    // Longer than the lists converted at once; the five files in turn.
    QVariantList longList(const QString &prefix)
    {
        QVariantList entries;
        for (int i = 0; i < int(PageManager::kConvertedAtOnce) + 1000; ++i)
            entries << QVariantMap{{"id", prefix + QString::number(i)}, {"title", prefix}, {"album", "All"},
                                   {"artist", "李"}, {"artUri", ""}, {"number", ""}, {"attribution", ""},
                                   {"license", ""}, {"url", _server.entry(i % 5)}};
        return entries;
    }
    QString currentId() const { return _manager->currentSong() ? _manager->currentSong()->id : QString(); }

private Q_SLOTS:
    void initTestCase()
    {
        _handler = new RecordingHandler(PlaylistPlayer::Options{QStringLiteral("null")});
        // Registered first: the page manager is only built at its first get(), two lines further
        // on.
        getIt().registerSingleton<PlaybackHandler>(_handler);
        getIt().registerLazySingleton<PageManager>([] { return new PageManager; });
        _manager = &getIt().get<PageManager>();
        _manager->init();
    }

    void init()
    {
        QTest::qWait(20);   // let the previous case's deliveries land
        _handler->newPlaylistAt.clear();
        _handler->clock.start();
    }

    void burstOfRequestsRunsOnceWithTheLastList()
    {
        playerPlayProcessDebounce(list("a", 3), 0);
        // 300 ms falls inside the 500 ms pause, so the second request has to replace the first.
        QTest::qWait(300);
        const qint64 second = _handler->clock.elapsed();
        playerPlayProcessDebounce(list("b", 3), 1);
        QTRY_COMPARE(currentId(), QStringLiteral("b1"));
        QCOMPARE(_handler->newPlaylistAt.size(), 1);
        // Counted from the second request. A pause still running from the first would end about
        // 200 ms after it and miss the lower bound.
        const qint64 after = _handler->newPlaylistAt.first() - second;
        QVERIFY2(after >= 500 && after < 3000, qPrintable(QString::number(after)));   // not before its 500 ms
        QTRY_VERIFY(_manager->isPlaying());
    }

    void spacedRequestsBothRun()
    {
        playerPlayProcessDebounce(list("c", 2), 0);
        QTest::qWait(600);
        playerPlayProcessDebounce(list("d", 2), 1);
        QTRY_COMPARE(currentId(), QStringLiteral("d1"));
        QCOMPARE(_handler->newPlaylistAt.size(), 2);
    }

    void indexOutsideTheListIsClamped_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("starts");
        QTest::addRow("negative") << -1 << "e0";
        QTest::addRow("past the end") << 7 << "e2";
    }
    void indexOutsideTheListIsClamped()
    {
        QFETCH(int, index);
        QFETCH(QString, starts);
        playerPlayProcessDebounce(list("e", 3), index);
        QTRY_COMPARE(currentId(), starts);
    }

    void shuffleIsOnAgainAfterANewList()
    {
        _manager->shuffle();
        QTRY_VERIFY(_handler->player().shuffleModeEnabled());
        const RepeatState repeat = _manager->repeatState();

        playerPlayProcessDebounce(list("f", 4), 2);
        QTRY_COMPARE(currentId(), QStringLiteral("f2"));
        QTRY_VERIFY(_handler->player().shuffleModeEnabled());
        QVERIFY(_manager->isShuffleModeEnabled());
        // Waits for the four entries before first() is called, which needs a list that is not
        // empty.
        QTRY_COMPARE(_manager->playlist()->size(), 4);
        QCOMPARE(_manager->playlist()->first().id, QStringLiteral("f2"));   // the new order starts with it
        QVERIFY(_manager->repeatState() == repeat);
    }

    // A long list still being built when the 500 ms are over: its tapped
    // entry plays alone meanwhile, and the whole list is placed around it
    // once built, in list order or in a shuffle order that starts with it.
    void aLongListsTappedEntryStartsBeforeTheListIsBuilt_data()
    {
        QTest::addColumn<bool>("shuffled");
        QTest::addRow("list order") << false;
        QTest::addRow("shuffled") << true;
    }
    void aLongListsTappedEntryStartsBeforeTheListIsBuilt()
    {
        QFETCH(bool, shuffled);
        if (_manager->isShuffleModeEnabled() != shuffled)
            _manager->shuffle();
        QTRY_COMPARE_WITH_TIMEOUT(_handler->player().shuffleModeEnabled(), shuffled, kLoadedWait);
        const auto unshuffle = qScopeGuard([&] {
            if (_manager->isShuffleModeEnabled())
                _manager->shuffle();
        });
        const QString prefix = shuffled ? QStringLiteral("s") : QStringLiteral("g");
        const QVariantList entries = longList(prefix);
        const int tapped = int(entries.size()) / 2;
        QPromise<PlayRows> built;
        built.start();
        // The files last under a second: the lone entry may have ended by
        // the time a check looks, so note that it played at all.
        bool played = false;
        const auto noted = connect(_manager, &PageManager::isPlayingChanged, this,
                                   [&] { played = played || _manager->isPlaying(); });
        const auto unnote = qScopeGuard([&] { disconnect(noted); });
        playerPlayProcessDebounce(entries.at(tapped).toMap(), built.future());

        QTRY_COMPARE_WITH_TIMEOUT(currentId(), prefix + QString::number(tapped), kLoadedWait);
        QCOMPARE(_manager->playlist()->size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(played, kLoadedWait);

        built.addResult(PlayRows{PageManager::toTrackRows(entries), tapped});
        built.finish();
        QTRY_COMPARE_WITH_TIMEOUT(_manager->playlist()->size(), entries.size(), kLoadedWait);
        const int place = shuffled ? 0 : tapped;
        QCOMPARE(_manager->playlist()->at(place).id, prefix + QString::number(tapped));
        QCOMPARE(_manager->isShuffleModeEnabled(), shuffled);
        QCOMPARE(_handler->player().shuffleModeEnabled(), shuffled);
        QCOMPARE(_handler->newPlaylistAt.size(), 1);
    }

    // A newer request came before the older long list was built: the older
    // list, built after all, is never placed.
    void aSupersededLongListIsNotPlaced()
    {
        const QVariantList entries = longList("k");
        QPromise<PlayRows> built;
        built.start();
        playerPlayProcessDebounce(entries.at(5).toMap(), built.future());
        QTRY_COMPARE_WITH_TIMEOUT(currentId(), QStringLiteral("k5"), kLoadedWait);
        playerPlayProcessDebounce(list("m", 3), 1);
        QTRY_COMPARE_WITH_TIMEOUT(currentId(), QStringLiteral("m1"), kLoadedWait);
        QTRY_COMPARE_WITH_TIMEOUT(_manager->playlist()->size(), 3, kLoadedWait);

        built.addResult(PlayRows{PageManager::toTrackRows(entries), 5});
        built.finish();
        QTest::qWait(300);   // absence: time for a conversion of the older list to land
        QCOMPARE(_manager->playlist()->size(), 3);
        QCOMPARE(_manager->playlist()->first().id, QStringLiteral("m0"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // libmpv needs the "C" numeric locale, and constructing the application may have set the
    // user's, so this comes after it.
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    TestPlayerInvoke test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_player_invoke.moc"
