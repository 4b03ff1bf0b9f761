// The one table of failure kinds: what each source of failure becomes, and
// the line a listener reads for it.
#include "platform/address_check.h"
#include "platform/failure_kind.h"
#include "platform/network_failure.h"
#include "test_support.h"

#include <QTcpServer>
#include <QTest>

#include <mpv/client.h>

// Test data travels through Qt's meta-type system, so these enums must be known to it before
// addColumn() and QFETCH can carry them.
Q_DECLARE_METATYPE(FailureKind)
Q_DECLARE_METATYPE(FailureSubject)
Q_DECLARE_METATYPE(RetryPace)

class TestFailureKind : public QObject
{
    Q_OBJECT

private slots:
    void httpStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<FailureKind>("kind");
        QTest::addRow("200 is no failure") << 200 << FailureKind::None;
        QTest::addRow("206 is no failure") << 206 << FailureKind::None;
        QTest::addRow("404") << 404 << FailureKind::NotFound;
        QTest::addRow("410") << 410 << FailureKind::NotFound;
        QTest::addRow("401") << 401 << FailureKind::NotAllowed;
        QTest::addRow("403") << 403 << FailureKind::NotAllowed;
        QTest::addRow("500") << 500 << FailureKind::ServerError;
        QTest::addRow("503") << 503 << FailureKind::ServerError;
        QTest::addRow("418 some other refusal") << 418 << FailureKind::Other;
        // A redirect that reaches this function is the final answer, with nothing usable in it, so
        // it counts as a bad answer and not as a success.
        QTest::addRow("302 not followed") << 302 << FailureKind::BadAnswer;
    }
    void httpStatus()
    {
        QFETCH(int, status);
        QFETCH(FailureKind, kind);
        const FailureReason r = failureOfHttpStatus(status);
        QCOMPARE(r.kind, kind);
        // The status is kept only with a failure: 404 gives {NotFound, 404}, while 206 gives
        // {None, 0}. Callers can therefore compare a success with one fixed value.
        QCOMPARE(r.httpStatus, kind == FailureKind::None ? 0 : status);
    }

    void networkReply_data()
    {
        using E = QNetworkReply::NetworkError;
        QTest::addColumn<E>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<int>("keptStatus");
        QTest::addRow("none") << E::NoError << 200 << FailureKind::None << 0;
        QTest::addRow("refused") << E::ConnectionRefusedError << 0 << FailureKind::Unreachable << 0;
        QTest::addRow("name not found") << E::HostNotFoundError << 0 << FailureKind::Unreachable << 0;
        QTest::addRow("time-out") << E::TimeoutError << 0 << FailureKind::Unreachable << 0;
        // Qt reports a request aborted by its transfer time-out with the same code as any other
        // abort, so the code alone cannot be called an outage. The "never answers" row further
        // down still expects Unreachable from checkAddress(), which has to tell the cases apart.
        QTest::addRow("operation cancelled by the time-out") << E::OperationCanceledError << 0 << FailureKind::Other << 0;
        QTest::addRow("certificate") << E::SslHandshakeFailedError << 0 << FailureKind::Certificate << 0;
        QTest::addRow("404 from Qt") << E::ContentNotFoundError << 404 << FailureKind::NotFound << 404;
        QTest::addRow("403 from Qt") << E::ContentAccessDenied << 403 << FailureKind::NotAllowed << 403;
        QTest::addRow("500 from Qt") << E::InternalServerError << 500 << FailureKind::ServerError << 500;
        QTest::addRow("a scheme Qt cannot open") << E::ProtocolUnknownError << 0 << FailureKind::BadAddress << 0;
    }
    void networkReply()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(int, status);
        QFETCH(FailureKind, kind);
        QFETCH(int, keptStatus);
        const FailureReason r = failureOfNetworkReply(error, status);
        QCOMPARE(r.kind, kind);
        QCOMPARE(r.httpStatus, keptStatus);
    }

    // libmpv's end-of-file code, when the address itself answered like media.
    void player_data()
    {
        // The mpv constants are cast to int in each row, since the streamed type has to match the
        // column's type exactly.
        QTest::addColumn<int>("mpvError");
        QTest::addColumn<FailureKind>("kind");
        QTest::addRow("an HTML page or unknown format") << int(MPV_ERROR_UNKNOWN_FORMAT) << FailureKind::NotPlayable;
        QTest::addRow("nothing to play") << int(MPV_ERROR_NOTHING_TO_PLAY) << FailureKind::NotPlayable;
        QTest::addRow("no sound output") << int(MPV_ERROR_AO_INIT_FAILED) << FailureKind::NoSoundOutput;
        // This code tells that loading failed but not why, hence Other. The cause has to come from
        // asking the address again, which addressesSayWhyTheyFail() tests.
        QTest::addRow("loading failed, nothing said") << int(MPV_ERROR_LOADING_FAILED) << FailureKind::Other;
        QTest::addRow("ended well") << int(MPV_ERROR_SUCCESS) << FailureKind::None;
    }
    void player()
    {
        QFETCH(int, mpvError);
        QFETCH(FailureKind, kind);
        // The player's code carries no HTTP status, so the second member is 0 for each kind.
        QCOMPARE(failureOfPlayer(mpvError), (FailureReason{kind, 0}));
    }

    // The full line is the short one plus the status in full-width brackets, and a status of 0
    // adds no brackets: {ServerError, 502} ends in （502）, {Unreachable, 0} reads the same in both.
    // For NotFound the subject changes the words as well.
    void listenerLines_data()
    {
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<FailureSubject>("subject");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shortLine");
        using K = FailureKind;
        using S = FailureSubject;
        QTest::addRow("video 404") << K::NotFound << 404 << S::Video << "找不到这个视频（404）" << "找不到这个视频";
        QTest::addRow("audio 404") << K::NotFound << 404 << S::Audio << "找不到音频（404）" << "找不到音频";
        QTest::addRow("live 404") << K::NotFound << 404 << S::Live << "直播尚未开始或地址无效（404）" << "直播尚未开始或地址无效";
        QTest::addRow("unreachable") << K::Unreachable << 0 << S::Catalogue << "无法连接服务器" << "无法连接服务器";
        QTest::addRow("certificate") << K::Certificate << 0 << S::Live << "服务器证书无效" << "服务器证书无效";
        QTest::addRow("format") << K::NotPlayable << 0 << S::Video << "无法播放这种格式" << "无法播放这种格式";
        QTest::addRow("no sound") << K::NoSoundOutput << 0 << S::Audio << "没有可用的声音输出" << "没有可用的声音输出";
        QTest::addRow("server error") << K::ServerError << 502 << S::Catalogue << "服务器出错，请稍后再试（502）"
                                      << "服务器出错，请稍后再试";
        QTest::addRow("broken catalogue") << K::BadAnswer << 0 << S::Catalogue << "服务器的回答无法读取" << "服务器的回答无法读取";
        QTest::addRow("catalogue not stored") << K::NotStored << 0 << S::Catalogue << "无法保存节目列表" << "无法保存节目列表";
        QTest::addRow("no failure says nothing") << K::None << 0 << S::Video << "" << "";
    }
    void listenerLines()
    {
        QFETCH(FailureKind, kind);
        QFETCH(int, status);
        QFETCH(FailureSubject, subject);
        QFETCH(QString, line);
        QFETCH(QString, shortLine);
        QCOMPARE(listenerLine({kind, status}, subject), line);
        QCOMPARE(shortListenerLine({kind, status}, subject), shortLine);
    }

    // Every kind has a line for every subject: a new kind without words
    // would show an empty failure.
    void everyKindIsWorded()
    {
        // Walks the enum by number, so the kinds must be consecutive, with Unreachable first and
        // Other last among the failures. A kind added after Other would go unchecked. None has to
        // stay outside the range, because its line is meant to be empty. The subjects are listed
        // by hand, so a new one must be added here.
        for (int k = int(FailureKind::Unreachable); k <= int(FailureKind::Other); ++k)
            for (FailureSubject s : {FailureSubject::Video, FailureSubject::Audio, FailureSubject::Live, FailureSubject::Catalogue})
                QVERIFY2(!listenerLine({FailureKind(k), 0}, s).isEmpty(), qPrintable(QString::number(k)));
    }

    // How soon a live stream is tried again after each kind.
    void retryPaces_data()
    {
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<RetryPace>("pace");
        using P = RetryPace;
        // The slow kinds are those where the server was reached and what it gave is of no use,
        // which a quick second try seldom changes. An outage or a server error may pass at any
        // moment and is tried again soon.
        QTest::addRow("not found") << FailureKind::NotFound << P::Slowly;
        QTest::addRow("not allowed") << FailureKind::NotAllowed << P::Slowly;
        QTest::addRow("certificate") << FailureKind::Certificate << P::Slowly;
        QTest::addRow("not a stream") << FailureKind::NotPlayable << P::Slowly;
        QTest::addRow("a refused answer") << FailureKind::BadAnswer << P::Slowly;
        // The address itself cannot be opened, so asking again would end the same way each time.
        QTest::addRow("an address not opened") << FailureKind::BadAddress << P::Never;
        QTest::addRow("no sound output") << FailureKind::NoSoundOutput << P::Soon;
        // player() maps MPV_ERROR_SUCCESS to None, so a live stream that simply ended is tried
        // again at the same pace as after an outage.
        QTest::addRow("no failure") << FailureKind::None << P::Soon;
        QTest::addRow("outage") << FailureKind::Unreachable << P::Soon;
        QTest::addRow("server error") << FailureKind::ServerError << P::Soon;
        QTest::addRow("unknown") << FailureKind::Other << P::Soon;
    }
    void retryPaces()
    {
        QFETCH(FailureKind, kind);
        QFETCH(RetryPace, pace);
        QCOMPARE(retryPace(kind), pace);
    }

    // An address asked again after libmpv failed on it says why, for each
    // answer a server gives and for one that takes the connection and never
    // answers (an outage, not a refused answer).
    void addressesSayWhyTheyFail_data()
    {
        // Values with a leading slash are paths on the test server. "closed" and "silent" are
        // keywords, for which the test builds a URL with another port.
        QTest::addColumn<QString>("path");
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<int>("status");
        QTest::addRow("media") << "/media" << FailureKind::None << 0;
        QTest::addRow("not found") << "/404" << FailureKind::NotFound << 404;
        QTest::addRow("not allowed") << "/403" << FailureKind::NotAllowed << 403;
        QTest::addRow("server error") << "/500" << FailureKind::ServerError << 500;
        // The redirect is followed, so kind and status describe the last answer, the 404, and not
        // the redirect.
        QTest::addRow("redirected to a missing file") << "/moved" << FailureKind::NotFound << 404;
        // The HTTP exchange succeeds here and only the content type rules the answer out, which is
        // why the status is 0.
        QTest::addRow("an HTML page") << "/page" << FailureKind::NotPlayable << 0;
        QTest::addRow("port closed") << "closed" << FailureKind::Unreachable << 0;
        QTest::addRow("never answers") << "silent" << FailureKind::Unreachable << 0;
    }
    void addressesSayWhyTheyFail()
    {
        QFETCH(QString, path);
        QFETCH(FailureKind, kind);
        QFETCH(int, status);
        TestHttpServer server;
        httplib::Server &http = server.server();
        http.Get("/media", [](const httplib::Request &, httplib::Response &res) {
            res.status = 206;
            res.set_content(std::string(1024, 'x'), "audio/mpeg");
        });
        // Each handler needs its own copy of code: it is called after the loop has ended, when a
        // reference would point to nothing.
        for (int code : {404, 403, 500})
            http.Get("/" + std::to_string(code), [code](const httplib::Request &, httplib::Response &res) { res.status = code; });
        http.Get("/moved", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/404"); });
        http.Get("/page", [](const httplib::Request &, httplib::Response &res) { res.set_content("<html></html>", "text/html"); });
        QTcpServer silent;   // takes connections, never reads or answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // The base address ends in a slash and the path begins with one, so the first is cut:
        // '/404' must not become '//404', which no handler matches. For the two keywords this
        // value is replaced below.
        QString url = server.baseUrl().chopped(1) + path;
        if (path == u"closed")
            url = QStringLiteral("http://127.0.0.1:%1/a.mp3").arg(TestHttpServer::closedPort());
        else if (path == u"silent")
            url = QStringLiteral("http://127.0.0.1:%1/a.mp3").arg(silent.serverPort());

        // Empty until the callback has run, which tells "no answer yet" from an answer whose kind
        // is None. The wait below keeps the event loop turning so that the callback can arrive,
        // and must outlast the time the check gives a silent server.
        std::optional<AddressAnswer> answer;
        checkAddress(QUrl(url), this, [&](const AddressAnswer &a) { answer = a; });
        QTRY_VERIFY_WITH_TIMEOUT(answer, 15000);
        QCOMPARE(answer->reason, (FailureReason{kind, status}));
        // The technical text is required in each row, the successful "/media" included.
        QVERIFY(!answer->technical.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFailureKind)
#include "tst_failure_kind.moc"
