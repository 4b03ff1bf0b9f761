/*
 * Decides whether Qt Quick draws with OpenGL or in software. chooseGraphicsPath asks the
 * environment variable first, then the X server's extension list, then the renderer name of a
 * trial OpenGL context; each step runs only if the one before left the question open, so the
 * costliest comes last. The answer goes to Qt and into an atomic that graphicsPath reads. The
 * choice needs the QGuiApplication to exist and must come before the first Qt Quick window, as Qt
 * fixes its graphics API by then.
 */
#include "platform/graphics_choice.h"

#include "platform/mpv_video_item.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <atomic>
#include <memory>

namespace {

// Reads as OpenGl until a choice has been made; atomic, so other threads may read it.
std::atomic<GraphicsPath> g_path{GraphicsPath::OpenGl};

// Empty when OpenGL cannot make a context here.
QByteArray openGlRenderer()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    // Either failure gives the empty name, which pathForRenderer takes as a reason to draw in
    // software.
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    // glGetString needs the context to be current and may return null. The text belongs to the
    // OpenGL implementation, so it is copied before the context is released.
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

// Empty when the display is not an X server.
QList<QByteArray> displayExtensions()
{
    // Null when Qt runs on another platform, such as Wayland. The connection is Qt's own and must
    // not be closed here.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return {};
    // xcb hands over replies allocated with malloc, so the caller has to release them with free.
    const std::unique_ptr<xcb_list_extensions_reply_t, decltype(&free)> reply(
        xcb_list_extensions_reply(c, xcb_list_extensions(c), nullptr), &free);
    QList<QByteArray> names;
    if (!reply)
        return names;
    // The names are not null-terminated, so each is copied by its length.
    for (auto it = xcb_list_extensions_names_iterator(reply.get()); it.rem; xcb_str_next(&it))
        names << QByteArray(xcb_str_name(it.data), xcb_str_name_length(it.data));
    return names;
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

// An empty name counts as software too: with no working context, OpenGL is no option.
GraphicsPath pathForRenderer(const QByteArray &glRenderer)
{
    // Drawing video through a rasteriser's OpenGL costs several times what
    // plain memory images cost.
    return glRenderer.isEmpty() || isSoftwareRenderer(glRenderer) ? GraphicsPath::Software : GraphicsPath::OpenGl;
}

// Answers Software or nothing, never OpenGl: a direct rendering extension does not prove that the
// renderer is hardware, so its name must still be read. Names are compared whole and by case: GLX
// with RANDR gives Software, GLX with DRI3 gives nothing.
std::optional<GraphicsPath> pathForDisplayExtensions(const QList<QByteArray> &extensions)
{
    // Making a context to read the renderer's name loads the whole OpenGL
    // driver, about a tenth of a second at start-up; the software path never
    // needs it.
    if (extensions.isEmpty())
        return std::nullopt;   // not an X server, or it did not answer
    for (const char *direct : {"DRI2", "DRI3", "NV-GLX"})
        if (extensions.contains(direct))
            return std::nullopt;
    return GraphicsPath::Software;
}

// Blanks around the word and its case do not matter: " OpenGL " gives OpenGl. Any other word gives
// nothing, which the caller reports.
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
    // An empty variable counts as unset. A valid word skips both probes, so no trial context is
    // made; an unknown one is only warned about, and the choice goes on as if it were unset.
    if (!forced.isEmpty()) {
        path = parseGraphicsPath(forced);
        if (!path)
            qCWarning(lcVideo).noquote() << QStringLiteral("%1=%2 is neither \"opengl\" nor \"software\"; "
                                                           "choosing by the OpenGL renderer")
                                                .arg(QLatin1String(kGraphicsPathVariable), forced);
    }
    if (!path) {
        path = pathForDisplayExtensions(displayExtensions());
        if (path)
            // A guess from the extensions' names: say how to overrule it.
            qCInfo(lcVideo).noquote() << QStringLiteral("the X server offers no direct rendering - drawing with software "
                                                        "(%1=opengl draws with OpenGL anyway)")
                                             .arg(QLatin1String(kGraphicsPathVariable));
    }
    if (!path) {
        const QByteArray renderer = openGlRenderer();
        path = pathForRenderer(renderer);
        qCDebug(lcVideo).noquote() << "OpenGL renderer" << (renderer.isEmpty() ? QByteArray("(none)") : renderer)
                                   << "- drawing with" << (*path == GraphicsPath::Software ? "software" : "OpenGL");
    }
    // By now the path is set, as pathForRenderer always gives an answer.
    QQuickWindow::setGraphicsApi(*path == GraphicsPath::Software ? QSGRendererInterface::Software
                                                                 : QSGRendererInterface::OpenGL);
    g_path = *path;
    return *path;
}

GraphicsPath graphicsPath()
{
    return g_path;
}
