#include "view/play_stream.h"

#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/unhandled.h"
#include "platform/mpv_video_item.h"

#include <QScopeGuard>

using namespace std::chrono_literals;

std::chrono::milliseconds ReconnectBackoff::next()
{
    static constexpr std::chrono::milliseconds kSteps[] = {1s, 2s, 4s, 8s};
    const int step = _attempt++;
    return step < int(std::size(kSteps)) ? kSteps[step] : 10s;
}

PlayStream::PlayStream(QObject *parent)
    : PlayerScreen(parent)
{
    _retry.setSingleShot(true);
    connect(&_retry, &QTimer::timeout, this, &PlayStream::_reopen);
    // Often enough for the countdown on screen to step by whole seconds.
    _watchdog.setInterval(250);
    connect(&_watchdog, &QTimer::timeout, this, &PlayStream::_watch);
    _sinceProgress.start();
}

void PlayStream::setStallLimit(int ms)
{
    ms = std::max(ms, 500);
    if (ms == _stallLimit)
        return;
    _stallLimit = ms;
    emit stallLimitChanged();
}

void PlayStream::_followPlayer(MpvVideoItem *player)
{
    connect(player, &MpvVideoItem::failed, this, [this](const QString &message) { streamEnded(message); });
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
        emit urlChanged();
        if (!_disposed)
            emit openRequested(QUrl(_url));
    });
    reportUnhandled(std::move(lookup));
}

void PlayStream::streamPlaying()
{
    _retry.stop();
    if (_reconnecting)
        qCInfo(lcScreens).noquote() << QStringLiteral("Live stream %1 plays again after %2 s (%3 attempts)")
                                                 .arg(id())
                                                 .arg(double(_droppedFor.elapsed() / 100) / 10.0)
                                                 .arg(_backoff.attempts());
    _backoff.reset();
    _setReconnecting(false);
}

void PlayStream::streamEnded(const QString &reason)
{
    if (_disposed || _url.isEmpty() || _retry.isActive())
        return;
    const std::chrono::milliseconds wait = _backoff.next();
    qCInfo(lcScreens).noquote() << QStringLiteral("Live stream %1 dropped (%2); trying again in %3 s (attempt %4)")
                                             .arg(id(), reason.isEmpty() ? QStringLiteral("no reason given") : reason)
                                             .arg(double(wait.count()) / 1000.0)
                                             .arg(_backoff.attempts());
    _retry.start(wait);
    if (!_reconnecting)
        _droppedFor.start();
    _setReconnecting(true);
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
    if (_url.isEmpty() || _retry.isActive() || _player->pauseRequested() || _player->disposed()) {
        _sinceProgress.restart();
        return;
    }
    if (_sinceProgress.elapsed() < _stallLimit)
        return;
    _sinceProgress.restart();
    streamEnded(QStringLiteral("no new frame for %1 s").arg(double(_stallLimit) / 1000.0));
}

void PlayStream::_setReconnecting(bool reconnecting)
{
    if (reconnecting == _reconnecting)
        return;
    _reconnecting = reconnecting;
    emit reconnectingChanged();
    _updateStatus();
}

void PlayStream::_updateStatus()
{
    QString text;
    if (_reconnecting) {
        if (_retry.isActive()) {
            const int seconds = int((_retry.remainingTime() + 999) / 1000);
            text = QStringLiteral("连接中断，%1 秒后重新连接").arg(std::max(seconds, 1));
        } else {
            text = QStringLiteral("正在重新连接…");
        }
    }
    if (text == _statusText)
        return;
    _statusText = text;
    emit statusTextChanged();
}
