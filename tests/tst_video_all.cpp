#include "audio_rows.h"
#include "common/catalogue_events.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "model_check.h"
#include "route/app_route.h"
#include "test_support.h"
#include "view/audio_all.h"
#include "view/livestream.h"
#include "view/video_all.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <QSet>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

bool waitLoaded(const CatalogueScreen &screen, int count = 1)
{
    return QTest::qWaitFor([&] { return screen.loadsShown() >= count; }, 5000);
}

void storeVideoRows(const QList<AudioRow> &rows)
{
    storeMessageRows(QStringLiteral("video"), rows);
}

// Replaces the rows of livestream: id and title (kNull for none).
void storeLiveRows(const QList<std::pair<qint64, QVariant>> &rows)
{
    SqlManager &sql = getIt().get<SqlManager>();
    await(sql.deleteAll(QStringLiteral("livestream")));
    QFuture<qint64> last = QtFuture::makeReadyFuture(qint64(0));
    for (const auto &[id, title] : rows)
        last = sql.insertMap(QStringLiteral("livestream"),
                             {{"id", id}, {"title", title}, {"url", QStringLiteral("http://h/live/%1.m3u8").arg(id)}});
    await(last);
}

QStringList shownVideoIds(const VideoAll &screen)
{
    QStringList ids;
    for (int i = 0; i < screen.count(); ++i)
        ids << screen.video(i)->id;
    return ids;
}

QStringList liveTitles(const Livestream &screen)
{
    QStringList titles;
    for (int i = 0; i < screen.rowCount(); ++i)
        titles << screen.data(screen.index(i), Livestream::TitleRole).toString();
    return titles;
}

AudioRow videoRow(qint64 id, const QVariant &year, const QVariant &speaker)
{
    AudioRow r;
    r.id = id;
    r.year = year;
    r.speaker = speaker;
    return r;
}

// The three list screens by name, for cases that hold for each of them.
std::unique_ptr<CatalogueScreen> makeScreen(const QString &kind)
{
    if (kind == u"audio")
        return std::make_unique<Checked<AudioAll>>();
    if (kind == u"video")
        return std::make_unique<Checked<VideoAll>>();
    return std::make_unique<Checked<Livestream>>();
}

QString tableOf(const QString &kind)
{
    return kind == u"audio" ? QStringLiteral("video_audio") : kind == u"video" ? QStringLiteral("video") : QStringLiteral("livestream");
}

void storeRows(const QString &kind, const QList<qint64> &ids)
{
    if (kind == u"live") {
        QList<std::pair<qint64, QVariant>> rows;
        for (qint64 id : ids)
            rows.append({id, QStringLiteral("直播 %1").arg(id)});
        storeLiveRows(rows);
        return;
    }
    QList<AudioRow> rows;
    for (qint64 id : ids)
        rows << videoRow(id, "2020", "S");
    storeMessageRows(tableOf(kind), rows);
}

void refreshOf(const QString &kind, CatalogueScreen &screen)
{
    if (kind == u"audio")
        static_cast<AudioAll &>(screen)._livestreamDown();
    else if (kind == u"video")
        static_cast<VideoAll &>(screen)._videoDown();
    else
        static_cast<Livestream &>(screen)._livestreamDown();
}

// Replaces a table with ids 1..n in one job (id and title only), as a
// download stores a list.
void storeNumberedRows(const QString &kind, int n)
{
    QList<QVariantList> rows;
    rows.reserve(n);
    for (int id = 1; id <= n; ++id)
        rows.append({id, QStringLiteral("第 %1").arg(id)});
    await(getIt().get<SqlManager>().replaceAll(tableOf(kind), {QStringLiteral("id"), QStringLiteral("title")}, rows));
}

