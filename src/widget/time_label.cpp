/*
 * Turns a play position into label text: format() makes any QML number fit for a qint64, then
 * formatTimeLabel() splits it.
 */
#include "widget/time_label.h"

#include <algorithm>
#include <cmath>

QString formatTimeLabel(qint64 milliseconds)
{
    const qint64 seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    // 3725000 ms is 3725 s: h is 1, m is 62 % 60 = 2, s is 5, so "1:02:05".
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    auto twoDigits = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(twoDigits(m), twoDigits(s));
    return QStringLiteral("%1:%2").arg(m).arg(twoDigits(s));
}

QString TimeLabel::format(double milliseconds) const
{
    // QML numbers may be fractional, NaN or huge; none of them may crash a label.
    if (!std::isfinite(milliseconds) || milliseconds <= 0)
        return formatTimeLabel(0);
    // Casting a double beyond the range of qint64 is undefined, so the cap comes first.
    return formatTimeLabel(qint64(std::min(milliseconds, 9.0e15)));
}
