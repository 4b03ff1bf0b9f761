#include "platform/mpv_video_item.h"

#include "platform/address_check.h"
#include "platform/mpv_client.h"
#include "platform/mpv_library.h"
#include "platform/mpv_software_output.h"
#include "platform/wake_lock.h"

#include <mpv/render_gl.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QSGImageNode>

#include <cmath>
#include <mutex>

Q_LOGGING_CATEGORY(lcVideo, "ostrel.video")

// The renderer's way back to its item, which may be gone by the time libmpv
// or the render thread calls: the item clears `item` in its destructor.
struct FrameRelay {
    // Guards `item`. The destructor clears the pointer under this lock, so a caller either posts
    // before that or finds null. A call already posted is dropped by Qt when the item, its context
    // object, is destroyed.
    std::mutex mutex;
    MpvVideoItem *item = nullptr;

    // Any thread: only posts to the UI thread; update() coalesces.
    void requestUpdate()
    {
        std::lock_guard lock(mutex);
        if (item)
            QMetaObject::invokeMethod(item, [i = item] { i->update(); }, Qt::QueuedConnection);
    }
    // Called from the thread that made the render context; _onOutputReady() then runs on the UI
    // thread and loads what was waiting.
    void reportReady()
    {
        std::lock_guard lock(mutex);
        if (item)
            QMetaObject::invokeMethod(item, [i = item] { i->_onOutputReady(); }, Qt::QueuedConnection);
    }
};

namespace {

// These ids go into observe() and come back as `reply_userdata`, which _handleEvent() switches on.
// They start at 1, so an id of 0 matches none of them.
enum Observed : uint64_t {
    Pause = 1, TimePos, Duration, CacheTime, PausedForCache, EofReached, PlaylistCount, Seekable, FileFormat
};

// Read when an item makes its client, so a change reaches only the clients made after it.
QString g_audioOutput;
int g_liveItems = 0;

// libmpv looks up its OpenGL functions through this while the render context is being made. The
// lookup needs a current context on the calling thread and gives null without one.
void *glProcAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(QByteArray(name))) : nullptr;
}

// libmpv may call this from any of its threads and allows no call back into its API here, so it
// only posts an update. `relay` is a raw pointer; the renderer's `_relay` keeps it alive until the
// render context has been freed.
void onMpvUpdate(void *relay)
{
    static_cast<FrameRelay *>(relay)->requestUpdate();
}

// Render thread throughout, with the window's GL context current.
class MpvRenderer : public QQuickFramebufferObject::Renderer
{
public:
    ~MpvRenderer() override
    {
        // libmpv needs the render context gone before its handle; the handle
        // goes with the last reference, which may be this one.
        if (_context)
            mpv().mpv_render_context_free(_context);
        _client.reset();
    }

    // The UI thread is blocked during this call, so the item can be read here and must not be
    // touched in render(). The shared pointers are taken once; as long as there is no client, each
    // later synchronisation asks again.
    void synchronize(QQuickFramebufferObject *item) override
    {
        if (_client)
            return;
        auto *video = static_cast<MpvVideoItem *>(item);
        _client = video->clientForRenderer();
        _relay = video->relay();
        _frames = video->frameCounter();
    }

