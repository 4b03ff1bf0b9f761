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

std::chrono::milliseconds ReconnectBackoff::next()
{
    if (_steps.empty())
        return 1s;
    const auto step = std::size_t(_attempt++);
    return step < _steps.size() ? _steps[step] : _steps.back();
}

PlayStream::PlayStream(QObject *parent)
    : PlayerScreen(parent)
{
    _retry.setSingleShot(true);
    connect(&_retry, &QTimer::timeout, this, &PlayStream::_reopen);
    connect(&_watchdog, &QTimer::timeout, this, &PlayStream::_watch);
    setTiming(defaultTimingValue());
    _sinceProgress.start();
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
    _backoff = ReconnectBackoff(timing.steps);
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
    connect(player, &MpvVideoItem::positionChanged, this, &PlayStream::_progressed);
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
        if (!isAllowedMediaUrl(QUrl(_url))) {
            // Printed as it is stored: a parsed address can read differently.
            qCWarning(lcScreens).noquote() << QStringLiteral("Live stream %1 is not played: only http and https addresses are: %2").arg(id, _url);
            _failure = {FailureKind::BadAddress, 0};
            _attempt = 1;   // nothing is tried again: the address stays what it is
            _updateStatus();
            return;
        }
        if (!_disposed)
            emit openRequested(QUrl(_url));
    });
    reportUnhandled(std::move(lookup));
}

void PlayStream::streamPlaying()
{
    _retry.stop();
    if (_attempt > 0)
        qCInfo(lcScreens).noquote() << QStringLiteral("Live stream %1 plays again after %2 s (%3 attempts)")
                                                 .arg(id())
                                                 .arg(double(_droppedFor.elapsed() / 100) / 10.0)
                                                 .arg(_attempt);
    _backoff.reset();
    _attempt = 0;
    _failure = {};
    _setReconnecting(false);
    _updateStatus();
}

void PlayStream::streamEnded(const QString &reason)
{
    streamFailed(reason, {});
}

void PlayStream::streamFailed(const QString &reason, const FailureReason &failure)
{
    if (_disposed || _url.isEmpty() || _retry.isActive() || _failure.kind == FailureKind::BadAddress)
        return;
    // A wrong address or a refused certificate is not mended by trying
    // again at once; an outage may be over in a second.
    const bool lasting = isLasting(failure.kind);
    const std::chrono::milliseconds wait = lasting ? _timing.lastingWait : _backoff.next();
    if (_attempt == 0)
        _droppedFor.start();
    ++_attempt;
    _failure = lasting ? failure : FailureReason{};
    const QString why = reason.isEmpty() ? QStringLiteral("no reason given") : reason;
    if (lasting)
        qCInfo(lcScreens).noquote() << QStringLiteral("Live stream %1 cannot be played (%2); trying again in %3 s (attempt %4)")
                                                 .arg(id(), why, seconds(wait))
                                                 .arg(_attempt);
    else
        qCInfo(lcScreens).noquote() << QStringLiteral("Live stream %1 dropped (%2); trying again in %3 s (attempt %4)")
                                                 .arg(id(), why, seconds(wait))
                                                 .arg(_attempt);
    _retry.start(wait);
    // The ring turns for an outage; a lasting failure is said as it is.
    _setReconnecting(!lasting);
    _updateStatus();
}

void PlayStream::_reopen()
{
    if (_disposed)
        return;
    // The attempt itself gets the whole stall limit to bring a frame.
    _sinceProgress.restart();
    _updateStatus();
    emit openRequested(QUrl(_url));
}

void PlayStream::_progressed()
{
    if (!_player)
        return;
    const quint64 frames = _player->framesDrawn();
    const double position = _player->position();
    if (frames == _lastFrames && position == _lastPosition)
        return;
    _lastFrames = frames;
    _lastPosition = position;
    _sinceProgress.restart();
    // A position left over from before an open is not the stream playing.
    if (!_player->buffering() && !_player->ended() && position > 0 && _player->errorText().isEmpty())
        streamPlaying();
}

// UI thread, a few times a second while the screen is shown: a stream that
// should be playing and has shown nothing new for the stall limit dropped,
// whether or not libmpv noticed (a playlist that stops growing, a segment
// that never finishes, an attempt that hangs).
void PlayStream::_watch()
{
    _updateStatus();
    if (!_player || _disposed)
        return;
    _progressed();
    if (_url.isEmpty() || _retry.isActive() || _player->pauseRequested() || _player->disposed()
        || _failure.kind == FailureKind::BadAddress) {
        _sinceProgress.restart();
        return;
    }
    if (_sinceProgress.elapsed() < _timing.stallLimit.count())
        return;
    _sinceProgress.restart();
    streamEnded(QStringLiteral("no new frame for %1 s").arg(seconds(_timing.stallLimit)));
}

void PlayStream::_setReconnecting(bool reconnecting)
{
    if (reconnecting == _reconnecting)
        return;
    _reconnecting = reconnecting;
    emit reconnectingChanged();
    _updateStatus();
}

// The note says which attempt comes and when, or that it is under way: a
// countdown that starts again always names a later attempt.
void PlayStream::_updateStatus()
{
    QString text;
    const int left = std::max(int((_retry.remainingTime() + 999) / 1000), 1);
    if (_attempt == 0) {
        // playing, or the first open
    } else if (_failure.kind == FailureKind::BadAddress) {
        text = failureText();
    } else if (_failure.isFailure()) {
        text = failureText() + (_retry.isActive() ? QStringLiteral("，%1 秒后再试").arg(left)
                                                  : QStringLiteral("，正在再试…"));
    } else if (_retry.isActive()) {
        text = QStringLiteral("连接中断，%1 秒后第 %2 次重新连接").arg(left).arg(_attempt);
    } else {
        text = QStringLiteral("连接中断，正在第 %1 次重新连接…").arg(_attempt);
    }
    if (text == _statusText)
        return;
    _statusText = text;
    emit statusTextChanged();
}
