/*
 * Checks how the arguments and the OSTREL_CATALOGUE_URL setting become a decision: start the app,
 * or print an answer and leave with a status. Two data tables call parseCommandLine() inside the
 * test and compare the CommandLine it returns. The remaining tests start the built binary, to see
 * what it prints with no display and which server it asks. Each child process gets the environment
 * that appEnvironment() builds around a temporary home, so its configuration and cache paths lead
 * there.
 */
#include "common/command_line.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

// qExec() runs the private slots in the order they are declared. A slot named like another plus
// _data is called first to fill its table, and the test slot then runs once per row.
class TestCommandLine : public QObject
{
    Q_OBJECT

    static QProcessEnvironment appEnvironment(const QString &home)
    {
        // Starts from a copy of the test's own environment, because setProcessEnvironment()
        // replaces the child's whole environment: with the inserts alone it would lose PATH,
        // library paths and the rest.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        // The XDG variables outrank HOME where they are set, so changing HOME alone could leave
        // the child in the developer's real configuration and cache.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        // Nothing answers here: only the command line can point the app elsewhere.
        env.insert(QStringLiteral("OSTREL_CATALOGUE_URL"), QStringLiteral("http://127.0.0.1:9/"));
        return env;
    }

private Q_SLOTS:
    void parses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("exits");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");   // a part of standard output, or of the error output when status is 2
        QTest::addColumn<QString>("catalogue");

        const QString help = QStringLiteral("Usage: ostrel [--catalogue URL]");
        // OSTREL_VERSION must be a quoted string, since adjacent literals are joined. The line
        // break is part of the comparison, so text added after the version would not match.
        const QString version = QStringLiteral("ostrel " OSTREL_VERSION "\n");
        // Every text contains the empty string, so a row with nothing in printed puts no demand on
        // standardOutput; errorOutput must still be empty.
        QTest::addRow("no argument starts the app") << QStringList{} << false << 0 << QString() << QString();
        QTest::addRow("--help") << QStringList{"--help"} << true << 0 << help << QString();
        QTest::addRow("-h") << QStringList{"-h"} << true << 0 << help << QString();
        QTest::addRow("help names every setting") << QStringList{"--help"} << true << 0
                                                  << QStringLiteral("LIBMPV_LIBRARY_PATH") << QString();
        QTest::addRow("help names the documents folder, not one spelling")
            << QStringList{"--help"} << true << 0 << QStringLiteral("live_db.db in your documents folder") << QString();
        QTest::addRow("--version") << QStringList{"--version"} << true << 0 << version << QString();
        QTest::addRow("-v") << QStringList{"-v"} << true << 0 << version << QString();
        // The value is consumed with its option and reading goes on to --help. The catalogue
        // column is empty, so the address given before it must not appear in the result.
        QTest::addRow("--help after --catalogue still answers")
            << QStringList{"--catalogue", "http://example.org/", "--help"} << true << 0 << help << QString();

        QTest::addRow("--catalogue URL") << QStringList{"--catalogue", "http://10.0.0.5:8640/"} << false << 0
                                         << QString() << QStringLiteral("http://10.0.0.5:8640/");
        QTest::addRow("--catalogue=URL, https, no slash")
            << QStringList{"--catalogue=https://cat.example.org:8443/api"} << false << 0 << QString()
            << QStringLiteral("https://cat.example.org:8443/api");
        // Only the first '=' separates name from value. Cutting at the last one, which ends the
        // argument, would leave an empty address.
        QTest::addRow("--catalogue=URL with '=' in its query")
            << QStringList{"--catalogue=http://h.example/api?key=a=b&s="} << false << 0 << QString()
            << QStringLiteral("http://h.example/api?key=a=b&s=");
        QTest::addRow("the last --catalogue wins")
            << QStringList{"--catalogue", "http://a.example/", "--catalogue", "http://b.example/"} << false << 0
            << QString() << QStringLiteral("http://b.example/");
        QTest::addRow("Chinese path") << QStringList{"--catalogue", "http://127.0.0.1:8640/讲道/"} << false << 0
                                      << QString() << QStringLiteral("http://127.0.0.1:8640/讲道/");

