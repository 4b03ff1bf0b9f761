// The playlist player's commands and the state of its current entry; the
// libmpv side is in playlist_player_mpv.cpp, the order in play_queue.cpp.
#include "platform/playlist_player.h"

#include "platform/futures.h"
#include "platform/mpv_library.h"

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcAudio, "ostrel.audio", QtInfoMsg)

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// Shared by every player in the process and made on first use, so it does not depend on the order
// in which static objects are set up.
MpvBackendOptions &backend()
{
    static MpvBackendOptions options;
    return options;
}

QFuture<void> failed(const QString &message)
{
    return failedWith(PlayerError(message));
}

const QString kInterrupted = QStringLiteral("Loading interrupted");

} // namespace

PlaylistPlayer::PlaylistPlayer(Options options, QObject *parent)
    : QObject(parent), _options(std::move(options)), _positionAt(Clock::now())
{
}

// A load still waiting is failed here, so that whoever holds its future gets an answer.
PlaylistPlayer::~PlaylistPlayer()
{
    _releaseInstance();
    _failPendingLoad(kInterrupted);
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

QFuture<void> PlaylistPlayer::load(const SourceList &sources, int initialIndex)
{
    if (_disposed)
        return completed();
    if (const std::optional<QString> refused = refusedSource(sources))
        return failed(*refused);
    // The checks up to here change nothing, so a refused call leaves the list, the entry and an
    // earlier pending load as they were. For an empty list the index is ignored.
    if (!sources.isEmpty() && (initialIndex < 0 || initialIndex >= sources.size()))
        return failed(QStringLiteral("Initial index %1 is outside the list of %2").arg(initialIndex).arg(sources.size()));

    _failPendingLoad(kInterrupted);
    _queue.setSources(sources, sources.isEmpty() ? std::nullopt : std::optional<int>(initialIndex));
    // setSources moves the current entry without going through _setCurrentIndex, so the duration
    // is cleared here; the old one would otherwise cap the position of the new entry.
    _setDuration(std::nullopt);
    _setPosition(0ms);
    _bufferedPosition = 0ms;

    QFuture<void> result = completed();
    try {
        if (sources.isEmpty()) {
            // Nothing to play needs no libmpv core: the app's first load is
            // this one, at start-up, and a core costs threads and memory.
            _releaseInstance();
            _entry.reset(PlayerEntry::Stage::None, Origin::Requested);
        } else {
            _ensureInstance();
            _pendingLoad = std::make_unique<QPromise<void>>();
            _pendingLoad->start();
            // Taken before the opening starts, because anything that ends the load takes the
            // promise out of _pendingLoad.
            result = _pendingLoad->future();
            (void)_openCurrent(0ms, Origin::Requested);
        }
    } catch (const PlayerError &e) {
        // Does nothing if the core could not be made, since no promise exists yet. The failed
        // future below reaches the caller in both cases.
        _failPendingLoad(e.message());
        result = failed(e.message());
    }
    _emitPlaybackEvent();
    return result;
}

// Swaps the list while the current entry plays on: position, duration and entry state stay
// untouched, and only what follows is refreshed. The index may differ from the old one, say 3
// before and 0 now, as long as it holds the same address.
QFuture<void> PlaylistPlayer::replaceAroundCurrent(const SourceList &sources, int index)
{
    if (_disposed)
        return completed();
    if (const std::optional<QString> refused = refusedSource(sources))
        return failed(*refused);
    if (!holdsCurrentAt(sources, index))
        return failed(QStringLiteral("Entry %1 of the new list is not the entry now current").arg(index));
    _queue.setSources(sources, index);
    QFuture<void> result = _refreshFollowing();
    _emitPlaybackEvent();
    return result;
}

// Compares addresses only, so an entry with another tag still counts as the same. Without a
// current entry the answer is false.
bool PlaylistPlayer::holdsCurrentAt(const SourceList &sources, int index) const
{
    const std::optional<UriAudioSource> now = source(_queue.current());
    return now && index >= 0 && index < sources.size() && sources.at(index).uri == now->uri;
}

std::optional<QString> PlaylistPlayer::refusedSource(const SourceList &sources)
{
    if (sources.vetted())
        return std::nullopt;   // checked entry by entry when the rows were made
    // A single address that is not allowed refuses the whole list, and the message names the first
    // one found.
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QUrl uri = sources.at(i).uri;
        if (!isAllowedSource(uri))
            return QStringLiteral("Refused to play %1: only http and https sources are played").arg(uri.toString());
    }
    return std::nullopt;
}

