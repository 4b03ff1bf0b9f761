#include "view/play_video.h"

#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/unhandled.h"
#include "platform/failure_kind.h"
#include "platform/mpv_client.h"
#include "platform/mpv_video_item.h"
#include "platform/wake_lock.h"

#include <QScopeGuard>

#include <QLoggingCategory>


namespace {

// A detail of the row as the screen shows it: absent (SQL NULL) is empty.
QString detail(const SqlRow &row, const char *column)
{
    const QVariant value = row.value(QLatin1String(column));
    return value.isNull() ? QString() : value.toString();
}

} // namespace

PlayVideo::PlayVideo(QObject *parent)
    : PlayerScreen(parent)
{
    WakeLock::instance().hold(this);
}

PlayVideo::~PlayVideo()
{
    dispose();
}

void PlayVideo::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    WakeLock::instance().release(this);
}

void PlayVideo::_followPlayer(MpvVideoItem *player)
{
    // The opening's hold covers the wait for the first frame; once the video
    // played and stopped (a pause, the end), or could not be opened, it ends.
    auto letGo = [this, player] {
        if (!player->playing() && (player->ended() || player->paused() || !player->errorText().isEmpty()))
            WakeLock::instance().release(this);
    };
    connect(player, &MpvVideoItem::playingChanged, this, letGo);
    connect(player, &MpvVideoItem::errorTextChanged, this, letGo);
}

QString PlayVideo::licenseLine() const
{
    return _attribution.isEmpty() ? _license : _attribution + QStringLiteral("  ") + _license;
}

void PlayVideo::_fetchUrl()
{
    const QString id = this->id();
    QFuture<void> lookup = getIt().get<SqlManager>().queryByParams(QLatin1String(SqlManager::kVideo), id).then(this, [this, id](const SqlRows &rows) {
        const auto done = qScopeGuard([this] { emit lookedUp(); });
        if (rows.isEmpty()) {
            qCWarning(lcScreens).noquote() << QStringLiteral("Video %1 is not in the catalogue; nothing to play").arg(id);
            return;
        }
        // Every present detail is shown, an absent one stays empty, and the
        // media opens whenever there is a url: one missing text must not
        // keep the message from playing.
        const SqlRow &row = rows.first();
        _url = detail(row, "url");
        _number = detail(row, "number");
        _title = detail(row, "title");
        _speaker = detail(row, "speaker");
        _attribution = detail(row, "attribution");
        _license = detail(row, "license");
        if (!_url.isEmpty() && !isAllowedMediaUrl(QUrl(_url))) {
            // Printed as it is stored: a parsed address can read differently.
            qCWarning(lcScreens).noquote() << QStringLiteral("Video %1 is not played: only http and https addresses are: %2").arg(id, _url);
            _statusText = listenerLine({FailureKind::BadAddress, 0}, FailureSubject::Video);
            emit detailsChanged();
            WakeLock::instance().release(this);
            return;
        }
        emit detailsChanged();
        if (_url.isEmpty()) {
            qCWarning(lcScreens).noquote() << QStringLiteral("Video %1 has no url; nothing to play").arg(id);
            return;
        }
        initializePlayer();
    });
    reportUnhandled(std::move(lookup));
}

void PlayVideo::initializePlayer()
{
    if (_disposed)
        return;   // a late lookup after the page closed opens nothing
    emit openRequested(QUrl(_url));
}
