/*
 * Turns the rows of the message catalogue into tiles for QML, in two models over the same records.
 * VideoAll gives one record per row, while VideoLines groups them into lines of several tiles and
 * keeps only a column and line count, reading each record through VideoAll when a line is asked
 * for. The catalogue's countChanged adds or removes lines at the end, and its redrawn makes the
 * existing lines read their tiles again. A change of columns resets the line model.
 */
#include "view/video_all.h"

#include <algorithm>

namespace {

QString orEmpty(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

} // namespace

Video Video::fromRow(const MessageRow &row)
{
    // A row without a title is listed as "error", as the other lists show it.
    return {QString::number(row.id), row.number,      row.year,     row.title.value_or(QStringLiteral("error")),
            row.speaker,             row.attribution, row.thumbnail};
}

QString Video::numberAndSpeaker() const
{
    const QString n = orEmpty(number);
    return n.isEmpty() ? orEmpty(speaker) : n + QStringLiteral("  ") + orEmpty(speaker);
}

QVariantMap Video::toMap() const
{
    const bool numberOrSpeaker = !orEmpty(number).isEmpty() || !orEmpty(speaker).isEmpty();
    // Only an empty attribution hides its line; an absent one shows an empty line.
    const bool attributionShown = !(attribution && attribution->isEmpty());
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("numberAndSpeaker"), numberAndSpeaker()},
            {QStringLiteral("numberAndSpeakerShown"), numberOrSpeaker},
            {QStringLiteral("attribution"), orEmpty(attribution)},
            {QStringLiteral("attributionShown"), attributionShown},
            {QStringLiteral("thumbnail"), orEmpty(thumbnail)}};
}

VideoLines::VideoLines(const VideoAll &videos)
    : _videos(videos)
{
    connect(&videos, &CatalogueScreen::countChanged, this, &VideoLines::_follow);
    connect(&videos, &CatalogueScreen::redrawn, this, &VideoLines::_redrawn);
}

int VideoLines::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _lines;
}

QVariant VideoLines::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != TilesRole)
        return {};
    QVariantList tiles;
    // With 3 columns, row 2 covers positions 6 to 8; if there are 8 records, position 8 has none
    // and the line ends with two tiles.
    const int first = index.row() * _columns;
    for (int position = first; position < first + _columns; ++position) {
        const std::optional<Video> v = _videos.video(position);
        if (!v)
            break;
        tiles.append(v->toMap());
    }
    return tiles;
}

QHash<int, QByteArray> VideoLines::roleNames() const
{
    return {{TilesRole, "tiles"}};
}

void VideoLines::_redrawn()
{
    // Without lines there is no valid index to report.
    if (_lines > 0)
        Q_EMIT dataChanged(index(0), index(_lines - 1), {TilesRole});
}

void VideoLines::setColumns(int columns)
{
    // At least one column, since _linesFor divides by it.
    columns = std::max(1, columns);
    if (columns == _columns)
        return;
    beginResetModel();
    _columns = columns;
    // Counted after _columns is set, because _linesFor reads it: 7 records take 7 lines at one
    // column and (7 + 2) / 3 = 3 at three.
    _lines = _linesFor(_videos.count());
    endResetModel();
    Q_EMIT columnsChanged();
}

void VideoLines::_follow()
{
    const int lines = _linesFor(_videos.count());
    if (lines < _lines) {
        // At 3 columns, going from 10 records to 4 takes 4 lines to 2, so rows 2 and 3 go. _lines
        // changes between the begin and end calls, as views expect of rowCount.
        beginRemoveRows({}, lines, _lines - 1);
        _lines = lines;
        endRemoveRows();
    } else if (lines > _lines) {
        beginInsertRows({}, _lines, lines - 1);
        _lines = lines;
        endInsertRows();
    }
    // The last line may have gained or lost tiles without a line changing.
    if (_lines > 0)
        Q_EMIT dataChanged(index(_lines - 1), index(_lines - 1), {TilesRole});
}

VideoAll::VideoAll(QObject *parent)
    : MessageCatalogue(kVideoList, parent)
{
    // The member _lines is already built and connected here, so it hears this first load's
    // signals.
    _fetchVideo();
}

std::optional<Video> VideoAll::video(int position) const
{
    const std::optional<MessageRow> row = drawnRow(position);
    if (!row)
        return std::nullopt;
    return Video::fromRow(*row);
}

QVariantMap VideoAll::videoAt(int position) const
{
    const std::optional<Video> v = video(position);
    return v ? v->toMap() : QVariantMap();
}

int VideoAll::columnsFor(double width)
{
    return width >= 980 ? 3 : (width >= 600 ? 2 : 1);
}

QVariant VideoAll::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != VideoRole)
        return {};
    return videoAt(index.row());
}

QHash<int, QByteArray> VideoAll::roleNames() const
{
    return {{VideoRole, "video"}};
}
