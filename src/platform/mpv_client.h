#pragma once

#include <mpv/client.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

// One libmpv handle with the options every player of the app needs, and its
// events drained on the UI thread: libmpv's wakeup callback only posts a
// queued drain, so nothing here runs on libmpv's threads.
class MpvClient : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(int error, const mpv_node *result)>;
    using Options = QList<std::pair<QByteArray, QByteArray>>;

    // Creates and initialises a handle with the safe options (no config, no
    // scripts, no youtube-dl hook, no key bindings, no terminal, no OSC, TLS
    // certificates verified against the system bundle), then `extra` in
    // order. Throws PlayerError (platform/playlist_player.h).
    explicit MpvClient(const Options &extra, QObject *parent = nullptr);
    // Clears the wakeup callback, then destroys the handle on a pool thread:
    // libmpv's teardown waits for its threads, which a stalled network read
    // can hold up.
    ~MpvClient() override;

    [[nodiscard]] mpv_handle *handle() const { return _handle; }
    // Asynchronous; the reply, if any, comes on the UI thread.
    void command(const QStringList &args, Reply reply = {});
    void observe(uint64_t id, const char *name, mpv_format format);

    // UI thread: every event that is not a command reply.
    std::function<void(const mpv_event &event)> onEvent;

private:
    static void _wakeup(void *client);
    void _drain();

    mpv_handle *_handle = nullptr;
    std::unordered_map<uint64_t, Reply> _replies;
    uint64_t _nextReply = 1;
    std::atomic<bool> _drainPosted{false};
};

// Only these addresses are ever handed to libmpv: http or https with a host.
// libmpv would open local files and other protocols as readily.
[[nodiscard]] bool isAllowedMediaUrl(const QUrl &url);