        QTest::addRow("--catalogue without a value") << QStringList{"--catalogue"} << true << 2
                                                     << QStringLiteral("--catalogue needs the catalogue server's address")
                                                     << QString();
        QTest::addRow("--catalogue= empty") << QStringList{"--catalogue="} << true << 2
                                            << QStringLiteral("not ''") << QString();
        QTest::addRow("--catalogue ftp") << QStringList{"--catalogue", "ftp://example.org/"} << true << 2
                                         << QStringLiteral("needs an http or https address, not 'ftp://example.org/'")
                                         << QString();
        QTest::addRow("--catalogue a word") << QStringList{"--catalogue", "server"} << true << 2
                                            << QStringLiteral("not 'server'") << QString();
        // With three slashes the scheme passes but the host is empty and /list is the path, so a
        // check of the scheme alone would accept it.
        QTest::addRow("--catalogue without a host") << QStringList{"--catalogue", "http:///list"} << true << 2
                                                    << QStringLiteral("not 'http:///list'") << QString();
        QTest::addRow("--catalogue a file") << QStringList{"--catalogue", "file:///etc/passwd"} << true << 2
                                            << QStringLiteral("not 'file:///etc/passwd'") << QString();

        QTest::addRow("unknown long option") << QStringList{"--fullscreen"} << true << 2
                                             << QStringLiteral("ostrel: unknown option '--fullscreen'") << QString();
        QTest::addRow("unknown short option") << QStringList{"-x"} << true << 2
                                              << QStringLiteral("unknown option '-x'") << QString();
        // Arguments are judged from left to right, and the first that settles the matter wins:
        // --bogus ends the run before --help is reached, while a valid --catalogue before --help
        // does not.
        QTest::addRow("an error before --help is the answer") << QStringList{"--bogus", "--help"} << true << 2
                                                              << QStringLiteral("unknown option '--bogus'") << QString();
        QTest::addRow("a bare word") << QStringList{"http://example.org/"} << true << 2
                                     << QStringLiteral("unexpected argument 'http://example.org/'") << QString();
        QTest::addRow("a lone dash") << QStringList{"-"} << true << 2 << QStringLiteral("unexpected argument '-'")
                                     << QString();

