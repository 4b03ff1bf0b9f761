#pragma once

#include "view/catalogue_screen.h"

#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

// One video message as its tile draws it. `id` is the row's integer key
// written in decimal digits; the url is not kept (the player screen reads the
// row again by its id) and the licence is not shown.
struct Video {
    QString id;
    std::optional<QString> number;
    std::optional<QString> year;
    QString title;   // "error" for a row without one
    std::optional<QString> speaker;
    std::optional<QString> attribution;
    std::optional<QString> thumbnail;

    [[nodiscard]] static Video fromRow(const MessageRow &row);
    // The second line of the tile: "number  speaker" (two spaces), the
    // speaker alone without a number, empty when both are.
    [[nodiscard]] QString numberAndSpeaker() const;
    // The tile's fields for QML, with the line texts and whether they show.
    [[nodiscard]] QVariantMap toMap() const;
};

// The lines of the video grid (one tile each in the list): as many as the
// shown records fill at `columns` a line, each with the role `tiles`, its
// records (fewer on a short last line). When a choice changes the number of
// records, lines are added or taken away at the end, so the view keeps the
// lines it has built and only their tiles read their records again; every
// redraw tells the lines their tiles changed.
class VideoAll;

class VideoLines : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)

public:
    enum Role { TilesRole = Qt::UserRole + 1 };

    explicit VideoLines(const VideoAll &videos);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int columns() const { return _columns; }
    // A new layout: every line is built again.
    void setColumns(int columns);

Q_SIGNALS:
    void columnsChanged();

private:
    void _follow();
    void _redrawn();
    [[nodiscard]] int _linesFor(int count) const { return (count + _columns - 1) / _columns; }

    const VideoAll &_videos;
    int _columns = 1;
    int _lines = 0;
};

// The video catalogue: every video message of the store, narrowed by speaker
// and by year, drawn as a one-column list or a grid of two or three columns
// by the window's width. VideoAll.qml draws it; the loading, choosing and
// redrawing are the shared catalogue's.
class VideoAll : public MessageCatalogue
{
    Q_OBJECT
    QML_NAMED_ELEMENT(VideoAllState)
    // What the view lays out: the lines of the list or the grid.
    Q_PROPERTY(VideoLines *lines READ lines CONSTANT)

public:
    enum Role { VideoRole = Qt::UserRole + 1 };

    // Starts the first load without waiting for it.
    explicit VideoAll(QObject *parent = nullptr);

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] VideoLines *lines() { return &_lines; }

    // The record the view draws at `position`; none past its end.
    [[nodiscard]] std::optional<Video> video(int position) const;
    // The same for QML: an empty map past the end (while a load waits, the
    // view may still draw the earlier count).
    Q_INVOKABLE QVariantMap videoAt(int position) const;

    // Columns for a window `width` logical pixels wide: below 600 one (the
    // list), from 600 two, from 980 three.
    Q_INVOKABLE static int columnsFor(double width);

    // Reads the table again; the records and choices show when it is done.
    Q_INVOKABLE void _fetchVideo() { reload(); }
    // Downloads the video list again and reloads; returns at once.
    Q_INVOKABLE void _videoDown() { refresh(); }

private:
    VideoLines _lines{*this};
};
