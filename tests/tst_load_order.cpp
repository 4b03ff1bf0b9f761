// The list loads' ordering rules, driven by scripted sequences of what the
// screens' queries would answer and in which order, with no store and no
// threads: each step is what a real load's answer would do at that moment.
#include "view/load_order.h"

#include <QHash>
#include <QTest>

#include <memory>
#include <string>

namespace {

using Rows = std::string;   // a load's rows, named by the load that built them
using Ptr = KeptRows<Rows>::Ptr;

// A screen as the shared load drives it: what it shows and its stored time.
struct Screen {
    LoadOrder order;
    Ptr shown;
    QString storedAt;
};

// Runs `script` (one step per line) and holds what it left behind.
struct Run {
    Screen screens[2];
    KeptRows<Rows> kept;   // of the one table both screens read
    quint64 writes = 0;
    QHash<QString, ListLoad> loads;
    QHash<QString, int> screenOf;

    explicit Run(const QStringList &script)
    {
        for (const QString &step : script)
            _do(step.section(u' ', 0, 0), step.section(u' ', 1));
    }

private:
    void _do(const QString &verb, const QString &load)
    {
        Screen &screen = screens[screenOf.value(load)];
        const ListLoad &l = loads[load];
        if (verb == u"begin" || verb == u"begin2") {
            screenOf[load] = verb == u"begin2" ? 1 : 0;
            loads[load] = screens[screenOf[load]].order.begin(writes);
        } else if (verb == u"write") {
            ++writes;
        } else if (verb == u"replace") {
            (void)kept.forget();
        } else if (verb == u"end") {   // its whole table is built
            const Ptr built = std::make_shared<const Rows>(load.toStdString());
            (void)kept.keep(l, built);
            if (screen.order.mayShow(l))
                screen.shown = built;
        } else if (verb == u"first") {   // its first rows have come
            if (LoadOrder::mayShowFirstRows(l, screen.shown != nullptr))
                screen.shown = std::make_shared<const Rows>(load.toStdString() + " first");
        } else if (verb == u"storedAt") {
            if (LoadOrder::mayShowStoredAt(l))
                screen.storedAt = load;
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + verb));
        }
    }
};

QString nameOf(const Ptr &rows)
{
    return rows ? QString::fromStdString(*rows) : QString();
}

} // namespace

class TestLoadOrder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scriptedSequences_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("shown");     // by the first screen; empty: nothing
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("keptCurrent");  // the first screen's rows are the kept ones, unwritten since
        QTest::addColumn<int>("dropped");       // by the first screen

        using L = QStringList;
        QTest::addRow("older ends last") << L{"begin A", "begin B", "end B", "end A"} << "B" << "B" << true << 1;
        QTest::addRow("newer ends last") << L{"begin A", "begin B", "end A", "end B"} << "B" << "B" << true << 1;
        // Another screen of the same table began later: its rows stay kept,
        // while this screen shows the rows of its own latest load.
        QTest::addRow("other screen's newer load kept")
            << L{"begin A", "begin2 B", "end B", "end A"} << "A" << "B" << false << 0;
        QTest::addRow("other screen's older load ends last")
            << L{"begin2 A", "begin B", "end B", "end A"} << "B" << "B" << true << 0;
        QTest::addRow("a write in between") << L{"begin A", "write", "end A"} << "A" << "A" << false << 0;
        QTest::addRow("a write after the end") << L{"begin A", "end A", "write"} << "A" << "A" << false << 0;
        QTest::addRow("a write before the begin") << L{"write", "begin A", "end A"} << "A" << "A" << true << 0;
        QTest::addRow("first rows after the whole table") << L{"begin A", "end A", "first A"} << "A" << "A" << true << 0;
        QTest::addRow("first rows, then the whole table") << L{"begin A", "first A", "end A"} << "A" << "A" << true << 0;
        QTest::addRow("first rows alone") << L{"begin A", "first A"} << "A first" << "" << false << 0;
        QTest::addRow("a superseded load's first rows") << L{"begin A", "begin B", "first A"} << "" << "" << false << 0;
        QTest::addRow("first rows with kept rows shown")
            << L{"begin2 A", "end A", "begin B", "end B", "begin C", "first C"} << "B" << "B" << true << 0;
        // A replaced table's rows are not kept: neither those kept already
        // nor those of a load begun before the replace, whenever it ends.
        QTest::addRow("replaced after the end") << L{"begin A", "end A", "write", "replace"} << "A" << "" << false << 0;
        QTest::addRow("replaced while a load is out") << L{"begin A", "write", "replace", "end A"} << "A" << "" << false << 0;
        QTest::addRow("a load begun after the replace")
            << L{"begin2 A", "write", "replace", "begin B", "end B", "end A"} << "B" << "B" << true << 0;
    }
    void scriptedSequences()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, shown);
        QFETCH(QString, kept);
        QFETCH(bool, keptCurrent);
        QFETCH(int, dropped);
        const Run run(script);
        QCOMPARE(nameOf(run.screens[0].shown), shown);
        QCOMPARE(nameOf(run.kept.rows()), kept);
        QCOMPARE(run.kept.areCurrent(run.screens[0].shown, run.writes), keptCurrent);
        QCOMPARE(run.screens[0].order.dropped(), dropped);
    }

    void storedAtOfTheLatestLoad_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("storedAt");
        using L = QStringList;
        QTest::addRow("a superseded stored-at time last") << L{"begin A", "begin B", "storedAt B", "storedAt A"} << "B";
        QTest::addRow("a superseded stored-at time first") << L{"begin A", "begin B", "storedAt A", "storedAt B"} << "B";
        QTest::addRow("one load") << L{"begin A", "storedAt A"} << "A";
        QTest::addRow("its load superseded before it came") << L{"begin A", "begin B", "storedAt A"} << "";
        // Another screen's loads do not supersede this screen's.
        QTest::addRow("another screen's later load") << L{"begin A", "begin2 B", "storedAt A"} << "A";
    }
    void storedAtOfTheLatestLoad()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, storedAt);
        QCOMPARE(Run(script).screens[0].storedAt, storedAt);
    }

    // What keep and forget hand back is what the caller must free: the rows
    // let go, never the ones now kept.
    void keepHandsBackWhatItLetsGo()
    {
        LoadOrder order;
        KeptRows<Rows> kept;
        const ListLoad a = order.begin(0);
        const ListLoad b = order.begin(0);
        const Ptr rowsA = std::make_shared<const Rows>("A");
        const Ptr rowsB = std::make_shared<const Rows>("B");
        QCOMPARE(kept.keep(a, rowsA), nullptr);
        QCOMPARE(kept.keep(b, rowsB), rowsA);
        QCOMPARE(kept.keep(a, rowsA), rowsA);   // older: refused, handed back
        QCOMPARE(kept.rows(), rowsB);
        QCOMPARE(kept.forget(), rowsB);
        QCOMPARE(kept.rows(), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestLoadOrder)
#include "tst_load_order.moc"
