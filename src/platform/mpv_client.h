#pragma once

#include "platform/failure.h"

#include <mpv/client.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

// A failure of a player operation; what() is the text shown to whoever
// prints it ("Loading interrupted" when a later load superseded a load).
class PlayerError : public Failure<PlayerError>
{
public:
    using Failure::Failure;
};

// Where media may check server certificates against; empty when this system
// has no bundle there.
[[nodiscard]] QByteArray systemCaBundle();

// One libmpv handle with the options every player of ours needs, its events
// drained on the thread that made it (the UI thread) via the wakeup callback.
class MpvClient : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(int error, const mpv_node *result)>;
    using Options = QList<std::pair<QByteArray, QByteArray>>;

    // Creates and initialises a handle. Always sets: config=no, load-scripts=no, ytdl=no,
    // load-stats-overlay=no, load-osd-console=no, load-auto-profiles=no, input-default-bindings=no,
    // input-vo-keyboard=no, terminal=no, osc=no, tls-verify=yes, tls-ca-file=<system bundle if it exists>;
    // then `extra` in order (may override). Throws PlayerError naming the refused option or the failure.
    explicit MpvClient(const Options &extra, QObject *parent = nullptr);
    // Clears the wakeup callback first, then destroys the handle on a pool thread
    // (mpv_terminate_destroy can block on a stalled network read). Unanswered
    // command replies are called with (0 /*taken*/, nullptr) on a later event-loop turn.
    ~MpvClient() override;

    [[nodiscard]] mpv_handle *handle() const { return _handle; }
    // Asynchronous command; reply runs on the UI thread with libmpv's error code and result.
    // A command libmpv refuses outright is answered at once, before this returns.
    void command(const QStringList &args, Reply reply = {});
    void observe(uint64_t id, const char *name, mpv_format format);

    // Called on the UI thread for every event other than command replies.
    // It may destroy this client; nothing more is delivered then.
    std::function<void(const mpv_event &event)> onEvent;

private:
    static void _wakeup(void *client);
    void _drain();

    mpv_handle *_handle = nullptr;
    std::unordered_map<uint64_t, Reply> _replies;
    uint64_t _nextReply = 1;
    std::atomic<bool> _drainPosted{false};
    // Lets a drain notice that a handler destroyed this client.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Whether a media address may ever be handed to libmpv: http or https with a host.
[[nodiscard]] bool isAllowedMediaUrl(const QUrl &url);
