#pragma once

#include <QFuture>
#include <QVariantList>

class PageManager;

// Plays `entries` (PlayEntry maps in display order) from `index`, 500 ms from
// now unless a newer request comes first: a burst of taps starts playback
// once, with the last list. Returns at once.
void playerPlayProcessDebounce(const QVariantList &entries, int index);

class PlayerInvoke
{
public:
    PlayerInvoke() = delete;

    // Replaces whatever plays with the list, starting at index (clamped into
    // the list), and keeps the user's shuffle setting. Each step waits for
    // the one before; the first failure ends it.
    static QFuture<void> init(int index, const QVariantList &entries);

    static PageManager *pageManager;   // taken from the registry on first use
};
