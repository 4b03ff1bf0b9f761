#include "view/audio_all.h"

#include "audio_helpers/player_invoke.h"
#include "common/catalogue_fetch.h"
#include "common/service_locator.h"
#include "common/sys_init.h"
#include "common/unhandled.h"
#include "route/app_route.h"

#include <QThreadPool>

#include <algorithm>
#include <cstring>

namespace {

std::optional<QString> textOrAbsent(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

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

// Gives each distinct value a code and collects the values.
struct Coder {
    QHash<QString, int> codes;
    QStringList values;

    int code(const std::optional<QString> &value)
    {
        if (!value)
            return -1;   // absent: listed, but never a choice
        auto it = codes.constFind(*value);
        if (it != codes.constEnd())
            return *it;
        const int c = int(values.size());
        codes.insert(*value, c);
        values << *value;
        return c;
    }
};

} // namespace

QString encodeUri(const QString &text)
{
    static constexpr char kKept[] = "!#$&'()*+,-./:;=?@_~";
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
                          || (b != 0 && std::strchr(kKept, b) != nullptr);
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

bool codeUnitLess(const QString &a, const QString &b)
{
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

QString subtitleOf(const MessageRow &row)
{
    const QString speakerAndAttribution = orEmpty(row.speaker) + QLatin1Char(' ') + orEmpty(row.attribution);
    const QString number = orEmpty(row.number);
    return number.isEmpty() ? speakerAndAttribution : number + QLatin1Char(' ') + speakerAndAttribution;
}

// ---- loading ----------------------------------------------------------------

struct AudioAll::Catalogue {
    MessageRows rows = std::make_shared<std::vector<MessageRow>>();
    std::vector<int> speakerCodes;
    std::vector<int> yearCodes;
    QHash<QString, int> speakerCode;
    QHash<QString, int> yearCode;
    QStringList speakerOptions;
    QStringList yearOptions;
};

AudioAll::AudioAll(QObject *parent)
    : QAbstractListModel(parent)
{
    _fetchAudios();
}

void AudioAll::_fetchAudios()
{
    // The choices stay as they are; the list keeps what it draws until the
    // new rows are shown.
    _allRows = std::make_shared<std::vector<MessageRow>>();
    _shownRows = ShownRows(_allRows);
    _speakerOptions.clear();
    _yearOptions.clear();
    _speakerCodes.clear();
    _yearCodes.clear();
    _speakerCode.clear();
    _yearCode.clear();
    // Each load shows what its own query read; the one that ends last wins.
    // The rows are copied and coded on a pool thread (a hundred thousand
    // take a tenth of a second), so the window goes on drawing meanwhile.
    reportUnhandled(getIt().get<SqlManager>().queryList(QLatin1String(SqlManager::kVideoAudio))
                        .then(QtFuture::Launch::Async, [](const SqlRows &rows) { return std::make_shared<Catalogue>(_build(rows)); })
                        .then(this, [this](const std::shared_ptr<Catalogue> &catalogue) { _show(std::move(*catalogue)); }));
}

AudioAll::Catalogue AudioAll::_build(const SqlRows &rows)
{
    Catalogue c;
    c.rows->reserve(rows.size());
    c.speakerCodes.reserve(rows.size());
    c.yearCodes.reserve(rows.size());
    Coder speakers;
    Coder years;

    static const QStringList kColumns{"id", "number", "year", "title", "speaker", "attribution", "license", "url", "thumbnail"};
    const QStringList *lastColumns = nullptr;
    qsizetype at[9] = {};
    for (const SqlRow &row : rows) {
        // Every row of one query shares its column list: look the places up once.
        if (&row.columns() != lastColumns) {
            lastColumns = &row.columns();
            for (int k = 0; k < 9; ++k)
                at[k] = lastColumns->indexOf(kColumns[k]);
        }
        const QVariantList &v = row.values();
        auto column = [&](int k) { return at[k] < 0 ? std::nullopt : textOrAbsent(v.at(at[k])); };
        MessageRow m;
        m.id = at[0] < 0 ? 0 : v.at(at[0]).toLongLong();
        m.number = column(1);
        m.year = column(2);
        m.title = column(3);
        m.speaker = column(4);
        m.attribution = column(5);
        m.license = column(6);
        m.url = column(7);
        m.thumbnail = column(8);
        c.speakerCodes.push_back(speakers.code(m.speaker));
        c.yearCodes.push_back(years.code(m.year));
        c.rows->push_back(std::move(m));
    }

    c.speakerCode = std::move(speakers.codes);
    c.yearCode = std::move(years.codes);
    c.speakerOptions = std::move(speakers.values);
    c.yearOptions = std::move(years.values);
    std::sort(c.speakerOptions.begin(), c.speakerOptions.end(), codeUnitLess);
    std::sort(c.yearOptions.begin(), c.yearOptions.end(), [](const QString &a, const QString &b) { return codeUnitLess(b, a); });
    c.speakerOptions.prepend(kAll);
    c.yearOptions.prepend(kAll);
    return c;
}

void AudioAll::_show(Catalogue catalogue)
{
    // The rows the list drew until now are let go on a pool thread too.
    std::shared_ptr<void> previous = _drawnRows.rows();
    _allRows = std::move(catalogue.rows);
    _shownRows = ShownRows(_allRows);
    _speakerCodes = std::move(catalogue.speakerCodes);
    _yearCodes = std::move(catalogue.yearCodes);
    _speakerCode = std::move(catalogue.speakerCode);
    _yearCode = std::move(catalogue.yearCode);
    _speakerOptions = std::move(catalogue.speakerOptions);
    _yearOptions = std::move(catalogue.yearOptions);
    _redraw();
    Q_EMIT optionsChanged();
    // The selectors keep their choices; the indices into the new options may move.
    Q_EMIT selectedSpeakerChanged();
    Q_EMIT selectedYearChanged();
    ++_loadsShown;
    Q_EMIT loaded();
    QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable { previous.reset(); });
}

void AudioAll::_livestreamDown()
{
    refreshCatalogueList(kAudioList, this, [this] { _fetchAudios(); }).then(this, [this](bool succeeded) {
        Q_EMIT refreshFinished(succeeded);
    });
}

// ---- choosing -----------------------------------------------------------------

ShownRows AudioAll::_filter(const std::optional<QString> &year, const std::optional<QString> &speaker) const
{
    const bool byYear = year && *year != kAll;
    const bool bySpeaker = speaker && *speaker != kAll;
    if (!byYear && !bySpeaker)
        return ShownRows(_allRows);
    // A value no row has matches nothing; absent values (-1) never match.
    const int y = byYear ? _yearCode.value(*year, -2) : -1;
    const int s = bySpeaker ? _speakerCode.value(*speaker, -2) : -1;
    std::vector<int> picked;
    const int n = int(_allRows->size());
    if (byYear && bySpeaker) {
        for (int i = 0; i < n; ++i)
            if (_yearCodes[i] == y && _speakerCodes[i] == s)
                picked.push_back(i);
    } else if (byYear) {
        for (int i = 0; i < n; ++i)
            if (_yearCodes[i] == y)
                picked.push_back(i);
    } else {
        for (int i = 0; i < n; ++i)
            if (_speakerCodes[i] == s)
                picked.push_back(i);
    }
    return ShownRows(_allRows, std::move(picked));
}

void AudioAll::_loadYear(const QString &year)
{
    _shownRows = _filter(year, _selectedSpeaker);
    _redraw();
}

void AudioAll::_loadSpeaker(const QString &speaker)
{
    _shownRows = _filter(_selectedYear, speaker);
    _redraw();
}

void AudioAll::chooseSpeaker(int optionIndex)
{
    if (optionIndex < 0 || optionIndex >= _speakerOptions.size())
        return;
    const QString value = _speakerOptions.at(optionIndex);
    _loadSpeaker(value);
    _selectedSpeaker = value;
    Q_EMIT selectedSpeakerChanged();
}

void AudioAll::chooseYear(int optionIndex)
{
    if (optionIndex < 0 || optionIndex >= _yearOptions.size())
        return;
    const QString value = _yearOptions.at(optionIndex);
    _loadYear(value);
    _selectedYear = value;
    Q_EMIT selectedYearChanged();
}

int AudioAll::selectedSpeakerIndex() const
{
    return _selectedSpeaker ? int(_speakerOptions.indexOf(*_selectedSpeaker)) : -1;
}

int AudioAll::selectedYearIndex() const
{
    return _selectedYear ? int(_yearOptions.indexOf(*_selectedYear)) : -1;
}

QVariant AudioAll::selectedSpeakerValue() const
{
    return _selectedSpeaker ? QVariant(*_selectedSpeaker) : QVariant();
}

QVariant AudioAll::selectedYearValue() const
{
    return _selectedYear ? QVariant(*_selectedYear) : QVariant();
}

// ---- the list -----------------------------------------------------------------

void AudioAll::_redraw()
{
    // The rows in view are told their new contents rather than rebuilt: a
    // reset would make the view throw away and build again every row it shows.
    const int before = int(_drawnRows.size());
    const int after = int(_shownRows.size());
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        _drawnRows = _shownRows;
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows({}, before, after - 1);
        _drawnRows = _shownRows;
        endInsertRows();
    } else {
        _drawnRows = _shownRows;
    }
    if (const int kept = std::min(before, after); kept > 0)
        Q_EMIT dataChanged(index(0), index(kept - 1));
    Q_EMIT redrawn();
}

int AudioAll::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_drawnRows.size());
}

