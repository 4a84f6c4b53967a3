/*
 * Turns picture IDs into pixmaps and icons by way of one table that gives the SVG file and pixel
 * size of each ID. Bitmaps are rendered on first use and then served from a cache; icons are
 * rendered anew at each call. The cache and the pixmaps belong to the window thread, as nothing
 * here locks.
 */
#include "resources.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <map>

#include "resource.h"

// Q_INIT_RESOURCE declares a function and so cannot be used inside a namespace; hence a static
// function at file level.
static void InitResourceFile() {
    Q_INIT_RESOURCE(tvaneui);
}

void InitUiResources() {
    // The static's initializer runs once, so Render can call this every time at no cost.
    static const bool s_bDone = (InitResourceFile(), true);
    (void)s_bDone;
}

namespace {

struct BITMAP_ENTRY {
    int nID;
    const char* pszFile;
    int cx, cy;
};

// The size applies to bitmaps only; LoadIconResource uses just the file name.
constexpr BITMAP_ENTRY s_aBitmaps[] = {
    {IDR_MAINFRAME, ":/tvane/res/icon128.svg", 32, 32},
    {IDB_LOGO, ":/tvane/res/logo134.svg", 161, 77},
    {IDB_ETHERNET, ":/tvane/res/ethernet141.svg", 62, 60},
    {IDB_ETHERNET_SEL, ":/tvane/res/ethernet142.svg", 62, 60},
    {IDB_WIFI, ":/tvane/res/wifi143.svg", 62, 60},
    {IDB_WIFI_SEL, ":/tvane/res/wifi144.svg", 62, 60},
    {IDB_CLIENT, ":/tvane/res/client145.svg", 62, 60},
    {IDB_CLIENT_SEL, ":/tvane/res/client146.svg", 62, 60},
    {IDB_SERVER, ":/tvane/res/server147.svg", 62, 60},
    {IDB_SERVER_SEL, ":/tvane/res/server148.svg", 62, 60},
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
    QSvgRenderer renderer{QString::fromLatin1(pszFile)};
    if (!renderer.isValid()) {
        return {};
    }
    QPixmap pm(size);
    // A new pixmap's contents are undefined, so it is cleared before the drawing is laid over it.
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    renderer.render(&painter);
    return pm;
}

}  // namespace

QSize BitmapSize(int nID) {
    const BITMAP_ENTRY* p = Find(nID);
    return p ? QSize(p->cx, p->cy) : QSize();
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
    // A failed rendering is not cached and is tried again at the next call.
    if (!pm.isNull()) {
        s_cache.emplace(nID, pm);
    }
    return pm;
}

QIcon LoadIconResource(int nID) {
    const BITMAP_ENTRY* p = Find(nID);
    if (!p) {
        return {};
    }
    QIcon icon;
    // One pixmap per size lets Qt pick a sharply drawn one instead of scaling.
    for (int n : {16, 32, 48, 64}) {
        QPixmap pm = Render(p->pszFile, QSize(n, n));
        if (!pm.isNull()) {
            icon.addPixmap(pm);
        }
    }
    return icon;
}