QFuture<void> PlaylistPlayer::play()
{
    if (_disposed)
        return completed();
    // Restarts the clock while _playing is still false; otherwise the time spent paused would be
    // added to the position.
    _anchorPosition();
    const bool changed = !_playing;
    _playing = true;
    QFuture<void> result = completed();
    if (_queue.current() && (!_instance || _entry.stage == PlayerEntry::Stage::Failed)) {
        // Stopped, or stayed on an entry that failed: open it again where it was.
        try {
            _ensureInstance();
            // Sent before the entry opens, because a failure leaves the player paused. The
            // position passed on includes a seek made while stopped or failed, which seek() only
            // stores.
            _command({QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("no")});
            (void)_openCurrent(_position, Origin::Requested);
        } catch (const PlayerError &e) {
            result = failed(e.message());
        }
        _emitPlaybackEvent();
        return result;
    }
    if (_instance)
        result = _commandFuture({QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("no")});
    if (changed)
        _emitPlaybackEvent();
    return result;
}

QFuture<void> PlaylistPlayer::pause()
{
    if (_disposed)
        return completed();
    // Must run before _playing changes, since position() adds elapsed time only while playing: 10
    // s stored and 2 s played at normal speed become 12 s, and the 2 s would be lost the other way
    // round.
    _anchorPosition();
    const bool changed = _playing;
    _playing = false;
    QFuture<void> result = completed();
    if (_instance)
        result = _commandFuture({QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("yes")});
    if (changed)
        _emitPlaybackEvent();
    return result;
}

// Gives up the core but keeps the list, the current entry and the position, so that play() can
// open the entry again where it was. The position is anchored first because without a core the
// phase is Idle and elapsed time no longer counts.
QFuture<void> PlaylistPlayer::stop()
{
    if (_disposed)
        return completed();
    _anchorPosition();
    _playing = false;
    _releaseInstance();
    _entry.reset(PlayerEntry::Stage::None, Origin::Requested);
    _failPendingLoad(kInterrupted);
    _emitPlaybackEvent();
    return completed();
}

// A loaded entry is sent the seek at once, and one that is opening keeps it as pendingSeek. With a
// stopped or failed entry only the stored position changes, and play() opens there. Negative
// targets become 0.
QFuture<void> PlaylistPlayer::seek(milliseconds position)
{
    if (_disposed)
        return completed();
    position = std::max(position, 0ms);
    _setPosition(position);
    QFuture<void> result = completed();
    if (_instance && _queue.current()) {
        if (_entry.stage == PlayerEntry::Stage::Loaded) {
            _entry.seekInFlight = true;
            _entry.eofReached = false;   // libmpv reports it again if the target is the end
            _entry.preroll = false;
            // libmpv takes seconds, so 61500 ms is sent as 61.500.
            result = _commandFuture({QStringLiteral("seek"), QString::number(double(position.count()) / 1000.0, 'f', 3),
                                     QStringLiteral("absolute")});
        } else if (_entry.stage == PlayerEntry::Stage::Opening) {
            _entry.pendingSeek = position;
        }
    }
    _emitPlaybackEvent();
    return result;
}

QFuture<void> PlaylistPlayer::seekToNext()
{
    if (_disposed || !_queue.current())
        return completed();
    return _skipTo(_queue.neighbour(+1));
}

QFuture<void> PlaylistPlayer::seekToPrevious()
{
    if (_disposed || !_queue.current())
        return completed();
    return _skipTo(_queue.neighbour(-1));
}

// A skip away from an entry that failed plays the entry it reaches: the
// failure paused the player, but the listener asked for the next message.
QFuture<void> PlaylistPlayer::_skipTo(std::optional<int> target)
{
    if (!target)
        return completed();
    // The target is the current entry with loop mode one, or with loop mode all in a list of one;
    // it goes back to its start instead of being opened again. The dereference needs a current
    // entry, which seekToNext and seekToPrevious check.
    if (*target == *_queue.current())
        return seek(0ms);
    // Read before the jump, because opening another entry resets the stage.
    const bool fromFailed = _entry.stage == PlayerEntry::Stage::Failed;
    QFuture<void> jumped = _jumpTo(*target, Origin::Requested);
    if (fromFailed)
        (void)play();   // a refused pause setting is said by the client
    return jumped;
}

QFuture<void> PlaylistPlayer::dispose()
{
    if (_disposed)
        return completed();
    _releaseInstance();
    _entry.reset(PlayerEntry::Stage::None, Origin::Requested);
    // Set before the waiting load fails, so that a continuation of its future that calls back in
    // finds a player whose commands do nothing.
    _disposed = true;
    _playing = false;
    _failPendingLoad(kInterrupted);
    return completed();
}

