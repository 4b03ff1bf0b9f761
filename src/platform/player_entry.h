#pragma once

#include <cstdint>

#include <QString>

#include <chrono>
#include <optional>

enum class PlayerPhase { Idle, Loading, Buffering, Ready, Completed };

// What the player knows of the entry libmpv opens or plays for it. Made anew
// (reset) whenever another entry opens, so nothing of the last one lingers.
struct PlayerEntry {
    enum class Stage { None, Opening, Loaded, Failed };
    // How the entry became current: decides whether its failure may move
    // playback on to the next entry.
    enum class Origin { Requested, PlayedOn, AfterFailure };

    // Counts the entries made current, so that a late report about one can
    // tell that another has taken its place.
    std::uint64_t serial = 0;
    Stage stage = Stage::None;
    Origin origin = Origin::Requested;
    bool pausedForCache = false;
    bool eofReached = false;
    bool seekInFlight = false;   // time reports are stale until the seek lands
    // libmpv reports negative times while the previous entry's audio still
    // drains after a gapless switch: the entry has not started sounding yet.
    bool preroll = false;
    std::optional<std::chrono::milliseconds> pendingSeek;   // asked for while the entry was opening
    std::chrono::milliseconds bufferedReported{0};

    void reset(Stage newStage, Origin newOrigin)
    {
        const std::uint64_t next = serial + 1;
        *this = PlayerEntry{};
        serial = next;
        stage = newStage;
        origin = newOrigin;
    }

    // A failed entry reads as ready and paused: the list is still there and
    // play tries the entry again.
    [[nodiscard]] PlayerPhase phase() const
    {
        switch (stage) {
        case Stage::None:
            return PlayerPhase::Idle;
        case Stage::Opening:
            return PlayerPhase::Loading;
        case Stage::Failed:
            return PlayerPhase::Ready;
        case Stage::Loaded:
            break;
        }
        if (eofReached)
            return PlayerPhase::Completed;
        return pausedForCache ? PlayerPhase::Buffering : PlayerPhase::Ready;
    }
};
