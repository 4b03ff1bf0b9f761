#pragma once

#include "common/catalogue_events.h"
#include "common/catalogue_fetch.h"
#include "common/message_schema.h"
#include "common/observable.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "common/unhandled.h"
#include "platform/futures.h"
#include "view/load_order.h"
#include "common/screen_log.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>


// What the three list screens share: the table they read, the pull's refresh
// of that list, and reading the table again when the start-up download has
// replaced it. Each screen's own load is reload().
class CatalogueScreen : public QAbstractListModel
{
    Q_OBJECT
    // The number of entries the view draws now.
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // When the list the screen shows was stored; invalid while unknown.
    Q_PROPERTY(QDateTime storedAt READ storedAt NOTIFY storedAtChanged)
    // How the last download of the list (at start-up or by a pull) failed:
    // its FailureKind (None when it stored the list) and the server it asked.
    Q_PROPERTY(int failureKind READ failureKind NOTIFY failureChanged)
    Q_PROPERTY(QString failureAddress READ failureAddress NOTIFY failureChanged)
    // While the screen has no rows and the last download failed, what the
    // empty list says ("无法连接服务器 127.0.0.1:8640"); empty otherwise.
    Q_PROPERTY(QString emptyListLine READ emptyListLine NOTIFY failureChanged)

public:
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int count() const { return _drawn; }
    [[nodiscard]] const QDateTime &storedAt() const { return _storedAt.value(); }
    [[nodiscard]] int failureKind() const { return int(_failure.reason.kind); }
    [[nodiscard]] const QString &failureAddress() const { return _failure.address; }
    [[nodiscard]] QString emptyListLine() const;
    // How many loads have put their rows on screen; tests and benchmarks
    // count them.
    [[nodiscard]] int loadsShown() const { return _loadsShown; }
    // How many loads ended after a newer one had begun and were let go.
    [[nodiscard]] int loadsDropped() const { return _loads.dropped(); }
    // More rows than any window shows at once (68 px audio rows on a 4K
    // screen): what a first load draws while it reads the whole table.
    static constexpr int kFirstRows = 64;

    // Tests: called on the pool thread when a load has read its rows and is
    // about to build them, with how many it read, so that a test can hold
    // one load and choose which of two ends first. Null in the app.
    static inline std::function<void(qsizetype rows)> beforeBuildForTests;

Q_SIGNALS:
    void countChanged();
    void storedAtChanged();
    // A load has put its rows on screen (tests and benchmarks wait for it).
    void loaded();
    // The list shows other rows now: the view goes back to its top.
    void redrawn();
    // A pull's refresh has ended; succeeded: the list was downloaded and
    // stored, else `reason` says by kind why not ("无法连接服务器").
    void refreshFinished(bool succeeded, const QString &reason);
    void failureChanged();

protected:
    CatalogueScreen(const CatalogueList &list, QObject *parent);

    // Reads the table again; its rows show when the query has answered.
    virtual void reload() = 0;
    // Whether the screen holds any rows, whatever a choice shows of them.
    [[nodiscard]] virtual bool holdsRows() const { return count() > 0; }
    // Downloads the list again; reloads once it is stored. Returns at once.
    void refresh();
    [[nodiscard]] QString table() const { return QLatin1String(_list.table); }

    // Tells the view it now draws `count` entries: the ones it keeps are told
    // their new contents rather than rebuilt (a reset would make the view
    // throw away and build again every entry it shows). `swap` puts the new
    // rows in place between the view's before and after.
    template <typename Swap>
    void redrawAs(int count, Swap swap)
    {
        const int before = _drawn;
        if (count < before) {
            beginRemoveRows({}, count, before - 1);
            swap();
            _drawn = count;
            endRemoveRows();
        } else if (count > before) {
            beginInsertRows({}, before, count - 1);
            swap();
            _drawn = count;
            endInsertRows();
        } else {
            swap();
        }
        if (const int kept = std::min(before, count); kept > 0)
            Q_EMIT dataChanged(index(0), index(kept - 1));
        if (count != before)
            Q_EMIT countChanged();
        Q_EMIT redrawn();
    }
    void noteLoaded();

