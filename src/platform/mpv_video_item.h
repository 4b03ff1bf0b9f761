#pragma once

#include "platform/failure_kind.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QLoggingCategory>
#include <QQuickFramebufferObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcVideo)

class MpvClient;
class MpvSoftwareOutput;
struct mpv_event;
struct mpv_event_property;
struct mpv_event_end_file;
struct FrameRelay;

// A libmpv player drawn in Qt Quick: one mpv handle and one render context
// per item, both made when the item first goes into a window and never
// replaced. On OpenGL the render context lives on the scene graph's render
// thread and draws into a framebuffer; on Qt Quick's software scene graph it
// lives on a thread of its own and draws into memory images, which the item
// shows as they are (see MpvSoftwareOutput). libmpv's update callback only
// schedules work. Opens wait until the render context exists (libmpv fails
// a load that comes before it). Everything else runs on the UI thread.
class MpvVideoItem : public QQuickFramebufferObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(bool buffering READ buffering NOTIFY bufferingChanged)
    Q_PROPERTY(bool ended READ ended NOTIFY endedChanged)
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double bufferedPosition READ bufferedPosition NOTIFY bufferedPositionChanged)
    Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    Q_PROPERTY(QString volumeLevel READ volumeLevel NOTIFY volumeLevelChanged)
    Q_PROPERTY(int playlistCount READ playlistCount NOTIFY playlistCountChanged)
    Q_PROPERTY(bool outputReady READ outputReady NOTIFY outputReadyChanged)
    Q_PROPERTY(bool disposed READ disposed NOTIFY disposedChanged)
    // A stream without an end (a live HLS playlist): no duration to show.
    Q_PROPERTY(bool live READ live NOTIFY liveChanged)
    // Set by a screen that opens only live streams: what it opens counts as
    // live before it has loaded and between attempts, until it loads as
    // something else.
    Q_PROPERTY(bool liveExpected READ liveExpected WRITE setLiveExpected NOTIFY liveExpectedChanged)
    // Paused or sought back in a live stream since it was (re)opened.
    Q_PROPERTY(bool behindLive READ behindLive NOTIFY behindLiveChanged)
    // Why the entry could not be opened or played, in the listener's words
    // ("找不到这个视频（404）"); empty while nothing failed.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    explicit MpvVideoItem(QQuickItem *parent = nullptr);
    ~MpvVideoItem() override;

    Renderer *createRenderer() const override;

    // The audio output of players made after this call ("null" in tests);
    // empty keeps libmpv's default.
    static void setDefaultAudioOutput(const QString &ao);
    // How many items exist and how many of them play, across the process.
    [[nodiscard]] static int liveCount();

    // A one-item playlist, playing as soon as libmpv can; not waited for.
    // Anything but an http or https address with a host opens nothing.
    Q_INVOKABLE void open(const QUrl &url);
    Q_INVOKABLE void openPlaylist(const QList<QUrl> &urls);
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    // Plays or pauses; at the end plays again from the start, and after a
    // failure opens the entry again.
    Q_INVOKABLE void togglePause();
    // Back to the live edge of a live stream (opens it again, which starts
    // at the edge).
    Q_INVOKABLE void goLive();
    Q_INVOKABLE void seekBy(double seconds);
    Q_INVOKABLE void seekTo(double seconds, bool exact = true);
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void changeVolume(int delta);   // kept within 0..100
    // Mutes; a second call restores the earlier volume; a volume of 0 that
    // was not muted goes to 100.
    Q_INVOKABLE void toggleMute();
    // Stops playback; every later call, a late open included, does nothing.
    Q_INVOKABLE void dispose();

    void setVolume(int volume);
    void setLiveExpected(bool expected);

    [[nodiscard]] bool playing() const { return _playing; }
    [[nodiscard]] bool paused() const { return _paused; }
    [[nodiscard]] bool buffering() const { return _opening || _pausedForCache; }
    [[nodiscard]] bool ended() const { return _ended; }
    [[nodiscard]] double position() const { return _position; }
    [[nodiscard]] double duration() const { return _duration; }
    [[nodiscard]] double bufferedPosition() const { return _bufferedPosition; }
    [[nodiscard]] int volume() const { return _volume; }
    [[nodiscard]] bool muted() const { return _muted; }
    [[nodiscard]] QString volumeLevel() const;
    [[nodiscard]] int playlistCount() const { return _playlistCount; }
    [[nodiscard]] bool outputReady() const { return _outputReady; }
    [[nodiscard]] bool disposed() const { return _disposed; }
    [[nodiscard]] bool live() const { return _live; }
    [[nodiscard]] bool liveExpected() const { return _liveExpected; }
    [[nodiscard]] bool behindLive() const { return _behindLive; }
    [[nodiscard]] QString errorText() const { return _errorText; }
    // The kind of the last failure; none while nothing failed.
    [[nodiscard]] FailureReason failure() const { return _failure; }
    // What the listener waits for, which words a failure takes (a video by default).
    void setFailureSubject(FailureSubject subject) { _subject = subject; }
    // Whether the last pause or play came from us (the user, the
    // application going to the background), not from libmpv holding the
    // last frame at the end.
    [[nodiscard]] bool pauseRequested() const { return _pauseRequested; }
    // Video frames libmpv has drawn into the item so far (any thread).
    [[nodiscard]] quint64 framesDrawn() const { return _framesDrawn->load(); }

    // The handle the renderer binds its render context to (render thread,
    // during synchronize, while the UI thread waits).
    [[nodiscard]] std::shared_ptr<MpvClient> clientForRenderer() const { return _client; }
    [[nodiscard]] std::shared_ptr<FrameRelay> relay() const { return _relay; }
    [[nodiscard]] std::shared_ptr<std::atomic<quint64>> frameCounter() const { return _framesDrawn; }

