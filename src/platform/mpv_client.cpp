#include "platform/mpv_client.h"

#include "platform/mpv_library.h"
#include "platform/playlist_player.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <vector>

namespace {

// Debian's bundle; libmpv verifies nothing unless it is told where CAs are.
constexpr const char *kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

} // namespace

MpvClient::MpvClient(const Options &extra, QObject *parent) : QObject(parent)
{
    try {
        PlaylistPlayer::ensureBackendInitialized();
    } catch (const std::exception &e) {
        throw PlayerError(QString::fromUtf8(e.what()));
    }
    const MpvLibrary &lib = mpv();
    mpv_handle *h = lib.mpv_create();
    if (!h)
        throw PlayerError(QStringLiteral("libmpv could not create a player"));

    // Media come from a server: no config files, scripts, youtube-dl hook or
    // key bindings may act on them.
    Options options{
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"terminal", "no"},
        {"osc", "no"},
        {"tls-verify", "yes"},
        {"tls-ca-file", kCaBundle},
    };
    options.append(extra);
    for (const auto &[name, value] : options) {
        const int rc = lib.mpv_set_option_string(h, name.constData(), value.constData());
        if (rc < 0) {
            lib.mpv_destroy(h);
            throw PlayerError(QStringLiteral("libmpv refused option %1=%2: %3")
                                  .arg(QString::fromUtf8(name), QString::fromUtf8(value),
                                       QString::fromUtf8(lib.mpv_error_string(rc))));
        }
    }
    const int rc = lib.mpv_initialize(h);
    if (rc < 0) {
        lib.mpv_terminate_destroy(h);
        throw PlayerError(QStringLiteral("libmpv could not start: %1").arg(QString::fromUtf8(lib.mpv_error_string(rc))));
    }
    lib.mpv_request_log_messages(h, "warn");
    _handle = h;
    lib.mpv_set_wakeup_callback(h, &MpvClient::_wakeup, this);
}

MpvClient::~MpvClient()
{
    const MpvLibrary &lib = mpv();
    // Returns only when no callback runs any more, so none can reach us after.
    lib.mpv_set_wakeup_callback(_handle, nullptr, nullptr);
    mpv_handle *h = _handle;
    QThreadPool::globalInstance()->start([h] { mpv().mpv_terminate_destroy(h); });
}

void MpvClient::command(const QStringList &args, Reply reply)
{
    std::vector<QByteArray> utf8;
    utf8.reserve(args.size());
    for (const QString &a : args)
        utf8.push_back(a.toUtf8());
    std::vector<const char *> argv;
    argv.reserve(utf8.size() + 1);
    for (const QByteArray &a : utf8)
        argv.push_back(a.constData());
    argv.push_back(nullptr);
    const uint64_t id = _nextReply++;
    const int rc = mpv().mpv_command_async(_handle, id, argv.data());
    if (rc < 0) {
        if (reply)
            QMetaObject::invokeMethod(this, [reply, rc] { reply(rc, nullptr); }, Qt::QueuedConnection);
        return;
    }
    if (reply)
        _replies.emplace(id, std::move(reply));
}

void MpvClient::observe(uint64_t id, const char *name, mpv_format format)
{
    mpv().mpv_observe_property(_handle, id, name, format);
}

void MpvClient::_wakeup(void *client)
{
    // libmpv thread: only schedule the drain on the UI thread.
    auto *self = static_cast<MpvClient *>(client);
    if (!self->_drainPosted.exchange(true))
        QMetaObject::invokeMethod(self, [self] { self->_drain(); }, Qt::QueuedConnection);
}

void MpvClient::_drain()
{
    _drainPosted.store(false);
    const MpvLibrary &lib = mpv();
    QPointer<MpvClient> alive(this);
    while (alive) {
        const mpv_event *event = lib.mpv_wait_event(_handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        if (event->event_id == MPV_EVENT_COMMAND_REPLY) {
            auto it = _replies.find(event->reply_userdata);
            if (it == _replies.end())
                continue;
            Reply reply = std::move(it->second);
            _replies.erase(it);
            const auto *cmd = static_cast<const mpv_event_command *>(event->data);
            reply(event->error, cmd ? &cmd->result : nullptr);
            continue;
        }
        if (onEvent)
            onEvent(*event);
    }
}

bool isAllowedMediaUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}
