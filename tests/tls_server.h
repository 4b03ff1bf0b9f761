/*
 * Makes a throwaway certificate with the openssl tool, then serves https with it on a thread of
 * its own until the object is destroyed. The constructor gives up part-way when the tool fails or
 * the server does not take the certificate, so ask ok() before using baseUrl().
 */
#pragma once

#include <httplib.h>

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

// An https server on 127.0.0.1 whose certificate is its own (self-signed),
// which the app must refuse. It answers every path with `body`.
class SelfSignedServer
{
public:
    explicit SelfSignedServer(std::string body = "not reached", std::string type = "audio/wav")
    {
        const QString cert = _dir.filePath(QStringLiteral("cert.pem")), key = _dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return;
        _server = std::make_unique<httplib::SSLServer>(cert.toUtf8().constData(), key.toUtf8().constData());
        if (!_server->is_valid())
            return;
        _server->Get(".*", [body, type](const httplib::Request &, httplib::Response &res) {
            res.set_content(body, type.c_str());
        });
        _port = _server->bind_to_any_port("127.0.0.1");
        // The thread holds a plain pointer to the server, so it has to be joined before _server is
        // freed; the wait below ends once the server is accepting connections.
        _thread = std::thread([s = _server.get()] { s->listen_after_bind(); });
        while (!_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SelfSignedServer()
    {
        // After a constructor that returned early there is no thread to join, and _server may be
        // null.
        if (_thread.joinable()) {
            _server->stop();
            _thread.join();
        }
    }

    [[nodiscard]] bool ok() const { return _port > 0; }
    [[nodiscard]] QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/").arg(_port); }

private:
    QTemporaryDir _dir;
    std::unique_ptr<httplib::SSLServer> _server;
    std::thread _thread;
    int _port = 0;
};
