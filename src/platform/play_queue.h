#pragma once

#include <QList>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

enum class PlayerLoopMode { Off, One, All };

// One entry of the player's list: a network address and whatever its owner
// wants to find again in the sequence states (the audio handler's track).
struct UriAudioSource {
    QUrl uri;
    QVariant tag;
};

// Entries held compactly by their owner and read one at a time: a parsed
// address and a tag cost far more than the row they come from, and only the
// current and the next entry are ever opened. Never changed once made, so
// any thread may read them.
class SourceRows
{
public:
    virtual ~SourceRows() = default;
    [[nodiscard]] virtual qsizetype size() const = 0;
    // The text the entry's address is parsed from.
    [[nodiscard]] virtual QString address(qsizetype row) const = 0;
    [[nodiscard]] virtual QVariant tag(qsizetype row) const = 0;
};

// The player's list: sources given one by one, or compact rows whose
// sources are made when asked for. Copies share the entries.
class SourceList
{
public:
    SourceList() = default;
    // Implicit, so that a plain list of sources can be loaded.
    SourceList(QList<UriAudioSource> sources) : _list(std::move(sources)) {}
    SourceList(std::initializer_list<UriAudioSource> sources) : _list(sources) {}
    // `vetted`: every address of the rows was parsed and found allowed when
    // they were made, so the player need not parse them all again.
    SourceList(std::shared_ptr<const SourceRows> rows, bool vetted) : _rows(std::move(rows)), _vetted(vetted) {}

    [[nodiscard]] qsizetype size() const { return _rows ? _rows->size() : _list.size(); }
    [[nodiscard]] bool isEmpty() const { return size() == 0; }
    [[nodiscard]] UriAudioSource at(qsizetype i) const;
    // The source at i, or an empty one outside the list.
    [[nodiscard]] UriAudioSource value(qsizetype i) const { return i >= 0 && i < size() ? at(i) : UriAudioSource{}; }
    [[nodiscard]] const std::shared_ptr<const SourceRows> &rows() const { return _rows; }
    [[nodiscard]] bool vetted() const { return _rows && _vetted; }

private:
    QList<UriAudioSource> _list;
    std::shared_ptr<const SourceRows> _rows;
    bool _vetted = false;
};

// The list as the player sees it. The effective sequence is the order in
// which entries play: the shuffle order while shuffle is on, else list order.
struct SequenceState {
    SourceList sequence;
    QList<int> shuffleIndices;
    bool shuffleModeEnabled = false;
    PlayerLoopMode loopMode = PlayerLoopMode::Off;
    std::optional<int> currentIndex;
    // Changes whenever the effective sequence changes (new entries, a new
    // shuffle order while shuffle is on, the shuffle flag), so a listener can
    // skip rebuilding what it built already.
    quint64 revision = 0;

    // Every source made: for short lists (and checks) only.
    [[nodiscard]] QList<UriAudioSource> effectiveSequence() const;
};

// The player's list and its order: the entries, the current one, the shuffle
// order (a new one starts with the entry current when it is drawn) and the
// loop mode, and from them which entry comes before or after another. Pure
// bookkeeping with no libmpv in it; every query is O(1), so lists of any
// length cost the same per step.
class PlayQueue
{
public:
    // Replaces the list and draws a new shuffle order that starts at current.
    void setSources(SourceList sources, std::optional<int> current);
    void setCurrent(std::optional<int> index) { _current = index; }
    void setShuffleEnabled(bool enabled);
    // A new random order with the current entry first.
    void reshuffle();
    void setLoopMode(PlayerLoopMode mode) { _loopMode = mode; }

    [[nodiscard]] const SourceList &sources() const { return _sources; }
    [[nodiscard]] int size() const { return int(_sources.size()); }
    [[nodiscard]] std::optional<int> current() const { return _current; }
    [[nodiscard]] bool shuffleEnabled() const { return _shuffleEnabled; }
    [[nodiscard]] const QList<int> &shuffleIndices() const { return _shuffleIndices; }
    [[nodiscard]] PlayerLoopMode loopMode() const { return _loopMode; }
    [[nodiscard]] quint64 revision() const { return _revision; }

    // Where a skip goes from the current entry (step +1 or -1): the entry
    // itself with loop mode one, round the ends with loop mode all, none past
    // an end with loop mode off.
    [[nodiscard]] std::optional<int> neighbour(int step) const;
    // What plays after the current entry when it ends by itself (loop mode
    // one aside, which repeats the entry without ending it).
    [[nodiscard]] std::optional<int> following() const;

private:
    [[nodiscard]] int _at(qsizetype place) const;   // list index at a place of the effective order
    [[nodiscard]] qsizetype _placeOf(int index) const;

    SourceList _sources;
    QList<int> _shuffleIndices;   // list index at each place of the shuffle order
    QList<int> _shufflePlaces;    // place in the shuffle order of each list index
    bool _shuffleEnabled = false;
    PlayerLoopMode _loopMode = PlayerLoopMode::Off;
    std::optional<int> _current;
    quint64 _revision = 0;
};
