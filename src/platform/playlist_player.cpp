#include "platform/playlist_player.h"

#include "platform/mpv_client.h"
#include "platform/mpv_library.h"

#include <QPromise>
#include <QRandomGenerator>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <vector>

Q_LOGGING_CATEGORY(lcAudio, "ostrel.audio", QtInfoMsg)

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

enum Property : uint64_t { TimePos = 1, Duration, CacheState, PausedForCache, EofReached, IdleActive, Speed };

// A jump between libmpv's report and our extrapolation larger than this is a
// discontinuity (a stall, a loop restart) that observers must hear about.
constexpr milliseconds kResyncThreshold = 150ms;
// Buffered progress is told in steps of this much, or when it is complete.
constexpr milliseconds kBufferedStep = 1000ms;

MpvBackendOptions &backend()
{
    static MpvBackendOptions options;
    return options;
}

milliseconds fromSeconds(double s)
{
    return milliseconds(std::llround(s * 1000.0));
}

QString seconds(milliseconds ms)
{
    return QString::number(double(ms.count()) / 1000.0, 'f', 3);
}

QFuture<void> ready()
{
    return QtFuture::makeReadyFuture();
}

QFuture<void> failed(const QString &message)
{
    return QtFuture::makeExceptionalFuture<void>(PlayerError(message));
}

QList<int> shuffled(int count, std::optional<int> first)
{
    QList<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    if (first && *first >= 0 && *first < count)
        order.move(order.indexOf(*first), 0);
    return order;
}

const mpv_node *mapValue(const mpv_node *node, const char *key)
{
    if (!node || node->format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < node->u.list->num; ++i)
        if (qstrcmp(node->u.list->keys[i], key) == 0)
            return &node->u.list->values[i];
    return nullptr;
}

} // namespace

QList<UriAudioSource> SequenceState::effectiveSequence() const
{
    if (!shuffleModeEnabled)
        return sequence;
    QList<UriAudioSource> out;
    out.reserve(shuffleIndices.size());
    for (int i : shuffleIndices)
        if (i >= 0 && i < sequence.size())
            out.append(sequence.at(i));
    return out;
}

// One libmpv player. Dropped on stop and dispose; libmpv's own teardown then
// runs on a pool thread because mpv_terminate_destroy waits for its threads.
struct PlaylistPlayer::Instance {
    std::unique_ptr<MpvClient> client;
    // Lets a reply tell whether the instance it was sent to still exists.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // A new core resets its playlist position when it first enters its idle
    // loop, so playlist commands wait until it has idled once.
    bool coreReady = false;
    QList<std::pair<QStringList, Reply>> deferred;

    quint64 loadGeneration = 0;
    std::unordered_map<int64_t, int> entryIndex;   // libmpv playlist entry id -> list index
    QList<int> mpvOrder;                           // list index at each libmpv playlist position
    std::optional<int64_t> startedEntry;

    enum class Entry { None, Opening, Loaded, Failed } entry = Entry::None;
    bool pausedForCache = false;
    bool eofReached = false;
    bool seekInFlight = false;   // time reports are stale until the seek lands
    // libmpv reports negative times while the previous entry's audio still
    // drains after a gapless switch: the entry has not started sounding yet.
    bool preroll = false;
    std::optional<milliseconds> pendingSeek;   // asked for while the entry was opening
    milliseconds bufferedReported{0};
};

struct PlaylistPlayer::PendingLoad {
    QPromise<void> promise;
    PendingLoad() { promise.start(); }
};

PlaylistPlayer::PlaylistPlayer(Options options, QObject *parent)
    : QObject(parent), _options(std::move(options)), _positionAt(Clock::now())
{
}

PlaylistPlayer::~PlaylistPlayer()
{
    _releaseInstance();
    _failPendingLoad(QStringLiteral("Loading interrupted"));
}

