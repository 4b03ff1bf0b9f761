#include "common/service_locator.h"

#include <QTest>

namespace {
struct Handler {
    virtual ~Handler() = default;
};
struct ConcreteHandler : Handler {};
struct Manager {
    // Static, so it outlives a test; the lazy test sets it to 0 before counting.
    static inline int built = 0;
    Manager() { ++built; }
};
} // namespace

class TestServiceLocator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void eagerEntryIsTheInstanceHandedOver()
    {
        ServiceLocator locator;
        auto *handler = new ConcreteHandler;
        locator.registerSingleton<Handler>(handler);
        QCOMPARE(&locator.get<Handler>(), handler);
        QCOMPARE(&locator.get<Handler>(), handler);
        QVERIFY(!locator.isRegistered<ConcreteHandler>());   // keyed by the interface only
    }

    void lazyEntryIsBuiltOnceOnFirstLookup()
    {
        ServiceLocator locator;
        Manager::built = 0;
        locator.registerLazySingleton<Manager>([] { return new Manager; });
        QCOMPARE(Manager::built, 0);
        Manager &first = locator.get<Manager>();
        QCOMPARE(&locator.get<Manager>(), &first);
        QCOMPARE(Manager::built, 1);
    }

    void entriesAreNeverReplaced()
    {
        ServiceLocator locator;
        auto *handler = new ConcreteHandler;
        locator.registerSingleton<Handler>(handler);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, locator.registerSingleton<Handler>(new ConcreteHandler));
        // A factory may not displace a finished object either; both kinds of entry share one key
        // per type.
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 locator.registerLazySingleton<Handler>([] { return new ConcreteHandler; }));
        QCOMPARE(&locator.get<Handler>(), handler);
    }

    void unknownLookupFails()
    {
        ServiceLocator locator;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, (void)locator.get<Manager>());
    }
};

QTEST_GUILESS_MAIN(TestServiceLocator)
#include "tst_service_locator.moc"
