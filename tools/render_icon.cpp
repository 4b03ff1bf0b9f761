// Renders the app's SVG icon as the PNG sizes desktops look up in the hicolor
// theme, at build time, so the pictures always match the SVG.
// Usage: ostrel-render-icon <icon.svg> <output folder> <size>...
// Writes <output folder>/<size>x<size>/apps/<icon name>.png for each size.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: ostrel-render-icon <icon.svg> <output folder> <size>...\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");   // runs in a build, without a display
    QGuiApplication app(argc, argv);
    const QString svg = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        QImageReader reader(svg);
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        const QString png = folder + QLatin1Char('/') + QFileInfo(svg).completeBaseName() + QStringLiteral(".png");
        if (size <= 0 || image.isNull() || !QDir().mkpath(folder) || !image.save(png)) {
            std::fprintf(stderr, "ostrel-render-icon: cannot render %s at %d px: %s\n", argv[1], size,
                         qPrintable(reader.errorString()));
            return 1;
        }
    }
    return 0;
}
