/*
 * Turns the rows a message table's query gives into a compact, immutable block, and drives the
 * list model that draws it. A reload builds the block, with its codes and sorted choices, on a
 * pool thread; _show then takes it over on the screen's own thread, applies the held choices again
 * through _filter, and hands the result to the view through _redraw. Three sets of rows are kept
 * apart: all rows of the load, those the choices leave, and those the view was last told of. Large
 * blocks that are replaced or left behind go to the pool to be freed. The base part ties this to
 * one table: it reloads when that table is replaced and keeps the last download's failure for the
 * empty list.
 */
#include "view/catalogue_screen.h"

#include "common/catalogue_events.h"
#include "common/message_schema.h"
#include "common/service_locator.h"
#include "common/sys_init.h"
#include "common/unhandled.h"
#include "platform/allocator.h"


#include <stdexcept>
#include <utility>


namespace {

// An empty text stays present here; only an invalid or null value becomes absent.
std::optional<QString> textOrAbsent(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

} // namespace

// ---- the rows -----------------------------------------------------------------

int MessageBlock::_textPlace(Column column)
{
    switch (column) {
    case message_schema::Number: return 0;
    case message_schema::Title: return 1;
    case message_schema::Url: return 2;
    case message_schema::Thumbnail: return 3;
    default: return -1;
    }
}

// Index into _values, _codeOf and a row's group of codes, in the order append() walks them.
// Callers that index with it must pass one of these four columns.
int MessageBlock::_coded(Column column)
{
    switch (column) {
    case message_schema::Year: return 0;
    case message_schema::Speaker: return 1;
    case message_schema::Attribution: return 2;
    case message_schema::License: return 3;
    default: return -1;
    }
}

// The text buffer's size is not known from the row count, so it grows as rows are appended;
// squeeze() trims it afterwards.
void MessageBlock::reserve(qsizetype rows)
{
    _ids.reserve(std::size_t(rows));
    _ends.reserve(std::size_t(rows) * kTexts);
    _codes.reserve(std::size_t(rows) * kCoded);
}

// Adds one id, four ends and four codes, which is what lets a row be found by multiplication
// alone. If the length check throws, the row is only partly added and the block must be dropped,
// as happens to the local one in _build.
void MessageBlock::append(const MessageRow &row)
{
    using namespace message_schema;
    _ids.push_back(row.id);
    for (const std::optional<QString> *text : {&row.number, &row.title, &row.url, &row.thumbnail}) {
        quint32 absent = kAbsent;
        if (*text) {
            const QByteArray utf8 = (*text)->toUtf8();
            // Ends must stay below 2^31, because the top bit of each marks a null text.
            if (_text.size() + std::size_t(utf8.size()) >= kAbsent)
                throw std::length_error("a message list of 2 GiB of text or more");
            _text.append(utf8.constData(), std::size_t(utf8.size()));
            absent = 0;
        }
        // An absent text still records the end reached so far, so the next text finds its
        // beginning. Number "12", no title, a 20-byte url and no thumbnail give the ends 2, 2 with
        // the mark, 22, 22 with the mark.
        _ends.push_back(quint32(_text.size()) | absent);
    }
    int k = 0;
    for (const std::optional<QString> *value : {&row.year, &row.speaker, &row.attribution, &row.license}) {
        int code = -1;   // absent: listed, but never a choice
        if (*value) {
            auto it = _codeOf[k].constFind(**value);
            if (it == _codeOf[k].constEnd()) {
                // The code is the size before the value is added, so it is also the value's index:
                // the years 2019, 2020, 2019 get 0, 1, 0.
                it = _codeOf[k].insert(**value, int(_values[k].size()));
                _values[k] << **value;
            }
            code = *it;
        }
        _codes.push_back(code);
        ++k;
    }
}

// Reads any text column, stored or coded; the integer key is neither and is read through id().
std::optional<QString> MessageBlock::text(qsizetype row, Column column) const
{
    const int t = _textPlace(column);
    if (t < 0)
        return _valueOf(row, column);
    const std::size_t at = std::size_t(row) * kTexts + std::size_t(t);
    if (_ends[at] & kAbsent)
        return std::nullopt;
    // The text before may be absent, so its mark is masked off. With the ends 2, 2 marked, 22, the
    // url begins at 2 and is 20 bytes long.
    const quint32 begin = at == 0 ? 0 : _ends[at - 1] & ~kAbsent;
    return QString::fromUtf8(_text.data() + begin, qsizetype(_ends[at] - begin));
}

// The view points into the block's own values, so it must not outlive the block.
std::optional<QStringView> MessageBlock::view(qsizetype row, Column column) const
{
    if (_coded(column) < 0)
        return std::nullopt;   // not a repeated text: text() reads it
    const int c = code(row, column);
    return c < 0 ? std::nullopt : std::optional<QStringView>(values(column).at(c));
}

std::optional<QString> MessageBlock::_valueOf(qsizetype row, Column column) const
{
    const int c = code(row, column);
    return c < 0 ? std::nullopt : std::optional<QString>(values(column).at(c));   // shared, not copied
}

MessageRow MessageBlock::at(qsizetype row) const
{
    using namespace message_schema;
    MessageRow m;
    m.id = id(row);
    m.number = text(row, Number);
    m.year = _valueOf(row, Year);
    m.title = text(row, Title);
    m.speaker = _valueOf(row, Speaker);
    m.attribution = _valueOf(row, Attribution);
    m.license = _valueOf(row, License);
    m.url = text(row, Url);
    m.thumbnail = text(row, Thumbnail);
    return m;
}

// Texts are compared, not numbers: "10" comes before "9".
bool codeUnitLess(const QString &a, const QString &b)
{
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

// ---- every list screen ------------------------------------------------------

CatalogueScreen::CatalogueScreen(const CatalogueList &list, QObject *parent)
    : QAbstractListModel(parent)
    , _list(list)
{
    // A screen built before the start-up download stored its table would
    // otherwise show the previous run's rows (or none) until it is pulled.
    connect(&CatalogueEvents::instance(), &CatalogueEvents::tableReplaced, this, [this](const QString &replaced) {
        if (replaced == table())
            reload();
    });
    // A download may have failed before this screen existed, and no signal would tell of it any
    // more.
    _failure = CatalogueEvents::instance().lastFailure(table());
    connect(&CatalogueEvents::instance(), &CatalogueEvents::lastFailureChanged, this, [this](const QString &changed) {
        if (changed != table())
            return;
        _failure = CatalogueEvents::instance().lastFailure(table());
        // Noted before the signal, so that the next redraw announces the line again only if rows
        // have come or gone since.
        _heldRows = holdsRows();
        Q_EMIT failureChanged();
    });
    // The empty list's line goes as soon as rows arrive, and comes back
    // when they go.
    connect(this, &CatalogueScreen::redrawn, this, [this] {
        // A message catalogue answers from all its rows, so a choice that matches none does not
        // bring the failure line up.
        const bool held = holdsRows();
        if (held == _heldRows)
            return;
        _heldRows = held;
        if (_failure.isFailure())
            Q_EMIT failureChanged();
    });
}

QString CatalogueScreen::emptyListLine() const
{
    return holdsRows() ? QString() : _failure.line();
}

// The list is flat, so entries have no children. _drawn changes only inside redrawAs, which keeps
// this count in step with what the view was told.
int CatalogueScreen::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _drawn;
}

// The failure reason is looked up when the download ends, from the copy the lastFailureChanged
// handler keeps.
void CatalogueScreen::refresh()
{
    refreshCatalogueList(_list, this, [this] { reload(); }).then(this, [this](bool succeeded) {
        Q_EMIT refreshFinished(succeeded, succeeded ? QString() : listenerLine(_failure.reason, FailureSubject::Catalogue));
    });
}

void CatalogueScreen::noteLoaded()
{
    // Counted before the signal, so a listener already sees this load in loadsShown().
    ++_loadsShown;
    Q_EMIT loaded();
}

bool CatalogueScreen::shouldBuild(const ListLoad &load, qsizetype rows)
{
    // The hook runs before the check, so a load held in it notices a newer one begun meanwhile.
    if (beforeBuildForTests)
        beforeBuildForTests(rows);
    return !load.superseded();
}

void CatalogueScreen::answerReleased(std::size_t bytes)
{
    // Below this the heap's own trimming keeps up; a whole message table is
    // tens of megabytes.
    constexpr std::size_t kLarge = 4u << 20;
    // The limit is 4 x 1,048,576 = 4,194,304 bytes; answers of SqlRows report 0 and never reach
    // it.
    if (bytes >= kLarge)
        releaseFreedMemory();
}

void CatalogueScreen::readStoredAt(const ListLoad &load)
{
    getIt().get<SqlManager>().storedAt(table()).then(this, [this, load](const QDateTime &at) {
        // The time arrives later than it was asked for, so the load order decides whether it still
        // belongs to this load.
        if (LoadOrder::mayShowStoredAt(load))
            assignAndNotify(this, _storedAt, at, &CatalogueScreen::storedAtChanged);
    });
}

void CatalogueScreen::followReplacedTables(std::function<void(const QString &table)> forget)
{
    // The events object is the context too, so the connection outlives every screen, as the kept
    // rows do.
    QObject::connect(&CatalogueEvents::instance(), &CatalogueEvents::tableReplaced, &CatalogueEvents::instance(),
                     std::move(forget));
}

// ---- loading ----------------------------------------------------------------

struct MessageCatalogue::Catalogue {
    // Never null: _buildOrKeep and _show use it unchecked.
    MessageRows rows = std::make_shared<const MessageBlock>();
    QStringList speakerOptions;
    QStringList yearOptions;
    bool first = false;   // only the table's first rows, without choices
};

MessageCatalogue::MessageCatalogue(const CatalogueList &list, QObject *parent)
    : CatalogueScreen(list, parent)
{
}

// The moves leave _allRows null, so holdsRows() and _filter() must not run after them.
MessageCatalogue::~MessageCatalogue()
{
    // A tab left: its rows go with it, unless they are kept for its return.
    // All of its references move to the pool at once, so that none is let go
    // here last.
    releaseOnPool(std::move(_drawnRows), std::move(_shownRows), std::move(_allRows), std::move(_catalogue));
}

void MessageCatalogue::reload()
{
    RowsQuery<Catalogue, SqlBlock> query;
    query.shown = [this] { return _catalogue; };
    // Captures no screen, so the build can finish on the pool after the screen is gone.
    query.build = [](const SqlBlock &rows, const Built &shown) { return _buildOrKeep(rows, shown); };
    // The selectors get their choices with the whole table, which then
    // replaces these rows.
    query.buildFirst = [](const SqlBlock &rows) {
        Catalogue first = _build(rows);
        first.first = true;
        first.speakerOptions = QStringList();
        first.yearOptions = QStringList();
        return std::make_shared<const Catalogue>(std::move(first));
    };
    query.show = [this](Built catalogue) { _show(std::move(catalogue)); };
    loadRows(query);
}

MessageCatalogue::Built MessageCatalogue::_buildOrKeep(const SqlBlock &rows, const Built &shown)
{
    auto built = std::make_shared<const Catalogue>(_build(rows));
    if (shown && *shown->rows == *built->rows) {
        // Let go of the copy here, not on the window's thread.
        built.reset();
        return shown;
    }
    return built;
}

MessageCatalogue::Catalogue MessageCatalogue::_build(const SqlBlock &answer)
{
    Catalogue c;
    MessageBlock block;
    const RowBlock &rows = *answer.rows;
    block.reserve(rows.rowCount());

    using namespace message_schema;
    std::array<int, ColumnCount> at{};
    // A column the answer lacks has a negative place: its text then reads as absent, and a missing
    // id as 0.
    for (std::size_t k = 0; k < ColumnCount; ++k)
        at[k] = answer.column(QLatin1String(kNames[k]));
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        // Each value as the store reads it back, so that a number or bytes
        // in a text column read as they always did.
        auto column = [&](Column k) { return at[k] < 0 ? std::nullopt : textOrAbsent(rows.value(r, at[k])); };
        MessageRow m;
        m.id = at[Id] < 0 ? 0 : rows.value(r, at[Id]).toLongLong();
        m.number = column(Number);
        m.year = column(Year);
        m.title = column(Title);
        m.speaker = column(Speaker);
        m.attribution = column(Attribution);
        m.license = column(License);
        m.url = column(Url);
        m.thumbnail = column(Thumbnail);
        block.append(m);
    }
    block.squeeze();
    // The choices are copies. Codes are indices into the block's own values, so sorting those in
    // place would make every code name another value.
    c.speakerOptions = block.values(Speaker);
    c.yearOptions = block.values(Year);
    c.rows = std::make_shared<const MessageBlock>(std::move(block));