    // How a screen reads its table into rows of its own type: the shared
    // load below runs the queries and keeps the order of their answers.
    // `Answer` is what the store gives: SqlRows (a QVariant per value) for
    // short tables, SqlBlock (compact) for those that may hold 100,000 rows.
    template <typename Rows, typename Answer = SqlRows>
    struct RowsQuery {
        using Ptr = std::shared_ptr<const Rows>;
        // The rows on screen now; null while none were shown.
        std::function<Ptr()> shown;
        // Pool thread: the table's rows; `shown` itself when they are the
        // same, so that nothing is drawn again.
        std::function<Ptr(const Answer &rows, const Ptr &shown)> build;
        // The table's first rows, drawn while the whole table is read.
        std::function<Ptr(const Answer &rows)> buildFirst;
        std::function<void(Ptr rows)> show;
    };
    // Reads the table again: a screen opened again draws the rows last built
    // from its table at once, one with nothing on screen draws the table's
    // first rows meanwhile, and only the latest load shows its rows,
    // whichever ends last. The rows on screen stay until the new ones are
    // built, so that the list, a choice and a tap meanwhile use the rows
    // drawn. The rows are built on a pool thread (a hundred thousand take a
    // tenth of a second), so the window goes on drawing meanwhile; a load
    // still waiting for the pool when a newer one begins is not built.
    template <typename Rows, typename Answer>
    void loadRows(const RowsQuery<Rows, Answer> &query);

private:
    // Pool thread: whether a load that read `rows` rows should build them.
    [[nodiscard]] static bool shouldBuild(const ListLoad &load, qsizetype rows);
    // Pool thread: the answer has been let go. A large one leaves its pages
    // free in the allocator's heap, behind the rows built from it, where
    // they would stay resident: they go back to the system now.
    static void answerReleased(std::size_t bytes);
    [[nodiscard]] static qsizetype answerRows(const SqlRows &rows) { return rows.size(); }
    [[nodiscard]] static qsizetype answerRows(const SqlBlock &rows) { return rows.rowCount(); }
    // Lets the answer go on this thread; returns the bytes it held.
    static std::size_t releaseAnswer(const SqlRows &) { return 0; }   // a few rows at most, freed with the future
    static std::size_t releaseAnswer(const SqlBlock &rows)
    {
        const std::size_t bytes = rows.rows->bytes();
        rows.release();
        return bytes;
    }
    template <typename Answer>
    [[nodiscard]] QFuture<Answer> queryAll(SqlManager &sql) const;
    template <typename Answer>
    [[nodiscard]] QFuture<Answer> queryFirst(SqlManager &sql) const;
    // Reads when the table was stored, right after the load's rows (called
    // after its query, so the two agree).
    void readStoredAt(const ListLoad &load);
    // Per table, the rows last built from it (each table has one kind of
    // screen, whose rows' type this is).
    template <typename Rows>
    [[nodiscard]] static KeptRows<Rows> &keptRowsOf(const QString &table);
    // Calls `forget` with the table's name whenever a table is replaced.
    static void followReplacedTables(std::function<void(const QString &table)> forget);

    const CatalogueList &_list;
    int _drawn = 0;
    int _loadsShown = 0;
    LoadOrder _loads;
    Observable<QDateTime> _storedAt{QDateTime()};
    CatalogueFailure _failure;
    bool _heldRows = false;   // holdsRows() when failureChanged was last emitted
};

template <typename Rows>
KeptRows<Rows> &CatalogueScreen::keptRowsOf(const QString &table)
{
    // A map, so that the reference stays good while other tables are added.
    static std::map<QString, KeptRows<Rows>> kept;
    // Rows built before a table was replaced are not its rows any more, nor
    // are those of loads begun before, whenever they end.
    static const bool following = [] {
        followReplacedTables([](const QString &replaced) { releaseOnPool(kept[replaced].forget()); });
        return true;
    }();
    (void)following;
    return kept[table];
}

