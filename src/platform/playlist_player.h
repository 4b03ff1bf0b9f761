#pragma once

#include "platform/failure_kind.h"
#include "platform/mpv_client.h"
#include "platform/play_queue.h"
#include "platform/player_entry.h"

#include <QFuture>
#include <QPromise>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcAudio)

// Process-wide settings of the libmpv backend; they apply to libmpv
// instances made after they are set.
struct MpvBackendOptions {
    bool prefetchPlaylist = true;
    // Schemes a source may have. Only ever narrows http and https: nothing
    // else reaches libmpv, which would open local files and other protocols.
    QStringList protocols{QStringLiteral("http"), QStringLiteral("https")};
};

// A playlist audio player over the libmpv client API. All calls and signals
// are on the UI thread.
//
// The list, its order, shuffle and loop mode are ours (PlayQueue); libmpv's
// own playlist holds only the current entry and the one that follows it, so
// libmpv prefetches it and plays across without a gap, and a list of any
// length costs libmpv two entries. That pair is refreshed whenever what
// follows may have changed: a new current entry, a skip, a shuffle or loop
// change, a new list. Indices given out are list indices.
//
// An entry that cannot be played (a bad address, a refused certificate, an
// audio output that cannot open) is reported once. Playback moves past it
// only when it was reached by playing on from an entry that played, and never
// when the audio output failed; otherwise the player stays on it, paused and
// ready, and play tries it again. So a queue of bad entries is never run through.
class PlaylistPlayer : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QString audioOutput;   // libmpv's "ao"; empty keeps libmpv's default
    };

    explicit PlaylistPlayer(Options options = {}, QObject *parent = nullptr);
    ~PlaylistPlayer() override;

    static void setBackendOptions(const MpvBackendOptions &options);
    [[nodiscard]] static MpvBackendOptions backendOptions();
    // Loads libmpv if it is not loaded yet; throws when it cannot be found.
    static void ensureBackendInitialized();
    // Whether the player would ever hand this address to libmpv.
    [[nodiscard]] static bool isAllowedSource(const QUrl &uri);
    // Why a list would be refused: its first source that is not allowed.
    [[nodiscard]] static std::optional<QString> refusedSource(const SourceList &sources);

    // Replaces the list. Completes when the initial entry (or the one skipped
    // to meanwhile) is loaded; fails with its error, at once when a source's
    // scheme is refused (nothing changes then), or with "Loading interrupted"
    // when a later load, stop or dispose comes first.
    QFuture<void> load(const SourceList &sources, int initialIndex);
    // Replaces the list with one whose entry at index is the entry now
    // current (the same address), which plays on undisturbed: a long list
    // starts with its tapped entry alone and is placed around it once made.
    // Fails, changing nothing, when that entry is not the current one.
    QFuture<void> replaceAroundCurrent(const SourceList &sources, int index);
    // Sets the playing flag; completes once libmpv has taken the request.
    QFuture<void> play();
    QFuture<void> pause();
    // Stops playback and releases the libmpv instance, keeping the list, the
    // current entry and its position; play or load makes a new instance.
    QFuture<void> stop();
    // A negative position means the start (libmpv would count it from the end).
    QFuture<void> seek(std::chrono::milliseconds position);
    QFuture<void> seekToNext();
    QFuture<void> seekToPrevious();
    // After this every command completes at once without effect.
    QFuture<void> dispose();

    void setLoopMode(PlayerLoopMode mode);
    QFuture<void> setShuffleModeEnabled(bool enabled);
    // Draws a new shuffle order with the current entry first; completes when
    // libmpv has the entry that now follows.
    QFuture<void> shuffle();

    [[nodiscard]] bool playing() const { return _playing; }
    [[nodiscard]] PlayerPhase phase() const;
    [[nodiscard]] PlayerLoopMode loopMode() const { return _queue.loopMode(); }
    [[nodiscard]] bool shuffleModeEnabled() const { return _queue.shuffleEnabled(); }
    // Extrapolated from libmpv's last report while playback advances.
    [[nodiscard]] std::chrono::milliseconds position() const;
    [[nodiscard]] std::chrono::milliseconds bufferedPosition() const { return _bufferedPosition; }
    [[nodiscard]] double speed() const { return _speed; }
    [[nodiscard]] std::optional<int> currentIndex() const { return _queue.current(); }
    [[nodiscard]] QList<int> shuffleIndices() const { return _queue.shuffleIndices(); }
    [[nodiscard]] std::optional<std::chrono::milliseconds> duration() const { return _duration; }
    [[nodiscard]] SequenceState sequenceState() const;
    // The source of an entry; none outside the list.
    [[nodiscard]] std::optional<UriAudioSource> source(std::optional<int> index) const;
    // Whether sources hold the entry now current at index.
    [[nodiscard]] bool holdsCurrentAt(const SourceList &sources, int index) const;
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    // Whether libmpv has opened the current entry (it plays or could).
    [[nodiscard]] bool currentEntryLoaded() const { return _instance && _entry.stage == PlayerEntry::Stage::Loaded; }
    [[nodiscard]] bool hasMpvInstance() const { return _instance != nullptr; }
    // The addresses in libmpv's own playlist, read from libmpv (for checks).
    [[nodiscard]] QStringList mpvPlaylist() const;