        // Qt's own options are left to QGuiApplication, values included.
        QTest::addRow("-platform xcb") << QStringList{"-platform", "xcb"} << false << 0 << QString() << QString();
        // The parser has to know which of Qt's options take a value: ':1' must be skipped along
        // with --display, or it would be an unexpected argument, and -reverse must not swallow the
        // --catalogue after it.
        QTest::addRow("--display and -reverse")
            << QStringList{"--display", ":1", "-reverse", "--catalogue", "http://h.example/"} << false << 0
            << QString() << QStringLiteral("http://h.example/");
        QTest::addRow("-qmljsdebugger=") << QStringList{"-qmljsdebugger=port:5555,block"} << false << 0 << QString()
                                         << QString();
        QTest::addRow("-platform without its value") << QStringList{"-platform"} << true << 2
                                                     << QStringLiteral("-platform needs a value") << QString();
    }

    void parses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, exits);
        QFETCH(int, status);
        QFETCH(QString, printed);
        QFETCH(QString, catalogue);

        // The rows hold only what follows the program name, while the parser gets a list shaped
        // like argv, name first.
        arguments.prepend(QStringLiteral("ostrel"));
        const CommandLine line = parseCommandLine(arguments);
        QCOMPARE(line.exits, exits);
        QCOMPARE(line.exitStatus, status);
        if (status == 2) {
            QVERIFY2(line.errorOutput.contains(printed), qPrintable(line.errorOutput));
            QVERIFY(line.standardOutput.isEmpty());
            // Short: the message and where to look, nothing else.
            QCOMPARE(line.errorOutput.count(QLatin1Char('\n')), 2);
            // This ending holds one of the two line breaks counted above, which leaves exactly one
            // line for the message itself.
            QVERIFY2(line.errorOutput.endsWith(QLatin1String("Try 'ostrel --help' for the options.\n")),
                     qPrintable(line.errorOutput));
        } else {
            QVERIFY2(line.standardOutput.contains(printed), qPrintable(line.standardOutput));
            QVERIFY(line.errorOutput.isEmpty());
        }
        QCOMPARE(line.catalogueUrl, QUrl(catalogue));
    }

    // OSTREL_CATALOGUE_URL is held to --catalogue's rule, with the same words.
    void environmentAddress_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("server");   // the address the run asks; empty: the built-in one

        QTest::addRow("https with a host") << QStringList{} << QStringLiteral("https://cat.example.org/") << 0 << QString()
                                           << QStringLiteral("https://cat.example.org/");
        QTest::addRow("unset") << QStringList{} << QString() << 0 << QString() << QString();
        QTest::addRow("a file") << QStringList{} << QStringLiteral("file:///etc/passwd") << 2
                                << QStringLiteral("OSTREL_CATALOGUE_URL needs an http or https address, not 'file:///etc/passwd'") << QString();
        QTest::addRow("ftp") << QStringList{} << QStringLiteral("ftp://example.org/") << 2
                             << QStringLiteral("not 'ftp://example.org/'") << QString();
        QTest::addRow("no host") << QStringList{} << QStringLiteral("http:///list") << 2 << QStringLiteral("not 'http:///list'") << QString();
        // Looks like host and port, but as a URL 'localhost' is the scheme and '8640' the path, so
        // it is refused.
        QTest::addRow("a word") << QStringList{} << QStringLiteral("localhost:8640") << 2
                                << QStringLiteral("not 'localhost:8640'") << QString();
        // A bad value in the environment is no error when the option supplies the address, since
        // that value is not used.
        QTest::addRow("--catalogue overrides a bad one")
            << QStringList{"--catalogue", "http://h.example/"} << QStringLiteral("file:///etc/passwd") << 0 << QString()
            << QStringLiteral("http://h.example/");
        QTest::addRow("--catalogue overrides a good one")
            << QStringList{"--catalogue", "http://h.example/"} << QStringLiteral("https://cat.example.org/") << 0 << QString()
            << QStringLiteral("http://h.example/");
        QTest::addRow("--help still answers") << QStringList{"--help"} << QStringLiteral("file:///x") << 0 << QString() << QString();
    }

    void environmentAddress()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(int, status);
        QFETCH(QString, printed);
        QFETCH(QString, server);

        arguments.prepend(QStringLiteral("ostrel"));
        const CommandLine line = parseCommandLine(arguments, environment);
        QCOMPARE(line.exitStatus, status);
        QVERIFY2(line.errorOutput.contains(printed), qPrintable(line.errorOutput));
        // The address matters only for a run that goes on; the --help row exits, so its empty
        // server column is not compared.
        if (!line.exits)
            QCOMPARE(line.serverAddress, QUrl(server));
        if (status == 2) {
            QVERIFY(line.exits);
            QVERIFY2(line.errorOutput.endsWith(QLatin1String("Try 'ostrel --help' for the options.\n")),
                     qPrintable(line.errorOutput));
        }
    }

    // The real binary with no display at all: it can only pass if it answers
    // without making the application object that would open one.
    void binaryAnswersWithoutAWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("environment");   // OSTREL_CATALOGUE_URL; empty: one nothing answers on

        QTest::addRow("--help") << QStringList{"--help"} << 0 << QStringLiteral("Usage: ostrel [--catalogue URL]\n")
                                << QString() << QString();
        QTest::addRow("--version") << QStringList{"--version"} << 0 << QStringLiteral("ostrel " OSTREL_VERSION "\n")
                                   << QString() << QString();
        QTest::addRow("unknown option") << QStringList{"--fullscreen"} << 2 << QString()
                                        << QStringLiteral("ostrel: unknown option '--fullscreen'\n") << QString();
        QTest::addRow("bad catalogue address") << QStringList{"--catalogue", "ftp://x/"} << 2 << QString()
                                               << QStringLiteral("ostrel: --catalogue needs an http or https address") << QString();
        QTest::addRow("a file in OSTREL_CATALOGUE_URL") << QStringList{} << 2 << QString()
            << QStringLiteral("ostrel: OSTREL_CATALOGUE_URL needs an http or https address, not 'file:///etc/passwd'\n")
            << QStringLiteral("file:///etc/passwd");
    }

    void binaryAnswersWithoutAWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, environment);

        // Declared before the QProcess and so destroyed after it: the folder is removed only once
        // the child is gone.
        QTemporaryDir home;
        QProcessEnvironment env = appEnvironment(home.path());
        if (!environment.isEmpty())
            env.insert(QStringLiteral("OSTREL_CATALOGUE_URL"), environment);
        // Without either display variable, and with xcb forced over any platform the test itself
        // was started with, making a QGuiApplication would abort the child. That would show below
        // as a crash instead of a normal exit with the expected status.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess app;
        app.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        app.start(QStringLiteral(OSTREL_APP_BINARY), arguments);
        QVERIFY(app.waitForStarted());
        const bool exited = app.waitForFinished(20000);
        // A failing QVERIFY2 returns from the slot at once, so a hanging app has to be killed
        // before the check, not after.
        if (!exited)
            app.kill();
        QVERIFY2(exited, "the app did not exit");
        qInfo("answered in %lld ms", static_cast<long long>(timer.elapsed()));
        const QString said = QString::fromUtf8(app.readAllStandardOutput());
        const QString complained = QString::fromUtf8(app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == status, qPrintable(QStringLiteral("status %1; stderr: %2").arg(app.exitCode()).arg(complained)));
        // A filled column is compared as a prefix, as the help goes on after its first line. An
        // empty one demands an empty stream, which startsWith() alone would not, being true for an
        // empty prefix.
        QVERIFY2(out.isEmpty() ? said.isEmpty() : said.startsWith(out), qPrintable(said));
        QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.startsWith(err), qPrintable(complained));
        // Merely answering must leave no trace in the home folder, so no Documents folder may have
        // been created there.
        QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/Documents")));
    }

    // --catalogue outranks OSTREL_CATALOGUE_URL for that run: the app asks
    // the server the option names, not the one in the environment.
    void catalogueOptionOutranksTheEnvironment()
    {
        TestHttpServer server;
        for (const char *list : {"Message.Livestream.List", "Message.Video.List", "Message.Audio.List"})
            server.answer(list, 200, "application/json", R"({"data":[]})");
        QTemporaryDir home;
        QProcess app;
        app.setProcessEnvironment(appEnvironment(home.path()));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(OSTREL_APP_BINARY), {QStringLiteral("--catalogue"), server.baseUrl()});
        QVERIFY(app.waitForStarted());
        // Set up before the first check that can fail, because such a check returns from the slot.
        // It asks the app to quit, kills it after 10 seconds, and waits for its end while app and
        // server still exist.
        const auto stop = qScopeGuard([&app] {
            app.terminate();
            if (!app.waitForFinished(10000))
                app.kill();
            app.waitForFinished();
        });
        // Three requests, one for each list prepared above, end the wait; so does an app that has
        // quit, to save the full 30 seconds. The wait therefore also succeeds after an early exit
        // with one request, and the next check tells the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests() >= 3 || app.state() == QProcess::NotRunning, 30000);
        QVERIFY2(server.requests() >= 3, "the app exited before asking the server the option names");
    }
};

// Written out instead of using a QTest main macro, because useRuntimeDir() has to run before the
// application object is made.
int main(int argc, char **argv)
{
    useRuntimeDir();
    QCoreApplication app(argc, argv);
    TestCommandLine test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_command_line.moc"
