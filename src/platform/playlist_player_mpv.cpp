// The playlist player's libmpv side: its instance, the two entries libmpv
// holds (the current one and what follows it), and libmpv's events.
#include "platform/playlist_player.h"

#include "platform/address_check.h"
#include "platform/futures.h"
#include "platform/mpv_library.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// Each value is the id passed to observe() in _ensureInstance, and it comes back as
// reply_userdata, which _handleProperty switches on. A new property needs an id here, an observe()
// call and a case there.
enum Property : uint64_t { TimePos = 1, Duration, CacheState, PausedForCache, EofReached, IdleActive, Speed };

// A jump between libmpv's report and our extrapolation larger than this is a
// discontinuity (a stall, a loop restart) that observers must hear about.
constexpr milliseconds kResyncThreshold = 150ms;
// Buffered progress is told in steps of this much, or when it is complete.
constexpr milliseconds kBufferedStep = 1000ms;

// Rounds to the nearest millisecond instead of cutting off: 0.0296 s gives 30 ms, not 29.
milliseconds fromSeconds(double s)
{
    return milliseconds(std::llround(s * 1000.0));
}

// Fixed notation with three decimals keeps whole milliseconds, and QString::number writes a
// decimal point whatever the locale: 83500 ms gives "83.500".
QString seconds(milliseconds ms)
{
    return QString::number(double(ms.count()) / 1000.0, 'f', 3);
}

} // namespace