QVariant AudioAll::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _drawnRows.size())
        return {};
    MessageRow &row = _drawnRows.at(index.row());
    switch (role) {
    case TitleRole:
        if (!row.title)
            row.title = QStringLiteral("error");   // written into the row, as every list shows it
        return *row.title;
    case SubtitleRole:
        return subtitleOf(row);
    case ThumbnailRole:
        return orEmpty(row.thumbnail);
    case IsCurrentRole:
        return !_currentSongId.isEmpty() && _currentSongId == QString::number(row.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> AudioAll::roleNames() const
{
    return {{TitleRole, "title"}, {SubtitleRole, "subtitle"}, {ThumbnailRole, "thumbnail"}, {IsCurrentRole, "isCurrent"}};
}

void AudioAll::setCurrentSongId(const QString &id)
{
    if (id == _currentSongId)
        return;
    _currentSongId = id;
    Q_EMIT currentSongIdChanged();
    // Only the rows in view read it again.
    if (!_drawnRows.size())
        return;
    Q_EMIT dataChanged(this->index(0), this->index(int(_drawnRows.size()) - 1), {IsCurrentRole});
}

// ---- tapping ------------------------------------------------------------------

std::optional<PlayRequest> AudioAll::playRequest(int position) const
{
    if (position < 0 || position >= _shownRows.size() || !_shownRows.at(position).url)
        return std::nullopt;
    PlayRequest request;
    for (qsizetype i = 0; i < _shownRows.size(); ++i) {
        const MessageRow &row = _shownRows.at(i);
        if (!row.url)
            continue;   // nothing to play; the rest of the list still plays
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
