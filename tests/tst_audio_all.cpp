/*
 * Runs the AudioAll model on rows put in the store and checks what it lists and what it hands to a
 * fake player. A screen test stores its rows, makes the screen, waits until the load is shown,
 * then makes choices or taps and compares ids, texts and recorded player calls. A function ending
 * in _data supplies the cases for the test of the same name. main sets up the home folder, the
 * registry and one handler before the tests run, so the store, the PageManager and the handler's
 * recorded calls carry over from test to test.
 */
#include "audio_helpers/page_manager.h"
#include "audio_rows.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "fake_handler.h"
#include "model_check.h"
#include "route/app_route.h"
#include "test_support.h"
#include "view/audio_all.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Made once in main and registered as the PlaybackHandler. What one test publishes or records is
// still there in the next, so a test that counts calls clears them first.
FakeHandler *g_handler = nullptr;

// Waits until `count` loads of the screen have shown their rows.
bool waitLoaded(AudioAll &screen, int count = 1)
{
    // loadsShown() counts from the screen's creation, so a test that reloads has to wait for 2;
    // waiting for 1 would return at once on the first load. The result is false after 5 s.
    return QTest::qWaitFor([&] { return screen.loadsShown() >= count; }, 5000);
}

QList<qint64> shownIds(const AudioAll &screen)
{
    QList<qint64> ids;
    for (qsizetype i = 0; i < screen.shownRows().size(); ++i)
        ids << screen.shownRows().at(i).id;
    return ids;
}

// Picks a choice by its text, as the selectors do; "speaker:S" or "year:Y".
void choose(AudioAll &screen, const QString &step)
{
    // Only the first colon splits the step, so a value may hold colons itself. The index counts
    // "All" as 0: with the options All, 2021, 2020, 2019 the step "year:2020" picks index 2. A
    // text that is not offered gives -1.
    const QString kind = step.section(u':', 0, 0);
    const QString value = step.section(u':', 1);
    if (kind == u"speaker")
        screen.chooseSpeaker(int(screen.speakerOptions().indexOf(value)));
    else if (kind == u"year")
        screen.chooseYear(int(screen.yearOptions().indexOf(value)));
    else   // "loadYear:Y": the operation itself, with a year no selector offers
        screen._loadYear(value);
}

QString role(const AudioAll &screen, int row, AudioAll::Role r)
{
    return screen.data(screen.index(row), r).toString();
}

// Rows with each combination the filters distinguish, one of them without a
// speaker and one without a year.
QList<AudioRow> filterRows()
{
    // The expected ids in the tests below follow from these rows: speaker S has 1, 3 and 6, year
    // 2020 has 1, 2, 5 and 7, and only row 1 has both. Id 8 is left free for the row that the
    // reload test adds.
    QList<AudioRow> rows;
    auto add = [&](qint64 id, const QVariant &year, const QVariant &speaker) {
        AudioRow r;
        r.id = id;
        r.year = year;
        r.speaker = speaker;
        rows << r;
    };
    add(1, "2020", "S");
    add(2, "2020", "T");
    add(3, "2021", "S");
    add(4, "2019", "T");
    add(5, "2020", kNull);
    add(6, kNull, "S");
    add(7, "2020", "s");   // case matters
    return rows;
}

} // namespace