void PlaylistPlayer::setBackendOptions(const MpvBackendOptions &options)
{
    backend() = options;
}

MpvBackendOptions PlaylistPlayer::backendOptions()
{
    return backend();
}

void PlaylistPlayer::ensureBackendInitialized()
{
    initMpvLibrary();
}

bool PlaylistPlayer::isAllowedSource(const QUrl &uri)
{
    return isAllowedMediaUrl(uri) && backend().protocols.contains(uri.scheme(), Qt::CaseInsensitive);
}

// ---- commands ---------------------------------------------------------------

QFuture<void> PlaylistPlayer::load(const QList<UriAudioSource> &sources, int initialIndex)
{
    if (_disposed)
        return ready();
    for (const UriAudioSource &source : sources) {
        if (!isAllowedSource(source.uri))
            return failed(QStringLiteral("Refused to play %1: only http and https sources are played")
                              .arg(source.uri.toString()));
    }
    if (!sources.isEmpty() && (initialIndex < 0 || initialIndex >= sources.size()))
        return failed(QStringLiteral("Initial index %1 is outside the list of %2").arg(initialIndex).arg(sources.size()));

    std::unique_ptr<PendingLoad> superseded = std::move(_pendingLoad);
    ++_loadGeneration;
    _sources = sources;
    _shuffleIndices = shuffled(int(sources.size()), initialIndex);
    _setCurrentIndex(sources.isEmpty() ? std::nullopt : std::optional<int>(initialIndex));
    _setPosition(0ms);
    _bufferedPosition = 0ms;

    QFuture<void> result;
    try {
        Instance &inst = _ensureInstance();
        _issueLoad(inst, 0ms);
        if (sources.isEmpty()) {
            result = ready();
        } else {
            _pendingLoad = std::make_unique<PendingLoad>();
            result = _pendingLoad->promise.future();
        }
    } catch (const PlayerError &e) {
        result = failed(e.message());
    }
    _emitPlaybackEvent();

    if (superseded) {
        superseded->promise.setException(PlayerError(QStringLiteral("Loading interrupted")));
        superseded->promise.finish();
    }
    return result;
}

QFuture<void> PlaylistPlayer::play()
{
    if (_disposed)
        return ready();
    _anchorPosition();
    const bool changed = !_playing;
    _playing = true;
    QFuture<void> result = ready();
    if (!_instance && !_sources.isEmpty() && _currentIndex) {
        // Stopped: a new libmpv instance picks up where the old one was.
        try {
            Instance &inst = _ensureInstance();
            _issueLoad(inst, _position);
        } catch (const PlayerError &e) {
            result = failed(e.message());
        }
        _emitPlaybackEvent();
        return result;
    }
    if (_instance)
        result = _commandFuture(*_instance, {QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("no")});
    if (changed)
        _emitPlaybackEvent();
    return result;
}

QFuture<void> PlaylistPlayer::pause()
{
    if (_disposed)
        return ready();
    _anchorPosition();
    const bool changed = _playing;
    _playing = false;
    QFuture<void> result = ready();
    if (_instance)
        result = _commandFuture(*_instance, {QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("yes")});
    if (changed)
        _emitPlaybackEvent();
    return result;
}

QFuture<void> PlaylistPlayer::stop()
{
    if (_disposed)
        return ready();
    _anchorPosition();
    std::unique_ptr<PendingLoad> interrupted = std::move(_pendingLoad);
    _playing = false;
    _releaseInstance();
    _emitPlaybackEvent();
    if (interrupted) {
        interrupted->promise.setException(PlayerError(QStringLiteral("Loading interrupted")));
        interrupted->promise.finish();
    }
    return ready();
}

