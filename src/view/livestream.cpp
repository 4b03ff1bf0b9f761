#include "view/livestream.h"

#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/unhandled.h"
#include "route/app_route.h"

#include <utility>

namespace {

std::optional<QString> textOrAbsent(const QVariant &v)
{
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
    // A list opened again draws the rows last built from the table at once.
    if (!_shown) {
        if (auto kept = std::static_pointer_cast<const std::vector<LivestreamRow>>(keptRows()))
            _show(std::move(kept));
    }
    // Pool thread: copy the rows, so a long list never holds up a frame.
    // Only the latest load shows its rows, whichever ends last; one that
    // finds the rows on screen draws nothing again.
    const std::stop_token load = beginLoad();
    if (_shown && _rows == keptRows() && keptRowsAreCurrent()) {
        noteLoaded();   // what the table holds is on screen already
        readStoredAt(load);
        return;
    }
    if (!_shown) {
        // The first rows come in a few milliseconds (read beside the store's
        // queue, where the whole table or the start-up download's writes may
        // take most of a second): no blank list meanwhile.
        reportUnhandled(getIt().get<SqlManager>().queryFirst(table(), kFirstRows).then(this, [this, load](const SqlRows &rows) {
            if (!load.stop_requested() && !_shown)
                _show(std::make_shared<const std::vector<LivestreamRow>>(copiesOf(rows)));
        }));
    }
    const quint64 number = numberLoad();
    const quint64 writes = SqlManager::writesCalled(table());
    reportUnhandled(getIt().get<SqlManager>().queryList(table())
                        .then(QtFuture::Launch::Async, [load, shown = _rows](const SqlRows &rows) -> Rows {
                            if (!shouldBuild(load, rows.size()))
                                return nullptr;
                            std::vector<LivestreamRow> copies = copiesOf(rows);
                            if (copies == *shown)
                                return shown;
                            return std::make_shared<const std::vector<LivestreamRow>>(std::move(copies));
                        })
                        .then(&CatalogueEvents::instance(), [table = table(), number, writes](const Rows &rows) {
                            if (rows)   // kept even when the list has gone meanwhile
                                keepRows(table, number, writes, rows);
                            return rows;
                        })
                        .then(this, [this, load](const Rows &rows) {
                            if (mayShow(load)) {   // not stopped, so it was built
                                _show(rows);
                                noteLoaded();
                            }
                        }));
    readStoredAt(load);
}

void Livestream::_show(Rows rows)
{
    const bool first = !std::exchange(_shown, true);
    if (rows == _rows && !first)
        return;   // the table holds the rows on screen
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
