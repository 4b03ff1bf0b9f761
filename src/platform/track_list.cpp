/*
 * Turns tracks into columns and back, and lays a play order with later changes over the result.
 * Appending a track writes either one entry into each column or, when the columns could not give
 * the track back unchanged, placeholders plus a whole copy. Readers therefore look for a whole
 * copy first and only then compute a column position from the row number. The published queue
 * resolves a place in turn through its replacements, its order and rows, and its appended entries.
 */
#include "platform/track_list.h"

namespace {

const QString kUrl = QStringLiteral("url");
const QString kNumber = QStringLiteral("number");
const QString kAttribution = QStringLiteral("attribution");
const QString kLicense = QStringLiteral("license");

// An invalid variant counts as fitting because it is stored as absent and read back as invalid; a
// number would come back as text, so it does not fit.
bool isTextOrNothing(const QVariant &v)
{
    return !v.isValid() || v.metaType().id() == QMetaType::QString;
}

std::optional<QString> textOrNothing(const QVariant &v)
{
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

QVariant variantOf(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// The cover as a text that parses back to the same address.
std::optional<QString> coverText(const std::optional<QUrl> &uri)
{
    if (!uri)
        return std::nullopt;
    // An empty address becomes an empty text rather than none, so a cover that is set but empty
    // stays distinct from no cover.
    return uri->isEmpty() ? QString() : uri->toString(QUrl::FullyEncoded);
}

QUrl coverOf(const QString &text)
{
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

// Whether the columns hold everything of the item.
bool fitsColumns(const TrackItem &item)
{
    // Together with the loop below, a size of 4 means exactly the four known keys. A track lacking
    // one must not pass, because item() inserts all four.
    if (item.duration || !item.playable || item.extras.size() != 4)
        return false;
    for (const QString &key : {kUrl, kNumber, kAttribution, kLicense}) {
        const auto it = item.extras.constFind(key);
        if (it == item.extras.constEnd() || !isTextOrNothing(*it))
            return false;
    }
    // Tries the round trip item() will make; an address that changes on the way is kept whole
    // instead.
    if (item.artUri && !item.artUri->isEmpty() && coverOf(*coverText(item.artUri)) != *item.artUri)
        return false;
    return true;
}

} // namespace

TrackRowsPtr PackedTrackRows::of(const QList<TrackItem> &items, std::stop_token stop)
{
    auto rows = std::make_shared<PackedTrackRows>();
    rows->reserve(items.size());
    for (const TrackItem &item : items) {
        // A stop drops the rows built so far, so the caller gets a complete list or an empty one,
        // never a part.
        if (stop.stop_requested())
            return std::make_shared<PackedTrackRows>();
        rows->append(item);
    }
    rows->squeeze();
    return rows;
}

TrackRowsPtr PackedTrackRows::joined(const TrackRows &first, const TrackRows &second)
{
    auto rows = std::make_shared<PackedTrackRows>();
    rows->reserve(first.size() + second.size());
    for (const TrackRows *part : {&first, &second})
        for (qsizetype row = 0; row < part->size(); ++row)
            rows->append(part->item(row));
    rows->squeeze();
    return rows;
}

void PackedTrackRows::reserve(qsizetype rows)
{
    _spans.reserve(std::size_t(rows) * kTexts);
    _codes.reserve(std::size_t(rows) * kCoded);
}

void PackedTrackRows::_appendText(const std::optional<QString> &text)
{
    Span span;
    if (text) {
        // The offset is the buffer's length before the text is added: "abc" after 10 units gives
        // offset 10, size 3. An empty text has size 0, while an absent one keeps kAbsent.
        span = Span{quint32(_text.size()), quint32(text->size())};
        _text += *text;
    }
    _spans.push_back(span);
}

void PackedTrackRows::_appendCoded(Coded c, const std::optional<QString> &value)
{
    int code = -1;
    if (value) {
        auto it = _codeOf[c].constFind(*value);
        if (it == _codeOf[c].constEnd()) {
            // The code is the index the value is about to take in the list, so it is read before
            // the value is added. Albums A, B, A get codes 0, 1, 0.
            it = _codeOf[c].insert(*value, int(_values[c].size()));
            _values[c] << *value;
        }
        code = *it;
    }
    _codes.push_back(code);
}

std::pair<std::optional<QString>, std::optional<QString>> PackedTrackRows::_splitUrl(const std::optional<QString> &url)
{
    if (!url)
        return {};
    // The scheme and the server: shared by a catalogue's addresses, where
    // the path often has a folder per message.
    const qsizetype authority = url->indexOf(QStringLiteral("://"));
    const qsizetype rest = authority < 0 ? 0 : url->indexOf(u'/', authority + 3) + 1;
    return {url->left(rest), url->mid(rest)};
}

std::optional<QString> PackedTrackRows::_urlOf(qsizetype row) const
{
    const std::optional<QStringView> rest = _view(row, UrlRest);
    if (!rest)
        return std::nullopt;
    // Start and rest are stored both present or both absent, so the check on the rest covers this
    // dereference too.
    QString url = *_valueOf(row, UrlStart);
    url.append(*rest);
    return url;
}

void PackedTrackRows::append(const TrackItem &item)
{
    if (!fitsColumns(item)) {
        // size() is counted from the spans, so it gives the new row's number only before the
        // placeholders below are pushed.
        _whole.insert(size(), item);
        for (int t = 0; t < kTexts; ++t)
            _spans.push_back(Span{});
        for (int c = 0; c < kCoded; ++c)
            _codes.push_back(-1);
        return;
    }
    _appendText(item.id);
    _appendText(item.title);
    _appendText(coverText(item.artUri));
    // In the order of the columns.
    const auto [urlStart, urlRest] = _splitUrl(textOrNothing(item.extras.value(kUrl)));
    _appendText(urlRest);
    _appendText(textOrNothing(item.extras.value(kNumber)));
    // The first argument picks the value table only; the position within the row comes from the
    // order of these calls, which must follow the enum.
    _appendCoded(Album, item.album);
    _appendCoded(Artist, item.artist);
    _appendCoded(Attribution, textOrNothing(item.extras.value(kAttribution)));
    _appendCoded(License, textOrNothing(item.extras.value(kLicense)));
    _appendCoded(UrlStart, urlStart);
}

std::optional<QStringView> PackedTrackRows::_view(qsizetype row, Text t) const
{
    const Span span = _spans[std::size_t(row) * kTexts + std::size_t(t)];
    if (span.size == kAbsent)
        return std::nullopt;
    // The view points into the shared buffer and holds only until that buffer changes.
    return QStringView(_text).mid(span.offset, span.size);
}

std::optional<QString> PackedTrackRows::_textOf(qsizetype row, Text t) const
{
    const std::optional<QStringView> text = _view(row, t);
    return text ? std::optional<QString>(text->toString()) : std::nullopt;
}

std::optional<QString> PackedTrackRows::_valueOf(qsizetype row, Coded c) const
{
    // With five codes a row, the artist (1) of row 2 is at 2 * 5 + 1 = 11.
    const int code = _codes[std::size_t(row) * kCoded + std::size_t(c)];
    return code < 0 ? std::nullopt : std::optional<QString>(_values[c].at(code));   // shared, not copied
}

TrackItem PackedTrackRows::item(qsizetype row) const
{
    if (const auto it = _whole.constFind(row); it != _whole.constEnd())
        return *it;
    TrackItem item;
    item.id = _textOf(row, Id).value_or(QString());
    item.title = _textOf(row, Title).value_or(QString());
    item.album = _valueOf(row, Album);
    item.artist = _valueOf(row, Artist);
    if (const std::optional<QString> cover = _textOf(row, ArtUri))
        item.artUri = coverOf(*cover);
    item.extras.insert(kUrl, variantOf(_urlOf(row)));
    item.extras.insert(kNumber, variantOf(_textOf(row, Number)));
    item.extras.insert(kAttribution, variantOf(_valueOf(row, Attribution)));
    item.extras.insert(kLicense, variantOf(_valueOf(row, License)));
    return item;
}

QString PackedTrackRows::id(qsizetype row) const
{
    if (const auto it = _whole.constFind(row); it != _whole.constEnd())
        return it->id;
    return _textOf(row, Id).value_or(QString());
}

std::optional<QString> PackedTrackRows::url(qsizetype row) const
{
    if (const auto it = _whole.constFind(row); it != _whole.constEnd()) {
        const QVariant url = it->extras.value(kUrl);
        // A whole row's extra may be of another type, which toString() could turn into text, so
        // the type is checked first.
        return url.metaType().id() == QMetaType::QString ? std::optional<QString>(url.toString()) : std::nullopt;
    }
    return _urlOf(row);
}

// ---- the published queue -------------------------------------------------------

TrackList::TrackList(const QList<TrackItem> &items) : _rows(PackedTrackRows::of(items)) {}

TrackList::TrackList(TrackRowsPtr rows, std::optional<QList<int>> order) : _rows(std::move(rows)), _order(std::move(order)) {}

qsizetype TrackList::_rowPlaces() const
{
    if (!_rows)
        return 0;
    // An order may list fewer rows than exist, and an empty one gives no places, unlike no order
    // at all.
    return _order ? _order->size() : _rows->size();
}

qsizetype TrackList::size() const
{
    return _rowPlaces() + _appended.size();
}

TrackItem TrackList::at(qsizetype place) const
{
    // Replacements are keyed by place in the queue, not by row, and can cover appended entries
    // too.
    if (const auto it = _replaced.constFind(place); it != _replaced.constEnd())
        return *it;
    const qsizetype rowPlaces = _rowPlaces();
    // Places past the rows count into the appended entries: with 3 row places, place 4 is appended
    // entry 1. The place must be below size().
    return place < rowPlaces ? _rows->item(_rowAt(place)) : _appended.at(place - rowPlaces);
}

QString TrackList::id(qsizetype place) const
{
    if (const auto it = _replaced.constFind(place); it != _replaced.constEnd())
        return it->id;
    const qsizetype rowPlaces = _rowPlaces();
    return place < rowPlaces ? _rows->id(_rowAt(place)) : _appended.at(place - rowPlaces).id;
}

QList<TrackItem> TrackList::toList() const
{
    QList<TrackItem> out;
    out.reserve(size());
    for (qsizetype place = 0; place < size(); ++place)
        out.append(at(place));
    return out;
}