    std::sort(c.speakerOptions.begin(), c.speakerOptions.end(), codeUnitLess);
    // Arguments are swapped for descending order, newest year first: 2020, then 2019. "All" is put
    // in front only after sorting, which fixes it at index 0.
    std::sort(c.yearOptions.begin(), c.yearOptions.end(), [](const QString &a, const QString &b) { return codeUnitLess(b, a); });
    c.speakerOptions.prepend(kAll);
    c.yearOptions.prepend(kAll);
    return c;
}

void MessageCatalogue::_show(Built catalogue)
{
    if (catalogue == _catalogue)
        return;   // the table holds the rows on screen: nothing to draw again
    // The rows the view drew until now are let go on a pool thread too.
    std::shared_ptr<const void> previous = std::exchange(_catalogue, std::move(catalogue));
    // Rows and options must be in place before the choices are checked, and the choices before
    // _filter runs. _redraw comes after that, since its signals let others read all of them.
    _allRows = _catalogue->rows;
    _speakerOptions = _catalogue->speakerOptions;
    _yearOptions = _catalogue->yearOptions;
    // What the selectors show is what the list applies: a choice the new rows
    // no longer offer goes back to the hint.
    if (selectedSpeaker() && !_speakerOptions.contains(*selectedSpeaker()))
        _selectedSpeaker.assign(std::nullopt);
    if (selectedYear() && !_yearOptions.contains(*selectedYear()))
        _selectedYear.assign(std::nullopt);
    _shownRows = _filter(selectedYear(), selectedSpeaker());
    // Holds the old block through the redraw, so its last reference is not dropped on this thread
    // when _drawnRows is overwritten.
    std::shared_ptr<const void> drawn = _drawnRows.rows();
    _redraw();
    Q_EMIT optionsChanged();
    // The indices into the new options may move even where the choice stayed.
    Q_EMIT selectedSpeakerChanged();
    Q_EMIT selectedYearChanged();
    releaseOnPool(std::move(drawn), std::move(previous));
}

