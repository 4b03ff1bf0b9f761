// Peak resident memory of the app during the start-up download of three
// 100,000-row lists (served by the demo catalogue server), against the
// resident memory it settles at once the lists are in, in the same run.
// Needs an X server (the app opens its window). Each round starts the app in
// a fresh home, so every list is downloaded and stored whole. An argument
// runs another build of the app instead.
#include "figures.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 3;
constexpr int kPort = 8649;
// The lists are in and the screens built well before this (about 3 s on a
// quiet machine); what the app holds then is what it settles at.
constexpr int kSettleMs = 20000;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QProcess server;
    server.setProgram(QStringLiteral(OSTREL_DEMO));
    server.setArguments({QStringLiteral("--port"), QString::number(kPort), QStringLiteral("--rows"), QString::number(kRows),
                         QStringLiteral("--no-live"), QStringLiteral("--data"), QStringLiteral(OSTREL_SOURCE_DIR "/demo-data")});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    if (!server.waitForStarted() || !server.waitForReadyRead(30000))
        qFatal("the demo catalogue server did not start");
    QThread::msleep(500);

    QList<double> peaks, settled, ratios;
    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir home;
        QProcess ostrel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("OSTREL_CATALOGUE_URL"), QStringLiteral("http://127.0.0.1:%1/").arg(kPort));
        ostrel.setProcessEnvironment(env);
        ostrel.setProgram(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(OSTREL_APP));
        ostrel.setStandardOutputFile(QProcess::nullDevice());
        ostrel.setStandardErrorFile(QProcess::nullDevice());
        ostrel.start();
        if (!ostrel.waitForStarted())
            qFatal("the app did not start");
        ostrel.waitForFinished(kSettleMs);
        if (ostrel.state() != QProcess::Running)
            qFatal("the app ended early");
        peaks << statusMb(ostrel.processId(), "VmHWM:");
        settled << statusMb(ostrel.processId(), "VmRSS:");
        ratios << peaks.last() / settled.last();
        ostrel.terminate();
        if (!ostrel.waitForFinished(10000))
            ostrel.kill();
        ostrel.waitForFinished();
    }
    server.terminate();
    server.waitForFinished();

    QTextStream out(stdout);
    out << "start-up download of three " << kRows << "-row lists from the demo server, " << kRounds
        << " rounds in a fresh home (medians)\n";
    for (int i = 0; i < kRounds; ++i)
        out << "round " << i + 1 << ": peak " << QString::number(peaks[i], 'f', 1) << " MB, settled "
            << QString::number(settled[i], 'f', 1) << " MB\n";
    out << "peak resident memory during the three-list download: peak " << QString::number(median(peaks), 'f', 1)
        << " MB, settled " << QString::number(median(settled), 'f', 1) << " MB, ratio "
        << QString::number(median(ratios), 'f', 2) << "\n";
    return 0;
}
