#pragma once

#include "view/catalogue_screen.h"

#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

// One live stream as the list holds it: a row of livestream (drawn with the
// title "error" when it has none). Never changed once built.
struct LivestreamRow {
    qint64 id = 0;
    std::optional<QString> title;
    std::optional<QString> url;

    friend bool operator==(const LivestreamRow &, const LivestreamRow &) = default;
};

// The live stream list: every row of table livestream by title. The rows of
// the previous load stay on screen until a new load has answered; a failed
// refresh leaves them (and the table) as they were. Livestream.qml draws it.
class Livestream : public CatalogueScreen
{
    Q_OBJECT
    QML_NAMED_ELEMENT(LivestreamState)

public:
    enum Role { TitleRole = Qt::UserRole + 1, StreamIdRole };

    // Starts the first load without waiting for it.
    explicit Livestream(QObject *parent = nullptr);
    ~Livestream() override { releaseOnPool(std::move(_rows)); }

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const std::vector<LivestreamRow> &rows() const { return *_rows; }

    // Reads the table again; the new rows replace the shown ones when it is done.
    Q_INVOKABLE void _fetchLivestream() { reload(); }
    // Downloads the live stream list again and reloads; returns at once.
    Q_INVOKABLE void _livestreamDown() { refresh(); }
    // The location a tap on the entry at `position` opens: "/playStream/"
    // and the row's id in decimal; empty past the end.
    Q_INVOKABLE QString streamLocation(int position) const;
    // A tap on an entry: opens its live stream player.
    Q_INVOKABLE void tap(int position);

protected:
    void reload() override;

private:
    using Rows = std::shared_ptr<const std::vector<LivestreamRow>>;
    void _show(Rows rows);

    Rows _rows = std::make_shared<const std::vector<LivestreamRow>>();
    bool _shown = false;   // whether any rows were put on screen
};