QFuture<void> PlaylistPlayer::seek(milliseconds position)
{
    if (_disposed)
        return ready();
    position = std::max(position, 0ms);
    _setPosition(position);
    QFuture<void> result = ready();
    if (_instance && _currentIndex) {
        Instance &inst = *_instance;
        if (inst.entry == Instance::Entry::Loaded) {
            inst.seekInFlight = true;
            inst.eofReached = false;   // libmpv reports it again if the target is the end
            inst.preroll = false;
            result = _commandFuture(inst, {QStringLiteral("seek"), seconds(position), QStringLiteral("absolute")});
        } else if (inst.entry == Instance::Entry::Opening) {
            inst.pendingSeek = position;
        }
    }
    _emitPlaybackEvent();
    return result;
}

QFuture<void> PlaylistPlayer::seekToNext()
{
    if (_disposed || !_currentIndex)
        return ready();
    const std::optional<int> target = _neighbour(+1);
    if (!target)
        return ready();
    return *target == *_currentIndex ? seek(0ms) : _jumpTo(*target);
}

QFuture<void> PlaylistPlayer::seekToPrevious()
{
    if (_disposed || !_currentIndex)
        return ready();
    const std::optional<int> target = _neighbour(-1);
    if (!target)
        return ready();
    return *target == *_currentIndex ? seek(0ms) : _jumpTo(*target);
}

QFuture<void> PlaylistPlayer::dispose()
{
    if (_disposed)
        return ready();
    std::unique_ptr<PendingLoad> interrupted = std::move(_pendingLoad);
    _releaseInstance();
    _disposed = true;
    _playing = false;
    if (interrupted) {
        interrupted->promise.setException(PlayerError(QStringLiteral("Loading interrupted")));
        interrupted->promise.finish();
    }
    return ready();
}

void PlaylistPlayer::setLoopMode(PlayerLoopMode mode)
{
    if (_disposed || mode == _loopMode)
        return;
    _loopMode = mode;
    if (_instance)
        _applyLoopMode(*_instance);
    _emitPlaybackEvent();
}

QFuture<void> PlaylistPlayer::setShuffleModeEnabled(bool enabled)
{
    if (_disposed || enabled == _shuffleModeEnabled)
        return ready();
    _shuffleModeEnabled = enabled;
    QFuture<void> result = _syncMpvOrder();
    _emitPlaybackEvent();
    return result;
}

QFuture<void> PlaylistPlayer::shuffle()
{
    if (_disposed)
        return ready();
    _shuffleIndices = shuffled(int(_sources.size()), _currentIndex);
    QFuture<void> result = _shuffleModeEnabled ? _syncMpvOrder() : ready();
    _emitSequenceState();
    return result;
}

// ---- readable values ----------------------------------------------------------

PlayerPhase PlaylistPlayer::phase() const
{
    if (!_instance || !_currentIndex)
        return PlayerPhase::Idle;
    switch (_instance->entry) {
    case Instance::Entry::None:
    case Instance::Entry::Failed:
        return PlayerPhase::Idle;
    case Instance::Entry::Opening:
        return PlayerPhase::Loading;
    case Instance::Entry::Loaded:
        break;
    }
    if (_instance->eofReached)
        return PlayerPhase::Completed;
    return _instance->pausedForCache ? PlayerPhase::Buffering : PlayerPhase::Ready;
}

bool PlaylistPlayer::_advancing() const
{
    return _playing && phase() == PlayerPhase::Ready && !_instance->preroll;
}

milliseconds PlaylistPlayer::position() const
{
    if (!_advancing())
        return _position;
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - _positionAt);
    milliseconds estimate = _position + milliseconds(std::llround(elapsed.count() * _speed));
    if (_duration && estimate > *_duration)
        estimate = *_duration;
    return estimate;
}

SequenceState PlaylistPlayer::sequenceState() const
{
    return SequenceState{_sources, _shuffleIndices, _shuffleModeEnabled, _loopMode, _currentIndex};
}

