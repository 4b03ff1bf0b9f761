#include "common/catalogue_fetch.h"

#include "common/message_schema.h"
#include "platform/futures.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoreApplication>
#include <QPromise>
#include <QThread>

#include <functional>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cmath>
#include <memory>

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

namespace json = simdjson::ondemand;

// A member's value as the rules see it; a text lies in the rows' buffer.
struct Seen {
    enum Type { Absent, Null, Bool, Number, Text, Array, Object } type = Absent;
    bool flag = false;
    double number = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The parser found the body not to be JSON, or not of the expected shape:
// the message is then made by the slower parser that has always made it.
struct NotParsed {
    simdjson::error_code code;
};

void check(simdjson::error_code code)
{
    if (code)
        throw NotParsed{code};
}

// Reads a value the rows do not keep, all the way down: the parser checks
// only what is read, and a broken answer must be refused whole.
void consume(json::value value)
{
    json::json_type type;
    check(value.type().get(type));
    switch (type) {
    case json::json_type::array: {
        json::array array;
        check(value.get_array().get(array));
        for (auto item : array) {
            json::value inner;
            check(item.get(inner));
            consume(inner);
        }
        break;
    }
    case json::json_type::object: {
        json::object object;
        check(value.get_object().get(object));
        for (auto member : object) {
            json::field field;
            check(std::move(member).get(field));
            std::string_view key;
            check(field.unescaped_key().get(key));
            consume(field.value());
        }
        break;
    }
    case json::json_type::number: {
        double d;
        check(value.get_double().get(d));
        break;
    }
    case json::json_type::string: {
        std::string_view text;
        check(value.get_string().get(text));
        break;
    }
    case json::json_type::boolean: {
        bool b;
        check(value.get_bool().get(b));
        break;
    }
    case json::json_type::null: {
        bool null = false;
        check(value.is_null().get(null));
        if (!null)
            throw NotParsed{simdjson::N_ATOM_ERROR};
        break;
    }
    }
}

// Reads one member's value; a text goes into the rows' buffer.
Seen see(json::value value, RowBlock &rows)
{
    Seen seen;
    json::json_type type;
    check(value.type().get(type));
    switch (type) {
    case json::json_type::string: {
        std::string_view text;
        check(value.get_string().get(text));
        seen.type = Seen::Text;
        seen.offset = rows.appendText(text);
        seen.size = text.size();
        break;
    }
    case json::json_type::number:
        seen.type = Seen::Number;
        // Every number as a double, as JSON defines it and the rules judge it.
        check(value.get_double().get(seen.number));
        break;
    case json::json_type::boolean:
        seen.type = Seen::Bool;
        check(value.get_bool().get(seen.flag));
        break;
    case json::json_type::null:
        seen.type = Seen::Null;
        consume(value);
        break;
    case json::json_type::array:
        seen.type = Seen::Array;
        consume(value);
        break;
    case json::json_type::object:
        seen.type = Seen::Object;
        consume(value);
        break;
    }
    return seen;
}

std::optional<qlonglong> integral(double d)
{
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
        return qlonglong(d);
    return std::nullopt;
}

// The row key: an integral number or a text of digits is that integer;
// anything else, absent and null included, has no key we could store (a key
// SQLite invented would name another message on every download).
std::optional<qlonglong> rowKey(const Seen &v, const RowBlock &rows)
{
    switch (v.type) {
    case Seen::Number:
        return integral(v.number);
    case Seen::Text: {
        const std::string_view text = rows.textAt(v.offset, v.size);
        const std::size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
        if (text.size() == sign || !std::all_of(text.begin() + sign, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        qlonglong key = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), key);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return key;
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

QString shown(const Seen &v, const RowBlock &rows)
{
    switch (v.type) {
    case Seen::Text: {
        const std::string_view text = rows.textAt(v.offset, v.size);
        const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return QLatin1Char('"') + (s.size() > 40 ? s.left(40) + QStringLiteral("...") : s) + QLatin1Char('"');
    }
    case Seen::Number:
        return QString::number(v.number);
    case Seen::Bool:
        return v.flag ? QStringLiteral("true") : QStringLiteral("false");
    case Seen::Array:
        return QStringLiteral("an array");
    case Seen::Object:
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

namespace {

// The rows of the array under "data", with the rules above.
CatalogueRows readElements(const CatalogueList &list, json::array data, qsizetype bodySize)
{
    CatalogueRows out;
    out.columns = list.members;
    const int columns = int(list.members.size());
    out.rows = RowBlock(columns);
    // Every text is shorter than the body that carries it; room not written
    // to costs no memory.
    out.rows.reserve(0, bodySize);
    std::vector<std::string> names;
    for (const QString &member : list.members)
        names.push_back(member.toStdString());
    const int idColumn = int(list.members.indexOf(QStringLiteral("id")));

    Problems problems;
    // Where each key's row is, so that a later element of the same id takes
    // the earlier one's place, as the store would keep it.
    QHash<qlonglong, qsizetype> rowOfKey;
    qsizetype repeated = 0;
    std::optional<std::pair<qsizetype, qlonglong>> firstRepeat;
    std::vector<Seen> seen(static_cast<std::size_t>(columns));
    qsizetype i = -1;
    for (auto item : data) {
        ++i;
        json::value element;
        check(item.get(element));
        json::json_type type;
        check(element.type().get(type));
        if (type != json::json_type::object) {
            problems.add(QStringLiteral("not an object"), i,
                         QStringLiteral("not an object (%1); skipped").arg(shown(see(element, out.rows), out.rows)));
            continue;
        }
        json::object object;
        check(element.get_object().get(object));
        std::fill(seen.begin(), seen.end(), Seen{});
        for (auto member : object) {
            json::field field;
            check(std::move(member).get(field));
            std::string_view key;
            check(field.unescaped_key().get(key));
            const auto name = std::find(names.begin(), names.end(), key);
            if (name == names.end())
                consume(field.value());
            else   // of a member given twice, the later one counts
                seen[std::size_t(name - names.begin())] = see(field.value(), out.rows);
        }

        const qsizetype row = out.rows.addRow();
        std::optional<qlonglong> key;
        bool keep = true;
        for (int c = 0; c < columns; ++c) {
            const QString &member = list.members.at(c);
            const Seen &value = seen[std::size_t(c)];
            if (c == idColumn) {
                key = rowKey(value, out.rows);
                if (!key) {
                    if (value.type == Seen::Absent)
                        problems.add(QStringLiteral("no id"), i, QStringLiteral("has no \"id\"; element skipped"));
                    else
                        problems.add(QStringLiteral("id"), i,
                                     QStringLiteral("\"id\" is %1, not an integer; element skipped")
                                         .arg(shown(value, out.rows)));
                    keep = false;
                    break;
                }
                out.rows.setInteger(row, c, *key);
            } else if (value.type == Seen::Object || value.type == Seen::Array || value.type == Seen::Bool
                       || (value.type == Seen::Number && isAddress(member))) {
                // A number may stand for a year or a message number; nothing
                // else but a text has a sound text form.
                problems.add(member, i,
                             QStringLiteral("\"%1\" is %2, not a text; stored as absent").arg(member, shown(value, out.rows)));
            } else if (value.type == Seen::Number) {
                if (const auto whole = integral(value.number))
                    out.rows.setInteger(row, c, *whole);
                else
                    out.rows.setReal(row, c, value.number);
            } else if (value.type == Seen::Text) {
                out.rows.setAppendedText(row, c, value.offset, value.size);
            }   // null and absent stay null
        }
        if (!keep) {
            out.rows.removeLastRow();
            continue;
        }
        if (key) {
            const auto earlier = rowOfKey.constFind(*key);
            if (earlier != rowOfKey.constEnd()) {
                if (!firstRepeat)
                    firstRepeat = {i, *key};
                ++repeated;
                out.rows.copyRow(row, *earlier);
                out.rows.removeLastRow();
                continue;
            }
            rowOfKey.insert(*key, row);
        }
    }
    out.elements = i + 1;
    out.problems = problems.lines(QLatin1String(list.table));
    const QString table = QLatin1String(list.table);
    if (out.elements == 0)
        out.problems << QStringLiteral("Catalogue list %1: the answer's \"data\" is empty: 0 elements came, "
                                       "so the list is stored empty")
                            .arg(table);
    if (repeated > 0)
        out.problems << QStringLiteral("Catalogue list %1: %2 elements came and %3 rows are stored; ids repeat %4 "
                                       "time(s) (first at element %5, id %6): the later element replaces the earlier")
                            .arg(table)
                            .arg(out.elements)
                            .arg(out.rows.rowCount())
                            .arg(repeated)
                            .arg(firstRepeat->first)
                            .arg(firstRepeat->second);
    return out;
}

// Why a body the fast parser refused cannot be used, in the words of Qt's
// parser, which the messages have always come from. Only ever on a failure.
[[noreturn]] void refuse(const QByteArray &body, const QString &url, simdjson::error_code code)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    const FailureReason broken{FailureKind::BadAnswer, 0};
    if (parseError.error != QJsonParseError::NoError)
        throw CatalogueError(QStringLiteral("%1 answered with invalid JSON: %2").arg(url, parseError.errorString()), broken);
    if (!doc.isObject())
        throw CatalogueError(QStringLiteral("%1 answered with JSON that is not an object").arg(url), broken);
    if (!doc.object().value(QLatin1String("data")).isArray())
        throw CatalogueError(QStringLiteral("%1 answered without an array under \"data\"").arg(url), broken);
    // Qt takes what the fast parser does not (a lone UTF-16 surrogate, say).
    throw CatalogueError(QStringLiteral("%1 answered with invalid JSON: %2")
                             .arg(url, QString::fromLatin1(simdjson::error_message(code))),
                         broken);
}

} // namespace

CatalogueRows buildCatalogueRows(const CatalogueList &list, QByteArray body, const QString &url)
{
    // The parser reads up to SIMDJSON_PADDING bytes past the end; a body
    // received with that room is read where it is.
    body.reserve(body.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    std::optional<CatalogueRows> rows;
    simdjson::error_code failure = simdjson::SUCCESS;
    try {
        json::parser parser;
        json::document doc;
        check(parser.iterate(body.constData(), std::size_t(body.size()), std::size_t(body.capacity())).get(doc));
        json::object root;
        check(doc.get_object().get(root));
        for (auto member : root) {
            json::field field;
            check(std::move(member).get(field));
            std::string_view key;
            check(field.unescaped_key().get(key));
            json::value value = field.value();
            json::json_type type;
            check(value.type().get(type));
            if (key == "data" && type == json::json_type::array) {
                json::array data;
                check(value.get_array().get(data));
                rows = readElements(list, data, body.size());   // of two, the later one counts
            } else {
                consume(value);
                if (key == "data")
                    rows.reset();
            }
        }
        // Anything after the object is not JSON (past the end there is no location).
        if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
            throw NotParsed{simdjson::TRAILING_CONTENT};
        if (!rows)
            throw NotParsed{simdjson::INCORRECT_TYPE};
    } catch (const NotParsed &e) {
        failure = e.code;
    }
    if (failure)
        refuse(body, url, failure);
    return std::move(*rows);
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
            .then([&list, url = url.toString()](const Body &body) {
                return onPool([&list, url, body] {
                    return std::make_shared<CatalogueRows>(buildCatalogueRows(list, std::move(*body), url));
                });
            })
            .unwrap();
    const std::chrono::milliseconds timeout = g_transferTimeout;
    const qint64 limit = g_answerLimit;
    CatalogueNetworkThread::instance().post([answer, url, timeout, limit] { startRequest(answer, url, timeout, limit); });
    return rows;
}
