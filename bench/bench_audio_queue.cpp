// A long audio queue: a tap on a 100,000-entry list (in list order and
// shuffled, as the debounced play request runs it) against a one-entry list,
// from one loopback server, in the same run; and the user-interface thread's
// time for handing over a new 100,000-entry list and for turning shuffle on
// and off, against one 60 Hz frame. Prints medians; the last line carries
// the ratio of the slower long-queue start to the one-entry start. Last, a
// tap on the audio list as a user makes it (the list screen over the store,
// through the debounced play request) at 100,000 rows against 50 rows, timed
// to the first request for the tapped message that reaches the server.
#include "audio_helpers/audio_handler.h"
#include "audio_helpers/page_manager.h"
#include "audio_helpers/player_invoke.h"
#include "catalogue_support.h"
#include "platform/allocator.h"
#include "platform/mpv_library.h"
#include "platform/sqlite_database.h"
#include "view/audio_all.h"
#include "wav.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <functional>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr int kEntries = 100000;
constexpr int kRounds = 7;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kShortList = 50;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Runs the event loop until done() or 20 s.
void spin(const std::function<bool()> &done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

double threadCpuMs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// How long the event loop stood still while `run` and the deliveries it
// queued were processed: a zero timer notes the gap between its turns, as
// wall time and as the user-interface thread's own processor time. With two
// cores shared by the pool, libmpv and other programs, the wall time also
// counts waiting for a core; the processor time is the work the thread did.
struct Stall {
    double wallMs = 0;
    double cpuMs = 0;
};

Stall longestStall(const std::function<void()> &run, int settleMs = 300)
{
    QElapsedTimer clock;
    clock.start();
    double last = 0, lastCpu = threadCpuMs();
    Stall worst;
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const double now = ms(clock), cpu = threadCpuMs();
        worst.wallMs = std::max(worst.wallMs, now - last);
        worst.cpuMs = std::max(worst.cpuMs, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    beat.start();
    spin([&] { return ms(clock) > 20; });
    QElapsedTimer call;
    call.start();
    const double callCpu = threadCpuMs();
    run();
    const double callMs = ms(call);
    const double callCpuMs = threadCpuMs() - callCpu;
    spin([&] { return ms(clock) > 20 + callMs + settleMs; });
    return {std::max(worst.wallMs, callMs), std::max(worst.cpuMs, callCpuMs)};
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForLongLists();   // as the app does
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    QTemporaryDir home;   // the store of the audio list's rows
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/.cache"));

    httplib::Server server;
    const std::string longer = makeWav(20000, 44100);
    // When the server first saw each message asked for (the audio list's).
    QMutex askedLock;
    QElapsedTimer sinceStart;
    sinceStart.start();
    QHash<QString, qint64> firstAsked;   // ns on sinceStart
    server.Get(R"(/m(\d+)\.wav)", [&](const httplib::Request &, httplib::Response &r) { r.set_content(longer, "audio/wav"); });
    server.Get(R"(/row(\d+)\.wav)", [&](const httplib::Request &request, httplib::Response &r) {
        {
            QMutexLocker locked(&askedLock);
            const QString id = QString::fromStdString(request.matches[1]);
            if (!firstAsked.contains(id))
                firstAsked.insert(id, sinceStart.nsecsElapsed());
        }
        r.set_content(longer, "audio/wav");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(1ms);

    // Entries as the catalogue makes them: distinct ids and addresses.
    int made = 0;
    auto list = [&](int count) {
        QVariantList entries;
        entries.reserve(count);
        for (int i = 0; i < count; ++i, ++made)
            entries << QVariantMap{{"id", QString::number(made)}, {"title", QStringLiteral("讲道 %1").arg(made)},
                                   {"album", "All"}, {"artist", "王牧师"}, {"artUri", ""}, {"number", ""},
                                   {"attribution", ""}, {"license", ""},
                                   {"url", QStringLiteral("http://127.0.0.1:%1/m%2.wav").arg(port).arg(made)}};
        return entries;
    };
    auto tracks = [](const QVariantList &entries) {
        QList<TrackItem> items;
        items.reserve(entries.size());
        for (const QVariant &e : entries)
            items << PageManager::toTrackItem(e.toMap());
        return items;
    };

    MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null")});
    PageManager manager(handler);
    manager.init();
    DatabaseFactory databases;
    useStore(databases);
    getIt().registerSingleton<PlaybackHandler>(&handler);
    getIt().registerSingleton<PageManager>(&manager);
    spin([&] { return !handler.player().hasMpvInstance() || handler.player().phase() == PlayerPhase::Idle; });

    double lastWhole = 0;   // the last tap's time to the whole list in place
    // A tap as the debounced request runs it: stop, shuffle off, the new
    // list, play, shuffle on again if it was on. Timed to the first position
    // above zero that the screens are told.
    auto tap = [&](const QVariantList &entries, int index, bool shuffled) {
        QObject context;
        QElapsedTimer t;
        double heard = 0;
        QObject::connect(&manager, &PageManager::progressChanged, &context, [&] {
            if (t.isValid() && heard == 0 && manager.progress().current > 0ms && manager.isPlaying())
                heard = ms(t);
        });
        t.start();
        (void)manager.stop()
            .then(&manager, [&] { return manager.setShuffleMode(ServiceShuffleMode::None); })
            .unwrap()
            .then(&manager, [&, entries, index] { return manager.loadPlaylistAndSet(entries, index); })
            .unwrap()
            .then(&manager, [&] { return manager.playAS(); })
            .unwrap()
            .then(&manager, [&, shuffled] {
                return shuffled ? manager.setShuffleMode(ServiceShuffleMode::All) : QtFuture::makeReadyFuture();
            })
            .unwrap();
        spin([&] { return heard > 0; });
        // The next tap waits for the whole list to be in place, as the screens
        // see it, so that no tap pays for the one before.
        spin([&] { return manager.playlist()->size() == entries.size(); });
        lastWhole = ms(t);
        return heard;
    };

    // Each start replaces a list of its own kind, as repeated taps do.
    std::vector<double> one, longPlain, longShuffled, whole;
    for (int r = 0; r < kRounds; ++r) {   // alternating, so that drift in the machine's load hits all three
        (void)tap(list(1), 0, false);   // the one-entry start replaces a one-entry list, not a long one
        one.push_back(tap(list(1), 0, false));
        longPlain.push_back(tap(list(kEntries), kEntries / 2, false));
        whole.push_back(lastWhole);
        longShuffled.push_back(tap(list(kEntries), kEntries / 2, true));
        whole.push_back(lastWhole);
    }
    QElapsedTimer settle;
    settle.start();
    spin([&] { return settle.elapsed() > 1000; });   // the shuffled queue is built aside
    const int queued = int(manager.playlist()->size());

    // Quick taps on five entries of long lists, as a user looking for one
    // does: each new list supersedes the one before, and only the last one's
    // whole queue matters. Timed from the first tap to the last list whole in
    // place, against one tap's time to its whole list.
    std::vector<double> fiveTaps;
    bool unshuffled = false;
    (void)manager.setShuffleMode(ServiceShuffleMode::None).then([&] { unshuffled = true; });
    spin([&] { return unshuffled; });
    for (int r = 0; r < kRounds; ++r) {
        QList<QVariantList> lists;
        for (int i = 0; i < 5; ++i)
            lists << list(kEntries);
        QElapsedTimer t;
        t.start();
        for (const QVariantList &entries : lists)
            (void)manager.loadPlaylistAndSet(entries, kEntries / 2);
        const QString lastId = lists.last().first().toMap().value(QStringLiteral("id")).toString();
        spin([&] {
            const auto queue = manager.playlist();
            return queue->size() == kEntries && queue->first().id == lastId;
        });
        fiveTaps.push_back(ms(t));
    }

    // The user-interface thread's share: the handler taking a new list (the
    // call and the deliveries it queues), and shuffle turned on and off.
    std::vector<double> setList, shuffleOn, shuffleOff, convert, toRows;
    std::vector<double> setListWall, shuffleOnWall, shuffleOffWall;
    for (int r = 0; r < kRounds; ++r) {
        const QVariantList entries = list(kEntries);
        QElapsedTimer t;
        t.start();
        QList<TrackItem> items = tracks(entries);
        convert.push_back(ms(t));
        // What a tap on a long list makes of it on a pool thread: the queue's rows.
        t.restart();
        const TrackRowsPtr rows = PageManager::toTrackRows(entries);
        toRows.push_back(ms(t));
        // Handed over as PageManager does: the caller keeps no copy.
        auto note = [](Stall stall, std::vector<double> &cpu, std::vector<double> &wall) {
            cpu.push_back(stall.cpuMs);
            wall.push_back(stall.wallMs);
        };
        note(longestStall([&] { (void)handler.setNewPlaylist(std::exchange(items, {}), kEntries / 2); }), setList,
             setListWall);
        note(longestStall([&] { manager.shuffle(); }), shuffleOn, shuffleOnWall);
        note(longestStall([&] { manager.shuffle(); }), shuffleOff, shuffleOffWall);
    }
    // A tap on the audio list: each round stores a list of its length under
    // ids of its own and opens the list; a first tap makes the queue a list
    // of that length, as repeated taps do, and a second tap is timed.
    int rowsMade = 0;
    auto listTap = [&](int rows) {
        QList<QVariantList> stored;
        stored.reserve(rows);
        for (int i = 0; i < rows; ++i, ++rowsMade)
            stored << QVariantList{rowsMade, QStringLiteral("第%1篇").arg(rowsMade), QString::number(2000 + rowsMade % 25),
                                   QStringLiteral("讲道第%1篇").arg(rowsMade), QStringLiteral("传道人%1").arg(rowsMade % 40),
                                   QStringLiteral("恩典堂"), QStringLiteral("CC BY 4.0"),
                                   QStringLiteral("http://127.0.0.1:%1/row%2.wav").arg(port).arg(rowsMade), QString()};
        bool replaced = false;
        (void)getIt().get<SqlManager>()
            .replaceAll(QStringLiteral("video_audio"),
                        {"id", "number", "year", "title", "speaker", "attribution", "license", "url", "thumbnail"}, stored)
            .then([&](qint64) { replaced = true; });
        spin([&] { return replaced; });
        AudioAll screen;
        spin([&] { return screen.loadsShown() >= 1 && screen.count() == rows; });
        double ms = 0;
        // Apart: the player asks for the entry after the current one early.
        for (const int tapped : {rows / 2, rows / 4}) {
            const QString id = QString::number(screen.shownRows().at(tapped).id);
            auto asked = [&] {
                QMutexLocker locked(&askedLock);
                return firstAsked.value(id, -1);
            };
            {
                QMutexLocker locked(&askedLock);
                firstAsked.remove(id);
            }
            const qint64 tappedAt = sinceStart.nsecsElapsed();
            screen.tap(tapped);
            spin([&] { return asked() >= 0; });
            ms = double(asked() - tappedAt) / 1e6;
            // The next tap waits for this list whole in the queue.
            spin([&] { return manager.playlist()->size() == rows && manager.currentSong() && manager.currentSong()->id == id; });
        }
        return ms;
    };
    std::vector<double> tapShort, tapLong;
    for (int r = 0; r < kRounds; ++r) {   // alternating, as above
        tapShort.push_back(listTap(kShortList));
        tapLong.push_back(listTap(kEntries));
    }

    (void)handler.stop();
    server.stop();
    serving.join();

    QTextStream out(stdout);
    auto f = [](double v) { return QString::number(v, 'f', 1); };
    auto f2 = [](double v) { return QString::number(v, 'f', 2); };
    out << "entries in the long queue: " << kEntries << " (the queue the screens last saw: " << queued
        << "), rounds: " << kRounds << " (medians)\n";
    out << "tap to first position > 0: one entry " << f(median(one)) << " ms, " << kEntries << " entries "
        << f(median(longPlain)) << " ms, " << kEntries << " entries shuffled " << f(median(longShuffled)) << " ms\n";
    out << "user-interface thread, longest event-loop turn in processor time (wall time): new " << kEntries
        << "-entry list " << f(median(setList)) << " ms (" << f(median(setListWall)) << "), shuffle on "
        << f(median(shuffleOn)) << " ms (" << f(median(shuffleOnWall)) << "), shuffle off " << f(median(shuffleOff))
        << " ms (" << f(median(shuffleOffWall)) << ")\n";
    out << "tap to the whole " << kEntries << "-entry queue in place (the tapped entry plays meanwhile): "
        << f(median(whole)) << " ms\n";
    out << "five quick taps on " << kEntries << "-entry lists, to the last one whole in place: " << f(median(fiveTaps))
        << " ms (one tap: " << f(median(whole)) << " ms)\n";
    out << "entries to tracks (PageManager, before the handler): " << f(median(convert)) << " ms, to the queue's rows "
        << f(median(toRows)) << " ms\n";
    out << "new list, handler (longest turn, processor time): ours " << f(median(setList)) << " ms, one frame " << f(kFrameMs)
        << " ms, ratio " << f2(median(setList) / kFrameMs) << "\n";
    const double shuffleWorst = std::max(median(shuffleOn), median(shuffleOff));
    out << "shuffle toggle (longest turn, processor time): ours " << f(shuffleWorst) << " ms, one frame " << f(kFrameMs)
        << " ms, ratio " << f2(shuffleWorst / kFrameMs) << "\n";
    out << "tap on the audio list to the first request for the tapped message: " << kShortList << " rows "
        << f(median(tapShort)) << " ms, " << kEntries << " rows " << f(median(tapLong)) << " ms (the play request waits 500 ms)\n";
    const double longWorst = std::max(median(longPlain), median(longShuffled));
    out << "tap to first position > 0, " << kEntries << " entries: ours " << f(longWorst) << " ms, one entry "
        << f(median(one)) << " ms, ratio " << f2(longWorst / median(one)) << "\n";
    out << "tap on the audio list to the first media request, " << kEntries << " rows: ours " << f(median(tapLong))
        << " ms, " << kShortList << " rows " << f(median(tapShort)) << " ms, ratio "
        << f2(median(tapLong) / median(tapShort)) << "\n";
    return 0;
}
