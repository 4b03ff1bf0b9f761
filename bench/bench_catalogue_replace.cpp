// Replacing a 10,000-row list from a loopback catalogue server (fetch, rows
// built on a pool thread, one replaceAll job, reload), against the fastest
// plain insert of the same rows (one prepared statement in one transaction),
// both measured in this run. Then the start-up download of three 100,000-row
// lists, timing the longest stretch the UI thread could not take an event
// against one 60 Hz frame. Prints the medians and the ratios.
#include "figures.h"
#include "catalogue_support.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/sys_init.h"

#include <httplib.h>

#include "common/catalogue_fetch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace {

constexpr int kRows = 10000;
constexpr int kRounds = 5;
constexpr int kLargeRows = 100000;
constexpr double kFrameMs = 1000.0 / 60.0;

QJsonArray makeRows(int count = kRows)
{
    QJsonArray rows;
    for (int i = 1; i <= count; ++i) {
        rows.append(QJsonObject{{"id", i}, {"number", QStringLiteral("M%1").arg(i)}, {"year", 2000 + i % 25},
                                {"title", QStringLiteral("讲道第%1篇").arg(i)}, {"speaker", QStringLiteral("传道人%1").arg(i % 7)},
                                {"attribution", QStringLiteral("Church")}, {"license", QStringLiteral("CC BY 4.0")},
                                {"url", QStringLiteral("http://127.0.0.1/media/%1.mp3").arg(i)},
                                {"thumbnail", QStringLiteral("http://127.0.0.1/thumb/%1.jpg").arg(i)}});
    }
    return rows;
}

double baselineMs(const QString &path, const QJsonArray &rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, SqlManager::openOptions()->createStatements.at(2).toUtf8().constData(), nullptr, nullptr, nullptr);
    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "DELETE FROM video_audio", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO video_audio (id,number,year,title,speaker,attribution,license,url,thumbnail) "
                           "VALUES (?,?,?,?,?,?,?,?,?)", -1, &stmt, nullptr);
    const QStringList members = kAudioList.members;
    for (const QJsonValue &v : rows) {
        const QJsonObject o = v.toObject();
        sqlite3_bind_int64(stmt, 1, o.value("id").toInteger());
        for (int c = 1; c < members.size(); ++c) {
            const QByteArray text = o.value(members[c]).toVariant().toString().toUtf8();
            sqlite3_bind_text(stmt, c + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = timer.nsecsElapsed() / 1e6;
    sqlite3_close(db);
    return ms;
}

double refreshMs(SqlManager &sql)
{
    QObject screen;
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    qint64 count = 0;
    refreshCatalogueList(kAudioList, &screen, [&] {
        // What a screen's reload does: read the table, queued behind the inserts.
        sql.queryList(QStringLiteral("video_audio")).then(&screen, [&](const SqlRows &rows) {
            count = rows.size();
            done = true;
        });
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (count != kRows)
        qFatal("expected %d rows, read %lld", kRows, count);
    return ms;
}

struct StartUp {
    double totalMs = 0;
    double longestStallMs = 0;
};

// The start-up download of all three lists while a 1 ms timer on the UI
// thread notes the longest gap between its ticks.
StartUp startUpDownload()
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    ticker.start();
    lastTick = clock.nsecsElapsed();
    QFuture<void> download = sysInit();
    while (!download.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - lastTick);
    return {now / 1e6, longest / 1e6};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));

    const QJsonArray rows = makeRows();
    std::string body = QJsonDocument(QJsonObject{{"data", rows}}).toJson(QJsonDocument::Compact).toStdString();
    httplib::Server server;
    server.Get("/", [&](const httplib::Request &, httplib::Response &res) { res.set_content(body, "application/json; charset=utf-8"); });   // an exact "application/json" would be brotli-compressed at its slowest setting by the server
    auto [serving, port] = serveCatalogue(server);

    DatabaseFactory databases;
    SqlManager &sql = useStore(databases);

    QList<double> ours, baseline;
    refreshMs(sql);   // warm-up: creates the file, fills the table once
    for (int i = 0; i < kRounds; ++i) {
        baseline << baselineMs(home.path() + "/baseline.db", rows);
        ours << refreshMs(sql);
    }

    // 100,000 rows in each list for the start-up download.
    const QByteArray largeBody = QJsonDocument(QJsonObject{{"data", makeRows(kLargeRows)}}).toJson(QJsonDocument::Compact);
    body = largeBody.toStdString();
    QList<double> startUpTotal, startUpStall, onUiThread;
    for (int i = 0; i < 3; ++i) {
        const StartUp s = startUpDownload();
        startUpTotal << s.totalMs;
        startUpStall << s.longestStallMs;
        // What the UI thread would stand still for if it parsed one list itself.
        QElapsedTimer parse;
        parse.start();
        (void)buildCatalogueRows(kAudioList, largeBody, QStringLiteral("bench"));
        onUiThread << parse.nsecsElapsed() / 1e6;
    }
    server.stop();
    serving.join();

    QTextStream out(stdout);
    out << "rows per list: " << kRows << ", rounds: " << kRounds << " (medians)\n";
    out << "baseline, one prepared statement in one transaction: " << QString::number(median(baseline), 'f', 1) << " ms\n";
    out << "list refresh from loopback server (fetch, rows built on a pool thread, one replace job, reload): "
        << QString::number(median(ours), 'f', 1) << " ms\n";
    out << "start-up download, 3 lists of " << kLargeRows << " rows (" << largeBody.size() / 1000000 << " MB each), 3 rounds: "
        << QString::number(median(startUpTotal), 'f', 1) << " ms; longest UI-thread stall "
        << QString::number(median(startUpStall), 'f', 1) << " ms (max "
        << QString::number(*std::max_element(startUpStall.begin(), startUpStall.end()), 'f', 1) << " ms)\n";
    out << "for comparison, parsing one such list and building its rows on the UI thread: "
        << QString::number(median(onUiThread), 'f', 1) << " ms\n";
    out << "UI-thread stall during a " << kLargeRows << "-row start-up download: ours "
        << QString::number(median(startUpStall), 'f', 1) << " ms, one 60 Hz frame " << QString::number(kFrameMs, 'f', 1)
        << " ms, ratio " << QString::number(median(startUpStall) / kFrameMs, 'f', 2) << "\n";
    out << "catalogue replace " << kRows << " rows: ours " << QString::number(median(ours), 'f', 1) << " ms, baseline "
        << QString::number(median(baseline), 'f', 1) << " ms, ratio " << QString::number(median(ours) / median(baseline), 'f', 2)
        << "\n";
    return 0;
}
