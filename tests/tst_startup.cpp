#include "platform/graphics_choice.h"
#include "common/catalogue_fetch.h"
#include "startup.h"
#include "platform/mpv_library.h"
#include "platform/sqlite_database.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include <xcb/xcb.h>

// A statically linked QML plugin has to be referenced like this, or the linker may drop it and the
// engine cannot find the module.
Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

// Notes every top-level window the X server maps from now on, with the
// process that says it owns it (_NET_WM_PID, which Qt sets).
class MapWatch
{
public:
    MapWatch() : _c(xcb_connect(nullptr, nullptr))
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        free(xcb_request_check(_c, xcb_change_window_attributes_checked(_c, root, XCB_CW_EVENT_MASK, &mask)));
    }
    ~MapWatch() { xcb_disconnect(_c); }
    MapWatch(const MapWatch &) = delete;
    MapWatch &operator=(const MapWatch &) = delete;

    // The top-level windows mapped since the watch began, by anyone. Each
    // test runs on an X server of its own and maps none itself, so these are
    // the app's; their owner cannot be asked once the app has exited, as its
    // windows are gone by then.
    int mapped()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(_c)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY)
                ++_mapped;
            free(e);
        }
        return _mapped;
    }

private:
    xcb_connection_t *_c;
    int _mapped = 0;
};

} // namespace

// Start-up runs once per process, so ctest runs each case in a process of its own.
class TestStartup : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _home = useFreshHome();

    // Gives null when no root object loaded, when the first one is not a QQuickWindow, or when it
    // is not exposed within QTest's default five seconds. The engine owns the window, so the
    // pointer is good only while the caller's engine lives.
    QQuickWindow *startAndWaitForWindow(QQmlApplicationEngine &engine, DatabaseFactory &databases)
    {
        await(startUp(engine, databases));
        if (engine.rootObjects().isEmpty())
            return nullptr;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }

private Q_SLOTS:
    void windowShowsWithServerUnreachable()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        setCatalogueBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort())));
        probe.close();

        DatabaseFactory databases;
        QQmlApplicationEngine engine;
        QQuickWindow *window = startAndWaitForWindow(engine, databases);
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Ostrel直播"));
        // The test ends while the downloads are still failing, as a listener
        // who closes the window at once: the process must still end (a hang
        // at exit runs into the test's time limit).
    }

    void catalogueArrivesInTheDocumentsFolder()
    {
        TestHttpServer server;
        server.answer("Message.Livestream.List", 200, "application/json", R"({"data":[{"id":1,"title":"直播","url":"u"}]})");
        server.answer("Message.Video.List", 200, "application/json", R"({"data":[{"id":2,"title":"v"},{"id":3,"title":"w"}]})");
        server.answer("Message.Audio.List", 200, "application/json", R"({"data":[{"id":4,"title":"a"}]})");
        setCatalogueBaseUrl(QUrl(server.baseUrl()));

        DatabaseFactory databases;
        QQmlApplicationEngine engine;
        QVERIFY(startAndWaitForWindow(engine, databases));

        const QString path = _home->path() + QStringLiteral("/Documents/live_db.db");
        auto count = [&](const char *sql) {
            sqlite3 *db = nullptr;
            int n = -1;
            if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
                sqlite3_exec(db, sql, [](void *out, int, char **v, char **) { *static_cast<int *>(out) = atoi(v[0]); return 0; }, &n, nullptr);
            sqlite3_close(db);
            return n;
        };
        QTRY_COMPARE(count("SELECT (SELECT count(*) FROM livestream) * 100 + (SELECT count(*) FROM video) * 10 "
                           "+ (SELECT count(*) FROM video_audio)"),
                     121);
        QCOMPARE(count("PRAGMA user_version"), 1);
    }

    // Start-up loads libmpv on a thread of its own; whoever asks for it, on
    // any thread and while the load is still going on, gets the one library
    // that load produced.
    void libmpvLoadIsSharedByEveryCaller()
    {
        startLoadingMpvLibrary();
        // Sized up front, so the slots never move while the threads write to them.
        std::vector<const MpvLibrary *> seen(4, nullptr);
        std::vector<std::thread> callers;
        for (const MpvLibrary *&slot : seen)
            callers.emplace_back([&slot] { slot = &initMpvLibrary(); });
        const MpvLibrary &here = initMpvLibrary();
        // Joined before any check: a failing check returns early, and destroying a joinable
        // std::thread terminates the process.
        for (std::thread &caller : callers)
            caller.join();
        for (const MpvLibrary *lib : seen)
            QCOMPARE(lib, &here);
        QCOMPARE(&mpv(), &here);
        QVERIFY(here.mpv_create);
        startLoadingMpvLibrary();   // loaded already: nothing starts again
        QCOMPARE(&initMpvLibrary(), &here);
    }

    // What libmpv's libraries are loaded one by one from: the names a
    // library file says it needs, and nothing from a file that is not one.
    void libraryNeedsAreReadFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("contents");   // empty: this test program itself
        QTest::addColumn<bool>("needsQt");
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        const QByteArray program = self.readAll();
        QTest::addRow("this program") << QByteArray() << true;
        QTest::addRow("a text file") << QByteArray("not a shared library\n") << false;
        QTest::addRow("only the ELF header") << program.left(64) << false;
        QTest::addRow("cut before its dynamic section") << program.left(4096) << false;
    }

    void libraryNeedsAreReadFromTheFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, needsQt);
        QString path = QCoreApplication::applicationFilePath();
        QTemporaryDir dir;
        if (!contents.isEmpty()) {
            path = dir.filePath(QStringLiteral("lib.so"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        const QList<QByteArray> needed = neededLibraries(path);
        QCOMPARE(needed.contains("libQt6Core.so.6"), needsQt);
        if (!needsQt)
            QCOMPARE(needed, QList<QByteArray>());
    }

    // The real app with every libmpv name it tries shadowed by a file that is
    // not a library: it says what it tried, shows no window and exits with
    // status 1 at once.
    void exitsAtOnceWhenLibmpvIsMissing()
    {
        QTemporaryDir libs;
        for (const char *name : {"libmpv.so", "libmpv.so.2", "libmpv.so.1", "custom-libmpv.so"}) {
            QFile file(libs.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a shared library\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libs.path());
        env.insert(QStringLiteral("LIBMPV_LIBRARY_PATH"), libs.filePath(QStringLiteral("custom-libmpv.so")));
        env.insert(QStringLiteral("HOME"), _home->path());
        MapWatch maps;
        QProcess app;
        app.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        app.start(QStringLiteral(OSTREL_APP_BINARY), {});
        QVERIFY(app.waitForStarted());
        const bool exited = app.waitForFinished(20000);
        if (!exited)
            app.kill();
        QVERIFY2(exited, "the app lingered after start-up failed");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        const QString said = QString::fromUtf8(app.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("Start-up failed: Cannot find the libmpv library; tried: ")), qPrintable(said));
        for (const char *name : {"libmpv.so", "libmpv.so.2", "libmpv.so.1", "custom-libmpv.so"})
            QVERIFY2(said.contains(QLatin1String(name)), qPrintable(said));
        // The window may be built while libmpv loads, but is never shown without it.
        QCOMPARE(maps.mapped(), 0);
    }
};

int main(int argc, char **argv)
{
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    // Constructing the object sets up the fresh home, ahead of every case.
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
