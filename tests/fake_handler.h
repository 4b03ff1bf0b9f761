/*
 * Stands in for a playback handler in tests, with commands and published values kept apart. Each
 * command appends one line of text to a shared log, in call order, and apart from stop returns a
 * future that is already finished. No command here publishes anything itself, so a test that
 * expects a new queue, track or state after a command must publish it through the helpers.
 */
#pragma once

#include "platform/audio_service.h"

#include <QFuture>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// A handler whose published values the test sets precisely and whose
// commands are only recorded.
class FakeHandler : public PlaybackHandler
{
public:
    QStringList calls;

    QFuture<void> play() override { return record(QStringLiteral("play")); }
    QFuture<void> pause() override { return record(QStringLiteral("pause")); }
    QFuture<void> seek(std::chrono::milliseconds p) override { return record(QStringLiteral("seek %1").arg(p.count())); }
    QFuture<void> skipToNext() override { return record(QStringLiteral("next")); }
    QFuture<void> skipToPrevious() override { return record(QStringLiteral("previous")); }
    // Modes are logged as the enum's number, so expected texts depend on the order of the
    // enumerators.
    QFuture<void> setRepeatMode(ServiceRepeatMode m) override { return record(QStringLiteral("repeat %1").arg(int(m))); }
    QFuture<void> setShuffleMode(ServiceShuffleMode m) override { return record(QStringLiteral("shuffle %1").arg(int(m))); }
    // Logged first, then handed to the base class, whose future is returned instead of a ready
    // one.
    QFuture<void> stop() override
    {
        calls << QStringLiteral("stop");
        return PlaybackHandler::stop();
    }
    QFuture<void> customAction(const QString &name) override { return record(QStringLiteral("custom ") + name); }
    QFuture<void> setNewPlaylist(const QList<TrackItem> &items, int index) override
    {
        QStringList ids;
        for (const TrackItem &i : items)
            ids << i.id;
        // Ids "a" and "b" with index 1 give "setNewPlaylist a,b @1".
        return record(QStringLiteral("setNewPlaylist %1 @%2").arg(ids.join(QLatin1Char(','))).arg(index));
    }
    TrackRowsPtr placedRows;   // the rows of the last setQueueAround
    QFuture<void> setQueueAround(TrackRowsPtr rows, int index) override
    {
        // The log holds only the row count and index; the rows are kept here for checking their
        // content.
        placedRows = rows;
        return record(QStringLiteral("setQueueAround %1 @%2").arg(rows->size()).arg(index));
    }

    void publishQueue(const QStringList &ids)
    {
        auto list = std::make_shared<TrackList>();
        for (const QString &id : ids)
            list->append(track(id));
        queue.publish(list);
    }
    // An empty id publishes "no current item".
    void publishCurrent(const QString &id) { mediaItem.publish(id.isEmpty() ? std::nullopt : std::optional(track(id))); }
    void publishState(AudioPhase phase, bool playing)
    {
        // Starts from the last published state, so fields other than these two carry over.
        playbackState.publish(playbackState.value().copyWith([&](ServicePlaybackState &s) {
            s.phase = phase;
            s.playing = playing;
        }));
    }

    static TrackItem track(const QString &id, std::optional<std::chrono::milliseconds> duration = std::nullopt)
    {
        TrackItem t;
        t.id = id;
        t.title = QStringLiteral("title ") + id;
        t.duration = duration;
        return t;
    }

private:
    QFuture<void> record(const QString &call)
    {
        calls << call;
        return QtFuture::makeReadyFuture();
    }
};
