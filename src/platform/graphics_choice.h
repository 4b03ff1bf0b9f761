#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// How the windows and the video view draw, decided once per process before
// the first window.
enum class GraphicsPath {
    // Qt Quick on OpenGL; libmpv draws into a framebuffer through OpenGL.
    OpenGl,
    // Qt Quick's software scene graph (QPainter, partial updates); libmpv
    // draws into a memory image on a thread of its own. Shader effects are
    // not drawn on this path.
    Software,
};

// The environment variable that forces a path: "opengl" or "software".
inline constexpr const char *kGraphicsPathVariable = "OSTREL_GRAPHICS";

// The path for an OpenGL renderer's name (GL_RENDERER; empty when OpenGL
// cannot make a context at all): a rasteriser on the processor, or no
// OpenGL, draws in software; a graphics chip through OpenGL.
[[nodiscard]] GraphicsPath pathForRenderer(const QByteArray &glRenderer);

// The path an X server's extension names settle without an OpenGL context,
// or nothing when only the renderer can tell. A server with neither direct
// rendering (DRI2, DRI3) nor a vendor's own GLX (NV-GLX) leaves a client's
// OpenGL a rasteriser on the processor, or no OpenGL at all without GLX.
[[nodiscard]] std::optional<GraphicsPath> pathForDisplayExtensions(const QList<QByteArray> &extensions);

// "opengl" or "software" (any case, surrounding blanks ignored); nothing for
// any other text.
[[nodiscard]] std::optional<GraphicsPath> parseGraphicsPath(const QString &text);

// Takes the path named by OSTREL_GRAPHICS, or else the one the X server's
// extensions settle, or else asks OpenGL for its renderer on an offscreen
// surface: a software rasteriser, or no OpenGL at all, gets the software
// path. Sets Qt Quick's graphics API to match. Call
// once on the UI thread, after the QGuiApplication exists and before the
// first window.
GraphicsPath chooseGraphicsPath();

// What chooseGraphicsPath() chose; OpenGl before it ran. Any thread.
[[nodiscard]] GraphicsPath graphicsPath();

// The chosen path for QML. Known before any window exists, where
// GraphicsInfo.api reads Unknown until the window's scene graph starts: an
// effect made meanwhile for nothing (the blur's helper makes a whole OpenGL
// context when it is first used).
class GraphicsChoice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Whether shader effects (blur, shadow, masks) are drawn: not on the software path.
    Q_PROPERTY(bool effects READ effects CONSTANT)

public:
    using QObject::QObject;
    [[nodiscard]] bool effects() const { return graphicsPath() == GraphicsPath::OpenGl; }
};