    // The render context is made here and not earlier because it needs both the client and a
    // current OpenGL context. Until it exists the framebuffer is cleared to black, since its
    // content would otherwise be undefined.
    void render() override
    {
        if (!_context && _client && !_failed)
            _createContext();
        QOpenGLFramebufferObject *target = framebufferObject();
        if (!_context) {
            QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        const MpvLibrary &lib = mpv();
        // Called on each pass, even when nothing is drawn afterwards: it collects what the update
        // callback announced, and its flags tell a new frame from other wake-ups.
        const uint64_t flags = lib.mpv_render_context_update(_context);
        // The framebuffer keeps the last picture: draw again only for a new
        // frame or a new framebuffer (a resize), not for every update call.
        const bool sameTarget = target->handle() == _drawnInto && target->size() == _drawnSize;
        // After a resize while paused there is no new frame, but the handle or the size differs,
        // so the current frame is drawn again into the new framebuffer.
        if (!(flags & MPV_RENDER_UPDATE_FRAME) && sameTarget)
            return;
        _drawnInto = target->handle();
        _drawnSize = target->size();
        mpv_opengl_fbo fbo{static_cast<int>(target->handle()), target->width(), target->height(), 0};
        int flipY = 0;
        mpv_render_param params[]{
            {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
            {MPV_RENDER_PARAM_FLIP_Y, &flipY},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        lib.mpv_render_context_render(_context, params);
        // A redraw after a resize shows an old frame again and is not counted.
        if (flags & MPV_RENDER_UPDATE_FRAME)
            ++*_frames;
        // libmpv leaves its own OpenGL state behind, while the scene graph expects Qt's defaults
        // when it goes on drawing in the same context.
        QQuickOpenGLUtils::resetOpenGLState();
    }

private:
    void _createContext()
    {
        mpv_opengl_init_params glInit{&glProcAddress, nullptr};
        mpv_render_param params[]{
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        const MpvLibrary &lib = mpv();
        const int rc = lib.mpv_render_context_create(&_context, _client->handle(), params);
        if (rc < 0) {
            // Keeps render() from trying again on every pass; the item stays black instead.
            _failed = true;
            _context = nullptr;
            qCWarning(lcVideo) << "libmpv could not make its OpenGL output:" << lib.mpv_error_string(rc);
            return;
        }
        // The callback is set before readiness is reported, because the report can start a load,
        // and the frames of that load must find it in place.
        lib.mpv_render_context_set_update_callback(_context, &onMpvUpdate, _relay.get());
        _relay->reportReady();
    }

    std::shared_ptr<MpvClient> _client;
    std::shared_ptr<FrameRelay> _relay;
    std::shared_ptr<std::atomic<quint64>> _frames;
    mpv_render_context *_context = nullptr;
    bool _failed = false;
    // These start values match no real framebuffer size, so the first pass with a render context
    // always draws.
    GLuint _drawnInto = 0;
    QSize _drawnSize;
};

} // namespace

MpvVideoItem::MpvVideoItem(QQuickItem *parent)
    : QQuickFramebufferObject(parent),
      _relay(std::make_shared<FrameRelay>()),
      _framesDrawn(std::make_shared<std::atomic<quint64>>(0))
{
    // No lock is needed yet: nobody else holds the relay before the constructor hands it out.
    _relay->item = this;
    ++g_liveItems;
    // The framebuffer follows the item's size in device pixels, so it maps
    // 1:1 and nearest sampling shows the same picture as linear; in software
    // OpenGL it costs much less on every frame.
    setSmooth(false);
    // A desktop's focus loss is not "background"; hidden or suspended is.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // An idle or already paused item is left alone. Coming back to the foreground does not
        // resume playback; that takes play() or a new load.
        if ((state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) && !_paused
            && (_fileLoaded || _opening))
            pause();
    });
}

// The relay is cut first, so no output thread can post to an item that is being destroyed. The
// client may live on in a renderer or in the software output's thread, so `onEvent`, which
// captures `this`, has to be cleared too.
MpvVideoItem::~MpvVideoItem()
{
    {
        std::lock_guard lock(_relay->mutex);
        _relay->item = nullptr;
    }
    --g_liveItems;
    if (_client) {
        _client->onEvent = nullptr;
        if (!_disposed)
            _client->command({QStringLiteral("stop")});   // silent at once, even before the handle goes
    }
    WakeLock::instance().release(this);
}

QQuickFramebufferObject::Renderer *MpvVideoItem::createRenderer() const
{
    return new MpvRenderer;
}

void MpvVideoItem::setDefaultAudioOutput(const QString &ao)
{
    g_audioOutput = ao;
}

int MpvVideoItem::liveCount()
{
    return g_liveItems;
}

void MpvVideoItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickFramebufferObject::itemChange(change, value);
    // `value.window` is null when the item leaves its window; the client is kept then, and a later
    // window finds it again.
    if (change == ItemSceneChange && value.window) {
        _ensureClient();
        _ensureSoftwareOutput();   // a client made before the item had a window
    }
}