Q_SIGNALS:
    // Every change of playback (phase, playing, entry, loop or shuffle flag,
    // a position jump). A sequenceStateChanged follows each one.
    void playbackEvent(std::optional<int> currentIndex);
    // The current entry's length, only when it differs from the last one
    // reported; none while a new entry is opening.
    void durationChanged(std::optional<std::chrono::milliseconds> duration);
    void sequenceStateChanged(const SequenceState &state);
    // An entry that failed while playing (not the one a load waits for).
    // `shown` is the listener's line, `message` the console's.
    void playbackError(const QString &message, const QString &shown);
    // An entry that failed while playing on, which the player moved past to
    // the entry after it: `message` is the console's line.
    void entrySkipped(const QString &message, int index, const FailureReason &reason);

private:
    // One libmpv player. Dropped on stop and dispose.
    struct Instance {
        std::unique_ptr<MpvClient> client;
        // A new core resets its playlist position when it first enters its idle
        // loop, so commands wait until it has idled once.
        bool coreReady = false;
        QList<std::pair<QStringList, MpvClient::Reply>> deferred;

        // Advances whenever libmpv's playlist is replaced or stopped: answers and
        // events about older entries are then ignored.
        quint64 generation = 0;
        // libmpv's id of the entry opened as the current one, once libmpv answered.
        std::optional<int64_t> currentEntry;
        // Entries appended to follow the current one: libmpv id -> list index.
        // Several only while a refresh races libmpv moving on by itself.
        std::unordered_map<int64_t, int> following;
        std::optional<int64_t> startedEntry;   // the last entry libmpv started
    };
    using Origin = PlayerEntry::Origin;

    // libmpv instance and its events (playlist_player_mpv.cpp)
    Instance &_ensureInstance();   // throws PlayerError
    void _releaseInstance();
    void _command(QStringList args, MpvClient::Reply reply = {});
    QFuture<void> _commandFuture(QStringList args);
    QFuture<void> _openCurrent(std::chrono::milliseconds start, Origin origin);
    QFuture<void> _refreshFollowing();
    QFuture<void> _appendFollowing();
    void _applyLoopMode();
    void _handleEvent(const mpv_event &event);
    void _handleProperty(const mpv_event &event);
    void _entryStarted(int64_t entryId);
    // The entry libmpv plays at this moment, which paced events may lag.
    [[nodiscard]] std::optional<int64_t> _playingEntry() const;
    void _entryLoaded();
    void _entryFailed(const mpv_event_end_file &end);

    // entry state and commands (playlist_player.cpp)
    void _failPendingLoad(const QString &message);
    static void _failLoad(QPromise<void> *load, const QString &message, const QString &shown = {});
    void _completePendingLoad();
    QFuture<void> _jumpTo(int index, Origin origin);
    QFuture<void> _skipTo(std::optional<int> target);
    void _setCurrentIndex(std::optional<int> index);
    void _setDuration(std::optional<std::chrono::milliseconds> duration);
    void _setPosition(std::chrono::milliseconds position);
    void _anchorPosition();
    [[nodiscard]] bool _advancing() const;
    void _emitPlaybackEvent();
    void _emitSequenceState();

    Options _options;
    PlayQueue _queue;
    std::unique_ptr<Instance> _instance;
    PlayerEntry _entry;
    std::unique_ptr<QPromise<void>> _pendingLoad;
    bool _playing = false;
    bool _disposed = false;
    std::optional<std::chrono::milliseconds> _duration;
    std::chrono::milliseconds _position{0};
    std::chrono::steady_clock::time_point _positionAt;
    std::chrono::milliseconds _bufferedPosition{0};
    double _speed = 1.0;
};
