#include "common/catalogue_fetch.h"

#include "common/message_schema.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoreApplication>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <functional>

#include <algorithm>
#include <optional>

#include <cmath>
#include <memory>

const CatalogueList kLivestreamList{"?s=Message.Livestream.List", "livestream",
                                    {QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("url")}};

static QStringList messageMembers()
{
    QStringList members;
    for (const char *name : message_schema::kNames)
        members << QLatin1String(name);
    return members;
}
const CatalogueList kVideoList{"?s=Message.Video.List", "video", messageMembers()};
const CatalogueList kAudioList{"?s=Message.Audio.List", "video_audio", messageMembers()};

namespace {
QUrl g_catalogueBaseUrl;   // set once before start-up, read on the UI thread
}

void setCatalogueBaseUrl(const QUrl &url)
{
    g_catalogueBaseUrl = url;
}

QUrl catalogueBaseUrl()
{
    if (!g_catalogueBaseUrl.isEmpty())
        return g_catalogueBaseUrl;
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
qint64 g_answerLimit = qint64(64) << 20;

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(1 << 20), 'g', 3) + QStringLiteral(" MiB");
}

// Qt names no reason when it stops unpacking an answer (6.4 says only
// "Decompression failed: "); we say what it can be.
QString withReason(const QString &error)
{
    if (!error.trimmed().endsWith(QLatin1Char(':')))
        return error;
    return error.trimmed()
           + QStringLiteral(" the compressed answer is damaged, or unpacks to far more than it weighs"
                            " (refused as a possible decompression bomb)");
}

