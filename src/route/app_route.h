#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// One location of the route table resolved: which screen it builds and the
// text it hands that screen.
struct RouteMatch {
    QString screen;      // "HomePage", "PlayStream", "PlayVideo" or "MainPlayerPlaying"
    QString id;          // the path parameter, exactly as it stood in the location
    bool fade = false;   // every route but the home shell opens on a fade page

    friend bool operator==(const RouteMatch &, const RouteMatch &) = default;
};

// Resolves a location against the route table; nothing for a location the
// table does not know. The id is a single non-empty path segment, never parsed.
[[nodiscard]] std::optional<RouteMatch> matchRoute(const QString &location);

// The navigation stack of the window. It holds the state (which pages are
// stacked, with what id); the window's StackView only draws what the signals
// tell it, so tests drive navigation without a window. The home shell is the
// bottom page for the whole run and is never popped.
class AppRouter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
    Q_PROPERTY(QString location READ location NOTIFY depthChanged)

public:
    explicit AppRouter(QObject *parent = nullptr);
    ~AppRouter() override;

    [[nodiscard]] int depth() const { return int(_stack.size()); }
    [[nodiscard]] QString location() const { return _stack.constLast().location; }

    // Stacks a new page for the location. A location outside the route table
    // pushes nothing and returns false; no screen pushes one.
    Q_INVOKABLE bool push(const QString &location);
    // Drops the top page; the home shell stays. Returns whether a page went.
    Q_INVOKABLE bool pop();

signals:
    // Draw a new page for this screen and id on top of the stack.
    void pushed(const QString &screen, const QString &id);
    // Remove the top page.
    void popped();
    void depthChanged();

private:
    struct Entry {
        QString location;
        RouteMatch match;
    };
    QList<Entry> _stack;
};

// The one router of the process: the one the window built, or null before the
// window exists (tests may build their own, which then is the one).
[[nodiscard]] AppRouter *router();
