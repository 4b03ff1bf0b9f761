// Start-up of a tapped message and the step between entries: the audio
// handler (setNewPlaylist + play, observed through what the screens see)
// against a bare libmpv handle doing the same, from one loopback server, in
// the same run. Prints medians; the last line carries the ratio.
#include "audio_helpers/audio_handler.h"
#include "platform/mpv_library.h"
#include "wav.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <clocale>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 15;
// Few rounds, because the entries play in real time: five 1 s entries for each of two players take
// about 10 s a round.
constexpr int kGapRounds = 3;
constexpr int kGapEntries = 5;

// Takes a copy, so the caller's order is kept. The list must not be empty; with an even count the
// upper of the two middle values is returned.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

// Runs the event loop until done() or 10 s.
void spin(const std::function<bool()> &done)
{
    // The limit ends the wait without an error, so a caller's result then stays 0. The gap rounds
    // need over 5 s each, so kGapEntries has to stay well below 10.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// A libmpv handle with the same safety options as the app's player, driven
// synchronously: the baseline.
class BareMpv
{
public:
    BareMpv()
    {
        const MpvLibrary &m = mpv();
        _h = m.mpv_create();
        // These are set between create and initialize because some, such as config, have no effect
        // later. With keep-open the last entry stays loaded at its end, which lets eof-reached be
        // seen as true; idle keeps the core alive while nothing is loaded.
        for (auto [k, v] : {std::pair{"ao", "null"}, {"vid", "no"}, {"ytdl", "no"}, {"config", "no"},
                            {"load-scripts", "no"}, {"terminal", "no"}, {"idle", "yes"}, {"keep-open", "yes"},
                            {"keep-open-pause", "no"}, {"prefetch-playlist", "yes"}})
            m.mpv_set_option_string(_h, k, v);
        m.mpv_initialize(_h);
        m.mpv_observe_property(_h, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
        m.mpv_observe_property(_h, kEof, "eof-reached", MPV_FORMAT_FLAG);
        m.mpv_observe_property(_h, kIdle, "idle-active", MPV_FORMAT_FLAG);
        waitFor([](mpv_event *e) { return flagSet(e, kIdle); });   // a new core resets its playlist when idle
    }
    // Blocks until the core has shut down, so the bare player no longer runs when the handler's
    // half of a round begins.
    ~BareMpv() { mpv().mpv_terminate_destroy(_h); }

    // libmpv expects a null-terminated argument array. The call only queues the command; its reply
    // arrives as an event, which waitFor passes over.
    void command(std::initializer_list<const char *> args)
    {
        std::vector<const char *> v(args);
        v.push_back(nullptr);
        mpv().mpv_command_async(_h, 0, v.data());
    }
    // Events that do not match are dropped, so waits must be made in the order in which their
    // events occur. The 5 s limit applies to each event, not to the whole wait: playback may last
    // longer as long as events keep coming.
    void waitFor(const std::function<bool(mpv_event *)> &matches)
    {
        for (;;) {
            mpv_event *e = mpv().mpv_wait_event(_h, 5);
            if (e->event_id == MPV_EVENT_NONE)
                qFatal("libmpv timed out");
            if (matches(e))
                return;
        }
    }
    static bool positionAboveZero(mpv_event *e)
    {
        if (e->event_id != MPV_EVENT_PROPERTY_CHANGE || e->reply_userdata != kTimePos)
            return false;
        auto *p = static_cast<mpv_event_property *>(e->data);
        // The format is checked before the data is read, because a property that is unavailable is
        // reported without a value, for example time-pos before a file is open.
        return p->format == MPV_FORMAT_DOUBLE && *static_cast<double *>(p->data) > 0;
    }
    static bool flagSet(mpv_event *e, uint64_t id)
    {
        if (e->event_id != MPV_EVENT_PROPERTY_CHANGE || e->reply_userdata != id)
            return false;
        auto *p = static_cast<mpv_event_property *>(e->data);
        return p->format == MPV_FORMAT_FLAG && *static_cast<int *>(p->data);
    }
    // libmpv returns these numbers in reply_userdata, which tells the observed properties apart,
    // so they must differ.
    static constexpr uint64_t kTimePos = 1, kEof = 2, kIdle = 3;

private:
    mpv_handle *_h = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Must follow the application object, whose constructor adopts the user's locale on Unix;
    // libmpv refuses to create a handle unless LC_NUMERIC is "C".
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();

    httplib::Server server;
    // The 20 s sound cannot end during a start measurement. The routes hold both strings by
    // reference, so they must live until the server thread is joined.
    const std::string second = makeWav(1000, 44100), longer = makeWav(20000, 44100);
    server.Get(R"(/short(\d+)\.wav)", [&](const httplib::Request &, httplib::Response &r) { r.set_content(second, "audio/wav"); });
    server.Get(R"(/long(\d+)\.wav)", [&](const httplib::Request &, httplib::Response &r) { r.set_content(longer, "audio/wav"); });
    // Binding comes before the thread starts, so the port is known here for building addresses.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(1ms);
    // A new name each time, so no run finds another's data cached.
    auto url = [&](const char *name, int i) { return QStringLiteral("http://127.0.0.1:%1/%2%3.wav").arg(port).arg(name).arg(i); };
    auto track = [](const QString &u, int i) {
        TrackItem t;
        t.id = QString::number(i);
        t.extras = {{QStringLiteral("url"), u}};
        return t;
    };

    MyAudioHandler handler(PlaylistPlayer::Options{QStringLiteral("null")});
    QElapsedTimer warmUp;   // lets the handler's initial empty load finish
    warmUp.start();
    spin([&] { return warmUp.elapsed() > 200; });
    std::vector<double> bareStart, oursStart;
    for (int i = 0; i < kRounds; ++i) {
        {
            BareMpv bare;
            const QByteArray u = url("long", 100 + i).toUtf8();
            QElapsedTimer t;
            // Started once the bare handle exists and is idle, so creating it is not part of the
            // baseline.
            t.start();
            bare.command({"loadfile", u.constData(), "replace"});
            bare.command({"set", "pause", "no"});
            bare.waitFor(BareMpv::positionAboveZero);
            bareStart.push_back(ms(t));
        }
        {
            (void)handler.stop();
            QObject context;
            PositionTicker ticker(handler);
            QElapsedTimer t;
            double heard = 0;
            // The timer is invalid until the tap, so late positions from the previous round are
            // ignored; the test for 0 keeps only the first position. The time is taken in the
            // callback, not after spin returns.
            QObject::connect(&ticker, &PositionTicker::positionChanged, &context, [&](std::chrono::milliseconds p) {
                if (t.isValid() && p > 0ms && heard == 0)
                    heard = ms(t);
            });
            QElapsedTimer quiet;
            quiet.start();
            spin([&] { return quiet.elapsed() > 100; });
            t.start();
            (void)handler.setNewPlaylist({track(url("long", 300 + i), i)}, 0);
            (void)handler.play();
            spin([&] { return heard > 0; });
            oursStart.push_back(heard);
        }
    }

    // Entries of exactly 1 s played through: what the whole takes beyond
    // 5 s is the cost of stepping from entry to entry.
    std::vector<double> bareSteps, oursSteps;
    for (int r = 0; r < kGapRounds; ++r) {
        {
            BareMpv bare;
            std::vector<QByteArray> urls;
            for (int i = 0; i < kGapEntries; ++i)
                urls.push_back(url("short", 10 * r + i).toUtf8());
            for (const QByteArray &u : urls)
                bare.command({"loadfile", u.constData(), "append"});
            bare.command({"playlist-play-index", "0"});
            bare.command({"set", "pause", "no"});
            // Timing begins when playback really starts, which leaves opening the first entry out
            // of the step cost.
            bare.waitFor([](mpv_event *e) { return e->event_id == MPV_EVENT_PLAYBACK_RESTART; });
            QElapsedTimer t;
            t.start();
            bare.waitFor([](mpv_event *e) { return BareMpv::flagSet(e, BareMpv::kEof); });
            // Five entries have four steps between them: 5,060 ms in all would give 60, or 15 ms a
            // step.
            bareSteps.push_back(ms(t) - kGapEntries * 1000);
        }
        {
            (void)handler.stop();
            QList<TrackItem> items;
            for (int i = 0; i < kGapEntries; ++i)
                items.append(track(url("short", 100 + 10 * r + i), i));
            QObject context;
            QElapsedTimer t;
            double end = 0;
            handler.playbackState.listen(&context, [&](const ServicePlaybackState &s) {
                // Starts once, at the first playing state of entry 0. A Completed state left from
                // the round before comes while the timer is still invalid and so cannot set the
                // end.
                if (!t.isValid() && s.playing && s.phase == AudioPhase::Ready && s.queueIndex == 0)
                    t.start();
                if (t.isValid() && s.phase == AudioPhase::Completed && end == 0)
                    end = ms(t);
            });
            (void)handler.setNewPlaylist(items, 0);
            (void)handler.play();
            spin([&] { return end > 0; });
            oursSteps.push_back(end - kGapEntries * 1000);
        }
    }
    // Stopping makes listen_after_bind return; without it the join would wait forever, and a
    // thread left unjoined would end the program in its destructor.
    server.stop();
    serving.join();

    QTextStream out(stdout);
    auto f = [](double v) { return QString::number(v, 'f', 1); };
    out << kGapEntries << " entries of 1000 ms played through, time beyond 5000 ms (median of " << kGapRounds
        << "; negative: libmpv reports the end before the null output has played it): bare libmpv "
        << f(median(bareSteps)) << " ms, handler " << f(median(oursSteps)) << " ms\n";
    out << "tap to first position > 0, median of " << kRounds << ": handler " << f(median(oursStart))
        << " ms (new libmpv instance each time), bare libmpv handle " << f(median(bareStart)) << " ms, ratio "
        << QString::number(median(oursStart) / median(bareStart), 'f', 2) << "\n";
    return 0;
}
