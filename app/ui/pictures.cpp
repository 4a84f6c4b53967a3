#include "pictures.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QIconEngine>
#include <QImageReader>
#include <QPixmapCache>
#include <map>
#include <memory>

#include "picturecache.h"
#include "resource.h"

static void InitResourceFile() {
    Q_INIT_RESOURCE(tvaneui);
}

namespace {

// Qt's hex form of a number in a pixmap cache key: each byte in memory order, low nibble first.
template <typename T>
QString CacheHex(T n) {
    static const char s_aDigits[] = "0123456789abcdef";
    QString str;
    const auto* p = reinterpret_cast<const unsigned char*>(&n);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        str += QLatin1Char(s_aDigits[p[i] & 0xf]);
        str += QLatin1Char(s_aDigits[p[i] >> 4]);
    }
    return str;
}

// The Fusion style draws every group box frame from a picture it loads by file name. Reading it
// that way asks every image-format plugin first (loading them all, and libjpeg), although the
// PNG reader is Qt's own: read it with that reader and put it where QPixmap(fileName) looks.
// Should the cache key differ in another Qt version, the style loads the picture as before.
void SeedStylePixmaps() {
    const QString strFile =
        QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png");
    const QFileInfo info(strFile);
    if (!info.exists()) {
        return;
    }
    const QString strKey =
        QLatin1String("qt_pixmap") + info.absoluteFilePath() +
        CacheHex<uint>(static_cast<uint>(info.lastModified().toSecsSinceEpoch())) +
        CacheHex<quint64>(static_cast<quint64>(info.size())) + CacheHex<uint>(0);
    QPixmap pm;
    if (QPixmapCache::find(strKey, &pm)) {
        return;
    }
    // Decoded once into the picture cache: a later start reads no image plugin list at all.
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray png = file.readAll();
    const QByteArray key = CPictureCache::KeyFor(png, QSize(), 1.0);
    const CPictureCache& cache = CPictureCache::Default();
    QImage image = cache.Find(key);
    if (image.isNull()) {
        QBuffer buffer;
        buffer.setData(png);
        QImageReader reader(&buffer, "png");
        reader.setAutoDetectImageFormat(false);
        image = reader.read();
        cache.Store(key, image);
    }
    if (!image.isNull()) {
        QPixmapCache::insert(strKey, QPixmap::fromImage(image));
    }
}

}  // namespace

void InitUiResources() {
    static const bool s_bDone = (InitResourceFile(), SeedStylePixmaps(), true);
    (void)s_bDone;
}

namespace {

struct BITMAP_ENTRY {
    int nID;
    const char* pszFile;
    int cx, cy;
    const char* pszState;  // what a screen reader says of the choice the drawing shows
};

constexpr const char* s_pszOff = "not selected";
constexpr const char* s_pszOn = "selected";

constexpr BITMAP_ENTRY s_aBitmaps[] = {
    {IDR_MAINFRAME, ":/tvane/res/icon128.svg", 32, 32, ""},
    {IDB_LOGO, ":/tvane/res/logo134.svg", 161, 77, ""},
    {IDB_ETHERNET, ":/tvane/res/ethernet141.svg", 62, 60, s_pszOff},
    {IDB_ETHERNET_SEL, ":/tvane/res/ethernet142.svg", 62, 60, s_pszOn},
    {IDB_WIFI, ":/tvane/res/wifi143.svg", 62, 60, s_pszOff},
    {IDB_WIFI_SEL, ":/tvane/res/wifi144.svg", 62, 60, s_pszOn},
    {IDB_CLIENT, ":/tvane/res/client145.svg", 62, 60, s_pszOff},
    {IDB_CLIENT_SEL, ":/tvane/res/client146.svg", 62, 60, s_pszOn},
    {IDB_SERVER, ":/tvane/res/server147.svg", 62, 60, s_pszOff},
    {IDB_SERVER_SEL, ":/tvane/res/server148.svg", 62, 60, s_pszOn},
};

const BITMAP_ENTRY* Find(int nID) {
    for (const auto& e : s_aBitmaps) {
        if (e.nID == nID) {
            return &e;
        }
    }
    return nullptr;
}

QPixmap Render(const char* pszFile, QSize size) {
    InitUiResources();
    QFile file(QString::fromLatin1(pszFile));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return RenderSvgCached(file.readAll(), size, CPictureCache::Default());
}

}  // namespace

QSize BitmapSize(int nID) {
    const BITMAP_ENTRY* p = Find(nID);
    return p ? QSize(p->cx, p->cy) : QSize();
}

QString BitmapStateText(int nID) {
    const BITMAP_ENTRY* p = Find(nID);
    return p ? QString::fromLatin1(p->pszState) : QString();
}

QPixmap LoadBitmapResource(int nID) {
    // Rendering is cheap but the pictures swap often; keep each one once.
    static std::map<int, QPixmap> s_cache;
    auto it = s_cache.find(nID);
    if (it != s_cache.end()) {
        return it->second;
    }
    const BITMAP_ENTRY* p = Find(nID);
    if (!p) {
        return {};
    }
    QPixmap pm = Render(p->pszFile, QSize(p->cx, p->cy));
    if (!pm.isNull()) {
        s_cache.emplace(nID, pm);
    }
    return pm;
}

namespace {

QIcon RenderIcon(const char* pszFile) {
    QIcon icon;
    for (int n : {16, 32, 48, 64}) {
        QPixmap pm = Render(pszFile, QSize(n, n));
        if (!pm.isNull()) {
            icon.addPixmap(pm);
        }
    }
    return icon;
}

// The icon's renderings are made when a size is first asked for, not while the window starts
// (the offscreen platform never asks); then it is the icon of the four sizes it always was.
class CLazyIconEngine : public QIconEngine {
public:
    explicit CLazyIconEngine(const char* pszFile) : m_pszFile(pszFile) {}

    void paint(QPainter* pPainter, const QRect& rc, QIcon::Mode mode, QIcon::State state) override {
        Icon().paint(pPainter, rc, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal dScale) override {
        return Icon().pixmap(size, dScale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    bool isNull() override { return false; }
    QIconEngine* clone() const override { return new CLazyIconEngine(m_pszFile); }

private:
    const QIcon& Icon() {
        if (!m_pIcon) {
            m_pIcon = std::make_unique<QIcon>(RenderIcon(m_pszFile));
        }
        return *m_pIcon;
    }

    const char* m_pszFile;
    std::unique_ptr<QIcon> m_pIcon;
};

}  // namespace

QIcon LoadIconResource(int nID) {
    const BITMAP_ENTRY* p = Find(nID);
    if (!p) {
        return {};
    }
    return QIcon(new CLazyIconEngine(p->pszFile));
}
