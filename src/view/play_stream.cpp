#include "view/play_stream.h"

#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/unhandled.h"
#include "platform/mpv_client.h"
#include "platform/mpv_video_item.h"

#include <QScopeGuard>

using namespace std::chrono_literals;

namespace {

LiveTiming &defaultTimingValue()
{
    static LiveTiming timing;
    return timing;
}

QString seconds(std::chrono::milliseconds wait)
{
    return QString::number(double(wait.count()) / 1000.0);
}

} // namespace

PlayStream::PlayStream(QObject *parent)
    : PlayerScreen(parent)
{
    _retry.setSingleShot(true);
    connect(&_retry, &QTimer::timeout, this, &PlayStream::_reopen);
    connect(&_watchdog, &QTimer::timeout, this, [this] {
        _look();
        _updateStatus();   // the countdown
    });
    _clock.start();
    setTiming(defaultTimingValue());
}

void PlayStream::setDefaultTiming(const LiveTiming &timing)
{
    defaultTimingValue() = timing;
}

LiveTiming PlayStream::defaultTiming()
{
    return defaultTimingValue();
}

void PlayStream::setTiming(const LiveTiming &timing)
{
    _timing = timing;
    _watch.setTiming(timing);
    _watchdog.setInterval(timing.watchInterval);
}

void PlayStream::_followPlayer(MpvVideoItem *player)
{
    player->setFailureSubject(FailureSubject::Live);
    // The player printed the technical line; the retry line names the kind.
    connect(player, &MpvVideoItem::failed, this, [this, player] {
        streamFailed(consoleWords(player->failure()), player->failure());
    });
    connect(player, &MpvVideoItem::endedChanged, this, [this, player] {
        // A failure was reported (with its reason) before it counted as ended.
        if (player->ended() && player->errorText().isEmpty())
            streamEnded(QStringLiteral("the stream ended"));
    });
    connect(player, &MpvVideoItem::positionChanged, this, &PlayStream::_look);
    _watchdog.start();
}

PlayStream::~PlayStream()
{
    dispose();
}

void PlayStream::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _watch.stop();
    _retry.stop();
    _watchdog.stop();
    // The view's own hold on the display went with the view; this screen
    // never took one.
}

void PlayStream::_fetchUrl()
{
    const QString id = this->id();
    QFuture<void> lookup = getIt().get<SqlManager>().queryByParams(QLatin1String(SqlManager::kLivestream), id).then(this, [this, id](const SqlRows &rows) {
        const auto done = qScopeGuard([this] { emit lookedUp(); });
        const QVariant url = rows.isEmpty() ? QVariant() : rows.first().value(QStringLiteral("url"));
        if (url.isNull() || url.toString().isEmpty()) {
            qCWarning(lcScreens).noquote() << QStringLiteral("Live stream %1 has no url; nothing to play").arg(id);
            return;
        }
        _url = url.toString();
        _title = rows.first().value(QStringLiteral("title")).toString();
        emit urlChanged();
        if (_disposed)
            return;
        _watch.opening(_now());
        if (!isAllowedMediaUrl(QUrl(_url))) {
            // Printed as it is stored: a parsed address can read differently.
            qCWarning(lcScreens).noquote() << QStringLiteral("Live stream %1 is not played: only http and https addresses are: %2").arg(id, _url);
            streamFailed(QStringLiteral("a refused address"), {FailureKind::BadAddress, 0});
            return;
        }
        emit openRequested(QUrl(_url));
    });
    reportUnhandled(std::move(lookup));
}

void PlayStream::streamEnded(const QString &reason)
{
    streamFailed(reason, {});
}

void PlayStream::streamFailed(const QString &reason, const FailureReason &failure)
{
    const QString why = reason.isEmpty() ? QStringLiteral("no reason given") : reason;
    const LiveWatch::Decision decision = _watch.ended(failure, _now());
    switch (decision.kind) {
    case LiveWatch::Decision::Ignored:
        // One end per attempt: a second one (libmpv's after the watchdog's)
        // is no new failure.
        qCDebug(lcScreens).noquote() << QStringLiteral("Live stream %1: %2, heard while no attempt is under way; nothing changes")
                                            .arg(id(), why);
        return;
    case LiveWatch::Decision::GiveUp:
        break;   // the address was said when it was refused
    case LiveWatch::Decision::Retry:
        qCInfo(lcScreens).noquote() << QStringLiteral("Live stream %1 %2 (%3); trying again in %4 s (attempt %5)")
                                           .arg(id(),
                                                _watch.failure().isFailure() ? QStringLiteral("cannot be played")
                                                                             : QStringLiteral("dropped"),
                                                why, seconds(decision.wait))
                                           .arg(_watch.attempt());
        _retry.start(decision.wait);
        break;
    }
    _setReconnecting(_watch.reconnecting());
    _updateStatus();
}

void PlayStream::_reopen()
{
    if (_disposed)
        return;
    _watch.opening(_now());
    _updateStatus();
    emit openRequested(QUrl(_url));
}

// UI thread, at each new position and a few times a second while the
// screen is shown: a stream that should be playing and has shown nothing new
// for the stall limit dropped, whether or not libmpv noticed (a playlist
// that stops growing, a segment that never finishes, an attempt that hangs).
void PlayStream::_look()
{
    if (!_player || _disposed)
        return;
    const LiveSample sample{_player->framesDrawn(),
                            _player->position(),
                            _player->buffering(),
                            _player->ended(),
                            !_player->errorText().isEmpty(),
                            _player->pauseRequested() || _player->disposed()};
    const LiveWatch::Seen seen = _watch.look(sample, _now());
    if (seen.kind == LiveWatch::Seen::PlaysAgain) {
        _retry.stop();
        qCInfo(lcScreens).noquote() << QStringLiteral("Live stream %1 plays again after %2 s (%3 attempts)")
                                           .arg(id())
                                           .arg(double(seen.downFor.count() / 100) / 10.0)
                                           .arg(seen.attempts);
        _setReconnecting(false);
        _updateStatus();
    } else if (seen.kind == LiveWatch::Seen::Stalled) {
        streamEnded(QStringLiteral("no new frame for %1 s").arg(seconds(_timing.stallLimit)));
    }
}

void PlayStream::_setReconnecting(bool reconnecting)
{
    if (reconnecting == _reconnecting)
        return;
    _reconnecting = reconnecting;
    emit reconnectingChanged();
}

void PlayStream::_updateStatus()
{
    const QString text = _watch.statusText(_now());
    if (text == _statusText)
        return;
    _statusText = text;
    emit statusTextChanged();
}