// ---- libmpv instance ----------------------------------------------------------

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
    // A served playlist is not followed, and nothing but sound is made.
    MpvClient::Options options{
        {"access-references", no},
        {"vid", no},
        {"audio-display", no},
        {"audio-client-name", "ostrel"},
        {"idle", yes},
        // The last entry stays loaded at its end, so a seek can replay it.
        {"keep-open", yes},
        {"keep-open-pause", no},
        {"prefetch-playlist", backend().prefetchPlaylist ? yes : no},
        {"pause", _playing ? no : yes},
        {"loop-file", _loopMode == PlayerLoopMode::One ? QByteArray("inf") : no},
        {"loop-playlist", _loopMode == PlayerLoopMode::All ? QByteArray("inf") : no},
    };
    if (!_options.audioOutput.isEmpty())
        options.append({"ao", _options.audioOutput.toUtf8()});
    auto client = std::make_unique<MpvClient>(options);
    mpv().mpv_request_log_messages(client->handle(), "warn");
    client->observe(TimePos, "time-pos", MPV_FORMAT_DOUBLE);
    client->observe(Duration, "duration", MPV_FORMAT_DOUBLE);
    client->observe(CacheState, "demuxer-cache-state", MPV_FORMAT_NODE);
    client->observe(PausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    client->observe(EofReached, "eof-reached", MPV_FORMAT_FLAG);
    client->observe(IdleActive, "idle-active", MPV_FORMAT_FLAG);
    client->observe(Speed, "speed", MPV_FORMAT_DOUBLE);
    client->onEvent = [this](const mpv_event &event) {
        // A handler may release the instance; the client then delivers no more.
        if (_instance)
            _handleEvent(*_instance, event);
    };
    _instance = std::make_unique<Instance>();
    _instance->client = std::move(client);
    return *_instance;
}

void PlaylistPlayer::_releaseInstance()
{
    if (!_instance)
        return;
    std::unique_ptr<Instance> inst = std::move(_instance);
    *inst->alive = false;
    // Deferred requests never reached libmpv: they count as taken, like the
    // client's unanswered ones, and are settled on a later turn.
    auto unanswered = std::make_shared<std::vector<Reply>>();
    for (auto &[args, reply] : inst->deferred)
        if (reply)
            unanswered->push_back(std::move(reply));
    if (!unanswered->empty()) {
        QMetaObject::invokeMethod(this, [unanswered] {
            for (Reply &reply : *unanswered)
                reply(nullptr, 0, nullptr);
        }, Qt::QueuedConnection);
    }
}

void PlaylistPlayer::_command(Instance &inst, QStringList args, Reply reply)
{
    if (!inst.coreReady) {
        inst.deferred.append({std::move(args), std::move(reply)});
        return;
    }
    if (!reply) {
        inst.client->command(args);
        return;
    }
    Instance *target = &inst;
    inst.client->command(args, [target, alive = inst.alive, reply = std::move(reply)](int error, const mpv_node *result) {
        reply(*alive ? target : nullptr, error, result);
    });
}

QFuture<void> PlaylistPlayer::_commandFuture(Instance &inst, QStringList args)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QString name = args.value(0);
    _command(inst, std::move(args), [promise, name](Instance *live, int error, const mpv_node *) {
        if (live && error < 0)
            promise->setException(PlayerError(QStringLiteral("libmpv %1 failed: %2")
                                                   .arg(name, QString::fromUtf8(mpv().mpv_error_string(error)))));
        promise->finish();
    });
    return promise->future();
}

