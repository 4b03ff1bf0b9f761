// The start-up store of two 10,000-row lists (video and audio, with the small
// live list beside them, all three side by side as start-up fetches them):
// from the first request until both tables hold their rows. Against a plain
// Python script fetching, parsing and inserting the same two lists from the
// same server one after the other (http.client, json, sqlite3, one
// transaction each), timed inside the script so that its interpreter's start
// is not counted. Alternating rounds; prints the medians and their ratio.
#include "bench_support.h"
#include "common/catalogue_fetch.h"
#include "catalogue_support.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/sys_init.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <thread>

namespace {

constexpr int kRows = 10000;
constexpr int kRounds = 7;

QByteArray messageList(const QString &kind)
{
    QJsonArray rows;
    for (int i = 1; i <= kRows; ++i) {
        rows.append(QJsonObject{{"id", i}, {"number", QStringLiteral("M%1").arg(i)}, {"year", 2000 + i % 25},
                                {"title", QStringLiteral("%1讲道第%2篇").arg(kind).arg(i)},
                                {"speaker", QStringLiteral("传道人%1").arg(i % 7)}, {"attribution", QStringLiteral("Church")},
                                {"license", QStringLiteral("CC BY 4.0")},
                                {"url", QStringLiteral("http://127.0.0.1/media/%1.mp3").arg(i)},
                                {"thumbnail", QStringLiteral("http://127.0.0.1/thumb/%1.jpg").arg(i)}});
    }
    return QJsonDocument(QJsonObject{{"data", rows}}).toJson(QJsonDocument::Compact);
}

// What a user would write instead: fetch, parse, insert, one list after the other.
const char *kScript = R"PY(
import http.client, json, sqlite3, sys, time
port, path = int(sys.argv[1]), sys.argv[2]
db = sqlite3.connect(path)
cols = ["id","number","year","title","speaker","attribution","license","url","thumbnail"]
for t in ("video", "video_audio"):
    db.execute("CREATE TABLE IF NOT EXISTS %s(id INTEGER PRIMARY KEY,%s)" % (t, ",".join(c + " TEXT" for c in cols[1:])))
db.commit()
start = time.perf_counter()
for query, table in (("Message.Video.List", "video"), ("Message.Audio.List", "video_audio")):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", "/?s=" + query)
    data = json.loads(conn.getresponse().read())["data"]
    conn.close()
    with db:
        db.execute("DELETE FROM " + table)
        db.executemany("INSERT OR REPLACE INTO %s VALUES (%s)" % (table, ",".join("?" * len(cols))),
                       ([e.get(c) for c in cols] for e in data))
print((time.perf_counter() - start) * 1000)
)PY";

double pythonMs(int port, const QString &dbPath)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kScript), QString::number(port), dbPath});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qFatal("python3 failed: %s", python.readAllStandardError().constData());
    return python.readAllStandardOutput().trimmed().toDouble();
}

double oursMs(SqlManager &sql)
{
    QElapsedTimer timer;
    timer.start();
    QFuture<void> download = sysInit();
    while (!download.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = timer.nsecsElapsed() / 1e6;
    for (const char *table : {"video", "video_audio"}) {
        bool read = false;
        qsizetype count = 0;
        sql.queryList(QLatin1String(table)).then(qApp, [&](const SqlRows &rows) {
            count = rows.size();
            read = true;
        });
        while (!read)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (count != kRows)
            qFatal("%s holds %lld rows, not %d", table, qlonglong(count), kRows);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));

    const std::string video = messageList(QStringLiteral("视频")).toStdString();
    const std::string audio = messageList(QStringLiteral("音频")).toStdString();
    const std::string live = R"({"data":[{"id":1,"title":"主日直播","url":"http://127.0.0.1/live.m3u8"}]})";
    httplib::Server server;
    server.Get("/", [&](const httplib::Request &req, httplib::Response &res) {
        const std::string s = req.get_param_value("s");
        const std::string &body = s == "Message.Video.List" ? video : s == "Message.Audio.List" ? audio : live;
        // An exact "application/json" would be brotli-compressed by the server at its slowest setting.
        res.set_content(body, "application/json; charset=utf-8");
    });
    auto [serving, port] = serveCatalogue(server);

    DatabaseFactory databases;
    SqlManager &sql = useStore(databases);

    const QString pythonDb = home.path() + QStringLiteral("/python.db");
    oursMs(sql);   // warm-up: creates the file and fills the tables once
    pythonMs(port, pythonDb);
    QList<double> ours, python;
    for (int i = 0; i < kRounds; ++i) {
        python << pythonMs(port, pythonDb);
        ours << oursMs(sql);
    }
    server.stop();
    serving.join();

    QTextStream out(stdout);
    out << "two lists of " << kRows << " rows (" << video.size() / 1000 << " kB each) and a 1-row live list, "
        << kRounds << " alternating rounds (medians)\n";
    out << "python3 (http.client, json, sqlite3; serially, one transaction each): min "
        << QString::number(*std::min_element(python.begin(), python.end()), 'f', 1) << " ms, max "
        << QString::number(*std::max_element(python.begin(), python.end()), 'f', 1) << " ms\n";
    out << "ours (start-up download, the three lists side by side): min "
        << QString::number(*std::min_element(ours.begin(), ours.end()), 'f', 1) << " ms, max "
        << QString::number(*std::max_element(ours.begin(), ours.end()), 'f', 1) << " ms\n";
    out << "start-up store of two " << kRows << "-row lists: ours " << QString::number(median(ours), 'f', 1)
        << " ms, python3 " << QString::number(median(python), 'f', 1) << " ms, ratio "
        << QString::number(median(ours) / median(python), 'f', 2) << "\n";
    return 0;
}