// ---- choosing -----------------------------------------------------------------

ShownRows MessageCatalogue::_filter(const std::optional<QString> &year, const std::optional<QString> &speaker) const
{
    const bool byYear = year && *year != kAll;
    const bool bySpeaker = speaker && *speaker != kAll;
    // No choice, or "All" in both selectors, shares the load's rows without building a list of
    // indices.
    if ((!byYear && !bySpeaker) || !_catalogue)
        return ShownRows(_allRows);
    using namespace message_schema;
    const MessageBlock &rows = *_allRows;
    // A value no row has matches nothing; absent values (-1) never match.
    const int y = byYear ? rows.codeOf(Year, *year) : -1;
    // An unknown value gets -2, which differs from the -1 of absent texts, so the two cannot match
    // each other.
    const int s = bySpeaker ? rows.codeOf(Speaker, *speaker) : -1;
    std::vector<int> picked;
    const int n = int(rows.size());
    if (byYear && bySpeaker) {
        for (int i = 0; i < n; ++i)
            if (rows.code(i, Year) == y && rows.code(i, Speaker) == s)
                picked.push_back(i);
    } else if (byYear) {
        for (int i = 0; i < n; ++i)
            if (rows.code(i, Year) == y)
                picked.push_back(i);
    } else {
        for (int i = 0; i < n; ++i)
            if (rows.code(i, Speaker) == s)
                picked.push_back(i);
    }
    // Indices were collected in ascending order, so the table's order stays. An empty pick is
    // still a pick and shows no rows, not all of them.
    return ShownRows(_allRows, std::move(picked));
}

