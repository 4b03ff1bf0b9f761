#pragma once

#include "platform/track_list.h"

#include <QFuture>
#include <QHashFunctions>
#include <QLoggingCategory>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcAudio)

// The background audio service: the vocabulary a playback handler publishes
// in, the handler interface, the one-time initialisation and the position
// ticker. On the desktop there is no system media session, so the published
// values are read only by the app itself.

// The published queue: one list object that is sometimes changed in place
// and published again, so observers may compare it by identity.
using TrackQueue = std::shared_ptr<TrackList>;

enum class AudioPhase { Idle, Loading, Buffering, Ready, Completed, Error };
enum class ServiceRepeatMode { None, One, All, Group };
enum class ServiceShuffleMode { None, All, Group };
enum class ServiceAction { SkipToPrevious, Play, Pause, Stop, SkipToNext, Seek };

inline size_t qHash(ServiceAction action, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(action), seed);
}

struct ServiceControl {
    QString iconResource;
    QString label;
    ServiceAction action;
    friend bool operator==(const ServiceControl &, const ServiceControl &) = default;
};

// The published playback state. Every value is a new record; a copy with
// changes takes a fresh update time.
struct ServicePlaybackState {
    using Clock = std::chrono::steady_clock;

    AudioPhase phase = AudioPhase::Idle;
    bool playing = false;
    QList<ServiceControl> controls;
    QSet<ServiceAction> systemActions;
    std::optional<QList<int>> compactActionIndices;
    std::chrono::milliseconds updatePosition{0};
    std::chrono::milliseconds bufferedPosition{0};
    double speed = 1.0;
    ServiceRepeatMode repeatMode = ServiceRepeatMode::None;
    ServiceShuffleMode shuffleMode = ServiceShuffleMode::None;
    std::optional<int> queueIndex;
    // Why the current entry or the last play request failed, as the console
    // printed it; empty while nothing failed.
    QString errorMessage;
    // An entry the queue moved past because it failed, for a few seconds
    // ("已跳过：<title>（找不到音频）"); empty otherwise.
    QString skipNote;
    // Monotonic, so that an estimate never jumps with the wall clock.
    Clock::time_point updateTime = Clock::now();

    template <typename Change>
    [[nodiscard]] ServicePlaybackState copyWith(Change change) const
    {
        ServicePlaybackState copy = *this;
        change(copy);
        copy.updateTime = Clock::now();
        return copy;
    }

    // The position now: the update position, advanced by the time since the
    // update while playing in phase ready.
    [[nodiscard]] std::chrono::milliseconds position(Clock::time_point now = Clock::now()) const;
};

// An observer's hold on a published value; cancel() stops further deliveries.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<bool> active) : _active(std::move(active)) {}
    void cancel()
    {
        if (_active)
            *_active = false;
    }

private:
    std::shared_ptr<bool> _active;
};

// A value that replays its latest value to a new observer and delivers every
// later publication on the event loop, in publication order. Observers and
// publishers are on the UI thread.
template <typename T>
class PublishedValue
{
public:
    explicit PublishedValue(T initial) : _value(std::move(initial)) {}
    PublishedValue(const PublishedValue &) = delete;
    PublishedValue &operator=(const PublishedValue &) = delete;

    [[nodiscard]] const T &value() const { return _value; }

    void publish(T value)
    {
        _value = std::move(value);
        std::erase_if(_observers, [](const Observer &o) { return !o.context || !*o.active; });
        for (const Observer &o : _observers)
            _deliver(o, _value);
    }

    // The observer runs in context's thread and never after context is gone.
    Subscription listen(QObject *context, std::function<void(const T &)> observer)
    {
        Observer o{QPointer<QObject>(context), std::make_shared<bool>(true),
                   std::make_shared<std::function<void(const T &)>>(std::move(observer))};
        _observers.push_back(o);
        _deliver(o, _value);
        return Subscription(o.active);
    }

    // Completes with the first delivered value that matches.
    QFuture<T> firstWhere(QObject *context, std::function<bool(const T &)> matches)
    {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        auto subscription = std::make_shared<Subscription>();
        *subscription = listen(context, [promise, subscription, matches = std::move(matches)](const T &v) {
            if (!matches(v))
                return;
            subscription->cancel();
            promise->addResult(v);
            promise->finish();
        });
        return promise->future();
    }

private:
    struct Observer {
        QPointer<QObject> context;
        std::shared_ptr<bool> active;
        std::shared_ptr<std::function<void(const T &)>> fn;
    };

