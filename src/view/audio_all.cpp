#include "view/audio_all.h"

#include "audio_helpers/page_manager.h"
#include "audio_helpers/player_invoke.h"
#include "common/service_locator.h"
#include "common/unhandled.h"
#include "platform/futures.h"
#include "platform/mpv_client.h"
#include "platform/track_list.h"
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

// `drawnWithoutTitle`: the list has drawn this row, which has no title, as
// "error"; the entry says the same.
QVariantMap playEntry(const MessageRow &row, bool drawnWithoutTitle)
{
    const QVariant title = drawnWithoutTitle && !row.title ? QVariant(QStringLiteral("error")) : entryValue(row.title);
    return {{QStringLiteral("id"), QString::number(row.id)},
            {QStringLiteral("title"), title},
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

namespace {

// Whether encodeUri leaves the byte at `i` of `utf8` as it is.
bool keptInUri(const QByteArray &utf8, qsizetype i)
{
    static constexpr char kKept[] = "!#$&'()*+,-./:;=?@_~";
    const auto b = static_cast<unsigned char>(utf8.at(i));
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
           || (b != 0 && std::strchr(kKept, b) != nullptr)
           // An escape made already stays one: encoding it again would ask
           // the server for "%25XX".
           || (b == '%' && i + 2 < utf8.size() && isHexDigit(utf8.at(i + 1)) && isHexDigit(utf8.at(i + 2)));
}

} // namespace

QString encodeUri(const QString &text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    // Most addresses need nothing encoded: the text itself is shared then,
    // instead of a copy per entry of a 100,000-entry queue.
    qsizetype first = 0;
    while (first < utf8.size() && keptInUri(utf8, first))
        ++first;
    if (first == utf8.size())
        return text;
    QString out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        const auto b = static_cast<unsigned char>(c);
        if (keptInUri(utf8, i)) {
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
    // The player's address rule (its libmpv has http and https), on the
    // address it is handed: a row that passed here but not there would make
    // it refuse the whole list.
    return isAllowedMediaUrl(QUrl(encodeUri(url), QUrl::StrictMode));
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
    const std::optional<MessageRow> row = index.isValid() ? drawnRow(index.row()) : std::nullopt;
    if (!row)
        return {};
    switch (role) {
    case TitleRole:
        if (row->title)
            return *row->title;
        // The rows are shared and never changed: the list notes which rows
        // it drew as "error", so that their play entries say so too.
        if (_untitledOf != allRows())
            _drawnUntitled.clear();
        _untitledOf = allRows();
        _drawnUntitled.insert(row->id);
        return QStringLiteral("error");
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

namespace {

// A row the player may open: it has an http or https url.
bool playable(const MessageRow &row)
{
    return row.url && isPlayableUrl(*row.url);
}

// Any thread: the play request for the shown row at `position` (which must be
// playable), and the rows left out for their url.
PlayRequest requestFor(const ShownRows &shown, int position, const QSet<qint64> &drawnUntitled,
                       std::vector<MessageRow> &leftOut)
{
    PlayRequest request;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const MessageRow row = shown.at(i);
        if (!playable(row)) {
            if (row.url)
                leftOut.push_back(row);
            continue;
        }
        if (i == position)
            request.index = int(request.entries.size());
        request.entries << playEntry(row, drawnUntitled.contains(row.id));
    }
    return request;
}

// The playable rows of a long shown list as queue entries, read where they
// are: the queue shares the screen's rows instead of holding a copy, and no
// PlayEntry is made but for the entry asked for. Each reads as the entry its
// PlayEntry gives, so a long list plays exactly as a short one.
class ShownTracks final : public TrackRows
{
public:
    // `playable`: the places among the shown rows of those played; none
    // when every shown row is.
    ShownTracks(ShownRows shown, std::optional<std::vector<int>> playable, QSet<qint64> drawnUntitled)
        : _shown(std::move(shown)), _playable(std::move(playable)), _drawnUntitled(std::move(drawnUntitled))
    {
    }

    [[nodiscard]] qsizetype size() const override { return _playable ? qsizetype(_playable->size()) : _shown.size(); }
    // Cannot throw: every row's cover was checked when the list was built.
    [[nodiscard]] TrackItem item(qsizetype row) const override
    {
        const MessageRow message = _shown.at(_placeOf(row));
        return PageManager::toTrackItem(playEntry(message, _drawnUntitled.contains(message.id)));
    }
    [[nodiscard]] QString id(qsizetype row) const override { return QString::number(_block().id(_rowOf(row))); }
    [[nodiscard]] std::optional<QString> url(qsizetype row) const override
    {
        const std::optional<QString> url = _block().text(_rowOf(row), message_schema::Url);
        return url ? std::optional<QString>(encodeUri(*url)) : std::nullopt;
    }

private:
    [[nodiscard]] qsizetype _placeOf(qsizetype row) const { return _playable ? qsizetype((*_playable)[row]) : row; }
    [[nodiscard]] qsizetype _rowOf(qsizetype row) const { return _shown.rowOf(_placeOf(row)); }
    [[nodiscard]] const MessageBlock &_block() const { return *_shown.rows(); }

    ShownRows _shown;
    std::optional<std::vector<int>> _playable;
    QSet<qint64> _drawnUntitled;
};

// Any thread: the rows a long list plays for a tap on the shown row at
// `position` (which must be playable), and the rows left out for their url.
// Throws std::invalid_argument where a cover is no URI, as the conversion of
// a short list's entries does. Stopped: no rows.
PlayRows queueRowsFor(const ShownRows &shown, int position, QSet<qint64> drawnUntitled,
                      std::vector<MessageRow> &leftOut, std::stop_token stop)
{
    const MessageBlock &block = *shown.rows();
    std::vector<int> playable;
    playable.reserve(std::size_t(shown.size()));
    int index = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (i % 4096 == 0 && stop.stop_requested()) {
            leftOut.clear();
            return {};
        }
        const qsizetype row = shown.rowOf(i);
        const std::optional<QString> url = block.text(row, message_schema::Url);
        if (!url || !isPlayableUrl(*url)) {
            if (url)
                leftOut.push_back(block.at(row));
            continue;
        }
        if (const std::optional<QString> cover = block.text(row, message_schema::Thumbnail))
            (void)PageManager::toArtUri(*cover);
        if (i == position)
            index = int(playable.size());
        playable.push_back(int(i));
    }
    std::optional<std::vector<int>> places;
    if (qsizetype(playable.size()) != shown.size())
        places = std::move(playable);
    return {std::make_shared<const ShownTracks>(shown, std::move(places), std::move(drawnUntitled)), index};
}

} // namespace

QSet<qint64> AudioAll::drawnUntitled() const
{
    return _untitledOf == allRows() ? _drawnUntitled : QSet<qint64>();
}

void AudioAll::_reportLeftOut(const std::vector<MessageRow> &rows) const
{
    for (const MessageRow &row : rows) {
        if (_reportedUrls.contains(row.id))
            continue;
        _reportedUrls.insert(row.id);
        qCWarning(lcScreens).noquote() << "audio message" << row.id
                                       << "is left out of the queue: its url is not a valid http or https address:" << *row.url;
    }
}

std::optional<PlayRequest> AudioAll::playRequest(int position) const
{
    // A row the player may not open is left out; the rest of the list plays.
    const ShownRows &shown = shownRows();
    if (position < 0 || position >= shown.size())
        return std::nullopt;
    std::vector<MessageRow> leftOut;
    if (const MessageRow tapped = shown.at(position); !playable(tapped)) {
        if (tapped.url)
            leftOut.push_back(tapped);
        _reportLeftOut(leftOut);
        return std::nullopt;
    }
    PlayRequest request = requestFor(shown, position, drawnUntitled(), leftOut);
    _reportLeftOut(leftOut);
    return request;
}

void AudioAll::tap(int position)
{
    const ShownRows &shown = shownRows();
    if (position < 0 || position >= shown.size() || !playable(shown.at(position))) {
        (void)playRequest(position);   // prints why nothing opens
        return;
    }
    // Whatever the list's length, the tap answers in this frame: the
    // now-playing screen opens showing the tapped message, before the player
    // has it (the play request waits 500 ms for further taps).
    const MessageRow tapped = shown.at(position);
    const QVariantMap tappedEntry = playEntry(tapped, drawnUntitled().contains(tapped.id));
    getIt().get<PageManager>().showRequested(tappedEntry);
    if (AppRouter *r = router())
        r->push(QStringLiteral("/mainPlayerPlaying"));

    // Only the latest of quick taps is played: an older tap's build stops.
    _tap.request_stop();
    _tap = std::stop_source();
    if (shown.size() <= kRequestBuiltAtOnce) {
        std::optional<PlayRequest> request = playRequest(position);
        playerPlayProcessDebounce(request->entries, request->index);
        return;
    }
    // A hundred thousand entries take longer to build than the play request
    // waits: the tapped entry goes at once, a pool thread picks the playable
    // rows meanwhile, and the queue is placed around the tapped entry once
    // they are known.
    struct Made {
        PlayRows rows;
        std::vector<MessageRow> leftOut;
    };
    QFuture<PlayRows> whole =
        onPool([shown = ShownRows(shown), position, untitled = drawnUntitled(), stop = _tap.get_token()] {
            Made made;
            made.rows = queueRowsFor(shown, position, untitled, made.leftOut, stop);
            return made;
        }).then(this, [this](const Made &made) {
            _reportLeftOut(made.leftOut);
            return made.rows;
        });
    playerPlayProcessDebounce(tappedEntry, whole);
}
