#pragma once

#include "platform/failure_kind.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

// Every time the live screen keeps: how long it waits before each new
// attempt after an outage (the last step repeats), before each attempt after
// a lasting failure (a wrong address, a refused certificate), how long a
// stream that should play may show nothing new before it counts as dropped,
// and how often it looks. Tests shorten them all.
struct LiveTiming {
    std::vector<std::chrono::milliseconds> steps{std::chrono::seconds(1), std::chrono::seconds(2),
                                                 std::chrono::seconds(4), std::chrono::seconds(8),
                                                 std::chrono::seconds(10)};
    std::chrono::milliseconds lastingWait{std::chrono::seconds(30)};
    std::chrono::milliseconds stallLimit{std::chrono::seconds(8)};
    // Often enough for the countdown on screen to step by whole seconds.
    std::chrono::milliseconds watchInterval{250};
};

// What the live screen sees of its player at one moment.
struct LiveSample {
    quint64 frames = 0;
    double position = 0;
    bool buffering = false;
    bool ended = false;
    bool failed = false;   // the player holds a failure of its last open
    bool paused = false;   // by the listener or the app going to the background
};

// The live screen's watchdog and retries, without timers or a player: it is
// told what the player shows and when, and what ended, and answers whether
// the stream plays again, has stalled, or waits how long before the next
// attempt. Times are on one steady clock of the caller's (any origin).
//
// One count of attempts since the stream last played: it names the attempt
// on screen and picks the outage's step. A lasting failure is tried at the
// slow pace, an address the app does not open never again.
class LiveWatch
{
public:
    using Ms = std::chrono::milliseconds;

    explicit LiveWatch(LiveTiming timing = {}) : _timing(std::move(timing)) {}
    // Applies from the next decision on; the count stays.
    void setTiming(LiveTiming timing) { _timing = std::move(timing); }

    // An open of the stream starts (the first or a retry): it gets the whole
    // stall limit to bring something new.
    void opening(Ms now);

    struct Seen {
        enum Kind { Nothing, PlaysAgain, Stalled } kind = Nothing;
        int attempts = 0;   // for PlaysAgain: how many it took
        Ms downFor{0};      // for PlaysAgain: since the stream dropped
    };
    // The player's state at `now` (a change or a periodic look).
    Seen look(const LiveSample &sample, Ms now);

    struct Decision {
        enum Kind { Ignored, Retry, GiveUp } kind = Ignored;
        Ms wait{0};   // for Retry
    };
    // The open under way ended or failed. Ignored while a retry waits
    // already, after giving up, and before any open.
    Decision ended(const FailureReason &failure, Ms now);
    // Nothing more is decided (the screen goes away).
    void stop() { _stopped = true; }

    [[nodiscard]] bool retryPending() const { return _retryAt.has_value(); }
    // The attempt under way or waited for since the stream dropped; 0 while it plays.
    [[nodiscard]] int attempt() const { return _attempt; }
    // The failure the last attempt met, when it is more than an outage.
    [[nodiscard]] FailureReason failure() const { return _failure; }
    // The ring turns: an outage is being waited out.
    [[nodiscard]] bool reconnecting() const { return _attempt > 0 && !_failure.isFailure(); }
    // The note on the view: which attempt comes and when, or that it is
    // under way; a countdown that starts again always names a later attempt.
    [[nodiscard]] QString statusText(Ms now) const;

private:
    [[nodiscard]] Ms _waitBefore(int attempt) const;

    LiveTiming _timing;
    bool _opened = false;
    bool _stopped = false;
    bool _gaveUp = false;
    int _attempt = 0;
    FailureReason _failure;
    std::optional<Ms> _retryAt;
    Ms _droppedAt{0};
    // What the player showed when last looked at, and when it last moved on.
    quint64 _lastFrames = 0;
    double _lastPosition = -1;
    Ms _progressAt{0};
    bool _played = false;   // the stream has played on this screen
    double _positionAtOpen = -1;   // what the player showed when the open under way began
};
