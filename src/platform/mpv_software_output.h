#pragma once

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>

class MpvClient;
struct SoftwareOutputState;

// libmpv's software renderer on a thread of its own: each new video frame is
// scaled and converted into a memory image of the target size (black bars
// included), which the scene graph then shows as it is. The thread makes the
// render context, draws, and frees the render context before it lets go of
// the handle; nothing here waits for it.
class MpvSoftwareOutput
{
public:
    // Starts the thread. `ready` runs on it once the render context exists
    // (opens may go ahead), `frameReady` after each picture is drawn; both
    // must only post.
    MpvSoftwareOutput(std::shared_ptr<MpvClient> client, std::function<void()> ready,
                      std::function<void()> frameReady);
    // Asks the thread to end and returns at once.
    ~MpvSoftwareOutput();
    MpvSoftwareOutput(const MpvSoftwareOutput &) = delete;
    MpvSoftwareOutput &operator=(const MpvSoftwareOutput &) = delete;

    // The size to draw at, in device pixels. Any thread.
    void setTargetSize(QSize size);

    struct Picture {
        QImage image;            // null until the first picture
        bool changed = false;    // not handed out before
        bool newFrame = false;   // holds a video frame not handed out before
    };
    // The latest picture. Any thread.
    [[nodiscard]] Picture take();

private:
    std::shared_ptr<SoftwareOutputState> _state;
};
