#pragma once

#include "test_support.h"
#include "wav.h"

#include <QString>
#include <QTemporaryFile>

#include <chrono>
#include <cstring>
#include <string>

// Serves /a0.wav .. /a4.wav lasting 600, 700, 800, 900 and 1000 ms (so an
// entry's reported length tells which file libmpv opened), /long.wav (long
// enough that a loaded machine cannot see it end before a check looks),
// /missing.wav (404) and /page.html (not media).
class AudioServer
{
public:
    static std::chrono::milliseconds lengthOf(int entry) { return std::chrono::milliseconds(600 + 100 * entry); }
    static constexpr std::chrono::milliseconds kLongLength{8000};

    AudioServer()
    {
        for (int i = 0; i < 5; ++i)
            _files[i] = makeWav(int(lengthOf(i).count()));
        _http.server().Get(R"(/a(\d)\.wav)", [this](const httplib::Request &req, httplib::Response &res) {
            const int i = std::stoi(req.matches[1]);
            if (i >= 5) {
                res.status = 404;
                return;
            }
            res.set_content(_files[i], "audio/wav");
        });
        _long = makeWav(int(kLongLength.count()));
        _http.server().Get("/long.wav", [this](const httplib::Request &, httplib::Response &res) { res.set_content(_long, "audio/wav"); });
        _http.server().Get("/missing.wav", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });
        _http.server().Get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("no", "text/plain");
        });
        _http.server().Get("/page.html", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("<!doctype html><html><body><p>not audio</p></body></html>", "text/html; charset=utf-8");
        });
    }

    [[nodiscard]] QString url(const QString &path) const { return _http.baseUrl() + path; }
    [[nodiscard]] QString entry(int i) const { return url(QStringLiteral("a%1.wav").arg(i)); }
    [[nodiscard]] const std::string &wav(int i) const { return _files[i]; }
    [[nodiscard]] QString longEntry() const { return url(QStringLiteral("long.wav")); }

private:
    TestHttpServer _http;
    std::string _files[5];
    std::string _long;
};

// Counts the console lines that contain a text while it lives; every line
// still reaches the test's own output.
class MessageCounter
{
public:
    explicit MessageCounter(QString text)
    {
        s_text = std::move(text);
        s_count = 0;
        s_previous = qInstallMessageHandler(&MessageCounter::handle);
    }
    ~MessageCounter() { qInstallMessageHandler(s_previous); }
    MessageCounter(const MessageCounter &) = delete;
    MessageCounter &operator=(const MessageCounter &) = delete;
    [[nodiscard]] int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(s_text))
            ++s_count;
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QString s_text;
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

// Readable values in failed comparisons.
namespace QTest {
template <>
inline char *toString(const std::chrono::milliseconds &ms)
{
    return qstrdup(QByteArray::number(qlonglong(ms.count())) + "ms");
}
template <>
inline char *toString(const std::optional<std::chrono::milliseconds> &ms)
{
    return ms ? toString(*ms) : qstrdup("none");
}
template <>
inline char *toString(const std::optional<int> &i)
{
    return i ? qstrdup(QByteArray::number(*i)) : qstrdup("none");
}
} // namespace QTest

// The text of a future's failure, or an empty text when it succeeds.
template <typename T>
QString failureOf(QFuture<T> future)
{
    try {
        await(future);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
