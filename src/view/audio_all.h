#pragma once

#include "common/sql_manager.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

// One audio message as the screen holds it: the row of video_audio with its
// nine columns. `id` is the table's integer key, so it is always there; the
// texts are absent where the store holds null. `title` is the only field the
// screen writes ("error" when a row without one is drawn).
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
};
using MessageRows = std::shared_ptr<std::vector<MessageRow>>;

// The rows a list shows: every row of one load (the load's list itself), or
// some of them in the same order. Both share the row objects, so a change
// written into a row is seen through either.
class ShownRows
{
public:
    ShownRows() : _rows(std::make_shared<std::vector<MessageRow>>()) {}
    explicit ShownRows(MessageRows all) : _rows(std::move(all)) {}
    ShownRows(MessageRows all, std::vector<int> picked)
        : _rows(std::move(all)), _picked(std::make_shared<const std::vector<int>>(std::move(picked))) {}

    [[nodiscard]] qsizetype size() const { return _picked ? qsizetype(_picked->size()) : qsizetype(_rows->size()); }
    [[nodiscard]] MessageRow &at(qsizetype i) const { return (*_rows)[_picked ? size_t((*_picked)[i]) : size_t(i)]; }
    // Whether this is `all` itself rather than a choice from it.
    [[nodiscard]] bool isAllOf(const MessageRows &all) const { return !_picked && _rows == all; }
    [[nodiscard]] const MessageRows &rows() const { return _rows; }

private:
    MessageRows _rows;
    std::shared_ptr<const std::vector<int>> _picked;   // indices into _rows; null: every row
};

// What a tap hands to the debounced play request.
struct PlayRequest {
    QVariantList entries;   // PlayEntry maps in display order
    int index = 0;          // the tapped row's place among them
};

// ECMAScript's encodeURI: every character but ASCII letters, digits and
// !#$&'()*+,-./:;=?@_~ becomes %XX for each byte of its UTF-8 form.
[[nodiscard]] QString encodeUri(const QString &text);

// Ascending by UTF-16 code units; a prefix comes before what it starts.
[[nodiscard]] bool codeUnitLess(const QString &a, const QString &b);

// The row's second line: "number speaker attribution", or "speaker
// attribution" when the number is empty; absent parts read as empty.
[[nodiscard]] QString subtitleOf(const MessageRow &row);

// The audio catalogue: every audio message of the store, narrowed by speaker
// and by year, with the message the player holds marked. AudioAll.qml draws
// it; rows reach the list only through redraws, so the view never reads a
// list that changed under it. Choosing in a selector only compares small
// integers: each distinct speaker and year gets a code when the rows load.
class AudioAll : public QAbstractListModel
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AudioAllState)
    Q_PROPERTY(QStringList speakerOptions READ speakerOptions NOTIFY optionsChanged)
    Q_PROPERTY(QStringList yearOptions READ yearOptions NOTIFY optionsChanged)
    // The choice as text, or undefined while the selector shows its hint.
    Q_PROPERTY(QVariant selectedSpeaker READ selectedSpeakerValue NOTIFY selectedSpeakerChanged)
    Q_PROPERTY(QVariant selectedYear READ selectedYearValue NOTIFY selectedYearChanged)
    Q_PROPERTY(int selectedSpeakerIndex READ selectedSpeakerIndex NOTIFY selectedSpeakerChanged)
    Q_PROPERTY(int selectedYearIndex READ selectedYearIndex NOTIFY selectedYearChanged)
    // The id of the player's current item; empty when it holds none.
    Q_PROPERTY(QString currentSongId READ currentSongId WRITE setCurrentSongId NOTIFY currentSongIdChanged)

public:
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, ThumbnailRole, IsCurrentRole };

    static inline const QString kAll = QStringLiteral("All");

    // Starts the first load without waiting for it.
    explicit AudioAll(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const MessageRows &allRows() const { return _allRows; }
    [[nodiscard]] const ShownRows &shownRows() const { return _shownRows; }
    [[nodiscard]] const QStringList &speakerOptions() const { return _speakerOptions; }
    [[nodiscard]] const QStringList &yearOptions() const { return _yearOptions; }
    [[nodiscard]] const std::optional<QString> &selectedSpeaker() const { return _selectedSpeaker; }
    [[nodiscard]] const std::optional<QString> &selectedYear() const { return _selectedYear; }
    [[nodiscard]] int selectedSpeakerIndex() const;
    [[nodiscard]] int selectedYearIndex() const;
    [[nodiscard]] const QString &currentSongId() const { return _currentSongId; }
    // How many loads have put their rows on screen; tests and benchmarks
    // count them.
    [[nodiscard]] int loadsShown() const { return _loadsShown; }
    void setCurrentSongId(const QString &id);

    // Reads the table again; the rows and choices show when it is done.
    Q_INVOKABLE void _fetchAudios();
    // Narrows the shown rows by a year (or "All") and the speaker chosen now.
    void _loadYear(const QString &year);
    // Narrows the shown rows by a speaker (or "All") and the year chosen now.
    void _loadSpeaker(const QString &speaker);
    // Downloads the audio list again and reloads; returns at once.
    Q_INVOKABLE void _livestreamDown();

    // A pick in a selector: narrow the list, then hold the choice.
    Q_INVOKABLE void chooseSpeaker(int optionIndex);
    Q_INVOKABLE void chooseYear(int optionIndex);

    // The play request for a tap on the shown row at `position`: every shown
    // row that has a url, with the index moved to the tapped row's place
    // among them; none when the tapped row has no url.
    [[nodiscard]] std::optional<PlayRequest> playRequest(int position) const;
    // A tap on a shown row: opens the now-playing screen and hands the shown
    // list to the debounced play request. A row without a url opens nothing.
    Q_INVOKABLE void tap(int position);

Q_SIGNALS:
    void optionsChanged();
    void selectedSpeakerChanged();
    void selectedYearChanged();
    void currentSongIdChanged();
    // A load has put its rows on screen (tests and benchmarks wait for it).
    void loaded();
    // The list shows other rows now: the view goes back to its top.
    void redrawn();
    // A pull's refresh has ended; succeeded: the list was downloaded and stored.
    void refreshFinished(bool succeeded);

private:
    struct Catalogue;
    // Pool thread: copies the queried rows, codes them and sorts the choices.
    static Catalogue _build(const SqlRows &rows);
    void _show(Catalogue catalogue);
    [[nodiscard]] ShownRows _filter(const std::optional<QString> &year, const std::optional<QString> &speaker) const;
    void _redraw();
    [[nodiscard]] QVariant selectedSpeakerValue() const;
    [[nodiscard]] QVariant selectedYearValue() const;

    MessageRows _allRows = std::make_shared<std::vector<MessageRow>>();
    ShownRows _shownRows{_allRows};
    QStringList _speakerOptions;
    std::optional<QString> _selectedSpeaker;
    QStringList _yearOptions;
    std::optional<QString> _selectedYear;

    // Per row of _allRows: its speaker's and year's codes (-1 when absent).
    std::vector<int> _speakerCodes;
    std::vector<int> _yearCodes;
    QHash<QString, int> _speakerCode;
    QHash<QString, int> _yearCode;

    ShownRows _drawnRows;   // what the list view was last told it shows
    QString _currentSongId;
    int _loadsShown = 0;
};
