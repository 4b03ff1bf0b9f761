/*
 * Turns the process's arguments and the environment's server address into one CommandLine value,
 * then acts on it. parseCommandLine decides everything without printing or changing shared state,
 * so it can be run on made-up arguments. handleCommandLine feeds it the real ones and either
 * prints the texts and gives back the exit status, or sets the catalogue address for the run.
 */
#include "common/command_line.h"

#include "common/catalogue_fetch.h"

#include <algorithm>
#include <cstdio>

namespace {

// The options QGuiApplication, its X11 plugin and Qt Quick Controls read
// themselves; accepted here so that they keep working. A single or a double
// dash, as Qt takes them.
constexpr const char *kQtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                               "qwindowgeometry", "qwindowtitle", "qwindowicon", "geometry",
                                               "title", "icon", "session", "display", "name", "visual", "style"};
// These stand alone: an option that takes a value, if listed here, would have that value refused
// as an unexpected argument.
constexpr const char *kQtFlags[] = {"reverse", "nograb", "dograb", "sync"};

QString helpText()
{
    return QStringLiteral(
               "Usage: ostrel [--catalogue URL]\n"
               "Ostrel直播 plays a church's live streams and its recorded video and audio\n"
               "messages. It needs no arguments: started without any, it opens its window.\n"
               "\n"
               "Options:\n"
               "  --catalogue URL  take the catalogue from the server at URL for this run\n"
               "                   (instead of OSTREL_CATALOGUE_URL or the built-in address)\n"
               "  -h, --help       print this help and exit\n"
               "  -v, --version    print the version and exit\n"
               "Qt's own options (-platform, -display, -reverse, ...) are passed on to Qt.\n"
               "\n"
               "Environment:\n"
               "  OSTREL_CATALOGUE_URL  the catalogue server's address\n"
               "                        (built in: %1)\n"
               "  LIBMPV_LIBRARY_PATH   the libmpv library to load (else libmpv.so, libmpv.so.2,\n"
               "                        libmpv.so.1 are tried in turn)\n"
               "  QT_LOGGING_RULES      console output per area, e.g. \"ostrel.catalogue.debug=true\"\n"
               "\n"
               "It keeps the catalogue as live_db.db in your documents folder (~/Documents, or\n"
               "its name in your language, such as ~/文档) and pictures in ~/.cache/ostrel.\n"
               "See ostrel(1).\n")
        .arg(QStringLiteral(OSTREL_DEFAULT_CATALOGUE_URL));
}

// Leaves exitStatus at 0 and errorOutput empty, so the caller prints to standard output alone.
CommandLine answer(QString text)
{
    CommandLine line;
    line.exits = true;
    line.standardOutput = std::move(text);
    return line;
}

CommandLine usageError(const QString &message)
{
    CommandLine line;
    line.exits = true;
    line.exitStatus = 2;
    line.errorOutput = QStringLiteral("ostrel: %1\nTry 'ostrel --help' for the options.\n").arg(message);
    return line;
}

// An http or https address with a host: anything else could never answer a
// catalogue request, so it is refused here rather than after the window opens.
bool isServerAddress(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

QString notAServerAddress(const QString &setting, const QString &value)
{
    // Both texts go into one arg() call, so a percent escape in the value, such as "%20", is not
    // taken for a placeholder.
    return QStringLiteral("%1 needs an http or https address, not '%2'").arg(setting, value);
}

bool isQtOption(const QString &name, const char *const *begin, const char *const *end)
{
    return std::any_of(begin, end, [&name](const char *option) { return name == QLatin1String(option); });
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments, const QString &environmentUrl)
{
    CommandLine line;
    // The body moves i on as well when an option takes the next argument as its value.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Order decides: "--help --bogus" prints the help, "--bogus --help" is a usage error.
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            return answer(helpText());
        if (argument == QLatin1String("-v") || argument == QLatin1String("--version"))
            return answer(QStringLiteral("ostrel " OSTREL_VERSION "\n"));

        if (argument == QLatin1String("--catalogue") || argument.startsWith(QLatin1String("--catalogue="))) {
            QString value;
            if (argument.startsWith(QLatin1String("--catalogue="))) {
                value = argument.mid(qsizetype(sizeof "--catalogue=") - 1);   // an address may hold '=' itself
            } else if (i + 1 < arguments.size()) {
                // Whatever follows is the value, even if it looks like an option: "--catalogue
                // --help" is refused as a bad address.
                value = arguments.at(++i);
            } else {
                return usageError(QStringLiteral("--catalogue needs the catalogue server's address"));
            }
            // Strict mode refuses a malformed address where the default mode would try to repair
            // it.
            const QUrl url(value, QUrl::StrictMode);
            if (!isServerAddress(url))
                return usageError(notAServerAddress(QStringLiteral("--catalogue"), value));
            // Given twice, the last address counts, but each must be valid.
            line.catalogueUrl = url;
            continue;
        }

        // An empty argument and a lone dash end here too.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
            return usageError(QStringLiteral("unexpected argument '%1'").arg(argument));
        // "-platform" and "--platform" both become "platform"; a bare "--" becomes an empty name
        // and is refused as unknown below.
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        if (isQtOption(name, std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue))) {
            if (i + 1 == arguments.size())
                return usageError(QStringLiteral("%1 needs a value").arg(argument));
            // Without this step the "xcb" of "-platform xcb" would be refused as an unexpected
            // argument.
            ++i;   // its value is Qt's too
            continue;
        }
        // The debugger option carries its value after the '=', so it is matched by its start and
        // no further argument is skipped.
        if (isQtOption(name, std::begin(kQtFlags), std::end(kQtFlags)) || name.startsWith(QLatin1String("qmljsdebugger=")))
            continue;
        return usageError(QStringLiteral("unknown option '%1'").arg(argument));
    }
    // The environment's address is refused as the option's is, up front; it
    // only counts when no --catalogue overrides it.
    line.serverAddress = line.catalogueUrl;
    // With --catalogue given, even a malformed environment address is ignored.
    if (line.catalogueUrl.isEmpty() && !environmentUrl.isEmpty()) {
        const QUrl url(environmentUrl, QUrl::StrictMode);
        if (!isServerAddress(url))
            return usageError(notAServerAddress(QStringLiteral("OSTREL_CATALOGUE_URL"), environmentUrl));
        line.serverAddress = url;
    }
    return line;
}

std::optional<int> handleCommandLine(int argc, char **argv)
{
    QStringList arguments;
    // argv is only read, so Qt's options are still in it for QGuiApplication.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = parseCommandLine(arguments, qEnvironmentVariable("OSTREL_CATALOGUE_URL"));
    if (line.exits) {
        // At most one of the two texts is filled; writing the empty one prints nothing. fputs
        // takes a '%' in an echoed argument literally.
        std::fputs(line.standardOutput.toLocal8Bit().constData(), stdout);
        std::fputs(line.errorOutput.toLocal8Bit().constData(), stderr);
        return line.exitStatus;
    }
    // With neither setting given the address is empty, which selects the compiled-in one.
    setCatalogueBaseUrl(line.serverAddress);
    return std::nullopt;
}
