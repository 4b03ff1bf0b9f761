#pragma once

#include "platform/play_queue.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

// One entry of the audio queue. Equal exactly when the ids are equal; never
// changed in place (a new duration makes a copy).
struct TrackItem {
    QString id;
    QString title;
    std::optional<QString> album;
    std::optional<QString> artist;
    std::optional<QUrl> artUri;
    std::optional<std::chrono::milliseconds> duration;
    bool playable = true;
    QVariantMap extras;   // "url", "number", "attribution", "license"

    [[nodiscard]] TrackItem copyWithDuration(std::optional<std::chrono::milliseconds> newDuration) const
    {
        TrackItem copy = *this;
        copy.duration = newDuration;
        return copy;
    }
    friend bool operator==(const TrackItem &a, const TrackItem &b) { return a.id == b.id; }
};
Q_DECLARE_METATYPE(TrackItem)

// The tracks of a queue as rows read one at a time: a TrackItem is made only
// for the row asked for. Never changed once built, so any thread may read
// them. As the player's rows, each row's address is its extras "url" and
// its tag its TrackItem.
class TrackRows : public SourceRows
{
public:
    [[nodiscard]] virtual TrackItem item(qsizetype row) const = 0;
    [[nodiscard]] virtual QString id(qsizetype row) const = 0;
    // The extras "url" when it is a text; none otherwise.
    [[nodiscard]] virtual std::optional<QString> url(qsizetype row) const = 0;
    [[nodiscard]] QString address(qsizetype row) const final { return url(row).value_or(QString()); }
    [[nodiscard]] QVariant tag(qsizetype row) const final { return QVariant::fromValue(item(row)); }
};
using TrackRowsPtr = std::shared_ptr<const TrackRows>;

// The tracks of a queue held compactly: per row places in one UTF-16 buffer
// for the texts that differ from row to row (id, title, cover, url, number)
// and codes of values held once for those that repeat (album, artist,
// attribution, license, the start of the url). 100,000 tracks cost their
// texts and 60 bytes each; as TrackItem values with a map each, and a parsed
// address and a tagged copy per source, they cost about 1.4 kB each. Each
// row gives back the same fields as the track handed in.
class PackedTrackRows final : public TrackRows
{
public:
    // Any thread: the rows of `items`, in order; none once stop is requested.
    [[nodiscard]] static TrackRowsPtr of(const QList<TrackItem> &items, std::stop_token stop = {});
    // `first`'s rows and then `second`'s.
    [[nodiscard]] static TrackRowsPtr joined(const TrackRows &first, const TrackRows &second);

    // While building (one thread): appends a track.
    void append(const TrackItem &item);
    void reserve(qsizetype rows);
    // Once built: gives back the text buffer's room to spare and drops the
    // lookup of the repeated values (a later append codes them anew).
    void squeeze()
    {
        _text.squeeze();
        for (QHash<QString, int> &codes : _codeOf)
            codes = {};
    }

    [[nodiscard]] qsizetype size() const override { return qsizetype(_spans.size() / kTexts); }
    [[nodiscard]] TrackItem item(qsizetype row) const override;
    [[nodiscard]] QString id(qsizetype row) const override;
    [[nodiscard]] std::optional<QString> url(qsizetype row) const override;

private:
    struct Span {
        quint32 offset = 0;
        quint32 size = kAbsent;
    };
    static constexpr quint32 kAbsent = 0xffffffffu;
    // A url is held as the code of its start (its scheme and server, up to
    // the "/" after them) and the text of the rest.
    enum Text { Id, Title, ArtUri, UrlRest, Number, kTexts };
    enum Coded { Album, Artist, Attribution, License, UrlStart, kCoded };

    [[nodiscard]] std::optional<QStringView> _view(qsizetype row, Text t) const;
    [[nodiscard]] std::optional<QString> _textOf(qsizetype row, Text t) const;
    [[nodiscard]] std::optional<QString> _valueOf(qsizetype row, Coded c) const;
    void _appendText(const std::optional<QString> &text);
    void _appendCoded(Coded c, const std::optional<QString> &value);
    // A url's start and the rest.
    [[nodiscard]] static std::pair<std::optional<QString>, std::optional<QString>> _splitUrl(const std::optional<QString> &url);
    [[nodiscard]] std::optional<QString> _urlOf(qsizetype row) const;

    std::vector<Span> _spans;   // kTexts a row
    std::vector<int> _codes;    // kCoded a row; -1 absent
    QString _text;
    QStringList _values[kCoded];
    QHash<QString, int> _codeOf[kCoded];   // while building
    // Rows whose track does not fit the columns (a length already known, an
    // extra that is not a text, other keys): kept whole. None come from the
    // catalogue.
    QHash<qsizetype, TrackItem> _whole;
};

// The published queue: shared rows, the order they play in (the shuffle
// order, or list order), and the entries replaced since (an entry with its
// length). Entries are made when read, so a queue of 100,000 costs its rows
// (shared with the player's list) and an index per entry while shuffled.
class TrackList
{
public:
    TrackList() = default;
    // Implicit, so that a plain list of tracks can be published or compared.
    TrackList(const QList<TrackItem> &items);
    // Every row in list order, or with `order` the rows at those places.
    explicit TrackList(TrackRowsPtr rows, std::optional<QList<int>> order = std::nullopt);

    [[nodiscard]] qsizetype size() const;
    [[nodiscard]] bool isEmpty() const { return size() == 0; }
    [[nodiscard]] TrackItem at(qsizetype place) const;
    [[nodiscard]] TrackItem operator[](qsizetype place) const { return at(place); }
    [[nodiscard]] TrackItem first() const { return at(0); }
    [[nodiscard]] TrackItem last() const { return at(size() - 1); }
    [[nodiscard]] QString id(qsizetype place) const;
    [[nodiscard]] QList<TrackItem> toList() const;

    // In place: the entry at place becomes item (the same track, with its length).
    void replace(qsizetype place, const TrackItem &item) { _replaced.insert(place, item); }
    // In place: one more entry at the end.
    void append(const TrackItem &item) { _appended.append(item); }
    void clear() { *this = TrackList(); }

    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = TrackItem;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = TrackItem;
        const_iterator(const TrackList *list, qsizetype place) : _list(list), _place(place) {}
        TrackItem operator*() const { return _list->at(_place); }
        const_iterator &operator++()
        {
            ++_place;
            return *this;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a._place == b._place; }

    private:
        const TrackList *_list;
        qsizetype _place;
    };
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size()}; }

private:
    [[nodiscard]] qsizetype _rowAt(qsizetype place) const { return _order ? qsizetype(_order->at(place)) : place; }
    [[nodiscard]] qsizetype _rowPlaces() const;

    TrackRowsPtr _rows;
    std::optional<QList<int>> _order;   // row at each place; none: list order
    QHash<qsizetype, TrackItem> _replaced;
    QList<TrackItem> _appended;   // after the rows' places
};
