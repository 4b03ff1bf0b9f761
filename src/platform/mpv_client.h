#pragma once

#include "platform/failure.h"

#include <mpv/client.h>

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// A failure of a player operation; what() is the text shown to whoever
// prints it ("Loading interrupted" when a later load superseded a load).
// An entry that cannot be played also carries the listener's line, which
// names the reason without the address.
class PlayerError : public Failure<PlayerError>
{
public:
    using Failure::Failure;
    PlayerError(QString message, QString shown) : Failure(std::move(message)), _shown(std::move(shown)) {}
    // The listener's line; empty when there is none (a screen then says a
    // plain line of its own, never the message's technical words).
    [[nodiscard]] const QString &shown() const { return _shown; }

private:
    QString _shown;
};

// What a stream may reference (HLS segments and keys, ...) may only come over
// these; FFmpeg itself refuses anything else (file:, pipes, concat, ...).
inline constexpr const char *kMediaProtocolWhitelist = "protocol_whitelist=[http,https,tcp,tls,crypto,httpproxy]";

// Where media may check server certificates against; empty when this system
// has no bundle there.
[[nodiscard]] QByteArray systemCaBundle();

// What a client says when no area's category is given.
Q_DECLARE_LOGGING_CATEGORY(lcMpv)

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
    // input-vo-keyboard=no, terminal=no, osc=no, tls-verify=yes, tls-ca-file=<system bundle if it exists>,
    // demuxer-lavf-o=<kMediaProtocolWhitelist>; then `extra` in order (may override). Asks for libmpv's log
    // lines from level info up. Throws PlayerError naming the refused option or the failure.
    // Whatever libmpv refuses later (a command, a property set, an observation) is said once under
    // `category`, the area that uses the client.
    explicit MpvClient(const Options &extra, QMessageLogger::CategoryFunction category = &lcMpv,
                       QObject *parent = nullptr);
    // Clears the wakeup callback first, then destroys the handle on a pool thread
    // (mpv_terminate_destroy can block on a stalled network read). Unanswered
    // command replies are called with (0 /*taken*/, nullptr) on a later event-loop turn.
    ~MpvClient() override;

    [[nodiscard]] mpv_handle *handle() const { return _handle; }
    // Asynchronous command; reply runs on the UI thread with libmpv's error code and result.
    // A command libmpv refuses outright is answered at once, before this returns. A refusal
    // (error < 0) is said on the console before `reply` runs, so replies need not say it again.
    void command(const QStringList &args, Reply reply = {});
    void observe(uint64_t id, const char *name, mpv_format format);

    // At most one drain of libmpv's events per `gap` while they are nothing
    // but property changes (a playing position, a cache level), so that these
    // wake the UI thread at most 1/gap times a second. Only libmpv knows what
    // it has queued, so any event that comes while the drain is held (an
    // entry's END_FILE or START_FILE) waits up to `gap` with them. A command,
    // and so its reply, and a failure report end the wait at once. Zero (the
    // default) drains at every wakeup.
    void setEventPace(std::chrono::milliseconds gap) { _paceGap = gap; }

    // Called on the UI thread for every event other than command replies,
    // log lines included. It may destroy this client; nothing more is delivered then.
    std::function<void(const mpv_event &event)> onEvent;

    // libmpv's error lines (level error or worse, and FFmpeg's HTTP status
    // line, trimmed, empty ones and repeats left out) since the last
    // MPV_EVENT_START_FILE, the first
    // kKeptErrorLines of them; kept before onEvent sees the line or the START_FILE.
    static constexpr qsizetype kKeptErrorLines = 4;
    [[nodiscard]] const QStringList &errorLines() const { return _errorLines; }

    // libmpv hands out its log lines only once no event waits, so the lines
    // that say why a file failed come after its END_FILE. `report` runs on
    // the UI thread once the event drain in progress (or, called outside one,
    // the next) has read everything libmpv had queued, with the error lines
    // kept now plus those read until then (a START_FILE in between does not
    // take them away), at most kKeptErrorLines. Reports run in call order, after
    // the drain's last onEvent. If the client is destroyed first, each report
    // runs on a later event-loop turn with the lines read so far: a report
    // must not assume its client, or whoever made it, still exists.
    using FailureReport = std::function<void(const QStringList &errorLines)>;
    void afterQueuedLogs(FailureReport report);

private:
    static void _wakeup(void *client);
    void _postDrain();
    void _drain();
    void _keepLogLine(const mpv_event &event);
    void _runReports();
    void _sayRefused(const QStringList &args, int error) const;
    void _unpace();

    mpv_handle *_handle = nullptr;
    QMessageLogger::CategoryFunction _category;
    struct Pending {
        QStringList args;   // named in a refusal
        Reply reply;
    };
    std::unordered_map<uint64_t, Pending> _replies;
    uint64_t _nextReply = 1;
    std::atomic<bool> _drainPosted{false};
    std::chrono::milliseconds _paceGap{0};
    // While set, libmpv's wakeups post nothing: _paceTimer drains.
    std::atomic<bool> _paced{false};
    QTimer _paceTimer;
    bool _draining = false;
    QStringList _errorLines;
    struct PendingReport {
        FailureReport report;
        QStringList lines;
    };
    std::vector<PendingReport> _reports;
    // Lets a drain notice that a handler destroyed this client.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The value under `key` of a libmpv map node; null when it is not a map or has no such key.
[[nodiscard]] const mpv_node *mpvMapValue(const mpv_node *node, const char *key);
// The playlist entry a loadfile command's result names.
[[nodiscard]] std::optional<int64_t> loadedEntryId(const mpv_node *loadfileResult);

// Whether a media address may ever be handed to libmpv: http or https with a host.
[[nodiscard]] bool isAllowedMediaUrl(const QUrl &url);
