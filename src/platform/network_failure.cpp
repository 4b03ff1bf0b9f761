/*
 * Sorts the outcome of a Qt network reply into a failure kind: errors that name their own cause
 * are settled by the switch, and the HTTP status decides only among those left over.
 */
#include "platform/network_failure.h"

FailureReason failureOfNetworkReply(QNetworkReply::NetworkError error, int httpStatus)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::NoError:
        return {};
    case E::ConnectionRefusedError:
    case E::RemoteHostClosedError:
    case E::HostNotFoundError:
    case E::TimeoutError:
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::UnknownNetworkError:
    case E::UnknownProxyError:
        return {FailureKind::Unreachable, 0};
    case E::SslHandshakeFailedError:
        return {FailureKind::Certificate, 0};
    case E::ProtocolUnknownError:
        return {FailureKind::BadAddress, 0};
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
    case E::ProtocolFailure:
        return {FailureKind::BadAnswer, 0};
    default:
        break;
    }
    // Errors that Qt derives from the server's answer, such as ContentNotFoundError for a 404,
    // reach this point through the default branch.
    if (httpStatus > 0)
        return failureOfHttpStatus(httpStatus);
    return {FailureKind::Other, 0};
}
