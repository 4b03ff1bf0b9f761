#pragma once

#include "platform/failure_kind.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Why a player could not open an address, asked of the address itself.
// FFmpeg's log lines (the HTTP status, the certificate verdict) reach
// whichever libmpv handle of the process came first, not the one whose open
// caused them, so a player cannot read its own reason from them. Instead,
// when libmpv says an address failed, the address is asked once more with
// the app's own HTTP client (the same certificate rules: the system's
// authorities, no exceptions) for its first bytes, and the answer is
// classified. UI thread.
struct AddressAnswer {
    // None when the address answered like media: then libmpv's own code
    // says why it could not play it.
    FailureReason reason;
    QString technical;   // "HTTP 404 Not Found", Qt's words for a network error
};

// `done` runs once on the UI thread, unless `context` is gone by then.
void checkAddress(const QUrl &url, QObject *context, std::function<void(const AddressAnswer &)> done);

// The reason a player failed: the address's own answer where it names one,
// else libmpv's end code. FFmpeg's lines are left out, as they may belong
// to another player.
[[nodiscard]] FailureReason playerFailure(const AddressAnswer &answer, int mpvError);
