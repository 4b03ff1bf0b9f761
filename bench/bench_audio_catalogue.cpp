// The audio catalogue with 100,000 rows in video_audio, in a real window:
// the load from the store to the first drawn list (against the bare store
// query, measured in the same run), each selector choice to its next drawn
// frame (against a filter that compares the rows' texts, and the 16.7 ms of
// one frame), and scrolling. Needs an X server:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench_audio_catalogue
#include "platform/graphics_choice.h"
#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "platform/image_cache.h"
#include "bench_support.h"
#include "view/audio_all.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// Runs a fixed sequence of timed phases in one process and prints the figures at the end. main
// sets up a throwaway home and the services, fillStore writes generated rows, and one QML window
// with an AudioAll is built over them. Loads, selector choices and scrolling then act on that same
// screen, so a phase has to leave the state the next one expects: both selectors are back on "All"
// before scrolling. The usual sample starts the FrameClock, acts, and waits for the next frame.
Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 5;
constexpr double kFrameMs = 1000.0 / 60;

const char *const kWindow = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.Ui
ApplicationWindow {
    width: 800; height: 600; visible: true
    font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
    AudioAll { anchors.fill: parent }
})";

// Issues the inserts without waiting for each, then waits for the last one's future. This counts
// on the store carrying out inserts in the order they were issued; otherwise the first load could
// miss rows.
void fillStore()
{
    SqlManager &sql = getIt().get<SqlManager>();
    QFuture<qint64> last;
    for (int i = 1; i <= kRows; ++i) {
        // The moduli fix what the selectors offer: 25 years of 4,000 rows each and 40 speakers of
        // 2,500 each. Row 47 gets year 2022 and speaker number 7; row 49 gets an empty number, as
        // 7 divides it. Because 25 and 40 share the factor 5, a year and a speaker meet only if
        // their remainders agree modulo 5, and such a pair has 500 rows.
        last = sql.insertMap(QStringLiteral("video_audio"),
                             {{"id", i},
                              {"number", i % 7 ? QVariant(QStringLiteral("第%1篇").arg(i)) : QVariant(QString())},
                              {"year", QString::number(2000 + i % 25)},
                              {"title", QStringLiteral("讲道第%1篇：因信称义").arg(i)},
                              {"speaker", QStringLiteral("传道人%1").arg(i % 40)},
                              {"attribution", QStringLiteral("恩典堂")},
                              {"license", QStringLiteral("CC BY 4.0")},
                              {"url", QStringLiteral("http://127.0.0.1/media/%1.mp3").arg(i)},
                              {"thumbnail", QString()}});
    }
    waitFor([&] { return last.isFinished(); });
}

// The continuation is bound to qApp, so the time includes handing the result back through the main
// thread's event loop. done is captured by reference, so this function must not return before the
// continuation has run.
double bareQueryMs()
{
    QElapsedTimer timer;
    timer.start();
    QFuture<SqlRows> rows = getIt().get<SqlManager>().queryList(QStringLiteral("video_audio"));
    bool done = false;
    rows.then(qApp, [&](const SqlRows &) { done = true; });
    waitFor([&] { return done; });
    return timer.nsecsElapsed() / 1e6;
}