PlaylistPlayer::Instance &PlaylistPlayer::_ensureInstance()
{
    if (_instance)
        return *_instance;
    try {
        ensureBackendInitialized();
    } catch (const std::exception &e) {
        throw PlayerError(QString::fromUtf8(e.what()));
    }
    const QByteArray yes("yes"), no("no");
    // Nothing but sound is made. What a stream references (HLS segments)
    // stays on the network: the client's protocol whitelist.
    MpvClient::Options options{
        {"vid", no},
        {"audio-display", no},
        {"audio-client-name", "ostrel"},
        {"idle", yes},
        // The last entry stays loaded at its end, so a seek can replay it.
        {"keep-open", yes},
        {"keep-open-pause", no},
        {"prefetch-playlist", backendOptions().prefetchPlaylist ? yes : no},
        {"pause", _playing ? no : yes},
        {"loop-file", _queue.loopMode() == PlayerLoopMode::One ? QByteArray("inf") : no},
    };
    if (!_options.audioOutput.isEmpty())
        options.append({"ao", _options.audioOutput.toUtf8()});
    auto client = std::make_unique<MpvClient>(options, &lcAudio);
    // The position is told from our own clock between libmpv's reports:
    // ten of them a second are plenty, and fewer wake the UI thread while
    // a listener's window is minimised. An entry's end or start is then
    // seen up to that much later; the sound is not: libmpv plays on into
    // the entry that follows by itself, and we only follow it.
    client->setEventPace(100ms);
    client->observe(TimePos, "time-pos", MPV_FORMAT_DOUBLE);
    client->observe(Duration, "duration", MPV_FORMAT_DOUBLE);
    client->observe(CacheState, "demuxer-cache-state", MPV_FORMAT_NODE);
    client->observe(PausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    client->observe(EofReached, "eof-reached", MPV_FORMAT_FLAG);
    client->observe(IdleActive, "idle-active", MPV_FORMAT_FLAG);
    client->observe(Speed, "speed", MPV_FORMAT_DOUBLE);
    client->onEvent = [this](const mpv_event &event) { _handleEvent(event); };
    _instance = std::make_unique<Instance>();
    _instance->client = std::move(client);
    return *_instance;
}

// Takes the instance down and settles the replies of commands still waiting in its deferred list.
// Does nothing when there is no instance.
void PlaylistPlayer::_releaseInstance()
{
    if (!_instance)
        return;
    // Moved out first, so that code running during the teardown finds _instance empty. The local
    // pointer destroys the instance when this method returns.
    std::unique_ptr<Instance> inst = std::move(_instance);
    // Deferred requests never reached libmpv: like the client's unanswered
    // ones they count as taken, settled on a later turn.
    auto unanswered = std::make_shared<QList<MpvClient::Reply>>();
    for (auto &[args, reply] : inst->deferred)
        if (reply)
            unanswered->append(std::move(reply));
    if (!unanswered->isEmpty()) {
        // Error 0 with a null result lets a _commandFuture future finish without an exception,
        // while the loadfile replies find no entry id to record.
        QMetaObject::invokeMethod(this, [unanswered] {
            for (MpvClient::Reply &reply : *unanswered)
                reply(0, nullptr);
        }, Qt::QueuedConnection);
    }
}

// Sends a command, or queues it until the core first reports itself idle; _handleProperty then
// sends the queue in its original order. An instance must exist, as the pointer is dereferenced
// unchecked.
void PlaylistPlayer::_command(QStringList args, MpvClient::Reply reply)
{
    Instance &inst = *_instance;
    if (!inst.coreReady)
        inst.deferred.append({std::move(args), std::move(reply)});
    else
        inst.client->command(args, std::move(reply));
}

QFuture<void> PlaylistPlayer::_commandFuture(QStringList args)
{
    // Shared because QPromise can only be moved, while the reply that captures it is copied when
    // the deferred commands are sent.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Taken before args is moved away in the next call; the error text needs it later.
    const QString name = args.value(0);
    _command(std::move(args), [promise, name](int error, const mpv_node *) {
        if (error < 0)
            promise->setException(PlayerError(QStringLiteral("libmpv %1 failed: %2")
                                                   .arg(name, QString::fromUtf8(mpv().mpv_error_string(error)))));
        promise->finish();
    });
    return promise->future();
}

QFuture<void> PlaylistPlayer::_openCurrent(milliseconds start, Origin origin)
{
    Instance &inst = *_instance;
    ++inst.generation;
    inst.currentEntry.reset();
    inst.following.clear();
    _setDuration(std::nullopt);
    _setPosition(start);
    _bufferedPosition = 0ms;
    const int index = *_queue.current();
    const QUrl uri = _queue.sources().at(index).uri;
    // Every address is checked again right before it is handed to libmpv.
    if (!isAllowedSource(uri)) {
        _entry.reset(PlayerEntry::Stage::Failed, origin);
        _command({QStringLiteral("stop")});
        emit playbackError(QStringLiteral("Refused to play %1").arg(uri.toString()),
                           listenerLine({FailureKind::BadAddress, 0}, FailureSubject::Audio));
        return completed();
    }
    _entry.reset(PlayerEntry::Stage::Opening, origin);
    if (start > 0ms)
        _entry.pendingSeek = start;

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const quint64 generation = inst.generation;
    _command({QStringLiteral("loadfile"), uri.toString(QUrl::FullyEncoded), QStringLiteral("replace")},
             [this, guard = QPointer(this), generation, promise](int, const mpv_node *result) {
                 if (guard && _instance && _instance->generation == generation)
                     _instance->currentEntry = loadedEntryId(result);
                 promise->finish();
             });
    (void)_appendFollowing();
    return promise->future();
}

QFuture<void> PlaylistPlayer::_appendFollowing()
{
    const std::optional<int> next = _queue.following();
    if (!next || !isAllowedSource(_queue.sources().at(*next).uri))
        return completed();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const quint64 generation = _instance->generation;
    const int index = *next;
    _command({QStringLiteral("loadfile"), _queue.sources().at(index).uri.toString(QUrl::FullyEncoded),
              QStringLiteral("append")},
             [this, guard = QPointer(this), generation, index, promise](int, const mpv_node *result) {
                 const std::optional<int64_t> id = loadedEntryId(result);
                 if (guard && _instance && _instance->generation == generation && id)
                     _instance->following[*id] = index;
                 promise->finish();
             });
    return promise->future();
}

// Replaces what libmpv holds after the current entry, for use when the queue's idea of the next
// one may have changed. With no entry open, or a failed one, there is nothing to follow and
// nothing is sent.
QFuture<void> PlaylistPlayer::_refreshFollowing()
{
    if (!_instance || !_queue.current() || _entry.stage == PlayerEntry::Stage::None
        || _entry.stage == PlayerEntry::Stage::Failed)
        return completed();
    // Keeps the entry libmpv plays; an entry it already moved on to is
    // kept too and told by its START_FILE.
    _command({QStringLiteral("playlist-clear")});
    return _appendFollowing();
}

// Uses the same mapping as the loop-file option in _ensureInstance; keep both in step. An instance
// must exist.
void PlaylistPlayer::_applyLoopMode()
{
    _command({QStringLiteral("set"), QStringLiteral("loop-file"),
              _queue.loopMode() == PlayerLoopMode::One ? QStringLiteral("inf") : QStringLiteral("no")});
}

QStringList PlaylistPlayer::mpvPlaylist() const
{
    QStringList out;
    if (!_instance)
        return out;
    mpv_node node;
    if (mpv().mpv_get_property(_instance->client->handle(), "playlist", MPV_FORMAT_NODE, &node) < 0)
        return out;
    if (node.format == MPV_FORMAT_NODE_ARRAY) {
        for (int i = 0; i < node.u.list->num; ++i) {
            const mpv_node *name = mpvMapValue(&node.u.list->values[i], "filename");
            if (name && name->format == MPV_FORMAT_STRING)
                out << QString::fromUtf8(name->u.string);
        }
    }
    mpv().mpv_free_node_contents(&node);
    return out;
}

// ---- libmpv events --------------------------------------------------------------

void PlaylistPlayer::_handleEvent(const mpv_event &event)
{
    if (!_instance)
        return;
    Instance &inst = *_instance;
    switch (event.event_id) {
    case MPV_EVENT_START_FILE:
        _entryStarted(static_cast<const mpv_event_start_file *>(event.data)->playlist_entry_id);
        return;
    case MPV_EVENT_FILE_LOADED:
        _entryLoaded();
        return;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        // An ended entry can no longer be the one played into. Erasing an id that is not in the
        // map does nothing.
        inst.following.erase(end->playlist_entry_id);
        // A served playlist (also an HLS stream FFmpeg refused, which libmpv
        // then reads as a plain list) is not followed: libmpv would put its
        // entries into its own playlist, past what this player tracks.
        if (inst.currentEntry == end->playlist_entry_id
            && (end->reason == MPV_END_FILE_REASON_ERROR || end->reason == MPV_END_FILE_REASON_REDIRECT))
            _entryFailed(*end);
        return;
    }
    case MPV_EVENT_PLAYBACK_RESTART: {
        if (_entry.stage != PlayerEntry::Stage::Loaded)
            return;
        // Playback runs again after a load or a seek, so time-pos reports count once more when
        // seekInFlight is cleared.
        _anchorPosition();
        _entry.seekInFlight = false;
        double t = 0;
        if (mpv().mpv_get_property(inst.client->handle(), "time-pos", MPV_FORMAT_DOUBLE, &t) >= 0) {
            // A negative time means the start is not reached yet: -0.02 s is shown as position 0
            // with preroll set.
            _entry.preroll = t < 0;
            _setPosition(fromSeconds(std::max(t, 0.0)));
        }
        _emitPlaybackEvent();
        return;
    }
    case MPV_EVENT_PROPERTY_CHANGE:
        _handleProperty(event);
        return;
    case MPV_EVENT_LOG_MESSAGE: {
        // The client keeps the error lines for the failure report.
        const auto *msg = static_cast<const mpv_event_log_message *>(event.data);
        qCDebug(lcAudio).noquote() << "libmpv" << msg->prefix << msg->level << QString::fromUtf8(msg->text).trimmed();
        return;
    }
    case MPV_EVENT_SHUTDOWN:
        // Nothing here asks libmpv to quit; if its core goes anyway, behave as stopped.
        _anchorPosition();
        // From here on `inst` refers to a destroyed object; the lines below must use the player's
        // own members only.
        _releaseInstance();
        _entry.reset(PlayerEntry::Stage::None, Origin::Requested);
        _emitPlaybackEvent();
        _failPendingLoad(QStringLiteral("Loading interrupted"));
        return;
    default:
        return;
    }
}