void PlaylistPlayer::_issueLoad(Instance &inst, milliseconds start)
{
    inst.loadGeneration = _loadGeneration;
    inst.entryIndex.clear();
    inst.startedEntry.reset();
    inst.eofReached = inst.pausedForCache = inst.seekInFlight = inst.preroll = false;
    inst.pendingSeek.reset();
    inst.mpvOrder = _effectiveOrder();
    _command(inst, {QStringLiteral("stop")});
    if (_sources.isEmpty() || !_currentIndex) {
        inst.entry = Instance::Entry::None;
        return;
    }
    // Every address is checked again right before it is handed to libmpv.
    for (const UriAudioSource &source : std::as_const(_sources)) {
        if (!isAllowedSource(source.uri)) {
            inst.entry = Instance::Entry::Failed;
            emit playbackError(QStringLiteral("Refused to play %1").arg(source.uri.toString()));
            return;
        }
    }
    inst.entry = Instance::Entry::Opening;
    if (start > 0ms)
        inst.pendingSeek = start;
    const quint64 generation = inst.loadGeneration;
    for (int index : std::as_const(inst.mpvOrder)) {
        const QString url = _sources.at(index).uri.toString(QUrl::FullyEncoded);
        _command(inst, {QStringLiteral("loadfile"), url, QStringLiteral("append")},
                 [index, generation](Instance *live, int error, const mpv_node *result) {
                     if (!live || error < 0 || live->loadGeneration != generation)
                         return;
                     const mpv_node *id = mapValue(result, "playlist_entry_id");
                     if (id && id->format == MPV_FORMAT_INT64)
                         live->entryIndex[id->u.int64] = index;
                 });
    }
    _command(inst, {QStringLiteral("playlist-play-index"), QString::number(inst.mpvOrder.indexOf(*_currentIndex))});
}

void PlaylistPlayer::_applyLoopMode(Instance &inst)
{
    _command(inst, {QStringLiteral("set"), QStringLiteral("loop-file"),
                    _loopMode == PlayerLoopMode::One ? QStringLiteral("inf") : QStringLiteral("no")});
    _command(inst, {QStringLiteral("set"), QStringLiteral("loop-playlist"),
                    _loopMode == PlayerLoopMode::All ? QStringLiteral("inf") : QStringLiteral("no")});
}

QFuture<void> PlaylistPlayer::_syncMpvOrder()
{
    if (!_instance || _instance->mpvOrder.isEmpty())
        return ready();
    Instance &inst = *_instance;
    const QList<int> target = _effectiveOrder();
    QFuture<void> last = ready();
    // libmpv runs commands in order, so the last move's answer means all are done.
    for (int i = 0; i < target.size(); ++i) {
        const qsizetype j = inst.mpvOrder.indexOf(target.at(i), i);
        if (j < 0 || j == i)
            continue;
        last = _commandFuture(inst, {QStringLiteral("playlist-move"), QString::number(j), QString::number(i)});
        inst.mpvOrder.move(j, i);
    }
    return last;
}

QFuture<void> PlaylistPlayer::_jumpTo(int index)
{
    _anchorPosition();
    _setCurrentIndex(index);
    _setPosition(0ms);
    QFuture<void> result = ready();
    if (_instance && _instance->entry != Instance::Entry::None) {
        Instance &inst = *_instance;
        inst.entry = Instance::Entry::Opening;
        inst.eofReached = inst.pausedForCache = inst.seekInFlight = inst.preroll = false;
        inst.pendingSeek.reset();
        result = _commandFuture(inst, {QStringLiteral("playlist-play-index"),
                                       QString::number(inst.mpvOrder.indexOf(index))});
    }
    _emitPlaybackEvent();
    return result;
}

// ---- libmpv events --------------------------------------------------------------