QSGNode *MpvVideoItem::updatePaintNode(QSGNode *node, UpdatePaintNodeData *data)
{
    if (!_softwareOutput) {
        // No framebuffer on the software scene graph: nothing to draw until
        // there is a handle.
        if (window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
            delete node;
            return nullptr;
        }
        return QQuickFramebufferObject::updatePaintNode(node, data);
    }
    // Scene graph thread, the UI thread waiting (synchronising).
    const qreal ratio = window()->effectiveDevicePixelRatio();
    // An item of 640x360 at a ratio of 1.5 is drawn at 960x540. A new size only wakes the output's
    // thread, so until its picture is ready the previous one is stretched over the item.
    _softwareOutput->setTargetSize(QSize(qRound(width() * ratio), qRound(height() * ratio)));
    const MpvSoftwareOutput::Picture picture = _softwareOutput->take();
    if (picture.image.isNull()) {
        delete node;
        return nullptr;   // the stage's black shows
    }
    // The node is null or was made below: before the software output existed, the branch above
    // returned null on this scene graph.
    auto *imageNode = static_cast<QSGImageNode *>(node);
    if (!imageNode) {
        imageNode = window()->createImageNode();
        imageNode->setOwnsTexture(true);
        // Drawn at the item's size in device pixels: 1:1, no filtering needed.
        imageNode->setFiltering(QSGTexture::Nearest);
    }
    // take() reports a picture as changed once, so repaints without a new picture keep their
    // texture. The second test covers a fresh node, which needs a texture even if the picture was
    // handed out before. The node owns its texture and deletes the old one when it is replaced.
    if (picture.changed || !imageNode->texture())
        imageNode->setTexture(window()->createTextureFromImage(picture.image));
    // A picture redrawn only for a new size has `changed` but not `newFrame`. Several frames drawn
    // between two calls count as one, since only the latest was shown.
    if (picture.newFrame)
        ++*_framesDrawn;
    imageNode->setRect(boundingRect());
    return imageNode;
}

