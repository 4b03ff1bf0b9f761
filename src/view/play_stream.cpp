#include "view/play_stream.h"

#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/unhandled.h"
#include "platform/wake_lock.h"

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
    WakeLock::instance().switchOff();
}

void PlayStream::_fetchUrl()
{
    const QString id = this->id();
    QFuture<void> lookup = getIt().get<SqlManager>().queryByParams(QLatin1String(SqlManager::kLivestream), id).then(this, [this, id](const SqlRows &rows) {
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
    _backoff.reset();
}

void PlayStream::streamEnded(const QString &reason)
{
    if (_disposed || _url.isEmpty() || _retry.isActive())
        return;
    const std::chrono::milliseconds wait = _backoff.next();
    qCInfo(lcScreens).noquote() << QStringLiteral("Live stream %1 ended (%2); trying again in %3 s (attempt %4)")
                                             .arg(id(), reason.isEmpty() ? QStringLiteral("no reason given") : reason)
                                             .arg(double(wait.count()) / 1000.0)
                                             .arg(_backoff.attempts());
    _retry.start(wait);
}

void PlayStream::_reopen()
{
    if (!_disposed)
        emit openRequested(QUrl(_url));
}
