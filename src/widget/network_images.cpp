/*
 * Trims the text and lets isFetchableImageUrl decide whether its URL is returned.
 */
#include "widget/network_images.h"

#include "platform/image_cache.h"

QUrl NetworkImages::fetchableUrl(const QString &text) const
{
    const QUrl url(text.trimmed());
    return isFetchableImageUrl(url) ? url : QUrl();
}
