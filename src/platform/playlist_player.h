#pragma once

#include "platform/mpv_client.h"

#include <QFuture>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcAudio)

struct mpv_event;
struct mpv_node;

enum class PlayerPhase { Idle, Loading, Buffering, Ready, Completed };
enum class PlayerLoopMode { Off, One, All };

// One entry of the player's list: a network address and whatever its owner
// wants to find again in the sequence states (the audio handler's track).
struct UriAudioSource {
    QUrl uri;
    QVariant tag;
};

// The list as the player sees it. The effective sequence is the order in
// which entries play: the shuffle order while shuffle is on, else list order.
struct SequenceState {
    QList<UriAudioSource> sequence;
    QList<int> shuffleIndices;
    bool shuffleModeEnabled = false;
    PlayerLoopMode loopMode = PlayerLoopMode::Off;
    std::optional<int> currentIndex;

    [[nodiscard]] QList<UriAudioSource> effectiveSequence() const;
};

// Process-wide settings of the libmpv backend; they apply to libmpv
// instances made after they are set.
struct MpvBackendOptions {
    bool prefetchPlaylist = true;
    // Schemes a source may have. Only ever narrows http and https: nothing
    // else reaches libmpv, which would open local files and other protocols.
    QStringList protocols{QStringLiteral("http"), QStringLiteral("https")};
};

// A playlist audio player over the libmpv client API. All calls and signals
// are on the UI thread; libmpv's events are drained there through a queued
// call that its wakeup callback posts. Nothing here waits for libmpv except
// mpv_create/mpv_initialize of a new instance (a few milliseconds) and reads
// of plain properties.
//
// The libmpv playlist always holds the entries in the effective order, so
// libmpv itself advances, prefetches the next entry and plays across entries
// without a gap; turning shuffle on or off moves entries in libmpv's playlist
// while the current one plays on. Indices given out are list indices.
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

    // Replaces the list. Completes when the initial entry (or the one skipped
    // to meanwhile) is loaded; fails with its error, at once when a source's
    // scheme is refused (nothing changes then), or with "Loading interrupted"
    // when a later load, stop or dispose comes first.
    QFuture<void> load(const QList<UriAudioSource> &sources, int initialIndex);
    // Sets the playing flag; completes once libmpv has taken the request.
    QFuture<void> play();
    QFuture<void> pause();
    // Stops playback and releases the libmpv instance, keeping the list, the
    // current entry and its position; play or load makes a new instance.
    QFuture<void> stop();
    QFuture<void> seek(std::chrono::milliseconds position);
    QFuture<void> seekToNext();
    QFuture<void> seekToPrevious();
    // After this every command completes at once without effect.
    QFuture<void> dispose();

    void setLoopMode(PlayerLoopMode mode);
    QFuture<void> setShuffleModeEnabled(bool enabled);
    // Draws a new shuffle order with the current entry first; completes when
    // libmpv plays in that order.
    QFuture<void> shuffle();

    [[nodiscard]] bool playing() const { return _playing; }
    [[nodiscard]] PlayerPhase phase() const;
    [[nodiscard]] PlayerLoopMode loopMode() const { return _loopMode; }
    [[nodiscard]] bool shuffleModeEnabled() const { return _shuffleModeEnabled; }
    // Extrapolated from libmpv's last report while playback advances.
    [[nodiscard]] std::chrono::milliseconds position() const;
    [[nodiscard]] std::chrono::milliseconds bufferedPosition() const { return _bufferedPosition; }
    [[nodiscard]] double speed() const { return _speed; }
    [[nodiscard]] std::optional<int> currentIndex() const { return _currentIndex; }
    [[nodiscard]] QList<int> shuffleIndices() const { return _shuffleIndices; }
    [[nodiscard]] std::optional<std::chrono::milliseconds> duration() const { return _duration; }
    [[nodiscard]] SequenceState sequenceState() const;
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] bool hasMpvInstance() const { return _instance != nullptr; }

Q_SIGNALS:
    // Every change of playback (phase, playing, entry, loop or shuffle flag,
    // a position jump). A sequenceStateChanged follows each one.
    void playbackEvent(std::optional<int> currentIndex);
    // The current entry's length, only when it differs from the last one
    // reported; none while a new entry is opening.
    void durationChanged(std::optional<std::chrono::milliseconds> duration);
    void sequenceStateChanged(const SequenceState &state);
    // An entry that failed while playing (not the one a load waits for).
    void playbackError(const QString &message);

private:
    struct Instance;
    struct PendingLoad;
    using Reply = std::function<void(Instance *, int error, const mpv_node *result)>;

    void _handleEvent(Instance &inst, const mpv_event &event);
    void _handleProperty(Instance &inst, const mpv_event &event);

    Instance &_ensureInstance();   // throws PlayerError
    void _releaseInstance();
    void _command(Instance &inst, QStringList args, Reply reply = {});
    QFuture<void> _commandFuture(Instance &inst, QStringList args);
    void _issueLoad(Instance &inst, std::chrono::milliseconds start);
    QFuture<void> _syncMpvOrder();
    void _applyLoopMode(Instance &inst);

    void _failPendingLoad(const QString &message);
    void _completePendingLoad();
    [[nodiscard]] QList<int> _effectiveOrder() const;
    [[nodiscard]] std::optional<int> _neighbour(int step) const;
    QFuture<void> _jumpTo(int index);
    void _setCurrentIndex(std::optional<int> index);
    void _setDuration(std::optional<std::chrono::milliseconds> duration);
    void _setPosition(std::chrono::milliseconds position);
    void _anchorPosition();
    [[nodiscard]] bool _advancing() const;
    void _emitPlaybackEvent();
    void _emitSequenceState();

    Options _options;
    std::unique_ptr<Instance> _instance;
    std::unique_ptr<PendingLoad> _pendingLoad;
    quint64 _loadGeneration = 0;

    QList<UriAudioSource> _sources;
    QList<int> _shuffleIndices;
    bool _shuffleModeEnabled = false;
    PlayerLoopMode _loopMode = PlayerLoopMode::Off;
    std::optional<int> _currentIndex;
    std::optional<std::chrono::milliseconds> _duration;
    bool _playing = false;
    bool _disposed = false;

    std::chrono::milliseconds _position{0};
    std::chrono::steady_clock::time_point _positionAt;
    std::chrono::milliseconds _bufferedPosition{0};
    double _speed = 1.0;
};
