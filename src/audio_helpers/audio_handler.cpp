#include "audio_helpers/audio_handler.h"

#include "common/unhandled.h"
#include "platform/futures.h"

#include <QDebug>
#include <QTimer>

#include <utility>

using std::chrono::milliseconds;
using namespace std::chrono_literals;

namespace {

const QString kLoadingInterrupted = QStringLiteral("Loading interrupted");

// Up to this many tracks become rows and are checked at once; longer lists
// on a pool thread.
constexpr qsizetype kSourcesMadeAtOnce = 2000;

// The published queue for a sequence: its tracks in the order they play.
// The rows are shared, so this costs an index per entry at most.
TrackQueue queueOf(const SequenceState &state)
{
    std::optional<QList<int>> order;
    if (state.shuffleModeEnabled)
        order = state.shuffleIndices;
    if (auto rows = std::dynamic_pointer_cast<const TrackRows>(state.sequence.rows()))
        return std::make_shared<TrackList>(std::move(rows), std::move(order));
    QList<TrackItem> items;   // sources given one by one: their tags are the tracks
    for (const UriAudioSource &source : state.effectiveSequence())
        items.append(source.tag.value<TrackItem>());
    return std::make_shared<TrackList>(items);
}

} // namespace

const AudioServiceConfig &audioServiceConfig()
{
    static const AudioServiceConfig config = [] {
        AudioServiceConfig c;
        c.androidResumeOnClick = true;
        c.androidNotificationChannelId = QStringLiteral("ostrel.podcast.audio");
        c.androidNotificationChannelName = QStringLiteral("Ostrel播客");
        c.androidNotificationChannelDescription = std::nullopt;
        c.notificationColor = std::nullopt;
        c.androidNotificationIcon = QStringLiteral("mipmap/ic_launcher");
        c.androidShowNotificationBadge = false;
        c.androidNotificationClickStartsActivity = true;
        c.androidNotificationOngoing = true;
        c.androidStopForegroundOnPause = true;
        c.artDownscaleWidth = std::nullopt;
        c.artDownscaleHeight = std::nullopt;
        c.fastForwardInterval = 10s;
        c.rewindInterval = 10s;
        c.preloadArtwork = false;
        c.androidBrowsableRootExtras = std::nullopt;
        return c;
    }();
    return config;
}

AudioPhase toAudioPhase(PlayerPhase phase)
{
    switch (phase) {
    case PlayerPhase::Idle: return AudioPhase::Idle;
    case PlayerPhase::Loading: return AudioPhase::Loading;
    case PlayerPhase::Buffering: return AudioPhase::Buffering;
    case PlayerPhase::Ready: return AudioPhase::Ready;
    case PlayerPhase::Completed: return AudioPhase::Completed;
    }
    return AudioPhase::Idle;
}

ServiceRepeatMode toRepeatMode(PlayerLoopMode mode)
{
    switch (mode) {
    case PlayerLoopMode::Off: return ServiceRepeatMode::None;
    case PlayerLoopMode::One: return ServiceRepeatMode::One;
    case PlayerLoopMode::All: return ServiceRepeatMode::All;
    }
    return ServiceRepeatMode::None;
}

PlayerLoopMode toLoopMode(ServiceRepeatMode mode)
{
    switch (mode) {
    case ServiceRepeatMode::None: return PlayerLoopMode::Off;
    case ServiceRepeatMode::One: return PlayerLoopMode::One;
    case ServiceRepeatMode::All:
    case ServiceRepeatMode::Group: return PlayerLoopMode::All;
    }
    return PlayerLoopMode::Off;
}

ServiceShuffleMode toShuffleMode(bool shuffleEnabled)
{
    return shuffleEnabled ? ServiceShuffleMode::All : ServiceShuffleMode::None;
}

QList<ServiceControl> playbackControls(bool playing)
{
    return {
        {QStringLiteral("drawable/audio_service_skip_previous"), QStringLiteral("Previous"), ServiceAction::SkipToPrevious},
        playing ? ServiceControl{QStringLiteral("drawable/audio_service_pause"), QStringLiteral("Pause"), ServiceAction::Pause}
                : ServiceControl{QStringLiteral("drawable/audio_service_play_arrow"), QStringLiteral("Play"), ServiceAction::Play},
        {QStringLiteral("drawable/audio_service_stop"), QStringLiteral("Stop"), ServiceAction::Stop},
        {QStringLiteral("drawable/audio_service_skip_next"), QStringLiteral("Next"), ServiceAction::SkipToNext},
    };
}

