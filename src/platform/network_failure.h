#pragma once

#include "platform/failure_kind.h"

#include <QNetworkReply>

// A Qt network error with the HTTP status that came with it, if any; apart
// from the table so that only code that talks to the network needs Qt's.
[[nodiscard]] FailureReason failureOfNetworkReply(QNetworkReply::NetworkError error, int httpStatus);