void MpvVideoItem::_ensureClient()
{
    if (_client || _disposed)
        return;
    MpvClient::Options options{
        {"vo", "libmpv"},
        {"hwdec", "no"},
        {"gpu-hwdec-interop", "no"},
        {"idle", "yes"},
        // The last frame stays up at the end, paused.
        {"keep-open", "yes"},
        {"sub-auto", "no"},
        {"volume", QByteArray::number(_volume)},
        {"mute", _muted ? "yes" : "no"},
        {"audio-client-name", "ostrel"},
    };
    if (!g_audioOutput.isEmpty())
        options.append({"ao", g_audioOutput.toUtf8()});
    try {
        // The renderer may hold the last reference on the render thread; the
        // handle is a UI-thread object, so it is deleted there.
        _client = std::shared_ptr<MpvClient>(new MpvClient(options, &lcVideo), [](MpvClient *c) { c->deleteLater(); });
    } catch (const std::exception &e) {
        qCWarning(lcVideo).noquote() << "Cannot make a video player:" << e.what();
        return;
    }
    // Its error lines say why an open failed (a refused certificate...).
    _client->observe(Pause, "pause", MPV_FORMAT_FLAG);
    _client->observe(TimePos, "time-pos", MPV_FORMAT_DOUBLE);
    _client->observe(Duration, "duration", MPV_FORMAT_DOUBLE);
    _client->observe(CacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
    _client->observe(PausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    _client->observe(EofReached, "eof-reached", MPV_FORMAT_FLAG);
    _client->observe(PlaylistCount, "playlist-count", MPV_FORMAT_INT64);
    _client->observe(Seekable, "seekable", MPV_FORMAT_FLAG);
    _client->observe(FileFormat, "file-format", MPV_FORMAT_STRING);
    _client->onEvent = [this](const mpv_event &event) { _handleEvent(event); };
    _ensureSoftwareOutput();
    update();
}

void MpvVideoItem::_ensureSoftwareOutput()
{
    QQuickWindow *w = window();
    if (_softwareOutput || !_client || !w || w->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        return;
    // libmpv converts and scales through zimg here: its bilinear scaler
    // without dithering, on one thread, costs least at 1080p, every frame
    // still shown (its threads split each small picture and cost more than
    // they share).
    _setProperty("zimg-scaler", QStringLiteral("bilinear"));
    _setProperty("zimg-dither", QStringLiteral("no"));
    _setProperty("zimg-threads", QStringLiteral("1"));
    _softwareOutput = std::make_unique<MpvSoftwareOutput>(
        _client, [relay = _relay] { relay->reportReady(); }, [relay = _relay] { relay->requestUpdate(); });
}

// Loading waits for this because libmpv's "libmpv" video output needs a render context when a file
// opens. A renderer made later reports again; only the first report counts.
void MpvVideoItem::_onOutputReady()
{
    if (_outputReady)
        return;
    _outputReady = true;
    emit outputReadyChanged();
    if (_hasPending && !_disposed)
        _load();
}

void MpvVideoItem::open(const QUrl &url)
{
    openPlaylist({url});
}

void MpvVideoItem::openPlaylist(const QList<QUrl> &urls)
{
    if (_disposed) {
        qCWarning(lcVideo) << "The player is disposed; nothing opened:" << urls;
        return;
    }
    if (urls.isEmpty())
        return;
    for (const QUrl &url : urls) {
        if (!isAllowedMediaUrl(url)) {
            qCWarning(lcVideo).noquote() << "Only http and https addresses are played; nothing opened:"
                                         << url.toString();
            return;
        }
    }
    if (urls != _opened)
        _setLive(_liveExpected);
    _pending = urls;
    _opened = urls;
    _hasPending = true;
    _ensureClient();
    if (_outputReady)
        _load();
}

void MpvVideoItem::_load()
{
    if (!_client)
        return;
    ++_openNumber;
    _hasPending = false;
    _pauseRequested = false;
    _failure = {};
    _setErrorText(QString());
    _setBehindLive(false);
    _setProperty("pause", QStringLiteral("no"));
    _entryAddresses.clear();
    for (qsizetype i = 0; i < _pending.size(); ++i) {
        const QUrl url = _pending.at(i);
        // libmpv names the entry it ends; its address is ours from here.
        _client->command({QStringLiteral("loadfile"), url.toString(QUrl::FullyEncoded),
                          i == 0 ? QStringLiteral("replace") : QStringLiteral("append")},
                         [item = QPointer(this), open = _openNumber, url](int error, const mpv_node *result) {
                             const std::optional<int64_t> entry = loadedEntryId(result);
                             if (item && error >= 0 && entry && item->_openNumber == open)
                                 item->_entryAddresses.insert(*entry, url);
                         });
    }
    _pending.clear();
    _setBuffering(true, _pausedForCache);
}

void MpvVideoItem::_setProperty(const char *name, const QString &value)
{
    if (_client && !_disposed)
        _client->command({QStringLiteral("set"), QString::fromLatin1(name), value});
}

void MpvVideoItem::play()
{
    _pauseRequested = false;
    _setProperty("pause", QStringLiteral("no"));
}

// `_paused` is not touched here; it follows when libmpv reports the property. A live stream runs
// on while paused, so playback falls behind it from this moment.
void MpvVideoItem::pause()
{
    _pauseRequested = true;
    if (_live && !_paused)
        _setBehindLive(true);
    _setProperty("pause", QStringLiteral("yes"));
}

// The order matters: after an error there is nothing to resume, so the list is opened again, and
// at the end a plain unpause would have nothing left to play.
void MpvVideoItem::togglePause()
{
    if (_disposed)
        return;
    if (!_errorText.isEmpty() && !_opened.isEmpty()) {
        openPlaylist(_opened);
        return;
    }
    if (_ended && _fileLoaded && !_live) {
        // As desktop players do: the end replays from the start.
        seekTo(0);
        // "keep-open" left the player paused on the last frame, so the seek alone would show the
        // start without playing.
        play();
        return;
    }
    if (_paused)
        play();
    else
        pause();
}

// Opens the stream afresh to get back to its newest point, since `_live` is set only where libmpv
// cannot seek. _load() clears `_behindLive`.
void MpvVideoItem::goLive()
{
    if (_live && !_disposed && !_opened.isEmpty())
        openPlaylist(_opened);
}

// seekBy(-10) sends "seek -10 relative+exact". Until a file is loaded there is no position to move
// from, so the call is dropped.
void MpvVideoItem::seekBy(double seconds)
{
    if (!_client || _disposed || !_fileLoaded)
        return;
    if (_live && seconds < 0)
        _setBehindLive(true);
    _client->command({QStringLiteral("seek"), QString::number(seconds), QStringLiteral("relative+exact")});
}

void MpvVideoItem::seekTo(double seconds, bool exact)
{
    if (!_client || _disposed || !_fileLoaded)
        return;
    if (_live && seconds < _position)
        _setBehindLive(true);
    // Clamped because libmpv counts a negative absolute position from the end of the file. "exact"
    // decodes up to the position asked for; "keyframes" is quicker but lands on a nearby keyframe.
    _client->command({QStringLiteral("seek"), QString::number(std::max(0.0, seconds)),
                          exact ? QStringLiteral("absolute+exact") : QStringLiteral("absolute+keyframes")});
}

void MpvVideoItem::next()
{
    if (_client && !_disposed)
        _client->command({QStringLiteral("playlist-next")});
}

void MpvVideoItem::previous()
{
    if (_client && !_disposed)
        _client->command({QStringLiteral("playlist-prev")});
}

void MpvVideoItem::changeVolume(int delta)
{
    setVolume(_volume + delta);
}

// The range is 0 to 100: at 95, changeVolume(10) gives 105, which becomes 100, and a further step
// up returns early without a signal. The member is the reference, as libmpv's own volume is not
// observed.
void MpvVideoItem::setVolume(int volume)
{
    volume = std::clamp(volume, 0, 100);
    if (volume == _volume)
        return;
    _setVolumeValue(volume);
    _setProperty("volume", QString::number(volume));
}

void MpvVideoItem::toggleMute()
{
    if (_muted) {
        _setMuted(false);
    } else if (_volume == 0) {
        // Muting a volume of 0 would change nothing to hear, so the toggle turns the sound up
        // instead. If it was muted at 0, the first toggle unmutes and a second one raises the
        // volume to 100.
        setVolume(100);
    } else {
        _setMuted(true);
    }
}

QString MpvVideoItem::volumeLevel() const
{
    if (_muted || _volume == 0)
        return QStringLiteral("off");
    return _volume < 50 ? QStringLiteral("low") : QStringLiteral("high");
}

void MpvVideoItem::_setVolumeValue(int volume)
{
    // The level is taken before the change and compared after it: 40 to 60 goes from "low" to
    // "high" and emits both signals, 60 to 70 only volumeChanged(). While muted it stays "off".
    const QString level = volumeLevel();
    _volume = volume;
    emit volumeChanged();
    if (volumeLevel() != level)
        emit volumeLevelChanged();
}

void MpvVideoItem::_setMuted(bool muted)
{
    if (muted == _muted)
        return;
    const QString level = volumeLevel();
    _muted = muted;
    emit mutedChanged();
    if (volumeLevel() != level)
        emit volumeLevelChanged();
    _setProperty("mute", muted ? QStringLiteral("yes") : QStringLiteral("no"));
}

void MpvVideoItem::dispose()
{
    if (_disposed)
        return;
    if (_client)
        _client->command({QStringLiteral("stop")});
    // From here on _handleEvent() ignores what libmpv still reports, so the state below is put
    // right by hand. "stop" is sent first, and the client itself is kept until the item is
    // destroyed.
    _disposed = true;
    _hasPending = false;
    _pending.clear();
    _fileLoaded = false;
    _setBuffering(false, false);
    _updatePlaying();
    WakeLock::instance().release(this);
    emit disposedChanged();
}

// Takes both causes at once, so a change of either gives at most one signal. Callers pass the
// current value of the one they do not mean to change.
void MpvVideoItem::_setBuffering(bool opening, bool pausedForCache)
{
    const bool before = buffering();
    _opening = opening;
    _pausedForCache = pausedForCache;
    if (buffering() != before)
        emit bufferingChanged();
}

void MpvVideoItem::_setEnded(bool ended)
{
    if (ended == _ended)
        return;
    _ended = ended;
    emit endedChanged();
}

void MpvVideoItem::_updatePlaying()
{
    // Derived from four fields, so whoever changes one of them has to call this afterwards.
    // Waiting for the cache does not count as stopped.
    const bool playing = _fileLoaded && !_paused && !_eofReached && !_disposed;
    if (playing == _playing)
        return;
    _playing = playing;
    emit playingChanged();
    // The display stays awake while any view in the process plays.
    if (playing)
        WakeLock::instance().hold(this);
    else
        WakeLock::instance().release(this);
}

// A stream without an end: libmpv cannot seek in it, and it is HLS (whose
// live playlists still report the window's length) or has no duration.
// Between a live stream's attempts nothing is loaded, and it is still what
// it was: it stays live until it loads as something else or another address
// is opened (which is live if the screen expects it to be).
void MpvVideoItem::_updateLive()
{
    if (_fileLoaded)
        _setLive(!_seekable && (_fileFormat == QLatin1String("hls") || _duration <= 0));
}

void MpvVideoItem::setLiveExpected(bool expected)
{
    if (expected == _liveExpected)
        return;
    _liveExpected = expected;
    emit liveExpectedChanged();
    if (!_fileLoaded)
        _setLive(expected);
}

void MpvVideoItem::_setLive(bool live)
{
    if (live == _live)
        return;
    _live = live;
    emit liveChanged();
    if (!live)
        _setBehindLive(false);
}

void MpvVideoItem::_setBehindLive(bool behind)
{
    if (behind == _behindLive)
        return;
    _behindLive = behind;
    emit behindLiveChanged();
}

void MpvVideoItem::_setErrorText(const QString &text)
{
    if (text == _errorText)
        return;
    _errorText = text;
    emit errorTextChanged();
}

void MpvVideoItem::_handleEvent(const mpv_event &event)
{
    if (_disposed)
        return;
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE:
        _handleProperty(event.reply_userdata, *static_cast<const mpv_event_property *>(event.data));
        break;
    case MPV_EVENT_START_FILE:
        _fileLoaded = false;
        _setEnded(false);
        _setBuffering(true, _pausedForCache);
        _updatePlaying();
        break;
    case MPV_EVENT_FILE_LOADED:
        _fileLoaded = true;
        _setBuffering(false, _pausedForCache);
        _updateLive();
        _updatePlaying();
        break;
    case MPV_EVENT_END_FILE:
        _handleEndFile(*static_cast<const mpv_event_end_file *>(event.data));
        break;
    case MPV_EVENT_LOG_MESSAGE: {
        // Said once with the failure they explain; on their own only for debugging.
        const auto *log = static_cast<const mpv_event_log_message *>(event.data);
        qCDebug(lcVideo).noquote() << "libmpv" << log->prefix << QString::fromUtf8(log->text).trimmed();
        break;
    }
    default:
        break;
    }
}

namespace {

bool flagOf(const mpv_event_property &prop)
{
    return prop.format == MPV_FORMAT_FLAG && prop.data && *static_cast<const int *>(prop.data);
}

double numberOf(const mpv_event_property &prop)
{
    return prop.format == MPV_FORMAT_DOUBLE && prop.data ? *static_cast<const double *>(prop.data) : 0;
}

template <typename T, typename Signal>
void setAndNotify(MpvVideoItem *item, T &field, T value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit (item->*changed)();
}

} // namespace

void MpvVideoItem::_handleProperty(uint64_t id, const mpv_event_property &prop)
{
    switch (id) {
    case Pause:
        if (flagOf(prop) != _paused) {
            _paused = flagOf(prop);
            emit pausedChanged();
            _updatePlaying();
        }
        break;
    case Seekable:
        _seekable = flagOf(prop);
        _updateLive();
        break;
    case FileFormat:
        _fileFormat = prop.format == MPV_FORMAT_STRING && prop.data
            ? QString::fromUtf8(*static_cast<const char *const *>(prop.data)) : QString();
        _updateLive();
        break;
    case TimePos:
        setAndNotify(this, _position, numberOf(prop), &MpvVideoItem::positionChanged);
        break;
    case Duration:
        if (numberOf(prop) != _duration) {
            setAndNotify(this, _duration, numberOf(prop), &MpvVideoItem::durationChanged);
            _updateLive();
        }
        break;
    case CacheTime:
        setAndNotify(this, _bufferedPosition, numberOf(prop), &MpvVideoItem::bufferedPositionChanged);
        break;
    case PausedForCache:
        _setBuffering(_opening, flagOf(prop));
        break;
    case EofReached:
        _eofReached = flagOf(prop);
        // A seek back from the end (a replay) plays again; an entry that
        // is gone stays ended.
        if (_eofReached || _fileLoaded)
            _setEnded(_eofReached);
        _updatePlaying();
        break;
    case PlaylistCount:
        setAndNotify(this, _playlistCount,
                     prop.format == MPV_FORMAT_INT64 && prop.data ? int(*static_cast<const int64_t *>(prop.data)) : 0,
                     &MpvVideoItem::playlistCountChanged);
        break;
    default:
        break;
    }
}

void MpvVideoItem::_handleEndFile(const mpv_event_end_file &end)
{
    _fileLoaded = false;
    _setBuffering(false, _pausedForCache);
    if (end.reason == MPV_END_FILE_REASON_ERROR)
        _reportFailure(end.error, _entryAddresses.value(end.playlist_entry_id, _opened.value(0)));
    else if (end.reason != MPV_END_FILE_REASON_STOP && end.reason != MPV_END_FILE_REASON_REDIRECT)
        _setEnded(true);
    _updatePlaying();
}

// libmpv hands out its log lines only when no event waits, so the lines that
// say why come after the end: they are gathered first, then the address is
// asked why (see checkAddress), and only then is the entry called ended, so
// that whoever watches for the end learns the reason first. An open in
// between makes the report moot.
void MpvVideoItem::_reportFailure(int error, const QUrl &address)
{
    const quint64 open = _openNumber;
    _client->afterQueuedLogs([item = QPointer<MpvVideoItem>(this), error, open, address](const QStringList &lines) {
        if (!item || item->_disposed || item->_openNumber != open)
            return;
        checkAddress(address, item, [item, error, open, address, lines](const AddressAnswer &answer) {
            if (item->_disposed || item->_openNumber != open)
                return;
            QString message = QStringLiteral("Cannot play %1: %2; the address answered: %3")
                                  .arg(address.toString(), QString::fromUtf8(mpv().mpv_error_string(error)),
                                       answer.technical);
            if (!lines.isEmpty())
                message += QStringLiteral(" (libmpv: %1)").arg(lines.join(QStringLiteral("; ")));
            qCWarning(lcVideo).noquote() << message;
            item->_failure = playerFailure(answer, error);
            item->_setErrorText(listenerLine(item->_failure, item->_subject));
            emit item->failed(message);
            item->_setEnded(true);
        });
    });
}
