#include "platform/graphics_choice.h"

#include "platform/mpv_video_item.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

#include <atomic>

namespace {

std::atomic<GraphicsPath> g_path{GraphicsPath::OpenGl};

// Empty when OpenGL cannot make a context here.
QByteArray openGlRenderer()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

bool isSoftwareRenderer(const QByteArray &glRenderer)
{
    const QByteArray name = glRenderer.toLower();
    for (const char *rasteriser : {"llvmpipe", "softpipe", "swrast"})
        if (name.contains(rasteriser))
            return true;
    return false;
}

} // namespace

GraphicsPath pathForRenderer(const QByteArray &glRenderer)
{
    // Drawing video through a rasteriser's OpenGL costs several times what
    // plain memory images cost.
    return glRenderer.isEmpty() || isSoftwareRenderer(glRenderer) ? GraphicsPath::Software : GraphicsPath::OpenGl;
}

std::optional<GraphicsPath> parseGraphicsPath(const QString &text)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("opengl"))
        return GraphicsPath::OpenGl;
    if (word == QLatin1String("software"))
        return GraphicsPath::Software;
    return std::nullopt;
}

GraphicsPath chooseGraphicsPath()
{
    std::optional<GraphicsPath> path;
    const QString forced = qEnvironmentVariable(kGraphicsPathVariable);
    if (!forced.isEmpty()) {
        path = parseGraphicsPath(forced);
        if (!path)
            qCWarning(lcVideo).noquote() << QStringLiteral("%1=%2 is neither \"opengl\" nor \"software\"; "
                                                           "choosing by the OpenGL renderer")
                                                .arg(QLatin1String(kGraphicsPathVariable), forced);
    }
    if (!path) {
        const QByteArray renderer = openGlRenderer();
        path = pathForRenderer(renderer);
        qCDebug(lcVideo).noquote() << "OpenGL renderer" << (renderer.isEmpty() ? QByteArray("(none)") : renderer)
                                   << "- drawing with" << (*path == GraphicsPath::Software ? "software" : "OpenGL");
    }
    QQuickWindow::setGraphicsApi(*path == GraphicsPath::Software ? QSGRendererInterface::Software
                                                                 : QSGRendererInterface::OpenGL);
    g_path = *path;
    return *path;
}

GraphicsPath graphicsPath()
{
    return g_path;
}
