/*
 * Resolves location strings to screens and keeps the stack of them. The stack changes before its
 * signals go out, so a slot reading depth or location sees the new state. The constructor stacks
 * "/" and pop() stops at one entry, so location() always has a last entry to read.
 */
#include "route/app_route.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRoute, "ostrel.route")

namespace {

AppRouter *theRouter = nullptr;

// "/prefix/<id>" with a non-empty id that is one path segment.
std::optional<QString> parameterAfter(const QString &location, QLatin1StringView prefix)
{
    if (!location.startsWith(prefix))
        return std::nullopt;
    QString id = location.sliced(prefix.size());
    // "/playVideo/12" gives "12", while "/playVideo/" and "/playVideo/12/x" give nothing.
    if (id.isEmpty() || id.contains(u'/'))
        return std::nullopt;
    return id;
}

} // namespace

std::optional<RouteMatch> matchRoute(const QString &location)
{
    if (location == u"/")
        return RouteMatch{QStringLiteral("HomePage"), {}, false};
    if (auto id = parameterAfter(location, QLatin1StringView("/playStream/")))
        return RouteMatch{QStringLiteral("PlayStream"), *id, true};
    if (auto id = parameterAfter(location, QLatin1StringView("/playVideo/")))
        return RouteMatch{QStringLiteral("PlayVideo"), *id, true};
    if (location == u"/mainPlayerPlaying")
        return RouteMatch{QStringLiteral("MainPlayerPlaying"), {}, true};
    return std::nullopt;
}

AppRouter::AppRouter(QObject *parent)
    : QObject(parent)
{
    // Dereferenced unchecked because matchRoute() answers "/" in its first branch.
    _stack.append(Entry{QStringLiteral("/"), *matchRoute(QStringLiteral("/"))});
    theRouter = this;
}

AppRouter::~AppRouter()
{
    // A router built later has taken over the pointer, and destroying this one must not clear it.
    if (theRouter == this)
        theRouter = nullptr;
}

bool AppRouter::push(const QString &location)
{
    const auto match = matchRoute(location);
    // The home shell is built once, at the bottom; it is not a page to stack.
    if (!match || !match->fade) {
        qCWarning(lcRoute) << "no route for" << location;
        return false;
    }
    _stack.append(Entry{location, *match});
    emit pushed(match->screen, match->id);
    emit depthChanged();
    return true;
}

bool AppRouter::pop()
{
    if (_stack.size() <= 1)
        return false;
    _stack.removeLast();
    emit popped();
    emit depthChanged();
    return true;
}

AppRouter *router()
{
    return theRouter;
}