    static void _deliver(const Observer &o, const T &value)
    {
        QMetaObject::invokeMethod(o.context.data(), [active = o.active, fn = o.fn, value] {
            if (*active)
                (*fn)(value);
        }, Qt::QueuedConnection);
    }

    T _value;
    std::vector<Observer> _observers;
};

// The handler interface of the service: the three published values and the
// transport commands. The base commands do nothing but complete, except the
// standard stop.
class PlaybackHandler
{
public:
    PlaybackHandler() = default;
    virtual ~PlaybackHandler() = default;
    PlaybackHandler(const PlaybackHandler &) = delete;
    PlaybackHandler &operator=(const PlaybackHandler &) = delete;

    PublishedValue<ServicePlaybackState> playbackState{ServicePlaybackState{}};
    PublishedValue<TrackQueue> queue{std::make_shared<TrackList>()};
    PublishedValue<std::optional<TrackItem>> mediaItem{std::nullopt};

    virtual QFuture<void> play();
    virtual QFuture<void> pause();
    virtual QFuture<void> seek(std::chrono::milliseconds position);
    virtual QFuture<void> skipToNext();
    virtual QFuture<void> skipToPrevious();
    virtual QFuture<void> setRepeatMode(ServiceRepeatMode mode);
    virtual QFuture<void> setShuffleMode(ServiceShuffleMode mode);
    // Publishes the last state with phase idle and no failure; completes
    // once the published state shows idle.
    virtual QFuture<void> stop();
    virtual QFuture<void> customAction(const QString &name);
    virtual QFuture<void> setNewPlaylist(const QList<TrackItem> &items, int index);
    virtual QFuture<void> setQueueItems(const QList<TrackItem> &items, int index);
    // Replaces the queue with the rows' tracks, the one at index being the
    // entry now current, without interrupting it.
    virtual QFuture<void> setQueueAround(TrackRowsPtr rows, int index);

    // A failure of playback the listener should see: printed under the audio
    // category and published with the last state as its error message:
    // `shown`, the listener's line for what the console says, or a plain
    // "cannot play" line when none is given (never the console's words).
    void publishFailure(const QString &message, const QString &shown = {});

protected:
    // Context for deliveries the service itself waits on.
    QObject _serviceContext;
};

// The service's configuration; constant for the life of the process. The
// notification settings matter only where a system media session exists.
struct AudioServiceConfig {
    bool androidResumeOnClick = true;
    QString androidNotificationChannelId;
    QString androidNotificationChannelName;
    std::optional<QString> androidNotificationChannelDescription;
    std::optional<quint32> notificationColor;
    QString androidNotificationIcon = QStringLiteral("mipmap/ic_launcher");
    bool androidShowNotificationBadge = false;
    bool androidNotificationClickStartsActivity = true;
    bool androidNotificationOngoing = false;
    bool androidStopForegroundOnPause = true;
    std::optional<int> artDownscaleWidth;
    std::optional<int> artDownscaleHeight;
    std::chrono::milliseconds fastForwardInterval{10000};
    std::chrono::milliseconds rewindInterval{10000};
    bool preloadArtwork = false;
    std::optional<QVariantMap> androidBrowsableRootExtras;
};

class AudioService
{
public:
    // Initialises the service once: calls the builder once and completes with
    // the handler it made. A second call fails.
    static QFuture<PlaybackHandler *> init(const std::function<PlaybackHandler *()> &builder,
                                           const AudioServiceConfig &config);
    [[nodiscard]] static bool isInitialized();
    [[nodiscard]] static const AudioServiceConfig &config();
    // The handler made by init(); null before.
    [[nodiscard]] static PlaybackHandler *handler();
};

// The ticker's period: the item's length / 800, kept within 16..200 ms, and
// 16 ms while the length is unknown.
[[nodiscard]] std::chrono::milliseconds positionTickerInterval(std::optional<std::chrono::milliseconds> duration);

// The estimated playback position of a handler, while this object lives.
// Checks the estimate on every published state and periodically, and tells
// only values that differ from the last one told.
class PositionTicker : public QObject
{
    Q_OBJECT
public:
    explicit PositionTicker(PlaybackHandler &handler, QObject *parent = nullptr);

    [[nodiscard]] std::chrono::milliseconds interval() const { return std::chrono::milliseconds(_timer.interval()); }

Q_SIGNALS:
    void positionChanged(std::chrono::milliseconds position);

private:
    void _check();
    void _updateTimer();

    QTimer _timer;
    std::optional<ServicePlaybackState> _state;
    std::optional<std::chrono::milliseconds> _last;
};
