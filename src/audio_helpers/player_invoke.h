#pragma once

#include "audio_helpers/page_manager.h"

#include <QFuture>
#include <QVariantList>

#include <functional>

// Plays `entries` (PlayEntry maps in display order) from `index`, 500 ms from
// now unless a newer request comes first: a burst of taps starts playback
// once, with the last list. Returns at once.
void playerPlayProcessDebounce(const QVariantList &entries, int index);
// The same for a long list still being built (`whole`): its entry `tapped`
// starts when the 500 ms are over, whether the list is built by then or not,
// and the list is placed around it once built.
void playerPlayProcessDebounce(const QVariantMap &tapped, QFuture<PlayRows> whole);

class PlayerInvoke
{
public:
    PlayerInvoke() = delete;

    // Replaces whatever plays with the list, starting at index (clamped into
    // the list), and keeps the user's shuffle setting. Each step waits for
    // the one before; the first failure ends it.
    static QFuture<void> init(int index, const QVariantList &entries);
    // The same with `tapped` alone first and the whole list once built.
    static QFuture<void> init(const QVariantMap &tapped, QFuture<PlayRows> whole);

    static PageManager *pageManager;   // taken from the registry on first use

private:
    // Stops, turns shuffle off, runs `load`, plays, and turns shuffle on
    // again if it was on.
    static QFuture<void> _run(const std::function<QFuture<void>(PageManager *)> &load);
};
