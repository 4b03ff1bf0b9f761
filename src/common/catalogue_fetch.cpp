#include "common/catalogue_fetch.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>

#include <cmath>
#include <memory>

const CatalogueList kLivestreamList{"?s=Message.Livestream.List", "livestream",
                                    {QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("url")}};

static QStringList messageMembers()
{
    return {QStringLiteral("id"),      QStringLiteral("number"),      QStringLiteral("year"),
            QStringLiteral("title"),   QStringLiteral("speaker"),     QStringLiteral("attribution"),
            QStringLiteral("license"), QStringLiteral("url"),         QStringLiteral("thumbnail")};
}
const CatalogueList kVideoList{"?s=Message.Video.List", "video", messageMembers()};
const CatalogueList kAudioList{"?s=Message.Audio.List", "video_audio", messageMembers()};

QUrl catalogueBaseUrl()
{
    const QString fromEnv = qEnvironmentVariable("OSTREL_CATALOGUE_URL");
    return QUrl(fromEnv.isEmpty() ? QStringLiteral(OSTREL_DEFAULT_CATALOGUE_URL) : fromEnv);
}

QUrl catalogueUrl(const CatalogueList &list)
{
    // The query is appended to the address as text, like the server expects.
    return QUrl(catalogueBaseUrl().toString() + QLatin1String(list.query));
}

namespace {

bool isJsonMediaType(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

QJsonArray checkedData(QNetworkReply *reply)
{
    const QString url = reply->request().url().toString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        throw CatalogueError(QStringLiteral("%1 answered with status %2").arg(url).arg(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        throw CatalogueError(QStringLiteral("%1: %2").arg(url, reply->errorString()));

    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (!isJsonMediaType(contentType))
        throw CatalogueError(QStringLiteral("%1 answered with content type \"%2\", not JSON")
                                 .arg(url, QString::fromLatin1(contentType)));

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw CatalogueError(QStringLiteral("%1 answered with invalid JSON: %2").arg(url, parseError.errorString()));
    if (!doc.isObject())
        throw CatalogueError(QStringLiteral("%1 answered with JSON that is not an object").arg(url));
    const QJsonValue data = doc.object().value(QLatin1String("data"));
    if (!data.isArray())
        throw CatalogueError(QStringLiteral("%1 answered without an array under \"data\"").arg(url));
    return data.toArray();
}

QVariant storeValue(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QVariant();
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return qlonglong(d);
        return d;
    }
    case QJsonValue::String:
        return v.toString();
    default:
        // Arrays and objects are passed on as they are; the store refuses
        // them, failing that one row only.
        return v.toVariant();
    }
}

} // namespace

QFuture<QJsonArray> fetchCatalogueList(QNetworkAccessManager &network, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(0);   // a slow catalogue is waited for

    auto promise = std::make_shared<QPromise<QJsonArray>>();
    promise->start();
    QNetworkReply *reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise] {
        reply->deleteLater();
        try {
            promise->addResult(checkedData(reply));
        } catch (const CatalogueError &e) {
            promise->setException(e);
        }
        promise->finish();
    });
    return promise->future();
}

ColumnValues buildRow(const CatalogueList &list, const QJsonObject &element)
{
    ColumnValues row;
    row.reserve(list.members.size());
    for (const QString &member : list.members)
        row.append({member, storeValue(element.value(member))});
    return row;
}