template <typename Answer>
QFuture<Answer> CatalogueScreen::queryAll(SqlManager &sql) const
{
    if constexpr (std::is_same_v<Answer, SqlBlock>)
        return sql.queryBlock(table());
    else
        return sql.queryList(table());
}

template <typename Answer>
QFuture<Answer> CatalogueScreen::queryFirst(SqlManager &sql) const
{
    if constexpr (std::is_same_v<Answer, SqlBlock>)
        return sql.queryFirstBlock(table(), kFirstRows);
    else
        return sql.queryFirst(table(), kFirstRows);
}

template <typename Rows, typename Answer>
void CatalogueScreen::loadRows(const RowsQuery<Rows, Answer> &query)
{
    using Ptr = typename RowsQuery<Rows, Answer>::Ptr;
    KeptRows<Rows> &kept = keptRowsOf<Rows>(table());
    if (!query.shown() && kept.rows())
        query.show(kept.rows());
    const ListLoad load = _loads.begin(SqlManager::writesCalled(table()));
    if (kept.areCurrent(query.shown(), load.writes)) {
        noteLoaded();   // what the table holds is on screen already
        readStoredAt(load);
        return;
    }
    SqlManager &sql = getIt().get<SqlManager>();
    if (!query.shown()) {
        // Reading a hundred thousand rows takes most of a second; the first
        // rows come in a few milliseconds (read beside the store's queue, so
        // neither this table nor another screen's work holds them up), so
        // the list is not blank meanwhile.
        reportUnhandled(queryFirst<Answer>(sql).then(this, [query, load](const Answer &rows) {
            if (LoadOrder::mayShowFirstRows(load, query.shown() != nullptr))
                query.show(query.buildFirst(rows));
        }));
    }
    // The rows are kept even when the screen has gone before they were built
    // (a tab left at once): opened again, it draws them at once.
    reportUnhandled(queryAll<Answer>(sql)
                        .then(QtFuture::Launch::Async, [load, shown = query.shown(), build = query.build](const Answer &rows) {
                            Ptr built;
                            if (shouldBuild(load, answerRows(rows)))
                                built = build(rows, shown);
                            answerReleased(releaseAnswer(rows));   // here, on the pool
                            return built;
                        })
                        .then(&CatalogueEvents::instance(), [table = table(), load](Ptr rows) {
                            if (rows)
                                releaseOnPool(keptRowsOf<Rows>(table).keep(load, rows));
                            return rows;
                        })
                        .then(this, [this, load, show = query.show](Ptr rows) {
                            if (_loads.mayShow(load)) {   // not superseded, so it was built
                                show(std::move(rows));
                                noteLoaded();
                            }
                        }));
    readStoredAt(load);
}

// One recorded message as a catalogue holds it: a row of video or video_audio
// with its nine columns. `id` is the table's integer key, so it is always
// there; the texts are absent where the store holds null. Rows are never
// changed once built, so screens and pool threads share them freely.
struct MessageRow {
    qint64 id = 0;
    std::optional<QString> number;
    std::optional<QString> year;
    std::optional<QString> title;
    std::optional<QString> speaker;
    std::optional<QString> attribution;
    std::optional<QString> license;
    std::optional<QString> url;
    std::optional<QString> thumbnail;

    friend bool operator==(const MessageRow &, const MessageRow &) = default;
};
// The rows of a message table held compactly: per row its id, the texts
// that differ from row to row (number, title, url, thumbnail) as places in
// one UTF-8 buffer of the whole table (the addresses, most of those bytes,
// are ASCII: half their UTF-16 size), and the texts that repeat (year,
// speaker, attribution, license) as codes of values held once. 100,000
// rows cost their texts and 40 bytes a row; with nine values of their own
// a row cost about 700 bytes more. Rows are read out as MessageRow values,
// whose repeated texts share the values held here. Never changed once
// built, so screens and pool threads share it freely.
class MessageBlock
{
public:
    using Column = message_schema::Column;

