#pragma once

#include "platform/failure.h"
#include "platform/audio_service.h"
#include "platform/playlist_player.h"

#include <QObject>

#include <functional>
#include <memory>
#include <stop_token>

// A track that cannot become a source (no text under "url").
class AudioHandlerError : public Failure<AudioHandlerError>
{
public:
    using Failure::Failure;
};

// The background audio service's settings: notification channel
// "ostrel.podcast.audio", "Ostrel播客", 10 s skip intervals, ...
[[nodiscard]] const AudioServiceConfig &audioServiceConfig();

// How the player's values read in the published playback state.
[[nodiscard]] AudioPhase toAudioPhase(PlayerPhase phase);
[[nodiscard]] ServiceRepeatMode toRepeatMode(PlayerLoopMode mode);
[[nodiscard]] PlayerLoopMode toLoopMode(ServiceRepeatMode mode);
[[nodiscard]] ServiceShuffleMode toShuffleMode(bool shuffleEnabled);
// Previous, Play or Pause, Stop, Next.
[[nodiscard]] QList<ServiceControl> playbackControls(bool playing);
// The queue entry a duration report for the current entry belongs to: the
// current index, or its place in the shuffle order while shuffle is on; none
// when there is no current index or the queue does not reach it.
[[nodiscard]] std::optional<qsizetype> durationPlace(std::optional<int> currentIndex, qsizetype queueLength,
                                                     bool shuffleEnabled, const QList<int> &shuffleIndices);

// The one audio handler of the process: owns the playlist player and the
// sources it plays, carries out the transport commands and turns the
// player's events into the three published values.
class MyAudioHandler : public QObject, public PlaybackHandler
{
    Q_OBJECT
public:
    explicit MyAudioHandler(PlaylistPlayer::Options playerOptions = {}, QObject *parent = nullptr);
    ~MyAudioHandler() override;

    QFuture<void> play() override;
    QFuture<void> pause() override;
    QFuture<void> seek(std::chrono::milliseconds position) override;
    QFuture<void> skipToNext() override;
    QFuture<void> skipToPrevious() override;
    // Completes without waiting for the player.
    QFuture<void> setRepeatMode(ServiceRepeatMode mode) override;
    QFuture<void> setShuffleMode(ServiceShuffleMode mode) override;
    QFuture<void> stop() override;
    // Disposes of the player whatever the name; nothing plays afterwards.
    QFuture<void> customAction(const QString &name) override;
    // Empties the queue and clears a failure, and completes at once; the load
    // runs on its own and its failure is published (publishFailure).
    QFuture<void> setNewPlaylist(const QList<TrackItem> &items, int index) override;
    QFuture<void> setQueueItems(const QList<TrackItem> &items, int index) override;
    QFuture<void> setQueueAround(TrackRowsPtr rows, int index) override;

    [[nodiscard]] const PlaylistPlayer &player() const { return *_player; }
    // Its rows are the published queue's: a source is made when asked for.
    [[nodiscard]] const SourceList &playlist() const { return _playlist; }

    // How long the note of a skipped entry stays (tests shorten it).
    void setSkipNoteDuration(std::chrono::milliseconds duration) { _skipNoteDuration = duration; }

private:
    void _loadEmptyPlaylist();
    void _noteSkipped(const QString &message, int index, const FailureReason &reason);
    void _notifyAudioHandlerAboutPlaybackEvents(std::optional<int> currentIndex);
    void _listenForDurationChanges(std::optional<std::chrono::milliseconds> duration);
    void _listenForSequenceStateChanges(const SequenceState &state);
    // Any thread: throws AudioHandlerError for the first track whose "url"
    // is not a text, not an address, or not one the player opens; stops
    // checking once stop is requested.
    static void _vet(const TrackRows &rows, std::stop_token stop = {});
    // Stops making the sources of the list before; the new list's token.
    std::stop_token _supersedeSources();
    QFuture<TrackRowsPtr> _vettedAside(std::function<TrackRowsPtr()> make, std::stop_token stop);
    QFuture<void> _loadSources(TrackRowsPtr rows, int index);

    std::unique_ptr<PlaylistPlayer> _player;
    SourceList _playlist;
    std::optional<int> _itemIndex;   // the entry the published current item belongs to
    quint64 _queueRevision = 0;      // the sequence the published queue was built from
    std::stop_source _sourcesStop;   // of the latest list whose sources are being made
    quint64 _lists = 0;              // lists handed over by setNewPlaylist
    std::chrono::milliseconds _skipNoteDuration{4000};
    quint64 _skipNotes = 0;   // the newest note clears itself, not an older one's timer
};

// Initialises the background audio service with audioServiceConfig() and a
// builder of the one MyAudioHandler; completes with that handler.
QFuture<MyAudioHandler *> initAudioService(PlaylistPlayer::Options playerOptions = {});