// Holds each load before it builds the rows it read, by how many it read,
// until the test lets it go.
class LoadGate
{
public:
    LoadGate()
    {
        CatalogueScreen::beforeBuildForTests = [this](qsizetype rows) {
            ++_arrived;
            std::unique_lock lock(_mutex);
            ++_inside;
            _opened.wait(lock, [&] { return _released || _open.contains(rows); });
            --_inside;
            _opened.notify_all();
        };
    }
    // Lets every load still held go on (a failed check ends a case early)
    // and waits until they have left, so that none waits on a gate gone.
    ~LoadGate()
    {
        CatalogueScreen::beforeBuildForTests = nullptr;
        std::unique_lock lock(_mutex);
        _released = true;
        _opened.notify_all();
        _opened.wait(lock, [&] { return _inside == 0; });
    }
    [[nodiscard]] int arrived() const { return _arrived; }
    // Lets loads of `rows` rows go on.
    void open(qsizetype rows)
    {
        {
            std::lock_guard lock(_mutex);
            _open.insert(rows);
        }
        _opened.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _opened;
    QSet<qsizetype> _open;
    bool _released = false;
    int _inside = 0;   // loads held now
    std::atomic<int> _arrived{0};
};

int storedCount(const QString &table)
{
    return int(await(getIt().get<SqlManager>().queryList(table)).size());
}

// A case's rows: one per list screen.
void addRowPerKind()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"audio", "video", "live"})
        QTest::addRow("%s", kind) << kind;
}

// Waits until every store operation called so far has answered and every
// load's build has ended, so that nothing begun is still on its way.
bool everyLoadEnded()
{
    return QTest::qWaitFor(
        [] {
            const bool run = DatabaseFactory::defaultFactory().allRun();   // every answer posted
            QCoreApplication::sendPostedEvents();   // and taken: the builds they start are counted below
            return run && QThreadPool::globalInstance()->activeThreadCount() == 0;
        },
        20000);
}

} // namespace

