#include "view/audio_all.h"

#include "audio_helpers/page_manager.h"
#include "audio_helpers/player_invoke.h"
#include "common/service_locator.h"
#include "route/app_route.h"

#include <cstring>

namespace {

QString orEmpty(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

// Absent stays absent in a PlayEntry, so the player shows it as empty text.
QVariant entryValue(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

QVariantMap playEntry(const MessageRow &row)
{
    return {{QStringLiteral("id"), QString::number(row.id)},
            {QStringLiteral("title"), entryValue(row.title)},
            {QStringLiteral("album"), AudioAll::kAll},
            {QStringLiteral("artist"), entryValue(row.speaker)},
            {QStringLiteral("artUri"), entryValue(row.thumbnail)},
            {QStringLiteral("attribution"), entryValue(row.attribution)},
            {QStringLiteral("license"), entryValue(row.license)},
            {QStringLiteral("number"), entryValue(row.number)},
            {QStringLiteral("url"), encodeUri(*row.url)}};
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

QString encodeUri(const QString &text)
{
    static constexpr char kKept[] = "!#$&'()*+,-./:;=?@_~";
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        const auto b = static_cast<unsigned char>(c);
        const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
                          || (b != 0 && std::strchr(kKept, b) != nullptr)
                          // An escape made already stays one: encoding it again
                          // would ask the server for "%25XX".
                          || (b == '%' && i + 2 < utf8.size() && isHexDigit(utf8.at(i + 1)) && isHexDigit(utf8.at(i + 2)));
        if (kept) {
            out += QLatin1Char(c);
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[b >> 4]);
            out += QLatin1Char(kHex[b & 0xF]);
        }
    }
    return out;
}

bool isPlayableUrl(const QString &url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
           || url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString subtitleOf(const MessageRow &row)
{
    const QString speakerAndAttribution = orEmpty(row.speaker) + QLatin1Char(' ') + orEmpty(row.attribution);
    const QString number = orEmpty(row.number);
    return number.isEmpty() ? speakerAndAttribution : number + QLatin1Char(' ') + speakerAndAttribution;
}

AudioAll::AudioAll(QObject *parent)
    : MessageCatalogue(kAudioList, parent)
{
    PageManager &manager = getIt().get<PageManager>();
    // A message that failed to play is not marked as the one playing.
    auto follow = [this, &manager] {
        _setCurrentSongId(manager.currentSong() && manager.failure().isEmpty() ? manager.currentSong()->id : QString());
    };
    connect(&manager, &PageManager::currentSongChanged, this, follow);
    connect(&manager, &PageManager::failureChanged, this, follow);
    follow();
    _fetchAudios();
}

// ---- the list -----------------------------------------------------------------

QVariant AudioAll::data(const QModelIndex &index, int role) const
{
    MessageRow *row = index.isValid() ? drawnRow(index.row()) : nullptr;
    if (!row)
        return {};
    switch (role) {
    case TitleRole:
        if (!row->title)
            row->title = QStringLiteral("error");   // written into the row, as every list shows it
        return *row->title;
    case SubtitleRole:
        return subtitleOf(*row);
    case ThumbnailRole:
        return orEmpty(row->thumbnail);
    case IsCurrentRole:
        return !currentSongId().isEmpty() && currentSongId() == QString::number(row->id);
    default:
        return {};
    }
}

QHash<int, QByteArray> AudioAll::roleNames() const
{
    return {{TitleRole, "title"}, {SubtitleRole, "subtitle"}, {ThumbnailRole, "thumbnail"}, {IsCurrentRole, "isCurrent"}};
}

void AudioAll::_setCurrentSongId(const QString &id)
{
    if (!assignAndNotify(this, _currentSongId, id, &AudioAll::currentSongIdChanged))
        return;
    // Only the rows in view read it again.
    if (!count())
        return;
    Q_EMIT dataChanged(this->index(0), this->index(count() - 1), {IsCurrentRole});
}

// ---- tapping ------------------------------------------------------------------

std::optional<PlayRequest> AudioAll::playRequest(int position) const
{
    const ShownRows &shown = shownRows();
    // A row the player may not open is left out; the rest of the list plays.
    auto playable = [this](const MessageRow &row) {
        if (!row.url)
            return false;
        if (isPlayableUrl(*row.url))
            return true;
        if (!_reportedUrls.contains(row.id)) {
            _reportedUrls.insert(row.id);
            qCWarning(lcScreens).noquote() << "audio message" << row.id
                                           << "is left out of the queue: its url is not http or https:" << *row.url;
        }
        return false;
    };
    if (position < 0 || position >= shown.size() || !playable(shown.at(position)))
        return std::nullopt;
    PlayRequest request;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const MessageRow &row = shown.at(i);
        if (!playable(row))
            continue;
        if (i == position)
            request.index = int(request.entries.size());
        request.entries << playEntry(row);
    }
    return request;
}

void AudioAll::tap(int position)
{
    std::optional<PlayRequest> request = playRequest(position);
    if (!request)
        return;
    if (AppRouter *r = router())
        r->push(QStringLiteral("/mainPlayerPlaying"));
    playerPlayProcessDebounce(request->entries, request->index);
}
