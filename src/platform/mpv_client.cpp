#include "platform/mpv_client.h"

#include "platform/allocator.h"
#include "platform/mpv_library.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

#include <vector>

Q_LOGGING_CATEGORY(lcMpv, "ostrel.mpv")

QByteArray systemCaBundle()
{
    static const QByteArray path = [] {
        const QByteArray debian("/etc/ssl/certs/ca-certificates.crt");
        return QFile::exists(QString::fromLatin1(debian)) ? debian : QByteArray();
    }();
    return path;
}

bool isAllowedMediaUrl(const QUrl &url)
{
    // Checked for every entry of a long queue: no lower-cased copies.
    const QString scheme = url.scheme();
    return url.isValid()
        && (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
            || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        && !url.host().isEmpty();
}

namespace {

const MpvLibrary &library()
{
    try {
        return initMpvLibrary();
    } catch (const std::exception &e) {
        throw PlayerError(QString::fromUtf8(e.what()));
    }
}

} // namespace

MpvClient::MpvClient(const Options &extra, QMessageLogger::CategoryFunction category, QObject *parent)
    : QObject(parent), _category(category)
{
    const MpvLibrary &lib = library();
    mpv_handle *h = lib.mpv_create();
    if (!h)
        throw PlayerError(QStringLiteral("libmpv could not create a player"));

    // Media come from a server: no config files, scripts, youtube-dl hook or
    // key bindings may act on them, and https is checked like any download.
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
        // Instead of access-references=no, which refuses every HLS stream
        // (its segments are references): what a stream references may only
        // come over the network protocols.
        {"demuxer-lavf-o", kMediaProtocolWhitelist},
        // A viewer plays on and seeks now and then: 32 MiB ahead is over a
        // minute of 1080p at 3 Mbit/s, and a back buffer lets a short seek
        // back stay local. libmpv's defaults (150 + 50 MiB per player) made
        // every video visit leave a heap the size of a film's start behind.
        {"demuxer-max-bytes", "32MiB"},
        {"demuxer-max-back-bytes", "8MiB"},
    };
    if (!systemCaBundle().isEmpty())
        options.append({"tls-ca-file", systemCaBundle()});
    options.append(extra);
    for (const auto &[name, value] : std::as_const(options)) {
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
    _handle = h;
    _paceTimer.setSingleShot(true);
    connect(&_paceTimer, &QTimer::timeout, this, [this] {
        _paced.store(false);
        _drain();
    });
    // Its error lines say why an open failed (a refused certificate...);
    // FFmpeg gives an HTTP status only at the info level.
    if (const int logs = lib.mpv_request_log_messages(h, "info"); logs < 0)
        _sayRefused({QStringLiteral("request-log-messages"), QStringLiteral("info")}, logs);
    lib.mpv_set_wakeup_callback(h, &MpvClient::_wakeup, this);
}

MpvClient::~MpvClient()
{
    *_alive = false;
    const MpvLibrary &lib = mpv();
    // After this returns libmpv calls no more into this object: it takes the
    // same lock around every wakeup.
    lib.mpv_set_wakeup_callback(_handle, nullptr, nullptr);
    mpv_handle *h = _handle;
    QThreadPool::globalInstance()->start([h] {
        mpv().mpv_terminate_destroy(h);
        // The player's caches, decoders and threads are gone: give their
        // pages back to the system, or the heap keeps each visit's peak.
        releaseFreedMemory();
    });

    // Requests libmpv will never answer count as taken; they are settled on
    // a later turn so that no continuation runs in the middle of a command.
    auto unanswered = std::make_shared<std::vector<Reply>>();
    for (auto &[id, pending] : _replies)
        if (pending.reply)
            unanswered->push_back(std::move(pending.reply));
    if (!unanswered->empty() && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [unanswered] {
            for (Reply &reply : *unanswered)
                reply(0, nullptr);
        }, Qt::QueuedConnection);
    }
    // Failure reports are never dropped: they run with what was read.
    if (!_reports.empty() && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [reports = std::move(_reports)] {
            for (const PendingReport &r : reports)
                r.report(r.lines);
        }, Qt::QueuedConnection);
    }
}

void MpvClient::afterQueuedLogs(FailureReport report)
{
    _reports.push_back(PendingReport{std::move(report), _errorLines});
    _unpace();
    if (!_draining)
        _postDrain();
}

void MpvClient::_unpace()
{
    if (!_paced.exchange(false))
        return;
    _paceTimer.stop();
    _postDrain();   // what arrived while paced
}

void MpvClient::command(const QStringList &args, Reply reply)
{
    _unpace();   // its reply is not held back
    const uint64_t id = _nextReply++;
    std::vector<QByteArray> utf8;
    utf8.reserve(args.size());
    for (const QString &a : args)
        utf8.push_back(a.toUtf8());
    std::vector<const char *> argv;
    argv.reserve(utf8.size() + 1);
    for (const QByteArray &a : utf8)
        argv.push_back(a.constData());
    argv.push_back(nullptr);
    const int rc = mpv().mpv_command_async(_handle, id, argv.data());
    if (rc < 0) {
        _sayRefused(args, rc);
        if (reply)
            reply(rc, nullptr);
        return;
    }
    // Kept with or without a reply: the answer is checked either way.
    _replies.emplace(id, Pending{args, std::move(reply)});
}

