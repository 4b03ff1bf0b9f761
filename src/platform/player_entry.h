#pragma once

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
        *this = PlayerEntry{};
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
