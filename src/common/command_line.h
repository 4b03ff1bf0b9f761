#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the command line asks for. The app needs no arguments; the options
// only answer questions (--help, --version) or point one run at another
// catalogue server. Qt's own options (-platform, -display, ...) are left for
// QGuiApplication.
struct CommandLine {
    bool exits = false;         // print and exit instead of starting the app
    int exitStatus = 0;         // when exits: 0 answered, 2 a usage error
    QString standardOutput;     // the answer to --help or --version
    QString errorOutput;        // a short message for a usage error
    QUrl catalogueUrl;          // --catalogue; empty when not given
    // The server this run asks: --catalogue, else OSTREL_CATALOGUE_URL;
    // empty for the address compiled in.
    QUrl serverAddress;
};

// Reads the arguments left to right (arguments[0] is the program); --help and
// --version answer at once, the first bad argument is the error. Then
// `environmentUrl` (OSTREL_CATALOGUE_URL's value, empty when unset) must be a
// server address as --catalogue's must, unless --catalogue was given. Needs
// no application object, so it runs before anything heavy is loaded.
[[nodiscard]] CommandLine parseCommandLine(const QStringList &arguments, const QString &environmentUrl = {});

// Parses the process's own arguments and acts on them: prints and gives the
// exit status when the process should end here, otherwise sets the server
// address for this run (setCatalogueBaseUrl) and gives nothing.
[[nodiscard]] std::optional<int> handleCommandLine(int argc, char **argv);