// Sorts a START_FILE into three cases: the entry opened by _openCurrent, the following entry
// libmpv moved on to by itself, or a leftover that is ignored. Only the second changes the queue's
// current index.
void PlaylistPlayer::_entryStarted(int64_t entryId)
{
    Instance &inst = *_instance;
    // Recorded even for an unknown id, since the event can come before the loadfile reply that
    // sets currentEntry. _entryLoaded compares the two later.
    inst.startedEntry = entryId;
    if (inst.currentEntry == entryId)
        return;   // the entry we opened: it is Opening already
    const auto it = inst.following.find(entryId);
    if (it == inst.following.end())
        return;   // an entry of a list that was replaced
    // libmpv played on into the entry that follows: it is the current one now.
    const int index = it->second;
    _anchorPosition();
    inst.currentEntry = entryId;
    inst.following.clear();
    _entry.reset(PlayerEntry::Stage::Opening, Origin::PlayedOn);
    // The index must be set before _refreshFollowing below, which asks the queue what comes after
    // the current entry.
    _setCurrentIndex(index);
    _setDuration(std::nullopt);
    _setPosition(0ms);
    _bufferedPosition = 0ms;
    _emitPlaybackEvent();
    (void)_refreshFollowing();
}

std::optional<int64_t> PlaylistPlayer::_playingEntry() const
{
    mpv_handle *handle = _instance->client->handle();
    int64_t place = -1;
    if (mpv().mpv_get_property(handle, "playlist-playing-pos", MPV_FORMAT_INT64, &place) < 0 || place < 0)
        return std::nullopt;
    int64_t id = 0;
    const QByteArray name = "playlist/" + QByteArray::number(place) + "/id";
    if (mpv().mpv_get_property(handle, name.constData(), MPV_FORMAT_INT64, &id) < 0)
        return std::nullopt;
    return id;
}