Q_SIGNALS:
    void playingChanged();
    void pausedChanged();
    void bufferingChanged();
    void endedChanged();
    void positionChanged();
    void durationChanged();
    void bufferedPositionChanged();
    void volumeChanged();
    void mutedChanged();
    void volumeLevelChanged();
    void playlistCountChanged();
    void outputReadyChanged();
    void disposedChanged();
    void liveChanged();
    void liveExpectedChanged();
    void behindLiveChanged();
    void errorTextChanged();
    // An entry that could not be opened or played, with libmpv's reason.
    void failed(const QString &message);

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;

private:
    friend struct FrameRelay;
    void _ensureClient();
    void _ensureSoftwareOutput();
    void _onOutputReady();
    void _load();
    void _handleEvent(const mpv_event &event);
    void _handleProperty(uint64_t id, const mpv_event_property &prop);
    void _handleEndFile(const mpv_event_end_file &end);
    void _reportFailure(int error, const QUrl &address);
    void _setProperty(const char *name, const QString &value);
    void _updatePlaying();
    void _setBuffering(bool opening, bool pausedForCache);
    void _setEnded(bool ended);
    void _setMuted(bool muted);
    void _setVolumeValue(int volume);
    void _updateLive();
    void _setLive(bool live);
    void _setBehindLive(bool behind);
    void _setErrorText(const QString &text);

    std::shared_ptr<MpvClient> _client;
    std::shared_ptr<FrameRelay> _relay;
    std::shared_ptr<std::atomic<quint64>> _framesDrawn;
    // Set on the software scene graph, once the handle exists.
    std::unique_ptr<MpvSoftwareOutput> _softwareOutput;
    QList<QUrl> _pending;   // the open waiting for the render context
    QList<QUrl> _opened;    // the last open, for a replay after a failure
    bool _hasPending = false;
    // The entries of the last open by libmpv's id, as loadfile answered.
    QHash<int64_t, QUrl> _entryAddresses;
    quint64 _openNumber = 0;   // counts loads, so that a late failure report of an older one is dropped

    bool _outputReady = false;
    bool _disposed = false;
    bool _playing = false;
    bool _paused = false;
    bool _fileLoaded = false;
    bool _eofReached = false;
    bool _opening = false;
    bool _pausedForCache = false;
    bool _ended = false;
    bool _pauseRequested = false;
    bool _seekable = true;
    QString _fileFormat;
    bool _live = false;
    bool _liveExpected = false;
    bool _behindLive = false;
    QString _errorText;
    FailureReason _failure;
    FailureSubject _subject = FailureSubject::Video;
    double _position = 0;
    double _duration = 0;
    double _bufferedPosition = 0;
    int _volume = 100;
    bool _muted = false;
    int _playlistCount = 0;
};