void PlaylistPlayer::_handleEvent(Instance &inst, const mpv_event &event)
{
    const MpvLibrary &lib = mpv();
    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        const int64_t id = static_cast<const mpv_event_start_file *>(event.data)->playlist_entry_id;
        inst.startedEntry = id;
        auto it = inst.entryIndex.find(id);
        if (it == inst.entryIndex.end())
            return;   // an entry of a list that was replaced
        _anchorPosition();
        inst.entry = Instance::Entry::Opening;
        inst.eofReached = inst.pausedForCache = inst.seekInFlight = inst.preroll = false;
        if (_currentIndex != it->second)
            inst.pendingSeek.reset();
        _setCurrentIndex(it->second);
        _setDuration(std::nullopt);
        _setPosition(0ms);
        _bufferedPosition = inst.bufferedReported = 0ms;
        _emitPlaybackEvent();
        return;
    }
    case MPV_EVENT_FILE_LOADED: {
        if (!inst.startedEntry || !inst.entryIndex.count(*inst.startedEntry))
            return;
        _anchorPosition();
        inst.entry = Instance::Entry::Loaded;
        double value = 0;
        if (lib.mpv_get_property(inst.client->handle(), "duration", MPV_FORMAT_DOUBLE, &value) >= 0)
            _setDuration(fromSeconds(value));
        if (inst.pendingSeek) {
            const milliseconds target = *inst.pendingSeek;
            inst.pendingSeek.reset();
            inst.seekInFlight = true;
            _setPosition(target);
            _command(inst, {QStringLiteral("seek"), seconds(target), QStringLiteral("absolute")});
        } else {
            _setPosition(0ms);
        }
        _emitPlaybackEvent();
        _completePendingLoad();
        return;
    }
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        auto it = inst.entryIndex.find(end->playlist_entry_id);
        if (it == inst.entryIndex.end() || end->reason != MPV_END_FILE_REASON_ERROR)
            return;
        const QString message = QStringLiteral("Cannot play %1: %2")
                                    .arg(_sources.value(it->second).uri.toString(),
                                         QString::fromUtf8(lib.mpv_error_string(end->error)));
        qCDebug(lcAudio).noquote() << message;
        _anchorPosition();
        if (inst.startedEntry == end->playlist_entry_id)
            inst.entry = Instance::Entry::Failed;
        _emitPlaybackEvent();
        if (_pendingLoad)
            _failPendingLoad(message);
        else
            emit playbackError(message);
        return;
    }
    case MPV_EVENT_PLAYBACK_RESTART: {
        if (inst.entry != Instance::Entry::Loaded)
            return;
        _anchorPosition();
        inst.seekInFlight = false;
        double t = 0;
        if (lib.mpv_get_property(inst.client->handle(), "time-pos", MPV_FORMAT_DOUBLE, &t) >= 0) {
            inst.preroll = t < 0;
            _setPosition(fromSeconds(std::max(t, 0.0)));
        }
        _emitPlaybackEvent();
        return;
    }
    case MPV_EVENT_PROPERTY_CHANGE:
        _handleProperty(inst, event);
        return;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *msg = static_cast<const mpv_event_log_message *>(event.data);
        qCDebug(lcAudio).noquote() << "libmpv" << msg->prefix << msg->level << QString::fromUtf8(msg->text).trimmed();
        return;
    }
    case MPV_EVENT_SHUTDOWN:
        // Nothing here asks libmpv to quit; if its core goes anyway, behave as stopped.
        _anchorPosition();
        _releaseInstance();
        _emitPlaybackEvent();
        _failPendingLoad(QStringLiteral("Loading interrupted"));
        return;
    default:
        return;
    }
}

