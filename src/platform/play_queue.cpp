/*
 * Keeps a list of audio sources with its play order and current entry, and works out which entry a
 * step leads to. The shuffle order is held as two lists that are inverses of each other, so a step
 * turns the current index into a place, moves it and turns it back. Both are redrawn with each new
 * list, even while shuffle is off, so that switching shuffle on only flips a flag.
 */
#include "platform/play_queue.h"

#include "platform/futures.h"

#include <QRandomGenerator>

#include <algorithm>
#include <numeric>
#include <utility>

UriAudioSource SourceList::at(qsizetype i) const
{
    if (!_rows)
        return _list.at(i);
    return UriAudioSource{QUrl(_rows->address(i), QUrl::StrictMode), _rows->tag(i)};
}

QList<UriAudioSource> SequenceState::effectiveSequence() const
{
    QList<UriAudioSource> out;
    out.reserve(shuffleModeEnabled ? shuffleIndices.size() : sequence.size());
    if (!shuffleModeEnabled) {
        for (qsizetype i = 0; i < sequence.size(); ++i)
            out.append(sequence.at(i));
        return out;
    }
    for (int i : shuffleIndices)
        if (i >= 0 && i < sequence.size())
            out.append(sequence.at(i));
    return out;
}

void PlayQueue::setSources(SourceList sources, std::optional<int> current)
{
    SourceList replaced = std::exchange(_sources, std::move(sources));
    if (!replaced.rows() && replaced.size() >= 2000)
        releaseOnPool(std::move(replaced));
    _current = current;
    reshuffle();
    // With shuffle on, reshuffle has already raised the revision; either way one call raises it by
    // exactly one.
    if (!_shuffleEnabled)
        ++_revision;
}

void PlayQueue::setShuffleEnabled(bool enabled)
{
    if (enabled == _shuffleEnabled)
        return;
    _shuffleEnabled = enabled;
    ++_revision;
}

void PlayQueue::reshuffle()
{
    const int count = size();
    _shuffleIndices.resize(count);
    std::iota(_shuffleIndices.begin(), _shuffleIndices.end(), 0);
    // A generator of its own: drawing 100,000 numbers from the shared one
    // would take its lock 100,000 times.
    QRandomGenerator random(QRandomGenerator::global()->generate());
    std::shuffle(_shuffleIndices.begin(), _shuffleIndices.end(), random);
    _shufflePlaces.resize(count);
    for (int place = 0; place < count; ++place)
        _shufflePlaces[_shuffleIndices.at(place)] = place;
    if (_current && *_current >= 0 && *_current < count) {
        // Swap the current entry to the front: still a uniform order of the rest.
        const int from = _shufflePlaces.at(*_current);
        // With order 2 0 1 and entry 1 current, from is 2 and the swap gives 1 0 2. Both moved
        // entries then need their places written again, or the two lists would no longer be
        // inverses.
        std::swap(_shuffleIndices[0], _shuffleIndices[from]);
        _shufflePlaces[_shuffleIndices.at(0)] = 0;
        _shufflePlaces[_shuffleIndices.at(from)] = from;
    }
    if (_shuffleEnabled)
        ++_revision;
}

int PlayQueue::_at(qsizetype place) const
{
    return _shuffleEnabled ? _shuffleIndices.at(place) : int(place);
}

qsizetype PlayQueue::_placeOf(int index) const
{
    return _shuffleEnabled ? _shufflePlaces.at(index) : index;
}

std::optional<int> PlayQueue::neighbour(int step) const
{
    if (!_current || *_current < 0 || *_current >= size())
        return std::nullopt;
    if (_loopMode == PlayerLoopMode::One)
        return _current;
    const qsizetype count = size();
    qsizetype next = _placeOf(*_current) + step;
    if (next < 0 || next >= count) {
        if (_loopMode != PlayerLoopMode::All)
            return std::nullopt;
        // A remainder in C++ keeps the sign of the dividend, so count is added before the second
        // one: with 5 entries, place -1 gives -1, then 4; place 5 gives 0.
        next = (next % count + count) % count;
    }
    return _at(next);
}

std::optional<int> PlayQueue::following() const
{
    if (_loopMode != PlayerLoopMode::One)
        return neighbour(+1);
    // Looping one never ends the entry; what follows it in the order is
    // still what plays once the loop is turned off.
    const qsizetype count = size();
    if (!_current || *_current < 0 || *_current >= count)
        return std::nullopt;
    const qsizetype next = _placeOf(*_current) + 1;
    // No wrap here: after the last place there is nothing, as with the loop off.
    return next < count ? std::optional<int>(_at(next)) : std::nullopt;
}