    // Pool thread, while building: appends a row.
    void append(const MessageRow &row);
    void reserve(qsizetype rows);
    // Once built: gives back the text buffer's room to spare.
    void squeeze() { _text.shrink_to_fit(); }

    [[nodiscard]] qsizetype size() const { return qsizetype(_ids.size()); }
    [[nodiscard]] bool empty() const { return _ids.empty(); }
    [[nodiscard]] qint64 id(qsizetype row) const { return _ids[std::size_t(row)]; }
    [[nodiscard]] MessageRow at(qsizetype row) const;
    // A text of a row, decoded from the block's UTF-8 on each call; absent
    // where the store holds null.
    [[nodiscard]] std::optional<QString> text(qsizetype row, Column column) const;
    // A repeated text (year, speaker, attribution, license) without copying
    // it; absent where the store holds null.
    [[nodiscard]] std::optional<QStringView> view(qsizetype row, Column column) const;
    // A repeated text's code (its place among the column's values), -1 when
    // absent; for year, speaker, attribution and license.
    [[nodiscard]] int code(qsizetype row, Column column) const { return _codes[_codedAt(row, column)]; }
    // The distinct values of a repeated text, in the order first met.
    [[nodiscard]] const QStringList &values(Column column) const { return _values[_coded(column)]; }
    // The code of a repeated text's value; -2 when no row has it.
    [[nodiscard]] int codeOf(Column column, const QString &value) const { return _codeOf[_coded(column)].value(value, -2); }

    friend bool operator==(const MessageBlock &, const MessageBlock &) = default;

private:
    // Marks a text the store holds as null in its place in _ends.
    static constexpr quint32 kAbsent = 0x80000000u;
    static constexpr int kTexts = 4;   // number, title, url, thumbnail
    static constexpr int kCoded = 4;   // year, speaker, attribution, license
    [[nodiscard]] static int _textPlace(Column column);
    [[nodiscard]] static int _coded(Column column);
    [[nodiscard]] std::size_t _codedAt(qsizetype row, Column column) const
    {
        return std::size_t(row) * kCoded + std::size_t(_coded(column));
    }
    [[nodiscard]] std::optional<QString> _valueOf(qsizetype row, Column column) const;

    std::vector<qint64> _ids;
    // kTexts a row: where each text ends in _text (it begins where the one
    // before it ends), with kAbsent set where it is null. Half the room of
    // a place and a length each.
    std::vector<quint32> _ends;
    std::vector<int> _codes;    // kCoded a row
    std::string _text;
    QStringList _values[kCoded];
    QHash<QString, int> _codeOf[kCoded];
};
using MessageRows = std::shared_ptr<const MessageBlock>;

// The rows a list shows: every row of one load (the load's list itself), or
// some of them in the same order. Both share the row objects.
class ShownRows
{
public:
    ShownRows() : _rows(std::make_shared<const MessageBlock>()) {}
    explicit ShownRows(MessageRows all) : _rows(std::move(all)) {}
    ShownRows(MessageRows all, std::vector<int> picked)
        : _rows(std::move(all)), _picked(std::make_shared<const std::vector<int>>(std::move(picked))) {}

    [[nodiscard]] qsizetype size() const { return _picked ? qsizetype(_picked->size()) : _rows->size(); }
    [[nodiscard]] MessageRow at(qsizetype i) const { return _rows->at(rowOf(i)); }
    // The place in the load's rows of the shown row at `i`.
    [[nodiscard]] qsizetype rowOf(qsizetype i) const { return _picked ? qsizetype((*_picked)[i]) : i; }
    // Whether this is `all` itself rather than a choice from it.
    [[nodiscard]] bool isAllOf(const MessageRows &all) const { return !_picked && _rows == all; }
    [[nodiscard]] const MessageRows &rows() const { return _rows; }

private:
    MessageRows _rows;
    std::shared_ptr<const std::vector<int>> _picked;   // indices into _rows; null: every row
};

// Ascending by UTF-16 code units; a prefix comes before what it starts.
[[nodiscard]] bool codeUnitLess(const QString &a, const QString &b);

