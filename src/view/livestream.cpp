/*
 * Lists the livestreams from database rows as a table model and opens the tapped one through the
 * router. A reload turns the rows into an immutable shared vector, and _show swaps that in for the
 * one data() and streamLocation() read. An unchanged result keeps the old pointer, so the table is
 * not redrawn.
 */
#include "view/livestream.h"

#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/unhandled.h"
#include "route/app_route.h"

#include <utility>

namespace {

std::optional<QString> textOrAbsent(const QVariant &v)
{
    // SQL NULL and a missing column both become absent, while an empty text stays a value; data()
    // shows "error" only for the absent title.
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

// Any thread.
std::vector<LivestreamRow> copiesOf(const SqlRows &rows)
{
    std::vector<LivestreamRow> copies;
    copies.reserve(rows.size());
    for (const SqlRow &row : rows)
        copies.push_back({row.value(QStringLiteral("id")).toLongLong(), textOrAbsent(row.value(QStringLiteral("title"))),
                          textOrAbsent(row.value(QStringLiteral("url")))});
    return copies;
}

} // namespace

Livestream::Livestream(QObject *parent)
    : CatalogueScreen(kLivestreamList, parent)
{
    _fetchLivestream();
}

void Livestream::reload()
{
    RowsQuery<std::vector<LivestreamRow>> query;
    query.shown = [this] { return _shown ? _rows : nullptr; };
    query.build = [](const SqlRows &rows, const Rows &shown) -> Rows {
        std::vector<LivestreamRow> copies = copiesOf(rows);
        // Equal contents hand back the very pointer on screen, which _show recognises without
        // comparing rows again.
        if (shown && copies == *shown)
            return shown;
        return std::make_shared<const std::vector<LivestreamRow>>(std::move(copies));
    };
    query.buildFirst = [](const SqlRows &rows) { return std::make_shared<const std::vector<LivestreamRow>>(copiesOf(rows)); };
    query.show = [this](Rows rows) { _show(std::move(rows)); };
    loadRows(query);
}

void Livestream::_show(Rows rows)
{
    // The first result goes through even if its pointer equals _rows.
    const bool first = !std::exchange(_shown, true);
    if (rows == _rows && !first)
        return;   // the table holds the rows on screen
    // The size is read before the lambda moves the pointer away.
    redrawAs(int(rows->size()), [&] { _rows = std::move(rows); });
}

QVariant Livestream::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(_rows->size()))
        return {};
    const LivestreamRow &row = (*_rows)[size_t(index.row())];
    switch (role) {
    case TitleRole:
        return row.title.value_or(QStringLiteral("error"));
    case StreamIdRole:
        return QString::number(row.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> Livestream::roleNames() const
{
    return {{TitleRole, "title"}, {StreamIdRole, "streamId"}};
}

QString Livestream::streamLocation(int position) const
{
    // Position 0 holding id 7 gives "/playStream/7"; a position outside the rows gives an empty
    // string, which tap() ignores.
    if (position < 0 || position >= int(_rows->size()))
        return {};
    return QStringLiteral("/playStream/") + QString::number((*_rows)[size_t(position)].id);
}

void Livestream::tap(int position)
{
    const QString location = streamLocation(position);
    if (location.isEmpty())
        return;
    if (AppRouter *r = router())
        r->push(location);
}