void PlaylistPlayer::setLoopMode(PlayerLoopMode mode)
{
    if (_disposed || mode == _queue.loopMode())
        return;
    _queue.setLoopMode(mode);
    if (_instance) {
        // The mode also decides what comes next: on the last entry, going from Off to All changes
        // it from nothing to the first entry.
        _applyLoopMode();
        (void)_refreshFollowing();
    }
    _emitPlaybackEvent();
}

QFuture<void> PlaylistPlayer::setShuffleModeEnabled(bool enabled)
{
    if (_disposed || enabled == _queue.shuffleEnabled())
        return completed();
    _queue.setShuffleEnabled(enabled);
    QFuture<void> result = _refreshFollowing();
    _emitPlaybackEvent();
    return result;
}

QFuture<void> PlaylistPlayer::shuffle()
{
    if (_disposed)
        return completed();
    _queue.reshuffle();
    // With shuffle off the new order is only kept for later, and what follows the current entry
    // stays the same.
    QFuture<void> result = _queue.shuffleEnabled() ? _refreshFollowing() : completed();
    _emitSequenceState();
    return result;
}

QFuture<void> PlaylistPlayer::_jumpTo(int index, Origin origin)
{
    _anchorPosition();
    _setCurrentIndex(index);
    _setPosition(0ms);
    QFuture<void> result = completed();
    // Stopped: the next play opens the new current entry.
    if (_instance && _entry.stage != PlayerEntry::Stage::None)
        result = _openCurrent(0ms, origin);
    _emitPlaybackEvent();
    return result;
}

// ---- readable values ----------------------------------------------------------

PlayerPhase PlaylistPlayer::phase() const
{
    if (!_instance || !_queue.current())
        return PlayerPhase::Idle;
    return _entry.phase();
}

bool PlaylistPlayer::_advancing() const
{
    // The stage is asked for as well, because a failed entry also reads as Ready.
    return _playing && phase() == PlayerPhase::Ready && _entry.stage == PlayerEntry::Stage::Loaded && !_entry.preroll;
}

milliseconds PlaylistPlayer::position() const
{
    if (!_advancing())
        return _position;
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - _positionAt);
    // Estimates the position from the last one set: 10 s set 400 ms ago at speed 1.5 gives 10.6 s.
    // The current speed is applied to the whole span, so the position has to be anchored before
    // the speed changes.
    milliseconds estimate = _position + milliseconds(std::llround(elapsed.count() * _speed));
    if (_duration && estimate > *_duration)
        estimate = *_duration;
    return estimate;
}

SequenceState PlaylistPlayer::sequenceState() const
{
    return SequenceState{_queue.sources(), _queue.shuffleIndices(), _queue.shuffleEnabled(), _queue.loopMode(),
                         _queue.current(), _queue.revision()};
}

std::optional<UriAudioSource> PlaylistPlayer::source(std::optional<int> index) const
{
    if (!index || *index < 0 || *index >= _queue.size())
        return std::nullopt;
    return _queue.sources().at(*index);
}

// ---- entry state --------------------------------------------------------------

void PlaylistPlayer::_completePendingLoad()
{
    // Moved out first, so that _pendingLoad is already empty when finish() runs continuations, and
    // one that starts a new load does not get its promise mixed up with this one.
    std::unique_ptr<QPromise<void>> load = std::move(_pendingLoad);
    if (load)
        load->finish();
}

void PlaylistPlayer::_failPendingLoad(const QString &message)
{
    const std::unique_ptr<QPromise<void>> load = std::move(_pendingLoad);
    _failLoad(load.get(), message);
}

// The one way a load ends in failure: superseded, stopped, disposed, or its
// entry could not be played.
void PlaylistPlayer::_failLoad(QPromise<void> *load, const QString &message, const QString &shown)
{
    if (!load)
        return;
    // The exception has to be stored before finish(), as a finished promise takes no more results.
    load->setException(PlayerError(message, shown));
    load->finish();
}

void PlaylistPlayer::_setCurrentIndex(std::optional<int> index)
{
    // The same index keeps the known duration.
    if (index == _queue.current())
        return;
    _queue.setCurrent(index);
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
    // Value and time stamp are written together, since position() counts on from the pair.
    _position = position;
    _positionAt = Clock::now();
}

// Folds the time played so far into the stored position. Call it before changing whatever
// _advancing() looks at.
void PlaylistPlayer::_anchorPosition()
{
    _setPosition(position());
}

void PlaylistPlayer::_emitPlaybackEvent()
{
    // The playback event goes out before the sequence state; shuffle() sends only the latter.
    emit playbackEvent(_queue.current());
    _emitSequenceState();
}

void PlaylistPlayer::_emitSequenceState()
{
    emit sequenceStateChanged(sequenceState());
}