void MpvClient::observe(uint64_t id, const char *name, mpv_format format)
{
    if (const int rc = mpv().mpv_observe_property(_handle, id, name, format); rc < 0)
        _sayRefused({QStringLiteral("observe"), QString::fromUtf8(name)}, rc);
}

void MpvClient::_sayRefused(const QStringList &args, int error) const
{
    qCWarning(_category).noquote() << "libmpv refused" << args.join(QLatin1Char(' ')) + QLatin1Char(':')
                                   << mpv().mpv_error_string(error);
}

void MpvClient::_wakeup(void *client)
{
    // libmpv thread: only schedule the drain on the UI thread.
    auto *self = static_cast<MpvClient *>(client);
    if (!self->_paced.load())
        self->_postDrain();
}

// Any thread.
void MpvClient::_postDrain()
{
    if (!_drainPosted.exchange(true))
        QMetaObject::invokeMethod(this, [this] { _drain(); }, Qt::QueuedConnection);
}

void MpvClient::_drain()
{
    _drainPosted.store(false);
    const std::shared_ptr<bool> alive = _alive;
    const MpvLibrary &lib = mpv();
    _draining = true;
    bool onlyProperties = true;
    int events = 0;
    while (*alive) {
        const mpv_event *event = lib.mpv_wait_event(_handle, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            _draining = false;
            if (events > 0 && onlyProperties && _paceGap.count() > 0 && _reports.empty() && !_paced.exchange(true))
                _paceTimer.start(_paceGap);
            _runReports();
            return;
        }
        ++events;
        onlyProperties = onlyProperties && event->event_id == MPV_EVENT_PROPERTY_CHANGE;
        if (event->event_id == MPV_EVENT_COMMAND_REPLY) {
            auto it = _replies.find(event->reply_userdata);
            if (it == _replies.end())
                continue;
            Pending pending = std::move(it->second);
            _replies.erase(it);
            if (event->error < 0)
                _sayRefused(pending.args, event->error);
            if (pending.reply)
                pending.reply(event->error, &static_cast<const mpv_event_command *>(event->data)->result);
            continue;
        }
        if (event->event_id == MPV_EVENT_LOG_MESSAGE)
            _keepLogLine(*event);
        else if (event->event_id == MPV_EVENT_START_FILE)
            _errorLines.clear();
        if (onEvent)
            onEvent(*event);
    }
}

void MpvClient::_keepLogLine(const mpv_event &event)
{
    const auto *log = static_cast<const mpv_event_log_message *>(event.data);
    const QString text = QString::fromUtf8(log->text).trimmed();
    const bool httpStatus = log->log_level <= MPV_LOG_LEVEL_INFO && qstrcmp(log->prefix, "ffmpeg") == 0
        && text.contains(QLatin1String("HTTP error"));
    if (log->log_level > MPV_LOG_LEVEL_ERROR && !httpStatus)
        return;
    if (text.isEmpty())
        return;
    // libmpv and FFmpeg repeat a line once per segment or retry: each once.
    auto keep = [&](QStringList &lines) {
        if (lines.size() < kKeptErrorLines && !lines.contains(text))
            lines.append(text);
    };
    keep(_errorLines);
    for (PendingReport &r : _reports)
        keep(r.lines);
}

void MpvClient::_runReports()
{
    const std::shared_ptr<bool> alive = _alive;
    std::vector<PendingReport> due = std::exchange(_reports, {});
    for (auto it = due.begin(); it != due.end(); ++it) {
        if (!*alive) {
            // A report destroyed the client: the rest run later, as its destructor would.
            auto rest = std::make_shared<std::vector<PendingReport>>(std::make_move_iterator(it),
                                                                     std::make_move_iterator(due.end()));
            QMetaObject::invokeMethod(QCoreApplication::instance(), [rest] {
                for (const PendingReport &r : *rest)
                    r.report(r.lines);
            }, Qt::QueuedConnection);
            return;
        }
        it->report(it->lines);
    }
}

const mpv_node *mpvMapValue(const mpv_node *node, const char *key)
{
    if (!node || node->format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < node->u.list->num; ++i)
        if (qstrcmp(node->u.list->keys[i], key) == 0)
            return &node->u.list->values[i];
    return nullptr;
}

std::optional<int64_t> loadedEntryId(const mpv_node *loadfileResult)
{
    const mpv_node *id = mpvMapValue(loadfileResult, "playlist_entry_id");
    if (id && id->format == MPV_FORMAT_INT64)
        return id->u.int64;
    return std::nullopt;
}