// What filtering costs without codes: compare every row's texts.
double textFilterMs(const AudioAll &screen, const QString &year, const QString &speaker)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<int> picked;
    const MessageBlock &rows = *screen.allRows();
    for (int i = 0; i < int(rows.size()); ++i) {
        const bool yearOk = year == AudioAll::kAll || rows.view(i, message_schema::Year) == QStringView(year);
        const bool speakerOk = speaker == AudioAll::kAll || rows.view(i, message_schema::Speaker) == QStringView(speaker);
        if (yearOk && speakerOk)
            picked.push_back(i);
    }
    const double elapsed = timer.nsecsElapsed() / 1e6;
    // Checked after the clock is read. An empty result is an error only with the year on kAll,
    // since every generated speaker has rows; a set year can rightly find none, as 2001 with
    // speaker number 2 does, because 1 and 2 differ modulo 5.
    if (picked.empty() && year == AudioAll::kAll)
        qFatal("text filter found nothing");
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    // Frames on this thread and unthrottled, so a frame's time is its work.
    qputenv("QSG_RENDER_LOOP", "basic");
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    // Declared before the databases and the engine, so it is destroyed after them. The variables
    // are set before the store is first used, so that paths derived from them do not land in the
    // user's own home.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/.cache"));

    // The default factory has to be set before the first request for the lazily registered
    // SqlManager, which fillStore makes.
    DatabaseFactory databases;
    DatabaseFactory::setDefault(&databases);
    getIt().registerSingleton<PlaybackHandler>(new PlaybackHandler);   // plays nothing; the list only observes
    getIt().registerLazySingleton<PageManager>([] { return new PageManager; });
    getIt().registerLazySingleton<SqlManager>([] { return new SqlManager; });
    QElapsedTimer fill;
    fill.start();
    fillStore();
    const double fillMs = fill.nsecsElapsed() / 1e6;

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    installImageCache(engine);
    QQmlComponent component(&engine);
    component.setData(kWindow, QUrl(QStringLiteral("qrc:/bench/Window.qml")));
    QElapsedTimer cold;
    cold.start();
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window)
        qFatal("%s", qPrintable(component.errorString()));
    auto *screen = root->findChild<AudioAll *>();
    FrameClock clock(window);
    // The first build: window, screen and its load, to the first frame with rows.
    waitFor([&] { return screen->loadsShown() == 1; });
    // Started once the rows are in, so that a frame drawn earlier, with the list still empty, does
    // not count as the first drawn list. The reported times come from cold, which has run since
    // before create().
    clock.start();
    const double coldLoaded = cold.nsecsElapsed() / 1e6;
    clock.toNextFrame();
    const double coldDrawn = cold.nsecsElapsed() / 1e6;
    if (screen->rowCount() != kRows)
        qFatal("expected %d rows, the list has %d", kRows, screen->rowCount());
    auto *list = root->findChild<QQuickItem *>(QStringLiteral("audioList"));
    auto *contentItem = list->property("contentItem").value<QQuickItem *>();
    // ListView parents its row items to the content item, so this shows how many rows exist as
    // items. Growth after scrolling would mean that passed rows are kept.
    const int delegates = int(contentItem->childItems().size());

    // A frame with nothing changed: what drawing alone costs here.
    QList<double> idle;
    for (int i = 0; i < 20; ++i) {
        clock.start();
        idle << clock.toNextFrame();
    }

    // Loads again (what a refresh runs), to the next drawn frame; and, while
    // a load runs under an animation, the longest the window stood still.
    QList<double> bare, loaded, drawn, stills;
    for (int i = 0; i < kRounds; ++i) {
        bare << bareQueryMs();
        // Read before the fetch, so the wait ends with a newer load: from 1, it waits for 2. The
        // clock is not restarted between loaded and drawn, so drawn includes the load.
        int before = screen->loadsShown();
        clock.start();
        screen->_fetchAudios();
        waitFor([&] { return screen->loadsShown() > before; });
        loaded << clock.elapsed();
        drawn << clock.toNextFrame();

        before = screen->loadsShown();
        clock.drawContinuously(true);
        screen->_fetchAudios();
        waitFor([&] { return screen->loadsShown() > before; });
        clock.start();
        clock.toNextFrame();
        clock.drawContinuously(false);
        stills << clock.longestGap();
    }

    // Every choice of each selector, the other one on "All", then both set.
    QList<double> chooseCall, chooseDrawn, textFilter;
    auto choose = [&](bool year, int index) {
        clock.start();
        year ? screen->chooseYear(index) : screen->chooseSpeaker(index);
        chooseCall << clock.elapsed();
        chooseDrawn << clock.toNextFrame();
        // Measured after the frame, outside the choice's own times, and with the selection the
        // screen now holds, so both filters answer the same question.
        textFilter << textFilterMs(*screen, screen->selectedYear().value_or(AudioAll::kAll),
                                   screen->selectedSpeaker().value_or(AudioAll::kAll));
    };
    const int years = int(screen->yearOptions().size());
    const int speakers = int(screen->speakerOptions().size());
    for (int y = 1; y < years; ++y)
        choose(true, y);
    choose(true, 0);
    for (int s = 1; s < speakers; ++s)
        choose(false, s);
    // The speaker loop ended without a reset, so its last speaker still applies and both selectors
    // filter together. Only 5 of the 25 years share rows with one speaker; the other 20 choices
    // are timed with nothing to show.
    for (int y = 1; y < years; ++y)
        choose(true, y);
    choose(true, 0);
    choose(false, 0);

    // The same choices on a screen that no view draws: the filter alone.
    AudioAll headless;
    waitFor([&] { return headless.loadsShown() == 1; });
    QList<double> filterOnly;
    auto chooseHeadless = [&](bool year, int index) {
        QElapsedTimer t;
        t.start();
        year ? headless.chooseYear(index) : headless.chooseSpeaker(index);
        filterOnly << t.nsecsElapsed() / 1e6;
    };
    for (int y = 1; y < years; ++y)
        chooseHeadless(true, y);
    chooseHeadless(true, 0);
    for (int s = 1; s < speakers; ++s)
        chooseHeadless(false, s);
    for (int y = 1; y < years; ++y)
        chooseHeadless(true, y);

    // Scrolling: the view moved 300 px a frame through the list.
    QList<double> scrollFrames;
    const double contentHeight = list->property("contentHeight").toDouble();
    for (int i = 1; i <= 300; ++i) {
        clock.start();
        list->setProperty("contentY", std::min(contentHeight - list->height(), i * 300.0));
        scrollFrames << clock.toNextFrame();
    }
    const int delegatesAfterScroll = int(contentItem->childItems().size());
    // Far jumps, as dragging the scroll bar does.
    QList<double> jumpFrames;
    for (int i = 1; i <= 20; ++i) {
        clock.start();
        // 7 and 20 have no common factor, so the jumps visit each of 0 to 19 once, in the order 7,
        // 14, 1, 8 and so on; dividing by 19 spreads them from the top to the very end.
        list->setProperty("contentY", (contentHeight - list->height()) * ((i * 7) % 20) / 19.0);
        jumpFrames << clock.toNextFrame();
    }

    QTextStream out(stdout);
    out << "rows in video_audio: " << kRows << " (stored in " << ms(fillMs) << "), window 800x600, "
        << kRounds << " load rounds, " << chooseCall.size() << " selector choices (medians, max)\n";
    out << "first build, window and screen to loaded rows: " << ms(coldLoaded) << ", to the first drawn list: "
        << ms(coldDrawn) << "\n";
    out << "items in the list view: " << delegates << " after load, " << delegatesAfterScroll << " after scrolling\n";
    out << "a frame with nothing changed (drawing alone): " << ms(median(idle)) << "\n";
    out << "baseline, bare store query of the table: " << ms(median(bare)) << "\n";
    out << "load (query, rows, choices): " << ms(median(loaded)) << ", to the first drawn list: " << ms(median(drawn))
        << "\n";
    out << "longest time the window stood still during a load: " << ms(median(stills)) << " (max "
        << ms(maximum(stills)) << ")\n";
    out << "selector choice, the call: " << ms(median(chooseCall)) << " (max " << ms(maximum(chooseCall))
        << "), to its drawn frame: " << ms(median(chooseDrawn)) << " (max " << ms(maximum(chooseDrawn)) << ")\n";
    out << "selector choice without a view (the filter alone): " << ms(median(filterOnly)) << " (max "
        << ms(maximum(filterOnly)) << ")\n";
    out << "text-comparing filter of the same rows: " << ms(median(textFilter)) << " (max " << ms(maximum(textFilter))
        << ")\n";
    out << "scrolling 300 px a frame: " << ms(median(scrollFrames)) << " a frame (max " << ms(maximum(scrollFrames))
        << "); far jumps: " << ms(median(jumpFrames)) << " (max " << ms(maximum(jumpFrames)) << ")\n";
    out << "audio catalogue load " << kRows << " rows: ours " << ms(median(drawn)) << ", baseline " << ms(median(bare))
        << ", ratio " << QString::number(median(drawn) / median(bare), 'f', 2) << "\n";
    // Uses the slowest call, not the median: a ratio under 1 means that no single choice held the
    // thread for a whole frame.
    out << "selector choice (slowest call): ours " << ms(maximum(chooseCall)) << ", one frame " << ms(kFrameMs)
        << ", ratio " << QString::number(maximum(chooseCall) / kFrameMs, 'f', 2) << "\n";
    out << "selector filter: ours " << ms(median(chooseCall)) << ", text-comparing baseline "
        << ms(median(textFilter)) << ", ratio " << QString::number(median(chooseCall) / median(textFilter), 'f', 2)
        << "\n";
    return 0;
}
