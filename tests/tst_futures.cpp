/*
 * Checks that work given to onPool() runs on another thread and that its value or exception comes
 * back through the QFuture, and that releaseOnPool() destroys its arguments off the calling thread
 * and in order. outcome() turns a finished future into text, so one table covers values and
 * exceptions alike. In the release test, Probe destructors write to a shared Freed record, guarded
 * by a mutex because they run on another thread.
 */
#include "platform/failure.h"
#include "platform/futures.h"

#include <QMutex>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

struct ProbeFailure : Failure<ProbeFailure> {
    using Failure::Failure;
};

// What a finished future says: its value, or which kind of failure it holds.
QString outcome(QFuture<int> future)
{
    // result() rethrows what the work threw. Clauses are tried in order, so the catch-all has to
    // stay last.
    try {
        return QString::number(future.result());
    } catch (const ProbeFailure &e) {
        return QStringLiteral("ProbeFailure: ") + e.message();
    } catch (const std::runtime_error &e) {
        return QStringLiteral("runtime_error: ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("something else");
    }
}

// Records where and in which order its objects are destroyed.
struct Freed {
    QMutex lock;
    QList<int> order;
    QList<QThread *> threads;
};

struct Probe {
    Probe(std::shared_ptr<Freed> freed, int number) : _freed(std::move(freed)), _number(number) {}
    ~Probe()
    {
        const QMutexLocker locker(&_freed->lock);
        _freed->order.append(_number);
        _freed->threads.append(QThread::currentThread());
    }
    // Shared ownership keeps the record alive until the last destructor has written to it.
    std::shared_ptr<Freed> _freed;
    int _number;
};

} // namespace

class TestFutures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onPoolForwardsValueOrFailure_data()
    {
        QTest::addColumn<std::function<int()>>("work");
        QTest::addColumn<QString>("expected");
        // Each lambda has a type of its own, so it is wrapped to fit the single column type.
        QTest::addRow("value") << std::function<int()>([] { return 7; }) << QStringLiteral("7");
        QTest::addRow("app failure keeps its type")
            << std::function<int()>([]() -> int { throw ProbeFailure(QStringLiteral("没有网络")); })
            << QStringLiteral("ProbeFailure: 没有网络");
        QTest::addRow("standard exception keeps its type")
            << std::function<int()>([]() -> int { throw std::runtime_error("bad answer"); })
            << QStringLiteral("runtime_error: bad answer");
        QTest::addRow("not an exception class") << std::function<int()>([]() -> int { throw 3; })
                                                << QStringLiteral("something else");
    }
    void onPoolForwardsValueOrFailure()
    {
        QFETCH(std::function<int()>, work);
        QFETCH(QString, expected);
        // Shared with the work, so it still exists if the test gives up waiting and returns first.
        auto ranOn = std::make_shared<std::atomic<QThread *>>(nullptr);
        QFuture<int> future = onPool([work, ranOn] {
            *ranOn = QThread::currentThread();
            return work();
        });
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
        QCOMPARE(outcome(future), expected);
        QVERIFY(ranOn->load() != nullptr);
        QVERIFY(ranOn->load() != QThread::currentThread());
    }

    void onPoolWithoutValueForwardsFailure()
    {
        QFuture<void> done = onPool([] {});
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 10000);
        done.waitForFinished();   // nothing to rethrow
        QFuture<void> failed = onPool([] { throw ProbeFailure(QStringLiteral("gone")); });
        QVERIFY_THROWS_EXCEPTION(ProbeFailure, failed.waitForFinished());
    }

    void releaseFreesOffTheUiThreadInTheOrderGiven()
    {
        auto freed = std::make_shared<Freed>();
        auto first = std::make_shared<Probe>(freed, 1);
        QList<std::shared_ptr<Probe>> second{std::make_shared<Probe>(freed, 2)};
        releaseOnPool(std::move(first), std::move(second));
        // Both must be empty here: a reference left behind could make this thread the one that
        // destroys the object.
        QVERIFY(!first);
        QVERIFY(second.isEmpty());
        // Each poll copies the list under the lock, since the other thread may be appending to it.
        QTRY_COMPARE_WITH_TIMEOUT([&] { const QMutexLocker locker(&freed->lock); return freed->order; }(),
                                  (QList<int>{1, 2}), 10000);
        const QMutexLocker locker(&freed->lock);
        for (QThread *thread : freed->threads)
            QVERIFY(thread != QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(TestFutures)
#include "tst_futures.moc"