// The video catalogue and the live stream list without a window: records,
// choices, filters, the mends for incomplete rows, and what all three list
// screens share (refreshes, reading a replaced table again).
class TestVideoAll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every load a case began has ended before the next case: one ending late
    // would reach the next case's gate (seen on a loaded machine).
    void cleanup() { QVERIFY(everyLoadEnded()); }

    // A catalogue's rows held in one block read back as they were stored:
    // absent stays absent and empty stays empty, repeated texts come back
    // shared with one code per value, and blocks of the same rows are equal.
    void messageBlockReadsBackItsRows_data()
    {
        QTest::addColumn<QList<MessageRow>>("rows");
        auto row = [](qint64 id, std::optional<QString> speaker, std::optional<QString> title) {
            MessageRow r;
            r.id = id;
            r.number = QStringLiteral("第%1篇").arg(id);
            r.year = QStringLiteral("2024");
            r.title = std::move(title);
            r.speaker = std::move(speaker);
            r.attribution = QStringLiteral("恩典堂");
            r.license = QString();   // empty, not absent
            r.url = QStringLiteral("http://h/%1.mp3").arg(id);
            return r;   // no thumbnail: absent
        };
        QTest::addRow("none") << QList<MessageRow>{};
        QTest::addRow("one, CJK") << QList<MessageRow>{row(1, QStringLiteral("王牧师"), QStringLiteral("因信称义"))};
        QTest::addRow("repeated and absent speakers")
            << QList<MessageRow>{row(1, QStringLiteral("李"), QStringLiteral("一")), row(2, std::nullopt, QString()),
                                 row(3, QStringLiteral("李"), std::nullopt), row(-4, QStringLiteral("张"), QStringLiteral("四"))};
        MessageRow bare;   // every text absent, then an empty one: places start where the last present one ended
        bare.id = 5;
        MessageRow empty = row(6, QStringLiteral("张"), QString());
        empty.number = QString();
        QTest::addRow("absent and empty texts first")
            << QList<MessageRow>{bare, empty, row(7, QStringLiteral("张"), QStringLiteral("七")), bare};
    }
    void messageBlockReadsBackItsRows()
    {
        QFETCH(QList<MessageRow>, rows);
        MessageBlock block;
        block.reserve(rows.size());
        for (const MessageRow &r : rows)
            block.append(r);
        block.squeeze();
        QCOMPARE(block.size(), rows.size());
        QSet<QString> speakers;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QVERIFY(block.at(i) == rows.at(i));
            QCOMPARE(block.id(i), rows.at(i).id);
            const int code = block.code(i, message_schema::Speaker);
            if (rows.at(i).speaker) {
                speakers << *rows.at(i).speaker;
                QCOMPARE(block.values(message_schema::Speaker).at(code), *rows.at(i).speaker);
                QCOMPARE(block.codeOf(message_schema::Speaker, *rows.at(i).speaker), code);
            } else {
                QCOMPARE(code, -1);
            }
            QCOMPARE(block.text(i, message_schema::Thumbnail).has_value(), false);
            QCOMPARE(block.text(i, message_schema::Title), rows.at(i).title);
        }
        QCOMPARE(block.values(message_schema::Speaker).size(), speakers.size());
        QCOMPARE(block.codeOf(message_schema::Speaker, QStringLiteral("nobody")), -2);
        MessageBlock again;
        for (const MessageRow &r : rows)
            again.append(r);
        QVERIFY(again == block);
        if (!rows.isEmpty()) {
            MessageRow changed = rows.last();
            changed.title = QStringLiteral("改");
            MessageBlock other;
            for (qsizetype i = 0; i + 1 < rows.size(); ++i)
                other.append(rows.at(i));
            other.append(changed);
            QVERIFY(!(other == block));
        }
    }

    void videoChoicesAndRecords_data()
    {
        QTest::addColumn<QVariantList>("speakers");
        QTest::addColumn<QVariantList>("years");
        QTest::addColumn<QStringList>("speakerOptions");
        QTest::addColumn<QStringList>("yearOptions");
        QTest::addRow("code-unit order") << QVariantList{"za", "张", "Zb", "za"} << QVariantList{"2019", "2021", "2020", "2021"}
                                         << QStringList{"All", "Zb", "za", "张"} << QStringList{"All", "2021", "2020", "2019"};
        QTest::addRow("absent values are no choice") << QVariantList{kNull, "B", "A"} << QVariantList{"2020", kNull, "2020"}
                                                     << QStringList{"All", "A", "B"} << QStringList{"All", "2020"};
        QTest::addRow("empty table") << QVariantList{} << QVariantList{} << QStringList{"All"} << QStringList{"All"};
    }
    void videoChoicesAndRecords()
    {
        QFETCH(QVariantList, speakers);
        QFETCH(QVariantList, years);
        QFETCH(QStringList, speakerOptions);
        QFETCH(QStringList, yearOptions);
        QList<AudioRow> rows;
        for (qsizetype i = 0; i < speakers.size(); ++i)
            rows << videoRow(7 + i, years[i], speakers[i]);
        storeVideoRows(rows);
        Checked<VideoAll> screen;
        QVERIFY(waitLoaded(screen));
        QCOMPARE(screen.speakerOptions(), speakerOptions);
        QCOMPARE(screen.yearOptions(), yearOptions);
        // Every row is listed, in the store's order, with its id in decimal.
        QCOMPARE(screen.count(), int(rows.size()));
        if (!rows.isEmpty())
            QCOMPARE(screen.video(0)->id, QStringLiteral("7"));
        QVERIFY(!screen.video(int(rows.size())));   // nothing past the end
        QVERIFY(screen.videoAt(int(rows.size())).isEmpty());
    }

    void videoFilterTable_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("ids");
        const QStringList all{"1", "2", "3", "4", "5", "6"};
        QTest::addRow("year Y") << QStringList{"year:2020"} << QStringList{"1", "2", "5"};
        QTest::addRow("year Y, speaker S") << QStringList{"year:2020", "speaker:S"} << QStringList{"1"};
        QTest::addRow("then year All keeps S") << QStringList{"year:2020", "speaker:S", "year:All"} << QStringList{"1", "3", "6"};
        QTest::addRow("speaker All, year unset") << QStringList{"speaker:All"} << all;
        QTest::addRow("year 2020, speaker All") << QStringList{"year:2020", "speaker:All"} << QStringList{"1", "2", "5"};
        QTest::addRow("a year no row has") << QStringList{"loadYear:1999"} << QStringList{};
        QTest::addRow("a speaker no row has") << QStringList{"loadSpeaker:Nobody"} << QStringList{};
    }
    void videoFilterTable()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, ids);
        // Row 5 has no speaker and row 6 no year: neither matches a choice.
        storeVideoRows({videoRow(1, "2020", "S"), videoRow(2, "2020", "T"), videoRow(3, "2021", "S"), videoRow(4, "2019", "T"),
                        videoRow(5, "2020", kNull), videoRow(6, kNull, "S")});
        Checked<VideoAll> screen;
        QVERIFY(waitLoaded(screen));
        for (const QString &step : steps) {
            const QString kind = step.section(u':', 0, 0);
            const QString value = step.section(u':', 1);
            if (kind == u"year")
                screen.chooseYear(int(screen.yearOptions().indexOf(value)));
            else if (kind == u"speaker")
                screen.chooseSpeaker(int(screen.speakerOptions().indexOf(value)));
            else if (kind == u"loadYear")
                screen._loadYear(value);
            else
                screen._loadSpeaker(value);
        }
        QCOMPARE(shownVideoIds(screen), ids);
    }

    // A row missing a column is listed all the same (one bad row must not
    // hide the catalogue): the absent value is just not a choice.
    void incompleteRowsAreListed_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("speakerOptions");
        QTest::addColumn<QStringList>("yearOptions");
        QTest::addRow("no title") << "title" << "error" << QStringList{"All", "S"} << QStringList{"All", "2020"};
        QTest::addRow("no url") << "url" << "讲道 2" << QStringList{"All", "S"} << QStringList{"All", "2020"};
        QTest::addRow("no speaker") << "speaker" << "讲道 2" << QStringList{"All", "S"} << QStringList{"All", "2020"};
        QTest::addRow("no year") << "year" << "讲道 2" << QStringList{"All", "S"} << QStringList{"All", "2020"};
    }
    void incompleteRowsAreListed()
    {
        QFETCH(QString, column);
        QFETCH(QString, title);
        QFETCH(QStringList, speakerOptions);
        QFETCH(QStringList, yearOptions);
        AudioRow bad = videoRow(2, "2020", "S");
        if (column == u"title")
            bad.title = kNull;
        else if (column == u"url")
            bad.url = kNull;
        else if (column == u"speaker")
            bad.speaker = kNull;
        else
            bad.year = kNull;
        storeVideoRows({videoRow(1, "2020", "S"), bad, videoRow(3, "2020", "S")});
        Checked<VideoAll> screen;
        QVERIFY(waitLoaded(screen));
        QCOMPARE(shownVideoIds(screen), (QStringList{"1", "2", "3"}));
        QCOMPARE(screen.video(1)->title, title);
        QCOMPARE(screen.speakerOptions(), speakerOptions);
        QCOMPARE(screen.yearOptions(), yearOptions);
    }

    // The tile's lines (the record's own rules).
    void videoLines_data()
    {
        QTest::addColumn<QVariant>("number");
        QTest::addColumn<QVariant>("speaker");
        QTest::addColumn<QVariant>("attribution");
        QTest::addColumn<QString>("numberAndSpeaker");   // "-" when the line is left out
        QTest::addColumn<QString>("attributionLine");    // "-" when the line is left out
        QTest::addRow("number and speaker") << QVariant("12") << QVariant("S") << QVariant("A") << "12  S" << "A";
        QTest::addRow("speaker alone") << QVariant("") << QVariant("张牧师") << QVariant("恩典堂") << "张牧师" << "恩典堂";
        QTest::addRow("number alone") << QVariant("12") << kNull << QVariant("A") << "12  " << "A";
        QTest::addRow("both empty") << QVariant("") << QVariant("") << QVariant("A") << "-" << "A";
        QTest::addRow("both absent") << kNull << kNull << QVariant("A") << "-" << "A";
        QTest::addRow("empty attribution") << QVariant("") << QVariant("S") << QVariant("") << "S" << "-";
        QTest::addRow("absent attribution") << QVariant("") << QVariant("S") << kNull << "S" << "";
    }
    void videoLines()
    {
        QFETCH(QVariant, number);
        QFETCH(QVariant, speaker);
        QFETCH(QVariant, attribution);
        QFETCH(QString, numberAndSpeaker);
        QFETCH(QString, attributionLine);
        AudioRow r = videoRow(1, "2020", speaker);
        r.number = number;
        r.attribution = attribution;
        storeVideoRows({r});
        Checked<VideoAll> screen;
        QVERIFY(waitLoaded(screen));
        const QVariantMap v = screen.videoAt(0);
        QCOMPARE(v.value("numberAndSpeakerShown").toBool() ? v.value("numberAndSpeaker").toString() : QStringLiteral("-"),
                 numberAndSpeaker);
        QCOMPARE(v.value("attributionShown").toBool() ? v.value("attribution").toString() : QStringLiteral("-"), attributionLine);
    }

    void columnsByWindowWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::addRow("360") << 360.0 << 1;
        QTest::addRow("599") << 599.0 << 1;
        QTest::addRow("599.5") << 599.5 << 1;
        QTest::addRow("600") << 600.0 << 2;
        QTest::addRow("979") << 979.0 << 2;
        QTest::addRow("980") << 980.0 << 3;
        QTest::addRow("2560") << 2560.0 << 3;
    }
    void columnsByWindowWidth()
    {
        QFETCH(double, width);
        QFETCH(int, columns);
        QCOMPARE(VideoAll::columnsFor(width), columns);
    }

    // ---- the live stream list -----------------------------------------------

    void liveRowsStayUntilANewLoadAnswers()
    {
        storeLiveRows({{1, "主日崇拜"}, {3, kNull}, {4, "祷告会"}});
        Checked<Livestream> screen;
        QVERIFY(waitLoaded(screen));
        QCOMPARE(liveTitles(screen), (QStringList{"主日崇拜", "error", "祷告会"}));
        QCOMPARE(screen.streamLocation(1), QStringLiteral("/playStream/3"));
        QCOMPARE(screen.streamLocation(3), QString());

        storeLiveRows({{3, "青年聚会"}});
        screen._fetchLivestream();
        QCOMPARE(screen.rowCount(), 3);   // the earlier rows until the answer
        QVERIFY(waitLoaded(screen, 2));
        QCOMPARE(liveTitles(screen), QStringList{"青年聚会"});
    }

    void liveTapPushesItsStream()
    {
        storeLiveRows({{1, "A"}, {3, "B"}});
        AppRouter router;
        Checked<Livestream> screen;
        QVERIFY(waitLoaded(screen));
        screen.tap(1);
        QCOMPARE(router.location(), QStringLiteral("/playStream/3"));
        screen.tap(2);   // past the end: nothing
        QCOMPARE(router.depth(), 2);
    }

    // ---- what the three list screens share ----------------------------------

    // A screen built before the start-up download stored its table reads it
    // again when told the table was replaced; another table's news is not its.
    void aReplacedTableIsReadAgain_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("audio") << "audio";
        QTest::addRow("video") << "video";
        QTest::addRow("live") << "live";
    }
    void aReplacedTableIsReadAgain()
    {
        QFETCH(QString, kind);
        storeRows(kind, {});
        std::unique_ptr<CatalogueScreen> screen = makeScreen(kind);
        QVERIFY(waitLoaded(*screen));
        QCOMPARE(screen->rowCount(), 0);

        storeRows(kind, {1, 2, 3});
        Q_EMIT CatalogueEvents::instance().tableReplaced(kind == u"live" ? QStringLiteral("video") : QStringLiteral("livestream"));
        QVERIFY(everyLoadEnded());
        QCOMPARE(screen->loadsShown(), 1);
        Q_EMIT CatalogueEvents::instance().tableReplaced(tableOf(kind));
        QVERIFY(waitLoaded(*screen, 2));
        QCOMPARE(screen->rowCount(), 3);
    }

    // A reload whose read fails part of the way through the table (here a
    // view in the table's place whose third row cannot be computed) shows
    // none of what it read: the rows on screen stay, and the failure is said.
    void aReadFailingPartWayKeepsTheRowsShown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("audio") << "audio";
        QTest::addRow("video") << "video";
    }
    void aReadFailingPartWayKeepsTheRowsShown()
    {
        QFETCH(QString, kind);
        const QString table = tableOf(kind);
        storeRows(kind, {1, 2, 3, 4});
        std::unique_ptr<CatalogueScreen> screen = makeScreen(kind);
        QVERIFY(waitLoaded(*screen));
        QCOMPARE(screen->rowCount(), 4);

        const Database db = await(getIt().get<SqlManager>().createDatabase());
        await(db.rawChange(QStringLiteral("ALTER TABLE %1 RENAME TO kept").arg(table)));
        struct Restore {
            Database db;
            QString table;
            ~Restore()
            {
                // Never throws: a failed set-up fails its case, not the program.
                try {
                    await(db.rawChange(QStringLiteral("DROP VIEW %1").arg(table)));
                    await(db.rawChange(QStringLiteral("ALTER TABLE kept RENAME TO %1").arg(table)));
                } catch (const StoreError &e) {
                    qWarning() << "could not restore" << table << e.what();
                }
            }
        } restore{db, table};
        // abs() of the least integer overflows: at the third row, not before.
        await(db.rawChange(QStringLiteral("CREATE VIEW %1 AS SELECT id, number, year, CASE WHEN id < 3 THEN title "
                                          "ELSE abs(-9223372036854775807 - 1) END AS title, speaker, attribution, "
                                          "license, url, thumbnail FROM kept").arg(table)));
        // A write called on the table (refused: a view cannot be changed),
        // so that the screen's rows are not taken for the table's any more.
        try {
            await(getIt().get<SqlManager>().deleteAll(table));
            QFAIL("a view's rows were deleted");
        } catch (const StoreError &) {
        }
        ConsoleMessages messages("ostrel");
        if (kind == u"audio")
            static_cast<AudioAll &>(*screen)._fetchAudios();
        else
            static_cast<VideoAll &>(*screen)._fetchVideo();
        QTRY_VERIFY_WITH_TIMEOUT(messages.lines().join(u'\n').contains(QStringLiteral("overflow")), 10000);
        QVERIFY(everyLoadEnded());
        QCOMPARE(screen->loadsShown(), 1);
        QCOMPARE(screen->rowCount(), 4);
        const ShownRows &shown = static_cast<MessageCatalogue &>(*screen).shownRows();
        QCOMPARE(shown.size(), 4);
        QCOMPARE(shown.at(3).id, 4);
    }

    // A load of a long table and a later load of a short one: whichever
    // ends last, the screen shows the short one, the latest.
    void onlyTheLatestLoadIsShown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("oldEndsLast");
        for (const char *kind : {"audio", "video", "live"}) {
            QTest::addRow("%s, the long old load ends first", kind) << kind << false;
            QTest::addRow("%s, the long old load ends last", kind) << kind << true;
        }
    }
    void onlyTheLatestLoadIsShown()
    {
        QFETCH(QString, kind);
        QFETCH(bool, oldEndsLast);
        constexpr int kLong = 100000;
        constexpr int kShort = 3;
        // Both loads wait in the pool at once, beside its other work.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(4, QThreadPool::globalInstance()->maxThreadCount()));
        storeRows(kind, {});
        std::unique_ptr<CatalogueScreen> screen = makeScreen(kind);
        QVERIFY(waitLoaded(*screen));

        LoadGate gate;
        storeNumberedRows(kind, kLong);
        Q_EMIT CatalogueEvents::instance().tableReplaced(tableOf(kind));
        QTRY_COMPARE_WITH_TIMEOUT(gate.arrived(), 1, 10000);
        storeNumberedRows(kind, kShort);
        Q_EMIT CatalogueEvents::instance().tableReplaced(tableOf(kind));
        QTRY_COMPARE_WITH_TIMEOUT(gate.arrived(), 2, 10000);

        const auto ended = [&] { return screen->loadsShown() + screen->loadsDropped(); };
        const int before = ended();
        gate.open(oldEndsLast ? kShort : kLong);
        QTRY_COMPARE_WITH_TIMEOUT(ended(), before + 1, 10000);
        gate.open(oldEndsLast ? kLong : kShort);
        QTRY_COMPARE_WITH_TIMEOUT(ended(), before + 2, 10000);

        QCOMPARE(screen->rowCount(), kShort);
        // The long load began before the short one: it is let go either way.
        QCOMPARE(screen->loadsDropped(), 1);
        QCOMPARE(screen->loadsShown(), 2);
        if (kind == u"live")
            QCOMPARE(liveTitles(static_cast<Livestream &>(*screen)), (QStringList{"第 1", "第 2", "第 3"}));
        else
            QCOMPARE(static_cast<MessageCatalogue &>(*screen).shownRows().size(), kShort);
    }

    // A screen opened again (a tab chosen again, the live section shown
    // again) draws the rows built last from its table at once, and keeps
    // them on screen while its own load reads the table: the model is never
    // empty in between. When the table holds the same rows the list is not
    // drawn again (its scroll position stays); when it holds others they
    // replace them in one redraw.
    void aRevisitKeepsItsRowsUntilNewOnesAreBuilt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<qint64>>("stored");   // the table's rows on the second visit
        QTest::addColumn<int>("redraws");
        for (const char *kind : {"audio", "video", "live"}) {
            QTest::addRow("%s, same rows", kind) << kind << QList<qint64>{1, 2, 3} << 0;
            QTest::addRow("%s, a row more", kind) << kind << QList<qint64>{1, 2, 3, 4} << 1;
            QTest::addRow("%s, a row changed", kind) << kind << QList<qint64>{1, 2, 5} << 1;
            QTest::addRow("%s, emptied", kind) << kind << QList<qint64>{} << 1;
        }
    }
    void aRevisitKeepsItsRowsUntilNewOnesAreBuilt()
    {
        QFETCH(QString, kind);
        QFETCH(QList<qint64>, stored);
        QFETCH(int, redraws);
        storeRows(kind, {1, 2, 3});
        {
            std::unique_ptr<CatalogueScreen> first = makeScreen(kind);
            QVERIFY(waitLoaded(*first));
            QCOMPARE(first->rowCount(), 3);
        }
        storeRows(kind, stored);

        LoadGate gate;   // the second visit's load waits until the test has looked
        std::unique_ptr<CatalogueScreen> screen = makeScreen(kind);
        QCOMPARE(screen->rowCount(), 3);   // before any event is handled: the first frame has rows
        int fewest = screen->rowCount();
        connect(screen.get(), &CatalogueScreen::countChanged, this, [&] { fewest = std::min(fewest, screen->count()); });
        QSignalSpy redrawn(screen.get(), &CatalogueScreen::redrawn);
        QTRY_COMPARE_WITH_TIMEOUT(gate.arrived(), 1, 10000);
        QCOMPARE(screen->rowCount(), 3);
        gate.open(stored.size());
        QVERIFY(waitLoaded(*screen));

        QCOMPARE(screen->rowCount(), int(stored.size()));
        QCOMPARE(redrawn.size(), redraws);
        QCOMPARE(fewest, stored.isEmpty() ? 0 : 3);
        QList<qint64> ids;
        if (kind == u"live") {
            for (const QString &title : liveTitles(static_cast<Livestream &>(*screen)))
                ids << title.section(u' ', 1).toLongLong();
        } else {
            const ShownRows &shown = static_cast<MessageCatalogue &>(*screen).shownRows();
            for (qsizetype i = 0; i < shown.size(); ++i)
                ids << shown.at(i).id;
        }
        QCOMPARE(ids, stored);
    }

    // A visit to a table nothing was written to since its rows were built
    // shows them and reads nothing again; after a write it reads the table.
    void aRevisitOfAnUnchangedTableReadsNothing_data() { addRowPerKind(); }
    void aRevisitOfAnUnchangedTableReadsNothing()
    {
        QFETCH(QString, kind);
        storeRows(kind, {1, 2, 3});
        {
            std::unique_ptr<CatalogueScreen> first = makeScreen(kind);
            QVERIFY(waitLoaded(*first));
        }
        LoadGate gate;   // counts the loads that read the table
        std::unique_ptr<CatalogueScreen> again = makeScreen(kind);
        QCOMPARE(again->rowCount(), 3);
        QCOMPARE(again->loadsShown(), 1);
        QVERIFY(everyLoadEnded());
        QCOMPARE(gate.arrived(), 0);
        again.reset();

        storeRows(kind, {1, 2, 3, 4});
        std::unique_ptr<CatalogueScreen> afterWrite = makeScreen(kind);
        QCOMPARE(afterWrite->rowCount(), 3);   // the kept rows until the table is read
        QTRY_COMPARE_WITH_TIMEOUT(gate.arrived(), 1, 10000);
        gate.open(4);
        QVERIFY(waitLoaded(*afterWrite));
        QCOMPARE(afterWrite->rowCount(), 4);
    }

    // A first visit (no rows built from the table yet) draws the table's
    // first rows while the whole table is read and built.
    void aFirstVisitDrawsTheFirstRowsAtOnce_data() { addRowPerKind(); }
    void aFirstVisitDrawsTheFirstRowsAtOnce()
    {
        QFETCH(QString, kind);
        constexpr int kRows = 500;
        storeNumberedRows(kind, kRows);
        Q_EMIT CatalogueEvents::instance().tableReplaced(tableOf(kind));   // rows built before are not these

        LoadGate gate;   // holds the whole table's build
        std::unique_ptr<CatalogueScreen> screen = makeScreen(kind);
        QCOMPARE(screen->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(gate.arrived(), 1, 10000);
        QTRY_COMPARE(screen->rowCount(), int(MessageCatalogue::kFirstRows));
        QCOMPARE(screen->loadsShown(), 0);
        gate.open(kRows);
        QVERIFY(waitLoaded(*screen));
        QCOMPARE(screen->rowCount(), kRows);
    }

    // A screen left before its load ended (a tab switched away at once):
    // the rows that load builds are kept all the same, and the screen
    // opened again draws them at once.
    void theRowsOfALeftScreenAreKept_data() { addRowPerKind(); }
    void theRowsOfALeftScreenAreKept()
    {
        QFETCH(QString, kind);
        constexpr int kRows = 300;
        storeNumberedRows(kind, kRows);
        Q_EMIT CatalogueEvents::instance().tableReplaced(tableOf(kind));
        {
            LoadGate gate;
            std::unique_ptr<CatalogueScreen> left = makeScreen(kind);
            QTRY_COMPARE_WITH_TIMEOUT(gate.arrived(), 1, 10000);
            left.reset();
            gate.open(kRows);
            QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 10000);
        }
        QCoreApplication::sendPostedEvents();   // the built rows reach the UI thread
        std::unique_ptr<CatalogueScreen> again = makeScreen(kind);
        QCOMPARE(again->rowCount(), kRows);
    }

    // The time a screen gives for its list is when the list was stored, not
    // when the screen was built.
    void storedAtIsWhenTheListWasStored_data() { addRowPerKind(); }
    void storedAtIsWhenTheListWasStored()
    {
        QFETCH(QString, kind);
        const QDateTime before = QDateTime::currentDateTime();
        storeNumberedRows(kind, 2);
        const QDateTime after = QDateTime::currentDateTime();
        QTRY_VERIFY(QDateTime::currentDateTime() > after.addMSecs(50));   // the screen is built clearly later
        std::unique_ptr<CatalogueScreen> screen = makeScreen(kind);
        QTRY_VERIFY_WITH_TIMEOUT(screen->storedAt().isValid(), 5000);
        QVERIFY2(screen->storedAt() >= before && screen->storedAt() <= after, qPrintable(screen->storedAt().toString(Qt::ISODateWithMs)));
    }

    // A pull reports the truth: stored and shown, or failed with the rows
    // kept on screen and in the table.
    void refreshReportsWhetherTheListWasStored_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("serverUp");
        for (const char *kind : {"audio", "video", "live"}) {
            QTest::addRow("%s, server up", kind) << kind << true;
            QTest::addRow("%s, server down", kind) << kind << false;
        }
    }
    void refreshReportsWhetherTheListWasStored()
    {
        QFETCH(QString, kind);
        QFETCH(bool, serverUp);
        storeRows(kind, {1, 2});
        std::unique_ptr<CatalogueScreen> screen = makeScreen(kind);
        QVERIFY(waitLoaded(*screen));

        auto server = std::make_unique<TestHttpServer>();
        QJsonArray data;
        for (int id : {5, 6, 7})
            data.append(QJsonObject{{"id", id}, {"number", ""}, {"year", "2024"}, {"title", QStringLiteral("新 %1").arg(id)},
                                    {"speaker", "李"}, {"attribution", "A"}, {"license", "L"},
                                    {"url", QStringLiteral("http://h/%1").arg(id)}, {"thumbnail", ""}});
        const std::string body = QJsonDocument(QJsonObject{{"data", data}}).toJson().toStdString();
        for (const char *action : {"Message.Audio.List", "Message.Video.List", "Message.Livestream.List"})
            server->answer(action, 200, "application/json", body);
        setCatalogueBaseUrl(QUrl(server->baseUrl()));
        if (!serverUp)
            server.reset();   // nothing listens on that port any more

        QSignalSpy finished(screen.get(), &CatalogueScreen::refreshFinished);
        refreshOf(kind, *screen);
        // A refused connection can fail the download before the screen has
        // attached its continuations; they then run at once, so the signal
        // may come before refreshOf returns: count it, do not wait for a new one.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        setCatalogueBaseUrl(QUrl());
        QCOMPARE(finished.at(0).at(0).toBool(), serverUp);
        if (serverUp)
            QVERIFY(waitLoaded(*screen, 2));
        else
            QVERIFY(everyLoadEnded());
        QCOMPARE(screen->rowCount(), serverUp ? 3 : 2);
        QCOMPARE(storedCount(tableOf(kind)), serverUp ? 3 : 2);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    useRuntimeDir();
    auto home = useFreshHome();
    DatabaseFactory databases;
    registerServices(new PlaybackHandler, databases);
    TestVideoAll test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_video_all.moc"
