#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

class QQmlEngine;

// Whether the image view may fetch this URL: only http and https with a host.
// Everything else (file, qrc, data, empty, relative) shows the error view.
[[nodiscard]] bool isFetchableImageUrl(const QUrl &url);

// Gives the QML engine's network access a disk cache in the user's cache
// directory, so downloaded thumbnails are reused across items, redraws and
// runs. A cached image is used without asking the server again; the cache's
// size limit drops the oldest ones.
class ImageCacheFactory : public QQmlNetworkAccessManagerFactory
{
public:
    static constexpr qint64 kMaxCacheBytes = 200LL * 1024 * 1024;

    // Called on the engine's loader threads, once per thread.
    QNetworkAccessManager *create(QObject *parent) override;

    [[nodiscard]] static QString cacheDirectory();
};

// Installs the one process-wide factory on the engine, before it loads anything.
void installImageCache(QQmlEngine &engine);
