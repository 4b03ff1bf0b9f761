#include "platform/address_check.h"

#include "platform/network_failure.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace {

constexpr int kCheckTimeoutMs = 5000;

QNetworkAccessManager &network()
{
    // One per process, on the UI thread, made when first needed.
    static QNetworkAccessManager *manager = new QNetworkAccessManager;
    return *manager;
}

// The answer once its headers are in: media, or what it is instead.
AddressAnswer fromHeaders(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString phrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString technical = QStringLiteral("HTTP %1 %2").arg(status).arg(phrase).trimmed();
    if (status < 200 || status >= 300)
        return {failureOfHttpStatus(status), technical};
    const QString type = reply.header(QNetworkRequest::ContentTypeHeader).toString();
    if (type.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive))
        return {{FailureKind::NotPlayable, 0}, technical + QStringLiteral(", an HTML page")};
    return {{}, technical + (type.isEmpty() ? QString() : QStringLiteral(", ") + type)};
}

} // namespace

void checkAddress(const QUrl &url, QObject *context, std::function<void(const AddressAnswer &)> done)
{
    QNetworkRequest request(url);
    // The first bytes are enough to tell media from an error page.
    request.setRawHeader("Range", "bytes=0-1023");
    request.setTransferTimeout(kCheckTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network().get(request);
    reply->setReadBufferSize(4096);
    struct State {
        bool answered = false;
        QPointer<QObject> context;
        std::function<void(const AddressAnswer &)> done;
    };
    auto state = std::make_shared<State>(State{false, context, std::move(done)});
    auto answer = [state](const AddressAnswer &a) {
        if (state->answered)
            return;
        state->answered = true;
        if (state->context)
            state->done(a);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, answer] {
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            return;   // a redirect being followed
        answer(fromHeaders(*reply));
        // The body is not needed. Queued: aborting inside this signal, once
        // Qt has already set an error status, makes it report a second error.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answer] {
        reply->deleteLater();
        const bool headersIn = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (reply->error() == QNetworkReply::NoError || (reply->error() == QNetworkReply::OperationCanceledError && headersIn)) {
            answer(fromHeaders(*reply));
            return;
        }
        // Qt ends a transfer that timed out as cancelled: a server that
        // took the connection and never answered is an outage.
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            answer({failureOfNetworkReply(QNetworkReply::TimeoutError, 0),
                    QStringLiteral("no answer within %1 s").arg(kCheckTimeoutMs / 1000)});
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer({failureOfNetworkReply(reply->error(), status), reply->errorString()});
    });
}

FailureReason playerFailure(const AddressAnswer &answer, int mpvError)
{
    if (answer.reason.isFailure())
        return answer.reason;
    return failureOfPlayer(mpvError);
}
