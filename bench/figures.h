#pragma once
// How every benchmark sums up its rounds (Qt Core only).
#include <QList>
#include <QString>

#include <algorithm>

inline double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

inline double maximum(const QList<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

inline QString ms(double v)
{
    return QString::number(v, 'f', v < 10 ? 2 : 1) + QStringLiteral(" ms");
}
