#pragma once

#include "common/observable.h"
#include "platform/audio_service.h"

#include <QFuture>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

class QQmlEngine;
class QJSEngine;

// A list to play: PlayEntry maps in display order, and the place among them
// of the entry to play first.
struct PlayRequest {
    QVariantList entries;
    int index = 0;
};

// A long list to play as rows the queue shares (each row reads as the
// queue entry its PlayEntry would give), and the place among them of the
// entry to play first. No rows: the list's build was given up.
struct PlayRows {
    TrackRowsPtr rows;
    int index = 0;
};

// The progress bar's three durations. Records have no equality of their own:
// every new record is news to its observers.
struct ProgressBarState {
    Q_GADGET
    QML_VALUE_TYPE(progressBarState)
    Q_PROPERTY(qint64 current READ currentMs CONSTANT)
    Q_PROPERTY(qint64 buffered READ bufferedMs CONSTANT)
    Q_PROPERTY(qint64 total READ totalMs CONSTANT)
public:
    std::chrono::milliseconds current{0};
    std::chrono::milliseconds buffered{0};
    std::chrono::milliseconds total{0};

    [[nodiscard]] qint64 currentMs() const { return current.count(); }
    [[nodiscard]] qint64 bufferedMs() const { return buffered.count(); }
    [[nodiscard]] qint64 totalMs() const { return total.count(); }
};

class PageManagerEnums
{
    Q_GADGET
public:
    enum class ButtonState { paused, playing, loading };
    Q_ENUM(ButtonState)
    enum class RepeatState { off, repeatSong, repeatPlaylist };
    Q_ENUM(RepeatState)
    enum class Phase { idle, loading, buffering, ready, completed, error };
    Q_ENUM(Phase)
};
using ButtonState = PageManagerEnums::ButtonState;
using RepeatState = PageManagerEnums::RepeatState;

// "ButtonState.playing", "RepeatState.repeatSong", ...
[[nodiscard]] QString toString(ButtonState state);
[[nodiscard]] QString toString(RepeatState state);

class ProgressNotifier : public Observable<ProgressBarState, NeverSame>
{
public:
    ProgressNotifier() : Observable(ProgressBarState{}) {}
};

class PlayButtonNotifier : public Observable<ButtonState>
{
public:
    PlayButtonNotifier() : Observable(ButtonState::paused) {}
};

class RepeatButtonNotifier : public Observable<RepeatState>
{
public:
    RepeatButtonNotifier() : Observable(RepeatState::off) {}
    // off, repeatSong, repeatPlaylist, and round again.
    bool nextState();
};

