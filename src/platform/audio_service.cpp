/*
 * Keeps the process-wide playback handler, supplies the base transport commands and estimates the
 * position between published states. AudioService::init stores the configuration, then the handler
 * its builder makes, in one static record that the other AudioService calls read. A handler
 * reports by publishing copies of its last state, and PositionTicker listens to those copies and
 * to the current item. The ticker extrapolates from the latest state with a timer that runs only
 * while the position moves. Deliveries are queued, so all of this needs a running event loop on
 * the UI thread.
 */
#include "platform/audio_service.h"

#include "platform/failure_kind.h"
#include "platform/futures.h"

#include <QException>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

struct ServiceState {
    bool initialized = false;
    AudioServiceConfig config;
    PlaybackHandler *handler = nullptr;
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
// Nothing here deletes the handler it points to.
ServiceState &service()
{
    static ServiceState state;
    return state;
}

} // namespace

// Between updates the position is computed, not stored: with an update position of 10,000 ms,
// speed 1.5 and 200 ms elapsed, the result is 10,300 ms. In any phase but Ready, or while paused,
// it stays at the update position.
milliseconds ServicePlaybackState::position(Clock::time_point now) const
{
    if (!playing || phase != AudioPhase::Ready)
        return updatePosition;
    const auto elapsed = std::chrono::duration<double, std::milli>(now - updateTime);
    return updatePosition + milliseconds(std::llround(elapsed.count() * speed));
}

// ---- PlaybackHandler ------------------------------------------------------------

QFuture<void> PlaybackHandler::play() { return completed(); }
QFuture<void> PlaybackHandler::pause() { return completed(); }
QFuture<void> PlaybackHandler::seek(milliseconds) { return completed(); }
QFuture<void> PlaybackHandler::skipToNext() { return completed(); }
QFuture<void> PlaybackHandler::skipToPrevious() { return completed(); }
QFuture<void> PlaybackHandler::setRepeatMode(ServiceRepeatMode) { return completed(); }
QFuture<void> PlaybackHandler::setShuffleMode(ServiceShuffleMode) { return completed(); }
QFuture<void> PlaybackHandler::customAction(const QString &) { return completed(); }
QFuture<void> PlaybackHandler::setNewPlaylist(const QList<TrackItem> &, int) { return completed(); }
QFuture<void> PlaybackHandler::setQueueItems(const QList<TrackItem> &, int) { return completed(); }
QFuture<void> PlaybackHandler::setQueueAround(TrackRowsPtr, int) { return completed(); }

// Publishing comes before waiting: firstWhere replays the latest value, which is idle by then, so
// the future completes on a later turn of the event loop. Blocking the UI thread on it would keep
// that delivery from running.
QFuture<void> PlaybackHandler::stop()
{
    playbackState.publish(playbackState.value().copyWith([](ServicePlaybackState &s) {
        s.phase = AudioPhase::Idle;
        s.errorMessage.clear();   // nothing is tried any more
    }));
    return playbackState
        .firstWhere(&_serviceContext, [](const ServicePlaybackState &s) { return s.phase == AudioPhase::Idle; })
        .then([](const ServicePlaybackState &) {});
}

// The phase is left as it was; only the error message changes. Without a listener's line the
// fallback is the Other phrase for audio, and its status of 0 keeps brackets out.
void PlaybackHandler::publishFailure(const QString &message, const QString &shown)
{
    qCWarning(lcAudio).noquote() << message;
    const QString line = shown.isEmpty() ? listenerLine({FailureKind::Other, 0}, FailureSubject::Audio) : shown;
    playbackState.publish(playbackState.value().copyWith([&](ServicePlaybackState &s) { s.errorMessage = line; }));
}

// ---- AudioService -------------------------------------------------------------

QFuture<PlaybackHandler *> AudioService::init(const std::function<PlaybackHandler *()> &builder,
                                              const AudioServiceConfig &config)
{
    ServiceState &s = service();
    if (s.initialized)
        return QtFuture::makeExceptionalFuture<PlaybackHandler *>(
            std::make_exception_ptr(std::logic_error("the audio service is already initialised")));
    // Set before the builder runs, so a nested init() is refused. It stays set when the builder
    // throws: later calls fail too, and handler() remains null.
    s.initialized = true;
    // Stored ahead of the builder, which can therefore already read config().
    s.config = config;
    try {
        s.handler = builder();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<PlaybackHandler *>(std::current_exception());
    }
    return QtFuture::makeReadyFuture(s.handler);
}

bool AudioService::isInitialized()
{
    return service().initialized;
}

const AudioServiceConfig &AudioService::config()
{
    return service().config;
}

PlaybackHandler *AudioService::handler()
{
    return service().handler;
}

// ---- PositionTicker -----------------------------------------------------------

milliseconds positionTickerInterval(std::optional<milliseconds> duration)
{
    if (!duration)
        return 16ms;
    // An item of 80 s gives 80,000 / 800 = 100 ms; one of 8 s gives 10 ms, raised to 16; one of
    // 240 s gives 300 ms, lowered to 200.
    return std::clamp(*duration / 800, 16ms, 200ms);
}

PositionTicker::PositionTicker(PlaybackHandler &handler, QObject *parent) : QObject(parent)
{
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(positionTickerInterval(std::nullopt));
    connect(&_timer, &QTimer::timeout, this, &PositionTicker::_check);
    handler.playbackState.listen(this, [this](const ServicePlaybackState &state) {
        _state = state;
        // Checked before the timer is touched, so a state that pauses or stops still has its final
        // position told.
        _check();
        _updateTimer();
    });
    handler.mediaItem.listen(this, [this](const std::optional<TrackItem> &item) {
        _timer.setInterval(positionTickerInterval(item ? item->duration : std::nullopt));
        _timer.stop();   // a new item restarts the period
        _updateTimer();
    });
}

void PositionTicker::_check()
{
    if (!_state)
        return;
    const milliseconds now = _state->position();
    // _last is empty at first, so the first estimate is told even when it is 0.
    if (_last == now)
        return;
    _last = now;
    emit positionChanged(now);
}

void PositionTicker::_updateTimer()
{
    // The estimate moves with time only while playing in phase ready; other
    // states are checked when they are published, so the timer may rest.
    const bool advancing = _state && _state->playing && _state->phase == AudioPhase::Ready;
    // A running timer is left alone: start() would begin its period again, and frequent
    // publications could then hold back the ticks.
    if (advancing && !_timer.isActive())
        _timer.start();
    else if (!advancing)
        _timer.stop();
}
