#pragma once

#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"

#include <httplib.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QFuture>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <functional>
#include <memory>
#include <thread>

#include <unistd.h>

// An HTTP server on 127.0.0.1 on a free port, serving on a thread of its own
// while the test's event loop runs.
class TestHttpServer
{
public:
    // port 0: any free one; else that one (a server that comes back).
    explicit TestHttpServer(int port = 0)
    {
        // One request a connection: an idle kept-alive connection would hold
        // the stop below for its 5 s time-out, with the test's event loop.
        _server.set_keep_alive_max_count(1);
        _port = port == 0 ? _server.bind_to_any_port("127.0.0.1") : (_server.bind_to_port("127.0.0.1", port) ? port : -1);
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestHttpServer()
    {
        _server.stop();
        _thread.join();
    }

    httplib::Server &server() { return _server; }
    [[nodiscard]] int port() const { return _port; }
    [[nodiscard]] QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(_port); }
    // A port on 127.0.0.1 that nothing listens on (until a server is made on it).
    static int closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();   // closed again as it goes
    }

    // Answers GET "/?s=<action>" with the given status, content type and body.
    void answer(const std::string &action, int status, const std::string &contentType, const std::string &body)
    {
        std::lock_guard lock(_mutex);
        _answers[action] = Answer{status, contentType, body};
        if (!_routed) {
            _routed = true;
            _server.Get("/", [this](const httplib::Request &req, httplib::Response &res) {
                ++_requests;
                std::lock_guard lock(_mutex);
                auto it = _answers.find(req.get_param_value("s"));
                if (it == _answers.end()) {
                    res.status = 404;
                    return;
                }
                res.status = it->second.status;
                res.set_content(it->second.body, it->second.contentType.c_str());
            });
        }
    }
    [[nodiscard]] int requests() const { return _requests; }

private:
    struct Answer {
        int status;
        std::string contentType;
        std::string body;
    };
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
    std::mutex _mutex;
    std::map<std::string, Answer> _answers;
    bool _routed = false;
    std::atomic<int> _requests{0};
};

// Points HOME (and so the documents directory) at a fresh temporary folder.
inline std::unique_ptr<QTemporaryDir> useFreshHome()
{
    auto home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", QFile::encodeName(home->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path() + QStringLiteral("/.config")));
    return home;
}

// Sets a private runtime dir so Qt does not warn about a missing one.
inline void useRuntimeDir()
{
    static QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

// Waits on the event loop for a future and returns its result (rethrowing
// its failure). QtTest reports an exception thrown here as a failure.
template <typename T>
T await(QFuture<T> future, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!future.isFinished() && !deadline.hasExpired())
        QTest::qWait(1);
    if (!future.isFinished())
        throw std::runtime_error("timed out waiting for a result");
    if constexpr (!std::is_void_v<T>)
        return future.result();
    else
        future.waitForFinished();
}

// Fills the process-wide registry as start-up does, around the given handler,
// with `databases` as the store's factory.
inline void registerServices(PlaybackHandler *handler, DatabaseFactory &databases)
{
    DatabaseFactory::setDefault(&databases);
    getIt().registerSingleton<PlaybackHandler>(handler);
    getIt().registerLazySingleton<PageManager>([] { return new PageManager; });
    getIt().registerLazySingleton<SqlManager>([] { return new SqlManager; });
}

// Makes a file or folder unwritable even for root (who ignores permission
// bits): the immutable attribute where the file system has it.
class Unwritable
{
public:
    explicit Unwritable(QStringList paths) : _paths(std::move(paths))
    {
        for (const QString &path : _paths)
            QFile::setPermissions(path, QFileInfo(path).isDir() ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                                : QFileDevice::ReadOwner);
        if (::geteuid() == 0)
            _ok = QProcess::execute(QStringLiteral("chattr"), QStringList{QStringLiteral("+i")} + _paths) == 0;
    }
    ~Unwritable()
    {
        if (::geteuid() == 0)
            QProcess::execute(QStringLiteral("chattr"), QStringList{QStringLiteral("-i")} + _paths);
        for (const QString &path : _paths)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    [[nodiscard]] bool ok() const { return _ok; }

private:
    QStringList _paths;
    bool _ok = true;
};

// Collects what one logging category (an area: "ostrel.store"; "*" for
// every one) says on the console while it lives.
class ConsoleMessages
{
public:
    explicit ConsoleMessages(const char *category) : _category(category)
    {
        _previous = qInstallMessageHandler(&ConsoleMessages::handle);
        s_current = this;
    }
    ~ConsoleMessages()
    {
        qInstallMessageHandler(_previous);
        s_current = nullptr;
    }
    [[nodiscard]] QStringList lines() const
    {
        std::lock_guard lock(_mutex);
        return _lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && context.category
            && (s_current->_category == "*" || QByteArray(context.category) == s_current->_category)) {
            std::lock_guard lock(s_current->_mutex);
            s_current->_lines << message;
        }
    }
    static inline ConsoleMessages *s_current = nullptr;
    QByteArray _category;
    QtMessageHandler _previous = nullptr;
    mutable std::mutex _mutex;
    QStringList _lines;
};
