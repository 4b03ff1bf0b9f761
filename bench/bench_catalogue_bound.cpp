// Peak resident memory of the app when the catalogue server answers one list
// with 1 GiB in chunks (no stated length), against a normal start with the
// same server in the same run, and how much of that answer was sent before
// the app stopped it. The other two lists are 100,000 rows each in both
// cases; the normal start answers all three so. Rounds alternate the two.
// Needs an X server (the app opens its window). Each round starts the app in
// a fresh home. An argument runs another build of the app instead.
#include "figures.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <string>
#include <thread>

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 3;
constexpr qint64 kHuge = qint64(1) << 30;
constexpr qint64 kLimit = qint64(64) << 20;   // the app's answer limit
// After the last answer has ended: time for the rows to be built and stored
// (about 2 s for three 100,000-row lists on a quiet machine).
constexpr int kSettleMs = 6000;
// A JSON type the server does not compress (it would gzip application/json,
// and 1 GiB of repeats would then weigh a megabyte on the wire).
constexpr const char *kType = "application/vnd.catalogue+json";

std::string messages(int rows)
{
    std::string body = "{\"data\":[";
    for (int i = 1; i <= rows; ++i) {
        body += (i > 1 ? "," : "");
        body += "{\"id\":" + std::to_string(i) + ",\"number\":\"A" + std::to_string(i)
                + "\",\"year\":\"2024\",\"title\":\"讲道 " + std::to_string(i)
                + "\",\"speaker\":\"王牧师\",\"attribution\":\"恩典堂\",\"license\":\"CC BY 4.0\",\"url\":\"http://127.0.0.1:1/"
                + std::to_string(i) + ".mp3\",\"thumbnail\":\"\"}";
    }
    return body + "]}";
}

std::string streams(int rows)
{
    std::string body = "{\"data\":[";
    for (int i = 1; i <= rows; ++i)
        body += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"title\":\"直播 " + std::to_string(i)
                + "\",\"url\":\"http://127.0.0.1:1/" + std::to_string(i) + ".m3u8\"}";
    return body + "]}";
}

struct Server {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    std::string live = streams(kRows);
    std::string list = messages(kRows);
    std::atomic<bool> huge{false};         // answer the video list with 1 GiB in chunks
    std::atomic<int> ended{0};             // answers ended (sent whole, or stopped)
    std::atomic<qint64> hugeSent{0};       // of the 1 GiB, before it ended

    Server()
    {
        http.Get("/", [this](const httplib::Request &req, httplib::Response &res) {
            const std::string action = req.get_param_value("s");
            if (action == "Message.Video.List" && huge) {
                hugeSent = 0;
                res.set_chunked_content_provider(
                    kType,
                    [this](size_t, httplib::DataSink &sink) {
                        static const std::string chunk = [] {
                            std::string c;
                            while (c.size() < 256 * 1024)
                                c += R"({"id":1,"title":"讲道","url":"http://127.0.0.1:1/1.mp3"},)";
                            return c;
                        }();
                        const std::string &piece = hugeSent == 0 ? std::string("{\"data\":[") + chunk : chunk;
                        if (!sink.write(piece.data(), piece.size()))
                            return false;
                        hugeSent += qint64(piece.size());
                        if (hugeSent >= kHuge) {
                            sink.write("{}]}", 4);
                            sink.done();
                        }
                        return true;
                    },
                    [this](bool) { ++ended; });
                return;
            }
            const std::string &body = action == "Message.Livestream.List" ? live : list;
            res.set_content_provider(
                body.size(), kType,
                [&body](size_t offset, size_t length, httplib::DataSink &sink) {
                    return sink.write(body.data() + offset, std::min(length, body.size() - offset));
                },
                [this](bool) { ++ended; });
        });
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server()
    {
        http.stop();
        thread.join();
    }
};

// Starts the app in a fresh home, waits until its three answers have ended
// and its lists settled, and returns its peak resident memory in MB.
double peakOfOneStart(Server &server, const QString &app)
{
    server.ended = 0;
    QTemporaryDir home;
    QProcess ostrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("OSTREL_CATALOGUE_URL"), QStringLiteral("http://127.0.0.1:%1/").arg(server.port));
    ostrel.setProcessEnvironment(env);
    ostrel.setProgram(app);
    ostrel.setStandardOutputFile(QProcess::nullDevice());
    ostrel.setStandardErrorFile(QProcess::nullDevice());
    ostrel.start();
    if (!ostrel.waitForStarted())
        qFatal("the app did not start");
    const QDeadlineTimer deadline(120000);
    while (server.ended < 3 && !deadline.hasExpired() && ostrel.state() == QProcess::Running)
        QThread::msleep(20);
    if (server.ended < 3)
        qFatal("the app did not take its three answers");
    ostrel.waitForFinished(kSettleMs);
    if (ostrel.state() != QProcess::Running)
        qFatal("the app ended early");
    const double peak = statusMb(ostrel.processId(), "VmHWM:");
    ostrel.terminate();
    if (!ostrel.waitForFinished(10000))
        ostrel.kill();
    ostrel.waitForFinished();
    return peak;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString app = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(OSTREL_APP);
    Server server;

    QList<double> normal, huge, ratios, sent;
    for (int round = 0; round < kRounds; ++round) {
        server.huge = false;
        normal << peakOfOneStart(server, app);
        server.huge = true;
        huge << peakOfOneStart(server, app);
        sent << double(server.hugeSent) / double(1 << 20);
        ratios << huge.last() / normal.last();
    }

    QTextStream out(stdout);
    out << "start-up download, live and audio lists of " << kRows << " rows; the video list " << kRows
        << " rows (normal) or 1 GiB in chunks without a stated length; " << kRounds << " alternating rounds (medians)\n";
    for (int i = 0; i < kRounds; ++i)
        out << "round " << i + 1 << ": normal peak " << QString::number(normal[i], 'f', 1) << " MB, 1 GiB answer peak "
            << QString::number(huge[i], 'f', 1) << " MB, sent before it was stopped "
            << QString::number(sent[i], 'f', 1) << " MiB\n";
    out << "peak resident memory with a 1 GiB chunked answer: " << QString::number(median(huge), 'f', 1)
        << " MB, normal start " << QString::number(median(normal), 'f', 1) << " MB, ratio "
        << QString::number(median(ratios), 'f', 2) << "\n";
    out << "1 GiB answer sent before the app stopped it: " << QString::number(median(sent), 'f', 1) << " MiB, limit "
        << double(kLimit >> 20) << " MiB, ratio " << QString::number(median(sent) / double(kLimit >> 20), 'f', 2)
        << "\n";
    return 0;
}