// The one object through which the audio screens see and drive playback. It
// keeps ten observable values in step with the audio handler and forwards
// every command to it. Each value has its own change signal, so an element
// that shows one value redraws only when that value changes.
class PageManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap currentSong READ currentSongMap NOTIFY currentSongChanged)
    Q_PROPERTY(PageManagerEnums::Phase processingState READ processingStatePhase NOTIFY processingStateChanged)
    Q_PROPERTY(QVariantList playlist READ playlistList NOTIFY playlistChanged)
    Q_PROPERTY(ProgressBarState progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(PageManagerEnums::RepeatState repeatState READ repeatState NOTIFY repeatStateChanged)
    Q_PROPERTY(bool isFirstSong READ isFirstSong NOTIFY isFirstSongChanged)
    Q_PROPERTY(PageManagerEnums::ButtonState playButton READ playButton NOTIFY playButtonChanged)
    Q_PROPERTY(bool isLastSong READ isLastSong NOTIFY isLastSongChanged)
    Q_PROPERTY(bool isShuffleModeEnabled READ isShuffleModeEnabled NOTIFY isShuffleModeEnabledChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    // Why the current message or the last play request failed; empty while
    // nothing failed. Cleared when an entry opens, the list is replaced or
    // playback is stopped.
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    // The line under the title: the current entry's failure, else for a few
    // seconds the entry the queue skipped.
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusLineChanged)
    // What the now-playing screen shows of the current song: the one a tap
    // asked for until the player holds it, as currentSong gives it too.
    Q_PROPERTY(bool hasCurrentSong READ hasCurrentSong NOTIFY currentSongChanged)
    Q_PROPERTY(QString currentSongLicense READ currentSongLicense NOTIFY currentSongChanged)

public:
    // Takes the handler registered under PlaybackHandler.
    PageManager();
    explicit PageManager(PlaybackHandler &handler);

    // Subscribes to the handler and starts the position ticker; once.
    void init();

    QFuture<void> play();
    QFuture<void> pause();
    QFuture<void> seek(std::chrono::milliseconds position);
    QFuture<void> previous();
    QFuture<void> next();
    void repeat();
    void shuffle();
    QFuture<void> setShuffleMode(ServiceShuffleMode mode);
    QFuture<void> stop();
    // Fails before reaching the handler when an entry is malformed. A long
    // list starts with the entry at index alone and is placed around it once
    // converted; a malformed entry elsewhere in it is printed then, and the
    // queue stays at that one entry.
    QFuture<void> loadPlaylistAndSet(const QVariantList &entries, int index);
    // The same for a list still being built: `tapped` starts alone at once,
    // and the whole list is placed around it once `whole` has it (`tapped`
    // is its entry at the request's index).
    QFuture<void> loadTappedAndSet(const QVariantMap &tapped, QFuture<PlayRows> whole);
    QFuture<void> playAS();
    void dispose();

    // The same commands for the screens, which never wait for them: a failure
    // is printed and shown (failure), not lost.
    Q_INVOKABLE void playFromUi();
    Q_INVOKABLE void pauseFromUi();
    Q_INVOKABLE void seekFromUi(qint64 positionMs);
    Q_INVOKABLE void previousFromUi();
    Q_INVOKABLE void nextFromUi();
    Q_INVOKABLE void repeatFromUi() { repeat(); }
    Q_INVOKABLE void shuffleFromUi() { shuffle(); }
    Q_INVOKABLE void stopFromUi();
    // Prints and shows the failure of a command nobody waits for as
    // "<what>: <why>", unless a later list superseded it ("Loading interrupted").
    void reportFailure(QFuture<void> command, const QString &what);

    [[nodiscard]] const std::optional<TrackItem> &currentSong() const { return currentSongNotifier.value(); }
    [[nodiscard]] AudioPhase processingState() const { return processingStateNotifier.value(); }
    [[nodiscard]] const TrackQueue &playlist() const { return playlistNotifier.value(); }
    [[nodiscard]] ProgressBarState progress() const { return progressNotifier.value(); }
    [[nodiscard]] RepeatState repeatState() const { return repeatButtonNotifier.value(); }
    [[nodiscard]] bool isFirstSong() const { return isFirstSongNotifier.value(); }
    [[nodiscard]] ButtonState playButton() const { return playButtonNotifier.value(); }
    [[nodiscard]] bool isLastSong() const { return isLastSongNotifier.value(); }
    [[nodiscard]] bool isShuffleModeEnabled() const { return isShuffleModeEnabledNotifier.value(); }
    [[nodiscard]] bool isPlaying() const { return isPlayingNotifier.value(); }
    [[nodiscard]] const QString &failure() const { return failureNotifier.value(); }
    [[nodiscard]] const QString &statusLine() const { return statusLineNotifier.value(); }
    [[nodiscard]] bool hasCurrentSong() const { return shownSong() != nullptr; }
    // "attribution license", either part empty when absent; a single space
    // without a current song.
    [[nodiscard]] QString currentSongLicense() const;

    // A tap asked to play the PlayEntry `entry`: the screens show it as the
    // current song from now on, until the player holds it, fails, or another
    // tap asks for another (the play request itself waits for further taps,
    // and would leave the previous message on screen meanwhile). A malformed
    // entry is not shown.
    void showRequested(const QVariantMap &entry);
    // The play request for the message with this id has ended, played or
    // failed: the player's own item shows again (unless a later tap asked
    // for another message).
    void requestSettled(const QString &id);
    // What the screens show as the current song: the requested one, else
    // the player's; null when neither.
    [[nodiscard]] const TrackItem *shownSong() const;

    // What QML reads of the current song and the playlist: texts as texts,
    // absent ones empty, durations in milliseconds (-1 when unknown).
    [[nodiscard]] static QVariantMap trackMap(const TrackItem &item);
    // A PlayEntry as a queue entry; throws std::invalid_argument when "id",
    // "album" or "title" is not text or "artUri" is not a URI.
    [[nodiscard]] static TrackItem toTrackItem(const QVariantMap &entry);
    // A PlayEntry's "artUri" text as the entry's cover; throws
    // std::invalid_argument when it is not a URI.
    [[nodiscard]] static QUrl toArtUri(const QString &text);
    // Throws std::invalid_argument like toTrackItem; any thread.
    [[nodiscard]] static QList<TrackItem> toTrackItems(const QVariantList &entries);
    // The same as compact rows, which the queue shares (any thread). Gives
    // up with no rows once stop is requested: its caller has moved on.
    [[nodiscard]] static TrackRowsPtr toTrackRows(const QVariantList &entries, std::stop_token stop = {});
    // Lists up to this long are converted at once; longer ones on a pool thread.
    static constexpr qsizetype kConvertedAtOnce = 2000;
    // How many long lists have ended their placement: placed around the tapped
    // entry, let go because a newer list came, or failed (tests wait for it).
    [[nodiscard]] int conversionsEnded() const { return _conversionsEnded; }

Q_SIGNALS:
    void currentSongChanged();
    void processingStateChanged();
    void playlistChanged();
    void progressChanged();
    void repeatStateChanged();
    void isFirstSongChanged();
    void playButtonChanged();
    void isLastSongChanged();
    void isShuffleModeEnabledChanged();
    void isPlayingChanged();
    void failureChanged();
    void statusLineChanged();

private:
    [[nodiscard]] QVariantMap currentSongMap() const;
    [[nodiscard]] PageManagerEnums::Phase processingStatePhase() const;
    [[nodiscard]] QVariantList playlistList() const;

    std::stop_source _conversion;  // of the latest list handed to loadPlaylistAndSet
    int _conversionsEnded = 0;
    void _convertAround(QVariantList entries, int index, std::stop_token stop);
    // Places the built list around the tapped entry unless stop is
    // requested by then.
    void _placeAround(QFuture<PlayRows> whole, std::stop_token stop);
    void _listenToChangesInPlaylist(const TrackQueue &queue);
    void _listenToPlaybackState(const ServicePlaybackState &state);
    void _listenToCurrentPosition(std::chrono::milliseconds position);
    void _listenToBufferedPosition(const ServicePlaybackState &state);
    void _listenToTotalDuration(const std::optional<TrackItem> &item);
    void _listenToChangesInSong(const std::optional<TrackItem> &item);
    void _updateSkipButtons();

    void _setProgress(const std::function<void(ProgressBarState &)> &change);

    Observable<std::optional<TrackItem>> currentSongNotifier{std::nullopt};
    Observable<AudioPhase> processingStateNotifier{AudioPhase::Idle};
    Observable<TrackQueue> playlistNotifier{std::make_shared<TrackList>()};
    ProgressNotifier progressNotifier;
    RepeatButtonNotifier repeatButtonNotifier;
    Observable<bool> isFirstSongNotifier{true};
    PlayButtonNotifier playButtonNotifier;
    Observable<bool> isLastSongNotifier{true};
    Observable<bool> isShuffleModeEnabledNotifier{false};
    Observable<bool> isPlayingNotifier{false};
    Observable<QString> failureNotifier{QString()};
    Observable<QString> statusLineNotifier{QString()};
    std::optional<TrackItem> _requested;   // see showRequested
    PlaybackHandler &_audioHandler;
    PositionTicker *_ticker = nullptr;
};

// QML's PageManager is the registry's instance. The factory sits on a
// foreign wrapper: on a type that has a default constructor, QML would
// ignore the type's own create() and build a second, unsubscribed façade.
struct PageManagerForeign {
    Q_GADGET
    QML_FOREIGN(PageManager)
    QML_NAMED_ELEMENT(PageManager)
    QML_SINGLETON
public:
    static PageManager *create(QQmlEngine *, QJSEngine *);
};
