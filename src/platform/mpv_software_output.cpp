#include "platform/mpv_software_output.h"

#include "platform/mpv_client.h"
#include "platform/mpv_library.h"
#include "platform/mpv_video_item.h"

#include <QList>
#include <QThread>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

struct SoftwareOutputState {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    bool stopping = false;
    QSize target;
    QImage latest;
    bool changed = false;
    bool newFrame = false;
    // Images drawn into in turn; one is reused once nobody else holds it.
    QList<QImage> pool;
};

namespace {

// Rows start on 64-byte boundaries, so libmpv's scalers take their fast
// paths; "bgr0" is QImage::Format_RGB32's byte order on this platform, so
// neither side converts.
constexpr qsizetype kAlignment = 64;
constexpr const char *kFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "bgr0" : "0rgb";
constexpr qsizetype kPoolSize = 3;

QImage alignedImage(QSize size)
{
    const qsizetype stride = (qsizetype(size.width()) * 4 + kAlignment - 1) / kAlignment * kAlignment;
    void *data = std::aligned_alloc(kAlignment, size_t(stride * size.height()));
    if (!data)
        return {};
    return QImage(static_cast<uchar *>(data), size.width(), size.height(), stride, QImage::Format_RGB32,
                  [](void *p) { std::free(p); }, data);
}

// With the state's mutex held: an image of `size` that nobody but the pool
// holds (not the latest picture, not a texture being made from it).
QImage freeImage(SoftwareOutputState &s, QSize size)
{
    for (QImage &image : s.pool) {
        if (image.size() == size && image.isDetached())
            return image;
    }
    QImage made = alignedImage(size);
    // Replace an unused image of another size, or grow the pool up to its size.
    for (QImage &image : s.pool) {
        if (image.isDetached()) {
            image = made;
            return made;
        }
    }
    if (s.pool.size() < kPoolSize)
        s.pool.append(made);
    return made;
}

void onMpvUpdate(void *state)
{
    auto *s = static_cast<SoftwareOutputState *>(state);
    std::lock_guard lock(s->mutex);
    s->woken = true;
    s->wake.notify_one();
}

// The output's own thread: the render context, or null when libmpv refuses it.
mpv_render_context *makeContext(SoftwareOutputState &s, MpvClient &client)
{
    const MpvLibrary &lib = mpv();
    mpv_render_param createParams[]{
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context *context = nullptr;
    const int rc = lib.mpv_render_context_create(&context, client.handle(), createParams);
    if (rc < 0) {
        qCWarning(lcVideo) << "libmpv could not make its software output:" << lib.mpv_error_string(rc);
        return nullptr;
    }
    lib.mpv_render_context_set_update_callback(context, &onMpvUpdate, &s);
    return context;
}

// The output's own thread: draws the current frame into a free image of
// `size` and makes it the latest picture; false when nothing was drawn.
bool draw(SoftwareOutputState &s, mpv_render_context *context, QSize size, bool frame)
{
    QImage image;
    {
        std::lock_guard poolLock(s.mutex);
        image = freeImage(s, size);
    }
    if (image.isNull())
        return false;
    int sw[2]{size.width(), size.height()};
    size_t stride = size_t(image.bytesPerLine());
    mpv_render_param params[]{
        {MPV_RENDER_PARAM_SW_SIZE, sw},
        {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>(kFormat)},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        // Not bits(): that would copy an image the pool shares.
        {MPV_RENDER_PARAM_SW_POINTER, const_cast<uchar *>(image.constBits())},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv().mpv_render_context_render(context, params) < 0)
        return false;
    std::lock_guard publish(s.mutex);
    s.latest = image;
    s.changed = true;
    s.newFrame = s.newFrame || frame;
    return true;
}

// The output's own thread: waits for libmpv's updates and draws until the
// output is stopped.
void drawUntilStopped(SoftwareOutputState &s, mpv_render_context *context, const std::function<void()> &frameReady)
{
    QSize drawnSize;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.woken || s.stopping; });
        if (s.stopping)
            break;
        s.woken = false;
        const QSize size = s.target;
        lock.unlock();
        const bool frame = mpv().mpv_render_context_update(context) & MPV_RENDER_UPDATE_FRAME;
        // The last picture stays up: draw again only for a new frame or a
        // new size.
        if (!size.isEmpty() && (frame || size != drawnSize) && draw(s, context, size, frame)) {
            drawnSize = size;
            frameReady();
        }
        lock.lock();
    }
    s.pool.clear();
    s.latest = QImage();
}

// The output's own thread, from start to end.
void run(const std::shared_ptr<SoftwareOutputState> &s, std::shared_ptr<MpvClient> client,
         const std::function<void()> &ready, const std::function<void()> &frameReady)
{
    mpv_render_context *context = makeContext(*s, *client);
    if (!context)
        return;
    ready();
    drawUntilStopped(*s, context, frameReady);
    // libmpv needs the render context gone before its handle.
    mpv().mpv_render_context_free(context);
    client.reset();
}

} // namespace

MpvSoftwareOutput::MpvSoftwareOutput(std::shared_ptr<MpvClient> client, std::function<void()> ready,
                                     std::function<void()> frameReady)
    : _state(std::make_shared<SoftwareOutputState>())
{
    QThread *thread = QThread::create([s = _state, c = std::move(client), ready = std::move(ready),
                                       frameReady = std::move(frameReady)]() mutable {
        run(s, std::move(c), ready, frameReady);
    });
    thread->setObjectName(QStringLiteral("mpv software output"));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

MpvSoftwareOutput::~MpvSoftwareOutput()
{
    std::lock_guard lock(_state->mutex);
    _state->stopping = true;
    _state->wake.notify_one();
}

void MpvSoftwareOutput::setTargetSize(QSize size)
{
    std::lock_guard lock(_state->mutex);
    if (size == _state->target)
        return;
    _state->target = size;
    _state->woken = true;
    _state->wake.notify_one();
}

MpvSoftwareOutput::Picture MpvSoftwareOutput::take()
{
    std::lock_guard lock(_state->mutex);
    Picture picture{_state->latest, _state->changed, _state->newFrame};
    _state->changed = false;
    _state->newFrame = false;
    return picture;
}