void PlaylistPlayer::_entryLoaded()
{
    Instance &inst = *_instance;
    if (!inst.startedEntry || inst.startedEntry != inst.currentEntry || _entry.stage != PlayerEntry::Stage::Opening)
        return;
    _anchorPosition();
    _entry.stage = PlayerEntry::Stage::Loaded;
    // Read now, while this event may have waited in the pace: once libmpv has
    // played on into the next entry, its length is that entry's, which comes
    // with its own start.
    double value = 0;
    if (_playingEntry() == inst.currentEntry
        && mpv().mpv_get_property(inst.client->handle(), "duration", MPV_FORMAT_DOUBLE, &value) >= 0)
        _setDuration(fromSeconds(value));
    if (_entry.pendingSeek) {
        const milliseconds target = *_entry.pendingSeek;
        _entry.pendingSeek.reset();
        _entry.seekInFlight = true;
        _setPosition(target);
        _command({QStringLiteral("seek"), seconds(target), QStringLiteral("absolute")});
    } else {
        _setPosition(0ms);
    }
    _emitPlaybackEvent();
    _completePendingLoad();
}

void PlaylistPlayer::_entryFailed(const mpv_event_end_file &end)
{
    const int failedIndex = _queue.current().value_or(-1);
    const QUrl address = _queue.sources().value(failedIndex).uri;
    // Our own reason where libmpv's lines would not name it.
    const bool redirect = end.reason == MPV_END_FILE_REASON_REDIRECT;
    const bool noOutput = end.error == MPV_ERROR_AO_INIT_FAILED;
    const QString ownReason = redirect ? QStringLiteral("it is a list of other addresses, which are not followed")
        : noOutput ? QStringLiteral("the audio output could not be opened") : QString();
    const QString code = QString::fromUtf8(mpv().mpv_error_string(end.error));
    const int error = end.error;

    // Moving on is for one bad entry met while playing through; a failed
    // output or a second failure in a row would fail for every entry alike.
    const std::optional<int> next = _queue.following();
    const bool moveOn = !noOutput && _entry.origin == Origin::PlayedOn && !_pendingLoad
        && next && next != _queue.current();
    _anchorPosition();
    _entry.stage = PlayerEntry::Stage::Failed;
    // The state changes now; the report goes out once libmpv's lines are read
    // and, for a network failure, the address itself said why (FFmpeg's
    // lines may belong to another player). The load that waited for this
    // entry fails with it.
    std::shared_ptr<QPromise<void>> load(std::move(_pendingLoad));
    // What the listener chose meanwhile wins over a late report: a moved-on
    // queue expects exactly one entry made current since (the next one).
    const std::uint64_t expected = _entry.serial + (moveOn ? 1 : 0);
    auto report = [guard = QPointer(this), address, ownReason, code, load, moveOn, failedIndex, expected](
                      const QStringList &lines, const FailureReason &reason, const QString &answered) {
        QString full = QStringLiteral("Cannot play %1: %2").arg(address.toString(), ownReason.isEmpty() ? code : ownReason);
        if (!answered.isEmpty())
            full += QStringLiteral("; the address answered: ") + answered;
        if (!lines.isEmpty())
            full += QStringLiteral(" (libmpv: %1)").arg(lines.join(QStringLiteral("; ")));
        const QString shown = listenerLine(reason, FailureSubject::Audio);
        if (load)
            _failLoad(load.get(), full, shown);
        else if (guard && guard->_entry.serial != expected)
            qCInfo(lcAudio).noquote() << full << "(another entry plays now)";
        else if (guard && moveOn)
            emit guard->entrySkipped(full, failedIndex, reason);
        else if (guard)
            emit guard->playbackError(full, shown);
    };
    _instance->client->afterQueuedLogs([guard = QPointer(this), address, redirect, noOutput, error, report](const QStringList &lines) {
        if (redirect || noOutput || !guard) {
            report(lines, redirect ? FailureReason{FailureKind::NotPlayable, 0} : failureOfPlayer(error), {});
            return;
        }
        // Answered even if the player goes meanwhile: the load that waited
        // for this entry must fail, not be cancelled, and the report copes
        // with a player that is gone.
        checkAddress(address, QCoreApplication::instance(), [report, lines, error](const AddressAnswer &answer) {
            report(lines, playerFailure(answer, error), answer.technical);
        });
    });

    if (moveOn) {
        (void)_jumpTo(*next, Origin::AfterFailure);
        return;
    }
    // Stay on this entry, paused; libmpv must not move on to what follows.
    Instance &inst = *_instance;
    ++inst.generation;
    inst.currentEntry.reset();
    inst.following.clear();
    _command({QStringLiteral("stop")});
    _playing = false;
    _setPosition(0ms);
    _emitPlaybackEvent();
}