std::optional<qsizetype> durationPlace(std::optional<int> currentIndex, qsizetype queueLength, bool shuffleEnabled,
                                       const QList<int> &shuffleIndices)
{
    if (!currentIndex || queueLength == 0 || *currentIndex >= queueLength)
        return std::nullopt;
    const qsizetype place = shuffleEnabled ? shuffleIndices.indexOf(*currentIndex) : *currentIndex;
    if (place < 0 || place >= queueLength)
        return std::nullopt;
    return place;
}

// ---- MyAudioHandler -----------------------------------------------------------

// The published values belong to the service's handler base and so exist
// before the player; nothing is published or subscribed until below.
MyAudioHandler::MyAudioHandler(PlaylistPlayer::Options playerOptions, QObject *parent)
    : QObject(parent), _player(std::make_unique<PlaylistPlayer>(std::move(playerOptions)))
{
    PlaylistPlayer::setBackendOptions(MpvBackendOptions{true, {QStringLiteral("http"), QStringLiteral("https")}});
    _loadEmptyPlaylist();
    connect(_player.get(), &PlaylistPlayer::playbackEvent, this,
            &MyAudioHandler::_notifyAudioHandlerAboutPlaybackEvents);
    connect(_player.get(), &PlaylistPlayer::durationChanged, this, &MyAudioHandler::_listenForDurationChanges);
    connect(_player.get(), &PlaylistPlayer::sequenceStateChanged, this,
            &MyAudioHandler::_listenForSequenceStateChanges);
    connect(_player.get(), &PlaylistPlayer::playbackError, this, [this](const QString &message, const QString &shown) { publishFailure(message, shown); });
    connect(_player.get(), &PlaylistPlayer::entrySkipped, this, &MyAudioHandler::_noteSkipped);
}

// The queue went on past an entry that failed: the console says why, the
// screens say which entry and why for a few seconds.
void MyAudioHandler::_noteSkipped(const QString &message, int index, const FailureReason &reason)
{
    qCWarning(lcAudio).noquote() << message << "- skipped";
    const std::optional<UriAudioSource> source = _player->source(index);
    const QString title = source ? source->tag.value<TrackItem>().title : QString();
    const QString note = QStringLiteral("已跳过：%1（%2）").arg(title, shortListenerLine(reason, FailureSubject::Audio));
    const quint64 number = ++_skipNotes;
    playbackState.publish(playbackState.value().copyWith([&](ServicePlaybackState &s) { s.skipNote = note; }));
    QTimer::singleShot(_skipNoteDuration, this, [this, number] {
        if (number == _skipNotes)
            playbackState.publish(playbackState.value().copyWith([](ServicePlaybackState &s) { s.skipNote.clear(); }));
    });
}

MyAudioHandler::~MyAudioHandler() = default;

void MyAudioHandler::_loadEmptyPlaylist()
{
    _player->load(_playlist, 0)
        .onFailed(this, [](const std::exception &e) {
            qCWarning(lcAudio).noquote() << QStringLiteral("Error: ") + QString::fromUtf8(e.what());
        })
        .onFailed(this, [] { qCWarning(lcAudio).noquote() << QStringLiteral("Error: unknown error"); });
}

void MyAudioHandler::_notifyAudioHandlerAboutPlaybackEvents(std::optional<int> currentIndex)
{
    const PlaylistPlayer &p = *_player;
    const bool playing = p.playing();
    playbackState.publish(playbackState.value().copyWith([&](ServicePlaybackState &s) {
        s.controls = playbackControls(playing);
        s.systemActions = {ServiceAction::Seek};
        s.compactActionIndices = QList<int>{0, 1, 3};
        s.phase = toAudioPhase(p.phase());
        s.repeatMode = toRepeatMode(p.loopMode());
        s.shuffleMode = toShuffleMode(p.shuffleModeEnabled());
        s.playing = playing;
        s.updatePosition = p.position();
        s.bufferedPosition = p.bufferedPosition();
        s.speed = p.speed();
        s.queueIndex = currentIndex;
        // An entry that opened ends what failed before it.
        if (p.currentEntryLoaded())
            s.errorMessage.clear();
    }));
    // The current item follows the current entry itself, not only its length:
    // an entry that never reports one (a 404) is still the one shown.
    if (currentIndex && currentIndex != _itemIndex) {
        if (const std::optional<UriAudioSource> source = p.source(currentIndex)) {
            _itemIndex = currentIndex;
            mediaItem.publish(source->tag.value<TrackItem>().copyWithDuration(p.duration()));
        }
    }
}

