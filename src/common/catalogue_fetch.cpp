#include "common/catalogue_fetch.h"

#include "common/message_schema.h"
#include "platform/futures.h"
#include "platform/network_failure.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QThread>

#include <functional>
#include <memory>

// The parser's padding, reserved with the body so that it is read in place.
#include <simdjson.h>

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
    return g_catalogueBaseUrl.isEmpty() ? QUrl(QStringLiteral(OSTREL_DEFAULT_CATALOGUE_URL)) : g_catalogueBaseUrl;
}

QUrl catalogueUrl(const CatalogueList &list)
{
    // The query is appended to the address as text, like the server expects.
    return QUrl(catalogueBaseUrl().toString() + QLatin1String(list.query));
}

namespace {

std::chrono::milliseconds g_transferTimeout = std::chrono::seconds(30);
// What Qt may hold of an answer before the running count has seen it.
constexpr qint64 kReadBuffer = qint64(1) << 20;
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
    const FailureReason broken{FailureKind::BadAnswer, 0};
    if (tooLarge > 0)
        throw CatalogueError(QStringLiteral("%1 answered with more than %2, more than a catalogue list may hold; "
                                            "refused, the cached rows are kept")
                                 .arg(url, megabytes(tooLarge)),
                             broken);
    if (timedOut)
        throw CatalogueError(QStringLiteral("%1 sent nothing for %2 s; given up")
                                 .arg(url)
                                 .arg(double(timeout.count()) / 1000.0),
                             {FailureKind::Unreachable, 0});
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        throw CatalogueError(QStringLiteral("%1 answered with status %2").arg(url).arg(status.toInt()),
                             failureOfHttpStatus(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        throw CatalogueError(QStringLiteral("%1: %2").arg(url, withReason(reply->errorString())),
                             failureOfNetworkReply(reply->error(), status.toInt()));
    if (!status.isValid())
        throw CatalogueError(QStringLiteral("%1 gave no HTTP status").arg(url), broken);

    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (!isJsonMediaType(contentType))
        throw CatalogueError(QStringLiteral("%1 answered with content type \"%2\", not JSON")
                                 .arg(url, QString::fromLatin1(contentType)),
                             broken);
    body.append(reply->readAll());
    return body;
}

} // namespace

void setCatalogueTransferTimeout(std::chrono::milliseconds timeout)
{
    g_transferTimeout = timeout;
}

void setCatalogueAnswerLimit(qint64 bytes)
{
    g_answerLimit = bytes;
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

// An answer's body, handed on by reference: the parser alone holds it.
using Body = std::shared_ptr<QByteArray>;

// Catalogue network thread: one request with a client of its own; `answer`
// gets the body once it passed the checks.
void startRequest(const std::shared_ptr<QPromise<Body>> &answer, const QUrl &url, std::chrono::milliseconds timeout,
                  qint64 limit)
{
    auto *network = new QNetworkAccessManager(CatalogueNetworkThread::instance().context());
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // A server that accepts the connection and never answers would hold the
    // download for good.
    request.setTransferTimeout(int(timeout.count()));
    QNetworkReply *reply = network->get(request);
    // Without a limit Qt's HTTP thread reads ahead of the count below, and an
    // answer without a stated length is in memory whole before it is judged.
    reply->setReadBufferSize(kReadBuffer);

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
            body->reserve(length + qint64(simdjson::SIMDJSON_PADDING));   // the parser's room: no copy later
        body->append(reply->readAll());
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [body] { body->clear(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, network, answer, body, tooLarge, timeout] {
        network->deleteLater();   // and the reply with it
        // Qt ends a timed-out transfer as cancelled; nothing else cancels ours.
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError
                              || reply->error() == QNetworkReply::TimeoutError;
        try {
            answer->addResult(std::make_shared<QByteArray>(checkedBody(reply, timedOut, *tooLarge, std::move(*body), timeout)));
        } catch (const CatalogueError &e) {
            answer->setException(e);
        }
        answer->finish();
    });
}

} // namespace

QFuture<std::shared_ptr<CatalogueRows>> fetchCatalogueRows(const CatalogueList &list)
{
    auto answer = std::make_shared<QPromise<Body>>();
    answer->start();
    const QUrl url = catalogueUrl(list);
    // Parsing a large answer takes a while: a pool thread does it, so that
    // the network thread goes on reading the other lists.
    QFuture<std::shared_ptr<CatalogueRows>> rows =
        answer->future()
            .then([list, url = url.toString()](const Body &body) {
                return onPool([list, url, body] {
                    return std::make_shared<CatalogueRows>(buildCatalogueRows(list, std::move(*body), url));
                });
            })
            .unwrap();
    const std::chrono::milliseconds timeout = g_transferTimeout;
    const qint64 limit = g_answerLimit;
    CatalogueNetworkThread::instance().post([answer, url, timeout, limit] { startRequest(answer, url, timeout, limit); });
    return rows;
}