// The audio catalogue's logic without a window: loading, the choices, the
// filter table, row texts and what a tap hands to the player.
class TestAudioAll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choicesAreOrderedByCodeUnits_data()
    {
        QTest::addColumn<QVariantList>("speakers");
        QTest::addColumn<QVariantList>("years");
        QTest::addColumn<QStringList>("speakerOptions");
        QTest::addColumn<QStringList>("yearOptions");
        // "za" is given twice and offered once. By code unit "Z" (5A) comes before "z" (7A), and
        // both come before the Chinese character (5F20), so case is not folded in the ordering.
        QTest::addRow("upper, lower, Chinese") << QVariantList{"za", "张", "Zb", "za"} << QVariantList{"2020", "2020", "2020", "2020"}
                                               << QStringList{"All", "Zb", "za", "张"} << QStringList{"All", "2020"};
        QTest::addRow("years newest first") << QVariantList{"A", "A", "A", "A"} << QVariantList{"2019", "2021", "2020", "2021"}
                                            << QStringList{"All", "A"} << QStringList{"All", "2021", "2020", "2019"};
        QTest::addRow("prefix first") << QVariantList{"ab", "a"} << QVariantList{"2020", "2020"}
                                      << QStringList{"All", "a", "ab"} << QStringList{"All", "2020"};
        // U+20000 is stored as the surrogates D840 DC00, which come before U+FF5E.
        QTest::addRow("code units, not code points") << QVariantList{"～", "𠀀"} << QVariantList{"2020", "2020"}
                                                     << QStringList{"All", "𠀀", "～"} << QStringList{"All", "2020"};
        // Each row lacks one of the two values: the first gives only the year 2020, the second
        // only the speaker B. Both must still be listed, which the row count in the test checks.
        QTest::addRow("absent values are no choice") << QVariantList{kNull, "B"} << QVariantList{"2020", kNull}
                                                     << QStringList{"All", "B"} << QStringList{"All", "2020"};
        QTest::addRow("empty table") << QVariantList{} << QVariantList{} << QStringList{"All"} << QStringList{"All"};
    }
    void choicesAreOrderedByCodeUnits()
    {
        QFETCH(QVariantList, speakers);
        QFETCH(QVariantList, years);
        QFETCH(QStringList, speakerOptions);
        QFETCH(QStringList, yearOptions);
        QList<AudioRow> rows;
        // Speakers and years are paired by position, so both lists of a case need the same length.
        // Ids start at 1.
        for (qsizetype i = 0; i < speakers.size(); ++i) {
            AudioRow r;
            r.id = i + 1;
            r.speaker = speakers[i];
            r.year = years[i];
            rows << r;
        }
        // The rows go into the store before the screen is made, because the wait below is for the
        // screen's first load.
        storeAudioRows(rows);
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        QCOMPARE(screen.speakerOptions(), speakerOptions);
        QCOMPARE(screen.yearOptions(), yearOptions);
        // Every row is listed, also one without a speaker or a year.
        QCOMPARE(screen.rowCount(), int(rows.size()));
        QVERIFY(screen.shownRows().isAllOf(screen.allRows()));
    }

    void filterTable_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<bool>("allItself");
        // allItself is true exactly where neither selector narrows the list, whether it was left
        // unset or set to "All".
        const QList<qint64> all{1, 2, 3, 4, 5, 6, 7};
        QTest::addRow("year All, speaker unset") << QStringList{"year:All"} << all << true;
        QTest::addRow("year All, speaker S") << QStringList{"speaker:S", "year:All"} << QList<qint64>{1, 3, 6} << false;
        QTest::addRow("year Y, speaker unset") << QStringList{"year:2020"} << QList<qint64>{1, 2, 5, 7} << false;
        QTest::addRow("year Y, speaker S") << QStringList{"speaker:S", "year:2020"} << QList<qint64>{1} << false;
        QTest::addRow("speaker All, year unset") << QStringList{"speaker:All"} << all << true;
        QTest::addRow("speaker All, year Y") << QStringList{"year:2020", "speaker:All"} << QList<qint64>{1, 2, 5, 7} << false;
        QTest::addRow("speaker S, year unset") << QStringList{"speaker:S"} << QList<qint64>{1, 3, 6} << false;
        QTest::addRow("speaker S, year Y") << QStringList{"year:2020", "speaker:S"} << QList<qint64>{1} << false;
        // Traced: year 2020 gives 1, 2, 5, 7; adding speaker S leaves 1; year "All" then lifts
        // only the year, which gives the S rows 1, 3, 6. A selector set to "All" must not clear
        // the other one.
        QTest::addRow("year All again keeps speaker") << QStringList{"year:2020", "speaker:S", "year:All"}
                                                      << QList<qint64>{1, 3, 6} << false;
        QTest::addRow("both All") << QStringList{"year:2020", "speaker:S", "year:All", "speaker:All"} << all << true;
        QTest::addRow("lower-case s") << QStringList{"speaker:s"} << QList<qint64>{7} << false;
        // Row 6 has no year: a year no row has must not match it.
        QTest::addRow("a year no row has") << QStringList{"loadYear:1999"} << QList<qint64>{} << false;
    }
    void filterTable()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<qint64>, ids);
        QFETCH(bool, allItself);
        storeAudioRows(filterRows());
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        for (const QString &step : steps)
            choose(screen, step);
        // shownRows() is the result of the filter and rowCount() is what the model reports to a
        // view. Both are compared, since a filter that changed the rows without resetting the
        // model would leave the view with the old count.
        QCOMPARE(shownIds(screen), ids);
        QCOMPARE(screen.shownRows().isAllOf(screen.allRows()), allItself);
        QCOMPARE(screen.rowCount(), int(ids.size()));   // the list was redrawn
        // Choosing again what is chosen changes nothing and says nothing.
        const QString last = steps.constLast();
        // The spies are made after the steps have run, so they count only the signals of the
        // repeated choice.
        QSignalSpy speakerSaid(&screen, &AudioAll::selectedSpeakerChanged);
        QSignalSpy yearSaid(&screen, &AudioAll::selectedYearChanged);
        choose(screen, last);
        QCOMPARE(speakerSaid.count() + yearSaid.count(), 0);
        QCOMPARE(shownIds(screen), ids);
        // The selector picked last holds its choice.
        if (last.startsWith(u"loadYear"))
            return;
        // An unset selector holds no value and reads "-", which differs from a selector held at
        // "All". The "loadYear" step has returned above because it picks nothing in a selector.
        const auto &held = last.startsWith(u"year") ? screen.selectedYear() : screen.selectedSpeaker();
        QCOMPARE(held.value_or("-"), last.section(u':', 1));
    }

    // After a load the list shows what the selectors show: the choices
    // still offered are applied, one no longer offered goes back to the hint.
    void aLoadAppliesTheChoicesStillOffered_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<qint64>>("dropped");   // rows of filterRows() gone on reload
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QString>("year");             // "-" for the hint
        QTest::addColumn<QString>("speaker");
        QTest::addRow("year kept") << QStringList{"year:2021"} << QList<qint64>{} << QList<qint64>{3} << "2021" << "-";
        // Row 3 is the only one from 2021, so dropping it takes that year out of the options. The
        // year goes back to its hint and the list is no longer narrowed: the six old rows left and
        // the new row 8 show.
        QTest::addRow("year gone") << QStringList{"year:2021"} << QList<qint64>{3}
                                   << QList<qint64>{1, 2, 4, 5, 6, 7, 8} << "-" << "-";
        QTest::addRow("both kept") << QStringList{"year:2020", "speaker:T"} << QList<qint64>{} << QList<qint64>{2} << "2020" << "T";
        // Rows 2 and 4 are the only ones with speaker T. With both gone the speaker is given up
        // but the year 2020 still applies, leaving 1, 5 and 7.
        QTest::addRow("speaker gone, year kept") << QStringList{"year:2020", "speaker:T"} << QList<qint64>{2, 4}
                                                 << QList<qint64>{1, 5, 7} << "2020" << "-";
        // "All" is a choice of its own and is offered after every load, so it is still held as
        // "All" and does not turn into the hint.
        QTest::addRow("All stays") << QStringList{"year:All"} << QList<qint64>{} << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8}
                                   << "All" << "-";
    }
    void aLoadAppliesTheChoicesStillOffered()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<qint64>, dropped);
        QFETCH(QList<qint64>, ids);
        QFETCH(QString, year);
        QFETCH(QString, speaker);
        storeAudioRows(filterRows());
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        for (const QString &step : steps)
            choose(screen, step);

        QList<AudioRow> rows;
        for (const AudioRow &r : filterRows())
            if (!dropped.contains(r.id))
                rows << r;
        // A year and a speaker that no other row has, so the reload must change both option lists.
        // That gives the comparison of the old options right after _fetchAudios() something to
        // catch.
        AudioRow added;
        added.id = 8;
        added.year = "2018";
        added.speaker = "U";
        rows << added;
        storeAudioRows(rows);
        // What is on screen is noted before the reload starts. The checks after _fetchAudios()
        // follow without a turn of the test's event loop, so they see the state while the load is
        // still under way.
        const int drawn = screen.rowCount();
        const QStringList speakers = screen.speakerOptions();
        const QList<qint64> before = shownIds(screen);
        screen._fetchAudios();
        // Until the new rows are built, the rows and choices on screen stay.
        QCOMPARE(screen.speakerOptions(), speakers);
        QCOMPARE(shownIds(screen), before);
        QCOMPARE(screen.rowCount(), drawn);
        QVERIFY(waitLoaded(screen, 2));
        QCOMPARE(shownIds(screen), ids);
        QCOMPARE(screen.rowCount(), int(ids.size()));
        QCOMPARE(screen.selectedYear().value_or("-"), year);
        QCOMPARE(screen.selectedSpeaker().value_or("-"), speaker);
        // For a selector at its hint the expected text "-" is in no option list, so indexOf gives
        // -1. The selected index must then be -1 too.
        QCOMPARE(screen.selectedYearIndex(), int(screen.yearOptions().indexOf(year)));
        QCOMPARE(screen.selectedSpeakerIndex(), int(screen.speakerOptions().indexOf(speaker)));
    }

    void rowTexts_data()
    {
        QTest::addColumn<QVariant>("number");
        QTest::addColumn<QVariant>("speaker");
        QTest::addColumn<QVariant>("attribution");
        QTest::addColumn<QVariant>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("shownTitle");
        // An empty number adds neither text nor a space, so the subtitle is "S A" and not " S A".
        QTest::addRow("no number") << QVariant("") << QVariant("S") << QVariant("A") << QVariant("T") << "S A" << "T";
        QTest::addRow("number 12") << QVariant("12") << QVariant("S") << QVariant("A") << QVariant("T") << "12 S A" << "T";
        QTest::addRow("Chinese") << QVariant("第3篇") << QVariant("张牧师") << QVariant("恩典堂") << QVariant("因信称义")
                                 << "第3篇 张牧师 恩典堂" << "因信称义";
        // The number and the speaker are treated differently when absent: the number goes with its
        // space, while the speaker reads as empty and keeps the space after it. That gives " A".
        QTest::addRow("absent parts read empty") << kNull << kNull << QVariant("A") << QVariant("T") << " A" << "T";
        QTest::addRow("absent title") << QVariant("") << QVariant("S") << QVariant("A") << kNull << "S A" << "error";
    }
    void rowTexts()
    {
        QFETCH(QVariant, number);
        QFETCH(QVariant, speaker);
        QFETCH(QVariant, attribution);
        QFETCH(QVariant, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, shownTitle);
        AudioRow r;
        r.id = 1;
        r.number = number;
        r.speaker = speaker;
        r.attribution = attribution;
        r.title = title;
        storeAudioRows({r});
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        // These reads go through data(), as a view's would, so the row has been drawn by the time
        // playRequest is asked for its title.
        QCOMPARE(role(screen, 0, AudioAll::SubtitleRole), subtitle);
        QCOMPARE(role(screen, 0, AudioAll::TitleRole), shownTitle);
        // A drawn row without a title is played as "error" too, as the list shows it.
        QCOMPARE(screen.playRequest(0)->entries.at(0).toMap().value("title").toString(), shownTitle);
    }

    void playingMarkFollowsTheCurrentItem()
    {
        QList<AudioRow> rows;
        // 17 is the beginning of 170, so a comparison of only part of the id would mark two rows
        // where one is expected.
        for (qint64 id : {5, 17, 170}) {
            AudioRow r;
            r.id = id;
            rows << r;
        }
        storeAudioRows(rows);
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        // Collects every marked row and not just the first, so a mark left behind on the earlier
        // row fails the comparison too.
        auto marked = [&] {
            QList<int> at;
            for (int i = 0; i < screen.rowCount(); ++i)
                if (screen.data(screen.index(i), AudioAll::IsCurrentRole).toBool())
                    at << i;
            return at;
        };
        // The mark follows the page manager's current song, as the player publishes it.
        getIt().get<PageManager>().init();
        // Made after init() and before the first publish, so the single signal expected below is
        // the one for id 17. Going from no mark to one mark touches one row.
        QSignalSpy changed(&screen, &QAbstractItemModel::dataChanged);
        QCOMPARE(marked(), QList<int>{});
        g_handler->publishCurrent("17");   // published values reach their listeners on a later turn
        QTRY_COMPARE(marked(), QList<int>{1});
        QCOMPARE(changed.size(), 1);
        // The third argument of dataChanged is the list of roles. Naming only the mark's role
        // tells a view that the row's texts have not changed.
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{AudioAll::IsCurrentRole});
        g_handler->publishCurrent("5");
        QTRY_COMPARE(marked(), QList<int>{0});
        // An empty id matches no row, so the mark goes away without another row taking it.
        g_handler->publishCurrent("");
        QTRY_COMPARE(marked(), QList<int>{});
    }

    void encodeUri_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::addRow("space") << "http://h/a b.mp3" << "http://h/a%20b.mp3";
        QTest::addRow("percent") << "http://h/100%.mp3" << "http://h/100%25.mp3";
        // The hex digits of a kept escape are left as written: the lower-case "%b2" does not
        // become "%B2".
        QTest::addRow("an escape is kept") << "http://h/a%20b%E8%AE%b2.mp3" << "http://h/a%20b%E8%AE%b2.mp3";
        // A percent sign is kept only with two hex digits after it. Here "zz" are not hex, "4%"
        // has only one hex digit, and the last sign has nothing after it, so each of the three
        // becomes %25.
        QTest::addRow("a bare percent is encoded") << "a%zz%4%" << "a%25zz%254%25";
        QTest::addRow("escape and raw text mixed") << "a%20b c" << "a%20b%20c";
        QTest::addRow("Chinese") << "http://h/讲道.mp3" << "http://h/%E8%AE%B2%E9%81%93.mp3";
        // The character is two UTF-16 units but has to be encoded as one code point, giving four
        // UTF-8 bytes. Encoding each surrogate by itself would give something else.
        QTest::addRow("outside the BMP") << "😀" << "%F0%9F%98%80";
        QTest::addRow("reserved stay") << "http://u@h:8/a;b/c?d=e&f=g+h,i$#j" << "http://u@h:8/a;b/c?d=e&f=g+h,i$#j";
        QTest::addRow("marks stay") << "-_.!~*'()" << "-_.!~*'()";
        QTest::addRow("others go") << "<>\"[]{}|\\^`" << "%3C%3E%22%5B%5D%7B%7D%7C%5C%5E%60";
        // A byte below 10 hex still takes two digits: tab is %09 and newline is %0A.
        QTest::addRow("controls") << QString::fromLatin1("a\tb\nc") << "a%09b%0Ac";
        QTest::addRow("empty") << "" << "";
    }
    void encodeUri()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        // The leading :: is needed because this test function has the same name and would hide the
        // free function.
        QCOMPARE(::encodeUri(text), encoded);
    }

    void tapOfAFilteredListHandsOverTheShownRows()
    {
        QList<AudioRow> rows;
        // Odd ids have speaker S and even ones T. Row 5 has a number and no licence while the
        // others have it the other way round, so one request shows both fields present and absent.
        for (qint64 id = 1; id <= 6; ++id) {
            AudioRow r;
            r.id = id;
            r.speaker = id % 2 ? "S" : "T";
            r.number = id == 5 ? QVariant("第5篇") : kNull;
            r.license = id == 5 ? kNull : QVariant("CC BY 4.0");
            r.url = QStringLiteral("http://h/讲道 %1.mp3").arg(id);
            r.thumbnail = QStringLiteral("http://h/%1.jpg").arg(id);
            rows << r;
        }
        storeAudioRows(rows);
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        choose(screen, "speaker:S");

        // The argument is a position in the shown list. With speaker S chosen the list is 1, 3, 5,
        // so position 2 is id 5; in the unfiltered list it would be id 3.
        const std::optional<PlayRequest> request = screen.playRequest(2);
        QVERIFY(request);
        QCOMPARE(request->index, 2);
        QStringList ids;
        for (const QVariant &e : request->entries) {
            const QVariantMap entry = e.toMap();
            ids << entry.value("id").toString();
            QCOMPARE(entry.value("album").toString(), QStringLiteral("All"));
            QCOMPARE(entry.value("artist").toString(), QStringLiteral("S"));
        }
        QCOMPARE(ids, (QStringList{"1", "3", "5"}));

        const QVariantMap tapped = request->entries.at(2).toMap();
        // A QVariantMap keeps its keys sorted, so this compares the whole set: an extra or a
        // missing key fails.
        QCOMPARE(tapped.keys(), (QStringList{"album", "artUri", "artist", "attribution", "id", "license", "number", "title", "url"}));
        // The row's id is a qint64 but the entry has to carry a string. The type is checked by
        // itself because toString() would hide a number.
        QCOMPARE(tapped.value("id").metaType(), QMetaType::fromType<QString>());
        QCOMPARE(tapped.value("title").toString(), QStringLiteral("讲道 5"));
        QCOMPARE(tapped.value("number").toString(), QStringLiteral("第5篇"));
        QCOMPARE(tapped.value("artUri").toString(), QStringLiteral("http://h/5.jpg"));
        QCOMPARE(tapped.value("url").toString(), QStringLiteral("http://h/%E8%AE%B2%E9%81%93%205.mp3"));
        // An absent licence reaches the player as nothing, never as "null".
        const QVariantMap shown = PageManager::trackMap(PageManager::toTrackItem(tapped));
        QCOMPARE(shown.value("license").toString(), QString());
        // The first entry is row 1, which was stored without a number; it must come out as an
        // empty text in the same way as the licence.
        QCOMPARE(PageManager::trackMap(PageManager::toTrackItem(request->entries.at(0).toMap())).value("number").toString(),
                 QString());
    }

    // Rows the player cannot or may not open (no url; file:, data:, a bare
    // path, no server) are left out of the queue; the others play.
    void rowsWithoutAPlayableUrlAreLeftOut_data()
    {
        QTest::addColumn<int>("tapped");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("printed");   // rows printed for their url
        // Rows 1..9: 2 has no url, 4 a file: url, 6 a data: url, 7 a bare
        // path, 9 no server.
        const QStringList playable{"1", "3", "5", "8"};
        const QList<int> allBad{4, 6, 7, 9};
        // The tap is on position 2, which is id 3. Row 2 in front of it is left out, so id 3 is at
        // index 1 of the queue 1, 3, 5, 8.
        QTest::addRow("after a gap") << 2 << playable << 1 << allBad;
        // Position 7 is id 8, whose scheme is written in capitals and still counts as https. Rows
        // 2, 4, 6 and 7 fall out before it, so its index is 3.
        QTest::addRow("last, upper-case scheme") << 7 << playable << 3 << allBad;
        QTest::addRow("first") << 0 << playable << 0 << allBad;
        // An index of -1 means that no request is expected. A row with no url at all is left out
        // without a message.
        QTest::addRow("the row without url") << 1 << QStringList{} << -1 << QList<int>{};
        // When the tapped row itself cannot be played, only that row is reported; the other bad
        // rows are not printed for this tap.
        QTest::addRow("the file: row") << 3 << QStringList{} << -1 << QList<int>{4};
        QTest::addRow("the row without a server") << 8 << QStringList{} << -1 << QList<int>{9};
        QTest::addRow("past the end") << 9 << QStringList{} << -1 << QList<int>{};
    }
    void rowsWithoutAPlayableUrlAreLeftOut()
    {
        QFETCH(int, tapped);
        QFETCH(QStringList, ids);
        QFETCH(int, index);
        QFETCH(QList<int>, printed);
        const QMap<qint64, QVariant> urls{{2, kNull},
                                          {4, "file:///etc/passwd"},
                                          {6, "data:audio/mpeg;base64,AAAA"},
                                          {7, "/srv/media/7.mp3"},
                                          {8, "HTTPS://h/8.mp3"},
                                          {9, "http:///9.mp3"}};
        QList<AudioRow> rows;
        for (qint64 id = 1; id <= 9; ++id) {
            AudioRow r;
            r.id = id;
            // An id without an entry here gets an invalid QVariant, which is not the same as
            // kNull: rows 1, 3 and 5 come out playable, while row 2 has no url.
            r.url = urls.value(id, QVariant());
            rows << r;
        }
        storeAudioRows(rows);
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        // Each row left out for its url is printed once, however often it is
        // tapped (a message printed twice fails the test as unexpected).
        QTest::failOnWarning(QRegularExpression("not a valid http or https address"));
        // QtTest fails the test when an announced message does not come, so a bad row that is left
        // out silently is caught as well. The url is escaped because it holds characters that mean
        // something in a pattern.
        for (int id : printed)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("audio message %1 .*not a valid http or https address: %2")
                                                                       .arg(id)
                                                                       .arg(QRegularExpression::escape(urls.value(id).toString()))));
        // The second round must give the same answer with no further message: each announcement
        // above covers one message, and a second would trip failOnWarning.
        for (int round = 0; round < 2; ++round) {
            const std::optional<PlayRequest> request = screen.playRequest(tapped);
            QCOMPARE(request.has_value(), index >= 0);
            if (!request)
                continue;
            QStringList got;
            for (const QVariant &e : request->entries)
                got << e.toMap().value("id").toString();
            QCOMPARE(got, ids);
            QCOMPARE(request->index, index);
        }
    }

    void tapOpensTheNowPlayingScreenAndPlaysLater()
    {
        QList<AudioRow> rows;
        for (qint64 id = 1; id <= 4; ++id) {
            AudioRow r;
            r.id = id;
            if (id == 2)
                r.url = kNull;
            rows << r;
        }
        storeAudioRows(rows);
        // Declared before the screen, so the router is destroyed after it.
        AppRouter router;
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        g_handler->calls.clear();

        screen.tap(1);   // no url: nothing opens, nothing plays
        QCOMPARE(router.depth(), 1);

        // Position 3 is id 4. Row 2 is left out of the queue, so the player is to get 1, 3, 4 and
        // start at index 2.
        screen.tap(3);
        QCOMPARE(router.depth(), 2);
        QCOMPARE(router.location(), QStringLiteral("/mainPlayerPlaying"));
        QVERIFY(g_handler->calls.isEmpty());   // the play request waits 500 ms
        QTRY_VERIFY(g_handler->calls.contains("setNewPlaylist 1,3,4 @2"));
        // The recorded calls were cleared before the first tap, so this also shows that the tap on
        // the row without a url sent nothing.
        QCOMPARE(g_handler->calls.filter("setNewPlaylist").size(), 1);
    }

    // While one message plays, a tap on another: from the tap on (the
    // now-playing screen's first frame), the current song the screens read
    // is the tapped message, though the play request waits 500 ms and a
    // long list is converted on a pool thread; once the player holds it, it
    // is the player's item.
    void theTappedMessageShowsFromTheTap_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addRow("short list") << 4;
        // kRequestBuiltAtOnce is the longest list whose request is built directly in the tap; 500
        // more rows put this case clearly on the other path.
        QTest::addRow("list built on a pool thread") << int(AudioAll::kRequestBuiltAtOnce) + 500;
    }
    void theTappedMessageShowsFromTheTap()
    {
        QFETCH(int, rows);
        QList<AudioRow> stored;
        for (qint64 id = 1; id <= rows; ++id) {
            AudioRow r;
            r.id = id;
            r.speaker = QStringLiteral("讲员 %1").arg(id);
            stored << r;
        }
        storeAudioRows(stored);
        AppRouter router;
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        PageManager &manager = getIt().get<PageManager>();
        manager.init();
        // Song 1 has to have arrived before the spy is made, or its own change would be counted as
        // the tap's.
        g_handler->publishCurrent("1");
        QTRY_COMPARE(manager.property("currentSong").toMap().value("id").toString(), QStringLiteral("1"));
        g_handler->calls.clear();

        // With 4 rows this is position 2 and id 3. It is not the first row, so the tapped message
        // always differs from song 1, which is playing.
        const int tapped = rows - 2;
        const QString id = QString::number(tapped + 1);
        QSignalSpy changed(&manager, &PageManager::currentSongChanged);
        screen.tap(tapped);
        QCOMPARE(router.location(), QStringLiteral("/mainPlayerPlaying"));
        auto shown = [&] { return manager.property("currentSong").toMap(); };
        // Checked without waiting: the one change must already have been signalled when tap()
        // returns.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(shown().value("id").toString(), id);
        QCOMPARE(shown().value("title").toString(), QStringLiteral("讲道 ") + id);
        QCOMPARE(shown().value("artist").toString(), QStringLiteral("讲员 ") + id);
        QVERIFY(manager.property("hasCurrentSong").toBool());
        // The currentSong property is what the screens read and may run ahead of the player,
        // whereas the method currentSong() gives the item the player itself holds.
        QCOMPARE(manager.currentSong()->id, QStringLiteral("1"));   // the player still holds the old one

        // What the player says of the old message meanwhile does not take
        // the tapped one away.
        g_handler->publishState(AudioPhase::Buffering, true);
        // Waits until the manager has taken in the new state; checking the song sooner would prove
        // nothing about the message that came with it.
        QTRY_COMPARE(manager.processingState(), AudioPhase::Buffering);
        QCOMPARE(shown().value("id").toString(), id);

        // The request reaches the player, and the player's item shows.
        QTRY_COMPARE_WITH_TIMEOUT(g_handler->calls.filter("setNewPlaylist").size(), 1, 5000);
        // A long list starts with the tapped message alone at index 0, so playing need not wait
        // for the rest. A short one is sent whole with the tapped position.
        QCOMPARE(g_handler->calls.filter("setNewPlaylist").first(),
                 rows > AudioAll::kRequestBuiltAtOnce ? QStringLiteral("setNewPlaylist %1 @0").arg(id)
                                                      : QStringLiteral("setNewPlaylist 1,2,3,4 @%1").arg(tapped));
        // The player's item is titled "title 3" and the row "讲道 3" for the same id, so the title
        // tells which of the two is being shown.
        g_handler->publishCurrent(id);
        QTRY_COMPARE(manager.currentSong() ? manager.currentSong()->id : QString(), id);
        QCOMPARE(shown().value("title").toString(), QStringLiteral("title ") + id);   // the player's item now
    }

    // A long list's queue reads the screen's rows where they are: entry by
    // entry it holds what the same tap's short request hands over (the
    // rows left out, a drawn row without a title, encoded addresses, absent
    // texts), with the tapped entry at the same place. A cover that is no
    // URI fails the whole list, printed, as it fails a short one.
    void aLongListsQueueHoldsWhatAShortRequestHolds_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("tapped");
        QTest::addColumn<bool>("badCover");
        QTest::addRow("every row") << QString() << 1700 << false;
        QTest::addRow("one speaker, rows left out") << QStringLiteral("speaker:S") << 1200 << false;
        QTest::addRow("a cover that is no URI") << QString() << 3 << true;
    }
    void aLongListsQueueHoldsWhatAShortRequestHolds()
    {
        QFETCH(QString, filter);
        QFETCH(int, tapped);
        QFETCH(bool, badCover);
        // Twice the limit, because the filter for speaker S keeps two rows in three: 4/3 of the
        // limit is still a long list.
        const int count = 2 * int(AudioAll::kRequestBuiltAtOnce);
        QList<AudioRow> stored;
        for (qint64 id = 1; id <= count; ++id) {
            AudioRow r;
            r.id = id;
            // Each field goes absent at a step of its own, so the rows cover many mixtures of
            // present and absent values. The special rows 8, 40, 2000 and 2600 are not multiples
            // of 3 and so stay in the list filtered for S.
            r.speaker = id % 3 ? QVariant("S") : QVariant("T");
            r.number = id % 5 ? QVariant(QString::number(id)) : kNull;
            r.license = id % 7 ? QVariant("CC BY 4.0") : kNull;
            r.thumbnail = id % 2 ? QVariant(QStringLiteral("http://h/%1.jpg").arg(id)) : QVariant("");
            if (id % 11 == 0)
                r.url = QStringLiteral("http://h/讲道 %1.mp3").arg(id);
            if (id == 8)
                r.title = kNull;   // drawn as "error" below
            // One row left out lies before the tapped one and one after it. Tapping position 1700
            // of the full list means id 1701, which lands at index 1699 because only row 40 is
            // missing in front of it.
            if (id == 40 || id == 2600)
                r.url = QStringLiteral("file:///srv/%1.mp3").arg(id);
            if (id % 13 == 0)
                r.thumbnail = QStringLiteral("http://h/封面 %1.jpg").arg(id);   // mended, as in a short list
            // The port is above 65535, so the address does not parse. The row is far from the
            // tapped position 3: the tapped message itself can play, and only the building of the
            // whole list fails.
            if (badCover && id == 2000)
                r.thumbnail = QStringLiteral("http://h:99999/a.jpg");
            stored << r;
        }
        storeAudioRows(stored);
        AppRouter router;
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        if (!filter.isEmpty())
            choose(screen, filter);
        // The row's position depends on the filter: 7 in the full list and 5 among the S rows.
        // Reading its title draws it before the request and the tap look at it.
        const int untitled = int(shownIds(screen).indexOf(8));
        QCOMPARE(role(screen, untitled, AudioAll::TitleRole), QStringLiteral("error"));
        for (int id : {40, 2600})
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("audio message %1 .*not a valid http or https address").arg(id)));
        // The request made entry by entry is the reference for the queue compared below. It is
        // asked for before the console is captured, while QtTest still receives the two announced
        // messages.
        const std::optional<PlayRequest> request = screen.playRequest(tapped);
        QVERIFY(request);
        g_handler->calls.clear();
        // The handler is shared, so a queue left by an earlier case would end the wait below too
        // soon.
        g_handler->placedRows.reset();

        // Captured only for the failing case and only from here on, because the object takes over
        // the message handler from QtTest for as long as it lives.
        std::optional<ConsoleMessages> console;
        if (badCover)
            console.emplace("ostrel");
        screen.tap(tapped);
        // The id is looked up with the request's own index, since the tapped position no longer
        // fits once rows have been left out.
        const QString tappedId = request->entries.at(request->index).toMap().value("id").toString();
        QTRY_VERIFY_WITH_TIMEOUT(g_handler->calls.contains(QStringLiteral("setNewPlaylist %1 @0").arg(tappedId)), 5000);
        if (badCover) {
            // Once the failure is printed, the list's build is over.
            QTRY_VERIFY_WITH_TIMEOUT(console->lines().join('\n').contains(
                                         QStringLiteral("Unhandled error: PlayEntry \"artUri\" is not a URI: http://h:99999/a.jpg")),
                                     5000);
            QVERIFY(!g_handler->placedRows);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(g_handler->placedRows, 5000);
        // The rest of the queue is placed around the message already playing, in one call. Both
        // its length and the index must leave out the rows that cannot be played.
        QCOMPARE(g_handler->calls.filter("setQueueAround"),
                 QStringList{QStringLiteral("setQueueAround %1 @%2").arg(request->entries.size()).arg(request->index)});
        const TrackRows &rows = *g_handler->placedRows;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const TrackItem want = PageManager::toTrackItem(request->entries.at(i).toMap());
            const TrackItem got = rows.item(i);
            QCOMPARE(got.id, want.id);
            QCOMPARE(got.title, want.title);
            QCOMPARE(got.album, want.album);
            QCOMPARE(got.artist, want.artist);
            QCOMPARE(got.artUri, want.artUri);
            QCOMPARE(got.extras, want.extras);
            // id() and url() can be asked without building the item, so they are compared
            // separately and must agree with what item() gives.
            QCOMPARE(rows.id(i), want.id);
            QCOMPARE(rows.url(i), std::optional(want.extras.value("url").toString()));
        }
    }

    // Pulling down with a year chosen that the new list no longer has: the
    // downloaded rows show, all of them, and the year selector its hint.
    void refreshReloadsFromTheServer()
    {
        storeAudioRows(filterRows());
        Checked<AudioAll> screen;
        QVERIFY(waitLoaded(screen));
        choose(screen, "year:2020");

        TestHttpServer server;
        QJsonArray data;
        // Neither the ids nor the year 2024 occur in the rows stored first, so a row or a choice
        // left over from the old list would show up below.
        for (int id : {40, 41})
            data.append(QJsonObject{{"id", id}, {"number", ""}, {"year", "2024"}, {"title", QStringLiteral("新 %1").arg(id)},
                                    {"speaker", "李"}, {"attribution", "A"}, {"license", "L"},
                                    {"url", QStringLiteral("http://h/%1.mp3").arg(id)}, {"thumbnail", ""}});
        server.answer("Message.Audio.List", 200, "application/json; charset=utf-8",
                      QJsonDocument(QJsonObject{{"data", data}}).toJson().toStdString());
        // The address applies to the whole process. It is set before the refresh and taken back
        // after the new rows are shown, since the server ends with this function.
        setCatalogueBaseUrl(QUrl(server.baseUrl()));

        screen._livestreamDown();
        QVERIFY(waitLoaded(screen, 2));
        setCatalogueBaseUrl(QUrl());
        // The old rows are replaced and not merged, and the year 2020 chosen earlier must not
        // leave this list empty.
        QCOMPARE(shownIds(screen), (QList<qint64>{40, 41}));
        QVERIFY(screen.shownRows().isAllOf(screen.allRows()));
        QCOMPARE(screen.selectedYear().value_or("-"), QStringLiteral("-"));
        QCOMPARE(screen.yearOptions(), (QStringList{"All", "2024"}));
        QCOMPARE(role(screen, 1, AudioAll::TitleRole), QStringLiteral("新 41"));
    }
};

// The order matters: the application object comes first because the waits need an event loop, and
// the environment is set before the services are registered. home and databases are locals of main
// because the folder is deleted with its QTemporaryDir and the registry keeps only a pointer to
// the factory, so both must outlast qExec. The exit code is not 0 when a test fails.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    useRuntimeDir();
    auto home = useFreshHome();
    DatabaseFactory databases;
    g_handler = new FakeHandler;
    registerServices(g_handler, databases);
    TestAudioAll test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_audio_all.moc"
