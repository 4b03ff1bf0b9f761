#pragma once

#include "common/message_schema.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "test_support.h"

#include <QVariant>

#include <array>

// A column's SQL NULL (an unset QVariant means "the default" below).
inline const QVariant kNull = QVariant::fromValue(nullptr);

// One row of video_audio (or of video, which has the same columns) for a test.
struct AudioRow {
    qint64 id = 0;
    QVariant speaker = QStringLiteral("王牧师");
    QVariant year = QStringLiteral("2020");
    QVariant title;   // "讲道 <id>" unless set
    QVariant number = QStringLiteral("");
    QVariant attribution = QStringLiteral("Grace Church");
    QVariant license = QStringLiteral("CC BY 4.0");
    QVariant url;       // "http://127.0.0.1:1/<id>.mp3" unless set
    QVariant thumbnail = QStringLiteral("");

    [[nodiscard]] ColumnValues columns() const
    {
        using namespace message_schema;
        std::array<QVariant, ColumnCount> value;
        value[Id] = id;
        value[Number] = number;
        value[Year] = year;
        value[Title] = title.isValid() ? title : QVariant(QStringLiteral("讲道 %1").arg(id));
        value[Speaker] = speaker;
        value[Attribution] = attribution;
        value[License] = license;
        value[Url] = url.isValid() ? url : QVariant(QStringLiteral("http://127.0.0.1:1/%1.mp3").arg(id));
        value[Thumbnail] = thumbnail;
        ColumnValues out;
        for (std::size_t c = 0; c < ColumnCount; ++c)
            out.append({QLatin1String(kNames[c]), value[c]});
        return out;
    }
};

// Replaces the rows of a message table (video or video_audio) and waits
// until they are stored.
inline void storeMessageRows(const QString &table, const QList<AudioRow> &rows)
{
    SqlManager &sql = getIt().get<SqlManager>();
    await(sql.deleteAll(table));
    QFuture<qint64> last = QtFuture::makeReadyFuture(qint64(0));
    for (const AudioRow &row : rows)
        last = sql.insertMap(table, row.columns());
    await(last);
}

inline void storeAudioRows(const QList<AudioRow> &rows)
{
    storeMessageRows(QStringLiteral("video_audio"), rows);
}