void PlaylistPlayer::_handleProperty(const mpv_event &event)
{
    Instance &inst = *_instance;
    const auto *prop = static_cast<const mpv_event_property *>(event.data);
    const bool none = prop->format == MPV_FORMAT_NONE;
    const double number = prop->format == MPV_FORMAT_DOUBLE ? *static_cast<double *>(prop->data) : 0.0;
    const bool flag = prop->format == MPV_FORMAT_FLAG && *static_cast<int *>(prop->data) != 0;
    const bool loaded = _entry.stage == PlayerEntry::Stage::Loaded;

    switch (event.reply_userdata) {
    case IdleActive:
        if (flag && !inst.coreReady) {
            inst.coreReady = true;
            const auto deferred = std::move(inst.deferred);
            inst.deferred.clear();
            for (const auto &[args, reply] : deferred)
                inst.client->command(args, reply);
        }
        return;
    case TimePos: {
        if (!loaded || _entry.seekInFlight || none)
            return;
        if (number < 0) {
            if (!_entry.preroll) {
                _anchorPosition();
                _entry.preroll = true;
                _setPosition(0ms);
            }
            return;
        }
        const milliseconds expected = position();
        const bool wasPreroll = _entry.preroll;
        _entry.preroll = false;
        _setPosition(fromSeconds(number));
        const milliseconds drift = _position > expected ? _position - expected : expected - _position;
        if (wasPreroll || drift > kResyncThreshold)
            _emitPlaybackEvent();
        return;
    }
    case Duration:
        if (loaded)
            _setDuration(none ? std::nullopt : std::optional<milliseconds>(fromSeconds(number)));
        return;
    case CacheState: {
        if (!loaded || prop->format != MPV_FORMAT_NODE)
            return;
        const auto *node = static_cast<const mpv_node *>(prop->data);
        const mpv_node *end = mpvMapValue(node, "cache-end");
        const mpv_node *eofCached = mpvMapValue(node, "eof-cached");
        milliseconds buffered = _bufferedPosition;
        if (eofCached && eofCached->format == MPV_FORMAT_FLAG && eofCached->u.flag && _duration)
            buffered = *_duration;
        else if (end && end->format == MPV_FORMAT_DOUBLE)
            buffered = fromSeconds(std::max(end->u.double_, 0.0));
        _bufferedPosition = buffered;
        const milliseconds step = buffered > _entry.bufferedReported ? buffered - _entry.bufferedReported
                                                                     : _entry.bufferedReported - buffered;
        if (step >= kBufferedStep || (buffered != _entry.bufferedReported && _duration && buffered >= *_duration)) {
            _entry.bufferedReported = buffered;
            _emitPlaybackEvent();
        }
        return;
    }
    case PausedForCache:
        if (flag != _entry.pausedForCache) {
            _anchorPosition();
            _entry.pausedForCache = flag;
            _emitPlaybackEvent();
        }
        return;
    case EofReached:
        if (flag != _entry.eofReached && (loaded || !flag)) {
            _anchorPosition();
            _entry.eofReached = flag;
            if (flag && _duration)
                _setPosition(*_duration);
            _emitPlaybackEvent();
        }
        return;
    case Speed:
        if (!none && number != _speed) {
            _anchorPosition();
            _speed = number;
            _emitPlaybackEvent();
        }
        return;
    default:
        return;
    }
}