// A catalogue of recorded messages (the video and the audio catalogue): every
// row of its table, narrowed by speaker and by year. Rows reach the view only
// through redraws, so the view never reads a list that changed under it.
// Choosing in a selector only compares small integers: each distinct speaker
// and year gets a code when the rows load. After every load the choices the
// selectors still hold are applied again; one no longer offered goes back to
// the hint.
class MessageCatalogue : public CatalogueScreen
{
    Q_OBJECT
    Q_PROPERTY(QStringList speakerOptions READ speakerOptions NOTIFY optionsChanged)
    Q_PROPERTY(QStringList yearOptions READ yearOptions NOTIFY optionsChanged)
    // The choice as text, or undefined while the selector shows its hint.
    Q_PROPERTY(QVariant selectedSpeaker READ selectedSpeakerValue NOTIFY selectedSpeakerChanged)
    Q_PROPERTY(QVariant selectedYear READ selectedYearValue NOTIFY selectedYearChanged)
    Q_PROPERTY(int selectedSpeakerIndex READ selectedSpeakerIndex NOTIFY selectedSpeakerChanged)
    Q_PROPERTY(int selectedYearIndex READ selectedYearIndex NOTIFY selectedYearChanged)

public:
    static inline const QString kAll = QStringLiteral("All");

    [[nodiscard]] const MessageRows &allRows() const { return _allRows; }
    [[nodiscard]] const ShownRows &shownRows() const { return _shownRows; }
    [[nodiscard]] const QStringList &speakerOptions() const { return _speakerOptions; }
    [[nodiscard]] const QStringList &yearOptions() const { return _yearOptions; }
    [[nodiscard]] const std::optional<QString> &selectedSpeaker() const { return _selectedSpeaker.value(); }
    [[nodiscard]] const std::optional<QString> &selectedYear() const { return _selectedYear.value(); }
    [[nodiscard]] int selectedSpeakerIndex() const;
    [[nodiscard]] int selectedYearIndex() const;

    // Narrows the shown rows by a year (or "All") and the speaker chosen now.
    void _loadYear(const QString &year);
    // Narrows the shown rows by a speaker (or "All") and the year chosen now.
    void _loadSpeaker(const QString &speaker);

    // A pick in a selector: narrow the list, then hold the choice.
    Q_INVOKABLE void chooseSpeaker(int optionIndex);
    Q_INVOKABLE void chooseYear(int optionIndex);

Q_SIGNALS:
    void optionsChanged();
    void selectedSpeakerChanged();
    void selectedYearChanged();

protected:
    MessageCatalogue(const CatalogueList &list, QObject *parent);
    ~MessageCatalogue() override;
    void reload() override;
    // The drawn row at `i`, or none past the end of what the view was told.
    [[nodiscard]] std::optional<MessageRow> drawnRow(int i) const;

private:
    struct Catalogue;
    using Built = std::shared_ptr<const Catalogue>;
    // Pool thread: copies the queried rows, codes them and sorts the choices.
    static Catalogue _build(const SqlBlock &rows);
    // Pool thread: the load's result; `shown` itself when the table still
    // holds exactly the rows on screen, so that nothing is drawn again.
    static Built _buildOrKeep(const SqlBlock &rows, const Built &shown);
    void _show(Built catalogue);
    [[nodiscard]] ShownRows _filter(const std::optional<QString> &year, const std::optional<QString> &speaker) const;
    void _redraw();
    [[nodiscard]] bool holdsRows() const override { return !_allRows->empty(); }
    [[nodiscard]] QVariant selectedSpeakerValue() const;
    [[nodiscard]] QVariant selectedYearValue() const;

    Built _catalogue;   // what the rows and choices below come from; null before the first
    MessageRows _allRows = std::make_shared<const MessageBlock>();
    ShownRows _shownRows{_allRows};
    QStringList _speakerOptions;
    Observable<std::optional<QString>> _selectedSpeaker{std::nullopt};
    QStringList _yearOptions;
    Observable<std::optional<QString>> _selectedYear{std::nullopt};

    ShownRows _drawnRows;   // what the view was last told it shows
};