// Does not store the year: a later _loadSpeaker or load filters by the stored choice. chooseYear
// does both.
void MessageCatalogue::_loadYear(const QString &year)
{
    _shownRows = _filter(year, selectedSpeaker());
    _redraw();
}

void MessageCatalogue::_loadSpeaker(const QString &speaker)
{
    _shownRows = _filter(selectedYear(), speaker);
    _redraw();
}

void MessageCatalogue::chooseSpeaker(int optionIndex)
{
    if (optionIndex < 0 || optionIndex >= _speakerOptions.size())
        return;
    const QString value = _speakerOptions.at(optionIndex);
    // The new value is passed along because the stored choice is still the old one until the next
    // step; listeners to the redraw see the old one too. Index 0 stores "All" as a real choice,
    // not the hint.
    _loadSpeaker(value);
    assignAndNotify(this, _selectedSpeaker, value, &MessageCatalogue::selectedSpeakerChanged);
}

void MessageCatalogue::chooseYear(int optionIndex)
{
    if (optionIndex < 0 || optionIndex >= _yearOptions.size())
        return;
    const QString value = _yearOptions.at(optionIndex);
    _loadYear(value);
    assignAndNotify(this, _selectedYear, value, &MessageCatalogue::selectedYearChanged);
}

int MessageCatalogue::selectedSpeakerIndex() const
{
    // -1 stands for the hint; "All" gives 0.
    return selectedSpeaker() ? int(_speakerOptions.indexOf(*selectedSpeaker())) : -1;
}

int MessageCatalogue::selectedYearIndex() const
{
    return selectedYear() ? int(_yearOptions.indexOf(*selectedYear())) : -1;
}

QVariant MessageCatalogue::selectedSpeakerValue() const
{
    return selectedSpeaker() ? QVariant(*selectedSpeaker()) : QVariant();
}

QVariant MessageCatalogue::selectedYearValue() const
{
    return selectedYear() ? QVariant(*selectedYear()) : QVariant();
}

// ---- the view -----------------------------------------------------------------

void MessageCatalogue::_redraw()
{
    // The swap runs between the model's begin and end calls, so until then data() keeps reading
    // the rows the view knows.
    redrawAs(int(_shownRows.size()), [this] { _drawnRows = _shownRows; });
}

std::optional<MessageRow> MessageCatalogue::drawnRow(int i) const
{
    // Checked against the drawn rows, not the shown ones, which may already differ in length
    // before the swap.
    if (i < 0 || i >= _drawnRows.size())
        return std::nullopt;
    return _drawnRows.at(i);
}