void PlaylistPlayer::_handleProperty(Instance &inst, const mpv_event &event)
{
    const auto *prop = static_cast<const mpv_event_property *>(event.data);
    const bool none = prop->format == MPV_FORMAT_NONE;
    const double number = prop->format == MPV_FORMAT_DOUBLE ? *static_cast<double *>(prop->data) : 0.0;
    const bool flag = prop->format == MPV_FORMAT_FLAG && *static_cast<int *>(prop->data) != 0;
    const bool loaded = inst.entry == Instance::Entry::Loaded;

    switch (event.reply_userdata) {
    case IdleActive:
        if (flag && !inst.coreReady) {
            inst.coreReady = true;
            const auto deferred = std::move(inst.deferred);
            inst.deferred.clear();
            for (const auto &[args, reply] : deferred)
                _command(inst, args, reply);
        }
        return;
    case TimePos: {
        if (!loaded || inst.seekInFlight || none)
            return;
        if (number < 0) {
            if (!inst.preroll) {
                _anchorPosition();
                inst.preroll = true;
                _setPosition(0ms);
            }
            return;
        }
        const milliseconds expected = position();
        const bool wasPreroll = inst.preroll;
        inst.preroll = false;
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
        const mpv_node *end = mapValue(node, "cache-end");
        const mpv_node *eofCached = mapValue(node, "eof-cached");
        milliseconds buffered = _bufferedPosition;
        if (eofCached && eofCached->format == MPV_FORMAT_FLAG && eofCached->u.flag && _duration)
            buffered = *_duration;
        else if (end && end->format == MPV_FORMAT_DOUBLE)
            buffered = fromSeconds(std::max(end->u.double_, 0.0));
        _bufferedPosition = buffered;
        const milliseconds step = buffered > inst.bufferedReported ? buffered - inst.bufferedReported
                                                                    : inst.bufferedReported - buffered;
        if (step >= kBufferedStep || (buffered != inst.bufferedReported && _duration && buffered >= *_duration)) {
            inst.bufferedReported = buffered;
            _emitPlaybackEvent();
        }
        return;
    }
    case PausedForCache:
        if (flag != inst.pausedForCache) {
            _anchorPosition();
            inst.pausedForCache = flag;
            _emitPlaybackEvent();
        }
        return;
    case EofReached:
        if (flag != inst.eofReached && (loaded || !flag)) {
            _anchorPosition();
            inst.eofReached = flag;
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

// ---- helpers --------------------------------------------------------------------

void PlaylistPlayer::_completePendingLoad()
{
    std::unique_ptr<PendingLoad> load = std::move(_pendingLoad);
    if (load)
        load->promise.finish();
}

void PlaylistPlayer::_failPendingLoad(const QString &message)
{
    std::unique_ptr<PendingLoad> load = std::move(_pendingLoad);
    if (!load)
        return;
    load->promise.setException(PlayerError(message));
    load->promise.finish();
}

QList<int> PlaylistPlayer::_effectiveOrder() const
{
    if (_shuffleModeEnabled)
        return _shuffleIndices;
    QList<int> order(_sources.size());
    std::iota(order.begin(), order.end(), 0);
    return order;
}

std::optional<int> PlaylistPlayer::_neighbour(int step) const
{
    if (!_currentIndex)
        return std::nullopt;
    if (_loopMode == PlayerLoopMode::One)
        return _currentIndex;
    const QList<int> order = _effectiveOrder();
    const qsizetype count = order.size();
    const qsizetype at = order.indexOf(*_currentIndex);
    if (at < 0)
        return std::nullopt;
    qsizetype next = at + step;
    if (next < 0 || next >= count) {
        if (_loopMode != PlayerLoopMode::All)
            return std::nullopt;
        next = (next + count) % count;
    }
    return order.at(next);
}

void PlaylistPlayer::_setCurrentIndex(std::optional<int> index)
{
    if (index == _currentIndex)
        return;
    _currentIndex = index;
    // Observers read the new index when they hear that the length is unknown.
    _setDuration(std::nullopt);
}

void PlaylistPlayer::_setDuration(std::optional<milliseconds> duration)
{
    if (duration == _duration)
        return;
    _duration = duration;
    emit durationChanged(duration);
}

void PlaylistPlayer::_setPosition(milliseconds position)
{
    _position = position;
    _positionAt = Clock::now();
}

void PlaylistPlayer::_anchorPosition()
{
    _setPosition(position());
}

void PlaylistPlayer::_emitPlaybackEvent()
{
    emit playbackEvent(_currentIndex);
    _emitSequenceState();
}

void PlaylistPlayer::_emitSequenceState()
{
    emit sequenceStateChanged(sequenceState());
}
