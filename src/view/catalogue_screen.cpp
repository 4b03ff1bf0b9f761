#include "view/catalogue_screen.h"

#include "common/catalogue_events.h"
#include "common/message_schema.h"
#include "common/service_locator.h"
#include "common/sys_init.h"
#include "common/unhandled.h"


#include <utility>


namespace {

std::optional<QString> textOrAbsent(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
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
    _failure = CatalogueEvents::instance().lastFailure(table());
    connect(&CatalogueEvents::instance(), &CatalogueEvents::lastFailureChanged, this, [this](const QString &changed) {
        if (changed != table())
            return;
        _failure = CatalogueEvents::instance().lastFailure(table());
        _heldRows = holdsRows();
        Q_EMIT failureChanged();
    });
    // The empty list's line goes as soon as rows arrive, and comes back
    // when they go.
    connect(this, &CatalogueScreen::redrawn, this, [this] {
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

int CatalogueScreen::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _drawn;
}

void CatalogueScreen::refresh()
{
    refreshCatalogueList(_list, this, [this] { reload(); }).then(this, [this](bool succeeded) {
        Q_EMIT refreshFinished(succeeded, succeeded ? QString() : listenerLine(_failure.reason, FailureSubject::Catalogue));
    });
}

void CatalogueScreen::noteLoaded()
{
    ++_loadsShown;
    Q_EMIT loaded();
}

bool CatalogueScreen::shouldBuild(const ListLoad &load, qsizetype rows)
{
    if (beforeBuildForTests)
        beforeBuildForTests(rows);
    return !load.superseded();
}

bool CatalogueScreen::mayShow(const ListLoad &load)
{
    if (_loads.mayShow(load))
        return true;
    Q_EMIT loadDropped();
    return false;
}

void CatalogueScreen::readStoredAt(const ListLoad &load)
{
    getIt().get<SqlManager>().storedAt(table()).then(this, [this, load](const QDateTime &at) {
        if (LoadOrder::mayShowStoredAt(load))
            assignAndNotify(this, _storedAt, at, &CatalogueScreen::storedAtChanged);
    });
}

void CatalogueScreen::followReplacedTables(std::function<void(const QString &table)> forget)
{
    QObject::connect(&CatalogueEvents::instance(), &CatalogueEvents::tableReplaced, &CatalogueEvents::instance(),
                     std::move(forget));
}

// ---- loading ----------------------------------------------------------------

struct MessageCatalogue::Catalogue {
    MessageRows rows = std::make_shared<const std::vector<MessageRow>>();
    // Per row of `rows`: its speaker's and year's codes (-1 when absent).
    std::vector<int> speakerCodes;
    std::vector<int> yearCodes;
    QHash<QString, int> speakerCode;
    QHash<QString, int> yearCode;
    QStringList speakerOptions;
    QStringList yearOptions;
    bool first = false;   // only the table's first rows, without choices
};

MessageCatalogue::MessageCatalogue(const CatalogueList &list, QObject *parent)
    : CatalogueScreen(list, parent)
{
}

MessageCatalogue::~MessageCatalogue()
{
    // A tab left: its rows go with it, unless they are kept for its return.
    // All of its references move to the pool at once, so that none is let go
    // here last.
    releaseOnPool(std::move(_drawnRows), std::move(_shownRows), std::move(_allRows), std::move(_catalogue));
}

void MessageCatalogue::reload()
{
    RowsQuery<Catalogue> query;
    query.shown = [this] { return _catalogue; };
    query.build = [](const SqlRows &rows, const Built &shown) { return _buildOrKeep(rows, shown); };
    // The selectors get their choices with the whole table, which then
    // replaces these rows.
    query.buildFirst = [](const SqlRows &rows) {
        Catalogue first = _build(rows);
        first.first = true;
        first.speakerOptions = QStringList();
        first.yearOptions = QStringList();
        return std::make_shared<const Catalogue>(std::move(first));
    };
    query.show = [this](Built catalogue) { _show(std::move(catalogue)); };
    loadRows(query);
}

MessageCatalogue::Built MessageCatalogue::_buildOrKeep(const SqlRows &rows, const Built &shown)
{
    auto built = std::make_shared<const Catalogue>(_build(rows));
    if (shown && *shown->rows == *built->rows) {
        // Let go of the copy here, not on the window's thread.
        built.reset();
        return shown;
    }
    return built;
}

MessageCatalogue::Catalogue MessageCatalogue::_build(const SqlRows &rows)
{
    Catalogue c;
    std::vector<MessageRow> copies;
    copies.reserve(rows.size());
    c.speakerCodes.reserve(rows.size());
    c.yearCodes.reserve(rows.size());
    Coder speakers;
    Coder years;

    using namespace message_schema;
    const QStringList *lastColumns = nullptr;
    std::array<qsizetype, ColumnCount> at{};
    for (const SqlRow &row : rows) {
        // Every row of one query shares its column list: look the places up once.
        if (&row.columns() != lastColumns) {
            lastColumns = &row.columns();
            for (std::size_t k = 0; k < ColumnCount; ++k)
                at[k] = lastColumns->indexOf(QLatin1String(kNames[k]));
        }
        const QVariantList &v = row.values();
        auto column = [&](Column k) { return at[k] < 0 ? std::nullopt : textOrAbsent(v.at(at[k])); };
        MessageRow m;
        m.id = at[Id] < 0 ? 0 : v.at(at[Id]).toLongLong();
        m.number = column(Number);
        m.year = column(Year);
        m.title = column(Title);
        m.speaker = column(Speaker);
        m.attribution = column(Attribution);
        m.license = column(License);
        m.url = column(Url);
        m.thumbnail = column(Thumbnail);
        c.speakerCodes.push_back(speakers.code(m.speaker));
        c.yearCodes.push_back(years.code(m.year));
        copies.push_back(std::move(m));
    }
    c.rows = std::make_shared<const std::vector<MessageRow>>(std::move(copies));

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

void MessageCatalogue::_show(Built catalogue)
{
    if (catalogue == _catalogue)
        return;   // the table holds the rows on screen: nothing to draw again
    // The rows the view drew until now are let go on a pool thread too.
    std::shared_ptr<const void> previous = std::exchange(_catalogue, std::move(catalogue));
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
    if ((!byYear && !bySpeaker) || !_catalogue)
        return ShownRows(_allRows);
    const Catalogue &c = *_catalogue;
    // A value no row has matches nothing; absent values (-1) never match.
    const int y = byYear ? c.yearCode.value(*year, -2) : -1;
    const int s = bySpeaker ? c.speakerCode.value(*speaker, -2) : -1;
    std::vector<int> picked;
    const int n = int(_allRows->size());
    if (byYear && bySpeaker) {
        for (int i = 0; i < n; ++i)
            if (c.yearCodes[i] == y && c.speakerCodes[i] == s)
                picked.push_back(i);
    } else if (byYear) {
        for (int i = 0; i < n; ++i)
            if (c.yearCodes[i] == y)
                picked.push_back(i);
    } else {
        for (int i = 0; i < n; ++i)
            if (c.speakerCodes[i] == s)
                picked.push_back(i);
    }
    return ShownRows(_allRows, std::move(picked));
}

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
    redrawAs(int(_shownRows.size()), [this] { _drawnRows = _shownRows; });
}

const MessageRow *MessageCatalogue::drawnRow(int i) const
{
    if (i < 0 || i >= _drawnRows.size())
        return nullptr;
    return &_drawnRows.at(i);
}