void MyAudioHandler::_listenForSequenceStateChanges(const SequenceState &state)
{
    if (state.sequence.isEmpty())
        return;
    // Most states repeat the order already published (a pause, a position
    // jump, a loop change): the same list is published again, with the
    // lengths that landed in it.
    if (state.revision == _queueRevision && _queueRevision != 0) {
        queue.publish(queue.value());
        return;
    }
    _queueRevision = state.revision;
    queue.publish(queueOf(state));
}

void MyAudioHandler::_listenForDurationChanges(std::optional<milliseconds> duration)
{
    const TrackQueue &items = queue.value();
    const std::optional<qsizetype> place = durationPlace(_player->currentIndex(), items->size(),
                                                         _player->shuffleModeEnabled(), _player->shuffleIndices());
    if (!place)
        return;
    const std::optional<UriAudioSource> source = _player->source(_player->currentIndex());
    if (source && items->id(*place) != source->tag.value<TrackItem>().id) {
        // The queue does not hold the current entry at its place (yet): the item alone.
        _itemIndex = _player->currentIndex();
        mediaItem.publish(source->tag.value<TrackItem>().copyWithDuration(duration));
        return;
    }
    const TrackItem updated = items->at(*place).copyWithDuration(duration);
    items->replace(*place, updated);
    queue.publish(items);
    _itemIndex = _player->currentIndex();
    mediaItem.publish(updated);
}

QFuture<void> MyAudioHandler::play()
{
    return _player->play();
}

QFuture<void> MyAudioHandler::pause()
{
    return _player->pause();
}

QFuture<void> MyAudioHandler::seek(milliseconds position)
{
    return _player->seek(position);
}

QFuture<void> MyAudioHandler::skipToNext()
{
    return _player->seekToNext();
}

QFuture<void> MyAudioHandler::skipToPrevious()
{
    return _player->seekToPrevious();
}

QFuture<void> MyAudioHandler::setRepeatMode(ServiceRepeatMode mode)
{
    _player->setLoopMode(toLoopMode(mode));
    return completed();
}

QFuture<void> MyAudioHandler::setShuffleMode(ServiceShuffleMode mode)
{
    if (mode == ServiceShuffleMode::None) {
        reportUnhandled(_player->setShuffleModeEnabled(false));
        return completed();
    }
    return _player->shuffle().then(this, [this] { reportUnhandled(_player->setShuffleModeEnabled(true)); });
}

QFuture<void> MyAudioHandler::stop()
{
    return _player->stop().then(this, [this] { return PlaybackHandler::stop(); }).unwrap();
}

QFuture<void> MyAudioHandler::customAction(const QString &)
{
    return _player->dispose().then(this, [this] { reportUnhandled(PlaybackHandler::stop()); });
}

QFuture<void> MyAudioHandler::setNewPlaylist(const QList<TrackItem> &items, int index)
{
    _playlist = SourceList();
    _itemIndex.reset();
    _queueRevision = 0;
    const TrackQueue &current = queue.value();
    current->clear();
    queue.publish(current);
    if (!playbackState.value().errorMessage.isEmpty())
        playbackState.publish(playbackState.value().copyWith([](ServicePlaybackState &s) { s.errorMessage.clear(); }));
    // Nobody waits for the load: its failure is shown and printed here,
    // unless a newer list superseded it.
    const quint64 list = ++_lists;
    setQueueItems(items, index).onFailed(this, [this, list](const std::exception &e) {
        const QString message = QString::fromUtf8(e.what());
        if (list != _lists || message == kLoadingInterrupted)
            qCDebug(lcAudio).noquote() << "Superseded:" << message;
        else if (const auto *player = dynamic_cast<const PlayerError *>(&e))
            publishFailure(message, player->shown());
        else if (dynamic_cast<const AudioHandlerError *>(&e))   // an entry without a playable address
            publishFailure(message, listenerLine({FailureKind::BadAddress, 0}, FailureSubject::Audio));
        else
            publishFailure(message);
    });
    return completed();
}

