#include "common/catalogue_fetch.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>

#include <algorithm>
#include <optional>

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

std::chrono::milliseconds g_transferTimeout = std::chrono::seconds(30);

bool isJsonMediaType(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

// The answer's body once status and content type checked out (UI thread).
QByteArray checkedBody(QNetworkReply *reply, bool timedOut)
{
    const QString url = reply->request().url().toString();
    if (timedOut)
        throw CatalogueError(QStringLiteral("%1 sent nothing for %2 s; given up")
                                 .arg(url)
                                 .arg(double(g_transferTimeout.count()) / 1000.0));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        throw CatalogueError(QStringLiteral("%1 answered with status %2").arg(url).arg(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        throw CatalogueError(QStringLiteral("%1: %2").arg(url, reply->errorString()));
    if (!status.isValid())
        throw CatalogueError(QStringLiteral("%1 gave no HTTP status").arg(url));

    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (!isJsonMediaType(contentType))
        throw CatalogueError(QStringLiteral("%1 answered with content type \"%2\", not JSON")
                                 .arg(url, QString::fromLatin1(contentType)));
    return reply->readAll();
}

QVariant storeValue(const QJsonValue &v)
{
    switch (v.type()) {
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
        return QVariant();   // null, absent; objects and arrays are told apart by the caller
    }
}

// The row key: absent stays absent (SQLite picks the next free key); an
// integral number or a text of digits is that integer; anything else has
// no key we could store.
std::optional<QVariant> rowKey(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QVariant();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return QVariant(qlonglong(d));
        return std::nullopt;
    }
    case QJsonValue::String: {
        bool ok = false;
        const QString text = v.toString();
        const qlonglong key = text.toLongLong(&ok);
        const bool digits = !text.isEmpty()
                            && std::all_of(text.begin() + (text.front() == u'-' ? 1 : 0), text.end(),
                                           [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (ok && digits)
            return QVariant(key);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QString shown(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String: {
        const QString s = v.toString();
        return QLatin1Char('"') + (s.size() > 40 ? s.left(40) + QStringLiteral("...") : s) + QLatin1Char('"');
    }
    case QJsonValue::Double:
        return QString::number(v.toDouble());
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("null");
    }
}

// Counts each kind of problem and keeps the first element it was seen in.
class Problems
{
public:
    void add(const QString &kind, qsizetype element, const QString &firstText)
    {
        auto it = std::find_if(_kinds.begin(), _kinds.end(), [&](const Kind &k) { return k.kind == kind; });
        if (it == _kinds.end())
            _kinds.push_back(Kind{kind, firstText, element, 1});
        else
            ++it->count;
    }
    [[nodiscard]] QStringList lines(const QString &table) const
    {
        QStringList out;
        for (const Kind &k : _kinds) {
            QString line = QStringLiteral("Catalogue list %1: element %2: %3").arg(table).arg(k.first).arg(k.text);
            if (k.count > 1)
                line += QStringLiteral(" (%1 elements in all)").arg(k.count);
            out << line;
        }
        return out;
    }

private:
    struct Kind {
        QString kind;
        QString text;
        qsizetype first;
        qsizetype count;
    };
    std::vector<Kind> _kinds;
};

} // namespace

std::chrono::milliseconds catalogueTransferTimeout()
{
    return g_transferTimeout;
}

void setCatalogueTransferTimeout(std::chrono::milliseconds timeout)
{
    g_transferTimeout = timeout;
}

CatalogueRows buildCatalogueRows(const CatalogueList &list, const QByteArray &body, const QString &url)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw CatalogueError(QStringLiteral("%1 answered with invalid JSON: %2").arg(url, parseError.errorString()));
    if (!doc.isObject())
        throw CatalogueError(QStringLiteral("%1 answered with JSON that is not an object").arg(url));
    const QJsonValue dataValue = doc.object().value(QLatin1String("data"));
    if (!dataValue.isArray())
        throw CatalogueError(QStringLiteral("%1 answered without an array under \"data\"").arg(url));
    const QJsonArray data = dataValue.toArray();

    CatalogueRows out;
    out.columns = list.members;
    out.elements = data.size();
    out.rows.reserve(data.size());
    Problems problems;
    const qsizetype idColumn = list.members.indexOf(QStringLiteral("id"));
    for (qsizetype i = 0; i < data.size(); ++i) {
        const QJsonValue element = data.at(i);
        if (!element.isObject()) {
            problems.add(QStringLiteral("not an object"), i,
                         QStringLiteral("not an object (%1); skipped").arg(shown(element)));
            continue;
        }
        const QJsonObject object = element.toObject();
        QVariantList row;
        row.reserve(list.members.size());
        bool keep = true;
        for (qsizetype c = 0; c < list.members.size() && keep; ++c) {
            const QString &member = list.members.at(c);
            const QJsonValue value = object.value(member);
            if (c == idColumn) {
                const std::optional<QVariant> key = rowKey(value);
                if (!key) {
                    problems.add(QStringLiteral("id"), i,
                                 QStringLiteral("\"id\" is %1, not an integer; element skipped").arg(shown(value)));
                    keep = false;
                    break;
                }
                row << *key;
            } else if (value.isObject() || value.isArray()) {
                problems.add(member, i,
                             QStringLiteral("\"%1\" is %2, not a text; stored as absent").arg(member, shown(value)));
                row << QVariant();
            } else {
                row << storeValue(value);
            }
        }
        if (keep)
            out.rows << std::move(row);
    }
    out.problems = problems.lines(QLatin1String(list.table));
    return out;
}

QFuture<std::shared_ptr<CatalogueRows>> fetchCatalogueRows(QNetworkAccessManager &network, const CatalogueList &list)
{
    const QUrl url = catalogueUrl(list);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // A server that accepts the connection and never answers would hold the
    // download for good.
    request.setTransferTimeout(int(g_transferTimeout.count()));

    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    QNetworkReply *reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise] {
        reply->deleteLater();
        // Qt ends a timed-out transfer as cancelled; nothing else cancels ours.
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError
                              || reply->error() == QNetworkReply::TimeoutError;
        try {
            promise->addResult(checkedBody(reply, timedOut));
        } catch (const CatalogueError &e) {
            promise->setException(e);
        }
        promise->finish();
    });
    // Parsing a large answer takes a while: it runs on a pool thread, so the
    // window goes on drawing and taking clicks.
    return promise->future().then(QtFuture::Launch::Async, [&list, url = url.toString()](const QByteArray &body) {
        return std::make_shared<CatalogueRows>(buildCatalogueRows(list, body, url));
    });
}
