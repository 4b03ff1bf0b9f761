#pragma once

#include <QString>

// What went wrong, as a listener can act on it. Every screen says a failure
// through this one table; the technical words go to the console instead.
enum class FailureKind {
    None,
    Unreachable,    // refused, no route, name not found, timed out
    NotFound,       // HTTP 404, 410
    NotAllowed,     // HTTP 401, 403
    ServerError,    // HTTP 5xx
    Certificate,    // the server's certificate was refused
    NotPlayable,    // an HTML page, an unknown format
    NoSoundOutput,  // the audio output could not be opened
    BadAnswer,      // an answer the app refuses: too large, broken, wrong type
    BadAddress,     // an address the app will not open (not http or https)
    NotStored,      // a list came but the cache file could not take it (locked, full, read-only)
    Other,          // anything else: said as a plain failure
};

// What the listener was waiting for: the same kind reads differently for a
// video, an audio message, a live stream or a catalogue list.
enum class FailureSubject { Video, Audio, Live, Catalogue };

struct FailureReason {
    FailureKind kind = FailureKind::None;
    int httpStatus = 0;   // 0 where there is none

    [[nodiscard]] bool isFailure() const { return kind != FailureKind::None; }
    friend bool operator==(const FailureReason &, const FailureReason &) = default;
};

[[nodiscard]] FailureReason failureOfHttpStatus(int status);
// libmpv's error code at the end of a file. FFmpeg's lines are not read for
// a cause: they reach whichever player of the process came first (see
// checkAddress, which asks the address instead).
[[nodiscard]] FailureReason failureOfPlayer(int mpvError);

// One short line in the interface's language, with the HTTP status in
// brackets where there is one: "找不到这个视频（404）".
[[nodiscard]] QString listenerLine(const FailureReason &reason, FailureSubject subject);
// The reason alone, for a line that already names the item:
// "已跳过：<title>（找不到音频）".
[[nodiscard]] QString shortListenerLine(const FailureReason &reason, FailureSubject subject);

// The kind in the console's words ("not found (HTTP 404)"), for a line that
// refers to a failure already printed in full.
[[nodiscard]] QString consoleWords(const FailureReason &reason);

// How soon trying again may help: at once after an outage; slowly after a
// failure that lasts (the address may be put right, the stream begin, the
// certificate be renewed); never for an address the app does not open,
// which stays what it is.
enum class RetryPace { Soon, Slowly, Never };
[[nodiscard]] RetryPace retryPace(FailureKind kind);