bool isJsonMediaType(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

// The answer's body once status and content type checked out (catalogue
// network thread).
QByteArray checkedBody(QNetworkReply *reply, bool timedOut, qint64 tooLarge, QByteArray body,
                       std::chrono::milliseconds timeout)
{
    const QString url = reply->request().url().toString();
    if (tooLarge > 0)
        throw CatalogueError(QStringLiteral("%1 answered with more than %2, more than a catalogue list may hold; "
                                            "refused, the cached rows are kept")
                                 .arg(url, megabytes(tooLarge)));
    if (timedOut)
        throw CatalogueError(QStringLiteral("%1 sent nothing for %2 s; given up")
                                 .arg(url)
                                 .arg(double(timeout.count()) / 1000.0));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        throw CatalogueError(QStringLiteral("%1 answered with status %2").arg(url).arg(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        throw CatalogueError(QStringLiteral("%1: %2").arg(url, withReason(reply->errorString())));
    if (!status.isValid())
        throw CatalogueError(QStringLiteral("%1 gave no HTTP status").arg(url));

    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (!isJsonMediaType(contentType))
        throw CatalogueError(QStringLiteral("%1 answered with content type \"%2\", not JSON")
                                 .arg(url, QString::fromLatin1(contentType)));
    body.append(reply->readAll());
    return body;
}

QVariant storeValue(const QJsonValue &v)
{
    switch (v.type()) {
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

// The row key: an integral number or a text of digits is that integer;
// anything else, absent and null included, has no key we could store (a key
// SQLite invented would name another message on every download).
std::optional<qlonglong> rowKey(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return qlonglong(d);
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
            return key;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Members that hold an address: only a text can be one.
bool isAddress(const QString &member)
{
    return member == QLatin1String("url") || member == QLatin1String("thumbnail");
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

qint64 catalogueAnswerLimit()
{
    return g_answerLimit;
}

void setCatalogueAnswerLimit(qint64 bytes)
{
    g_answerLimit = bytes;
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
    // Where each key's row is, so that a later element of the same id takes
    // the earlier one's place, as the store would keep it.
    QHash<qlonglong, qsizetype> rowOfKey;
    rowOfKey.reserve(data.size());
    qsizetype repeated = 0;
    std::optional<std::pair<qsizetype, qlonglong>> firstRepeat;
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
        std::optional<qlonglong> key;
        bool keep = true;
        for (qsizetype c = 0; c < list.members.size() && keep; ++c) {
            const QString &member = list.members.at(c);
            const QJsonValue value = object.value(member);
            if (c == idColumn) {
                key = rowKey(value);
                if (!key) {
                    if (value.isUndefined())
                        problems.add(QStringLiteral("no id"), i, QStringLiteral("has no \"id\"; element skipped"));
                    else
                        problems.add(QStringLiteral("id"), i,
                                     QStringLiteral("\"id\" is %1, not an integer; element skipped").arg(shown(value)));
                    keep = false;
                    break;
                }
                row << *key;
            } else if (value.isObject() || value.isArray() || value.isBool() || (value.isDouble() && isAddress(member))) {
                // A number may stand for a year or a message number; nothing
                // else but a text has a sound text form.
                problems.add(member, i,
                             QStringLiteral("\"%1\" is %2, not a text; stored as absent").arg(member, shown(value)));
                row << QVariant();
            } else {
                row << storeValue(value);
            }
        }
        if (!keep)
            continue;
        if (key) {
            const auto seen = rowOfKey.constFind(*key);
            if (seen != rowOfKey.constEnd()) {
                if (!firstRepeat)
                    firstRepeat = {i, *key};
                ++repeated;
                out.rows[*seen] = std::move(row);
                continue;
            }
            rowOfKey.insert(*key, out.rows.size());
        }
        out.rows << std::move(row);
    }
    out.problems = problems.lines(QLatin1String(list.table));
    const QString table = QLatin1String(list.table);
    if (data.isEmpty())
        out.problems << QStringLiteral("Catalogue list %1: the answer's \"data\" is empty: 0 elements came, "
                                       "so the list is stored empty")
                            .arg(table);
    if (repeated > 0)
        out.problems << QStringLiteral("Catalogue list %1: %2 elements came and %3 rows are stored; ids repeat %4 "
                                       "time(s) (first at element %5, id %6): the later element replaces the earlier")
                            .arg(table)
                            .arg(data.size())
                            .arg(out.rows.size())
                            .arg(repeated)
                            .arg(firstRepeat->first)
                            .arg(firstRepeat->second);
    return out;
}

namespace {

// The thread catalogue requests run on. Qt reads a reply's socket and hands
// its data over on the thread of its QNetworkAccessManager; on the UI thread
// that held the window for a tenth of a second and more per large answer.
// It lives until the process ends and is never torn down: a request still
// open then would cancel its caller's futures in the middle of the
// application's own teardown.
class CatalogueNetworkThread : public QThread
{
public:
    CatalogueNetworkThread()
    {
        setObjectName(QStringLiteral("catalogue network"));
        _context = new QObject;
        _context->moveToThread(this);
        start();
    }
    // Runs f on this thread, from its event loop.
    void post(std::function<void()> f) { QMetaObject::invokeMethod(_context, std::move(f), Qt::QueuedConnection); }
    [[nodiscard]] QObject *context() const { return _context; }

    static CatalogueNetworkThread &instance()
    {
        static auto *thread = new CatalogueNetworkThread;
        return *thread;
    }

private:
    QObject *_context = nullptr;
};

using RowsPromise = QPromise<std::shared_ptr<CatalogueRows>>;

void settle(RowsPromise &promise, const std::function<std::shared_ptr<CatalogueRows>()> &work)
{
    try {
        promise.addResult(work());
    } catch (const CatalogueError &e) {
        promise.setException(e);
    }
    promise.finish();
}

// Catalogue network thread: one request with a client of its own.
void startRequest(const std::shared_ptr<RowsPromise> &promise, const CatalogueList &list, const QUrl &url,
                  std::chrono::milliseconds timeout, qint64 limit)
{
    auto *network = new QNetworkAccessManager(CatalogueNetworkThread::instance().context());
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // A server that accepts the connection and never answers would hold the
    // download for good.
    request.setTransferTimeout(int(timeout.count()));
    QNetworkReply *reply = network->get(request);

    // The body is taken as it arrives, into room reserved once, and given up
    // as soon as it says or shows that it is larger than the limit (counted
    // unpacked: that is what memory holds).
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<qint64>(0);   // the limit it passed, once it did
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge, limit] {
        if (*tooLarge)
            return;
        const bool packed = !reply->rawHeader("Content-Encoding").isEmpty();
        const qint64 length = packed ? -1 : reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > limit || body->size() + reply->bytesAvailable() > limit) {
            *tooLarge = limit;
            body->clear();
            body->squeeze();
            reply->abort();
            return;
        }
        if (body->isEmpty() && length > 0)
            body->reserve(length);
        body->append(reply->readAll());
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [body] { body->clear(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, network, promise, body, tooLarge, &list, timeout] {
        network->deleteLater();   // and the reply with it
        // Qt ends a timed-out transfer as cancelled; nothing else cancels ours.
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError
                              || reply->error() == QNetworkReply::TimeoutError;
        const QString url = reply->request().url().toString();
        QByteArray checked;
        try {
            checked = checkedBody(reply, timedOut, *tooLarge, std::move(*body), timeout);
        } catch (const CatalogueError &e) {
            promise->setException(e);
            promise->finish();
            return;
        }
        // Parsing a large answer takes a while: a pool thread does it, so that
        // this thread goes on reading the other lists.
        QThreadPool::globalInstance()->start([promise, checked = std::move(checked), &list, url] {
            settle(*promise, [&] { return std::make_shared<CatalogueRows>(buildCatalogueRows(list, checked, url)); });
        });
    });
}

} // namespace

QFuture<std::shared_ptr<CatalogueRows>> fetchCatalogueRows(const CatalogueList &list)
{
    auto promise = std::make_shared<RowsPromise>();
    promise->start();
    QFuture<std::shared_ptr<CatalogueRows>> future = promise->future();
    const QUrl url = catalogueUrl(list);
    const std::chrono::milliseconds timeout = g_transferTimeout;
    const qint64 limit = g_answerLimit;
    CatalogueNetworkThread::instance().post(
        [promise, &list, url, timeout, limit] { startRequest(promise, list, url, timeout, limit); });
    return future;
}