QFuture<void> MyAudioHandler::setQueueItems(const QList<TrackItem> &items, int index)
{
    try {
        PlaylistPlayer::ensureBackendInitialized();
    } catch (const std::exception &e) {
        return failedWith(AudioHandlerError(QString::fromUtf8(e.what())));
    }
    const std::stop_token stop = _supersedeSources();
    // Entries added to a queue that has some join its rows: a pool thread
    // does that when they are many.
    const TrackRowsPtr before = _playlist.isEmpty() ? nullptr : std::dynamic_pointer_cast<const TrackRows>(_playlist.rows());
    auto make = [items, before](std::stop_token stop) {
        const TrackRowsPtr added = PackedTrackRows::of(items, stop);
        return before ? PackedTrackRows::joined(*before, *added) : added;
    };
    if (items.size() + (before ? before->size() : 0) <= kSourcesMadeAtOnce) {
        const TrackRowsPtr rows = make({});
        try {
            _vet(*rows);
        } catch (const QException &e) {
            return failedWith(e);
        }
        return _loadSources(rows, index);
    }
    return _vettedAside([make, stop] { return make(stop); }, stop)
        .then(this, [this, index](const TrackRowsPtr &rows) { return _loadSources(rows, index); })
        .unwrap();
}

QFuture<void> MyAudioHandler::setQueueAround(TrackRowsPtr rows, int index)
{
    const std::stop_token stop = _supersedeSources();
    return _vettedAside([rows] { return rows; }, stop)
        .then(this,
              [this, index](const TrackRowsPtr &vetted) {
                  const SourceList sources(vetted, true);
                  if (!_player->holdsCurrentAt(sources, index))
                      return failedWith(PlayerError(kLoadingInterrupted));   // another entry is current by now
                  _playlist = sources;
                  // The player announces the new sequence at once, and the
                  // published queue shares these very rows.
                  return _player->replaceAroundCurrent(_playlist, index);
              })
        .unwrap();
}

std::stop_token MyAudioHandler::_supersedeSources()
{
    _sourcesStop.request_stop();
    _sourcesStop = {};
    return _sourcesStop.get_token();
}

// Checking 100,000 addresses takes far longer than a frame: a pool thread
// makes the rows and checks them, and a newer list supersedes this one
// meanwhile.
QFuture<TrackRowsPtr> MyAudioHandler::_vettedAside(std::function<TrackRowsPtr()> make, std::stop_token stop)
{
    return onPool([make, stop] {
               TrackRowsPtr rows = make();
               _vet(*rows, stop);
               return rows;
           })
        .then(this, [stop](const TrackRowsPtr &rows) {
            if (stop.stop_requested())
                throw PlayerError(kLoadingInterrupted);
            return rows;
        });
}

QFuture<void> MyAudioHandler::_loadSources(TrackRowsPtr rows, int index)
{
    _playlist = SourceList(std::move(rows), true);
    // The player announces the new sequence while loading, so the queue
    // holds these tracks already: each is published once, and the list is
    // not held here, so that a length lands in it without copying it.
    return _player->load(_playlist, index).then(this, [this] { queue.publish(queue.value()); });
}

void MyAudioHandler::_vet(const TrackRows &rows, std::stop_token stop)
{
    for (qsizetype row = 0; row < rows.size(); ++row) {
        if (stop.stop_requested())
            return;
        const std::optional<QString> url = rows.url(row);
        if (!url)
            throw AudioHandlerError(QStringLiteral("Track %1 has no text under \"url\"").arg(rows.id(row)));
        const QUrl uri(*url, QUrl::StrictMode);
        if (!uri.isValid())
            throw AudioHandlerError(QStringLiteral("Track %1 has an invalid address: %2").arg(rows.id(row), *url));
        // Refused here, printed as it is stored: the player could only print the
        // parsed address, which can read differently ("fd://0" as "fd://0.0.0.0").
        if (!PlaylistPlayer::isAllowedSource(uri))
            throw AudioHandlerError(QStringLiteral("Track %1 is not played: only http and https addresses are: %2")
                                        .arg(rows.id(row), *url));
    }
}

QFuture<MyAudioHandler *> initAudioService(PlaylistPlayer::Options playerOptions)
{
    return AudioService::init([playerOptions] { return new MyAudioHandler(playerOptions); }, audioServiceConfig())
        .then([](PlaybackHandler *handler) { return static_cast<MyAudioHandler *>(handler); });
}
