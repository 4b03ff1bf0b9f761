#include "platform/image_cache.h"

#include "quick_support.h"
#include "test_support.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkDiskCache>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>

#include <map>
#include <random>

namespace {

constexpr int kThumbnails = 120;

// A PNG of its own size and colour for each number, so that two thumbnails
// never share their bytes.
QByteArray thumbnail(int n)
{
    QImage image(24 + n % 17, 24 + n % 13, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(n * 37 % 360, 120 + n % 100, 100 + n % 150));
    QPainter(&image).drawText(image.rect(), Qt::AlignCenter, QString::number(n));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QUrl thumbnailUrl(const TestHttpServer &server, int n)
{
    return QUrl(server.baseUrl() + QStringLiteral("thumbs/%1.png").arg(n));
}

} // namespace

// The image view's disk cache: many thumbnails loading at once from several
// views must each end up stored under their own address.
class TestImageCache : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _home = useFreshHome();
    TestHttpServer _server;
    std::map<int, QByteArray> _bodies;

private Q_SLOTS:
    void initTestCase()
    {
        useRuntimeDir();
        for (int n = 0; n < kThumbnails; ++n)
            _bodies[n] = thumbnail(n);
        _server.server().Get(R"(/thumbs/(\d+)\.png)", [this](const httplib::Request &req, httplib::Response &res) {
            const int n = std::stoi(req.matches[1]);
            // Answers overlap in time, as they do from a real server.
            thread_local std::minstd_rand random(std::random_device{}());
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
            res.set_header("Cache-Control", "max-age=86400");
            const QByteArray &body = _bodies.at(n);
            res.set_content(body.constData(), size_t(body.size()), "image/png");
        });
    }

    void everyStoredThumbnailMatchesItsAddress()
    {
        // Two engines (two windows' worth of loading threads) load the same
        // thumbnails in opposite orders, all at once.
        const char *scene = R"(
            import QtQuick
            import Ostrel.Ui
            Window {
                id: win
                property var urls: []
                property int ready: 0
                width: 400; height: 400; visible: true
                Grid {
                    columns: 12
                    Repeater {
                        model: urls
                        NetworkImage {
                            width: 30; height: 30
                            url: modelData
                            onReadyChanged: if (ready) win.ready++
                        }
                    }
                }
            })";
        std::vector<std::unique_ptr<QQmlEngine>> engines;
        std::vector<std::unique_ptr<QObject>> windows;
        for (int e = 0; e < 2; ++e) {
            auto engine = std::make_unique<QQmlEngine>();
            engine->addImportPath(QStringLiteral("qrc:/"));
            installImageCache(*engine);
            QQmlComponent component(engine.get());
            component.setData(scene, QUrl(QStringLiteral("qrc:/tst_image_cache/scene%1.qml").arg(e)));
            std::unique_ptr<QObject> window(component.create());
            QVERIFY2(window, qPrintable(component.errorString()));
            QStringList urls;
            for (int n = 0; n < kThumbnails; ++n)
                urls.append(thumbnailUrl(_server, e == 0 ? n : kThumbnails - 1 - n).toString());
            window->setProperty("urls", urls);
            engines.push_back(std::move(engine));
            windows.push_back(std::move(window));
        }
        for (auto &window : windows)
            QTRY_COMPARE_WITH_TIMEOUT(window->property("ready").toInt(), kThumbnails, 20000);
        windows.clear();
        engines.clear();   // as at the app's exit: every loader thread is gone

        // Read back as the next run would.
        QNetworkDiskCache cache;
        cache.setCacheDirectory(ImageCacheFactory::cacheDirectory());
        int stored = 0;
        for (int n = 0; n < kThumbnails; ++n) {
            std::unique_ptr<QIODevice> data(cache.data(thumbnailUrl(_server, n)));
            if (!data)
                continue;   // not stored is allowed; stored wrong is not
            ++stored;
            const QByteArray got = data->readAll();
            int other = -1;
            for (const auto &[m, body] : _bodies)
                if (body == got)
                    other = m;
            QVERIFY2(got == _bodies.at(n),
                     qPrintable(QStringLiteral("thumbnail %1 holds the bytes of thumbnail %2").arg(n).arg(other)));
        }
        QCOMPARE(stored, kThumbnails);
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestImageCache test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_image_cache.moc"
