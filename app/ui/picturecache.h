// Renderings of our SVG drawings kept on disk between runs: a drawing with text loads faces and
// shapes glyphs, which costs more at start than reading its pixels back.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

class CPictureCache {
public:
    // The entries live in strFolder; an empty folder keeps nothing.
    explicit CPictureCache(QString strFolder);

    // tvane-config/pictures in the user's cache folder (XDG_CACHE_HOME, else ~/.cache).
    static QString DefaultFolder();
    static const CPictureCache& Default();

    // The key of a rendering: the drawing's bytes, its pixel size and device pixel ratio, and
    // what else decides its pixels (Qt's version, the platform, the font configuration's state).
    static QByteArray KeyFor(const QByteArray& svg, QSize size, qreal dDpr);

    // The stored image for key, or a null image when there is none or it does not check out.
    QImage Find(const QByteArray& key) const;
    // Stores image under key (written whole and then renamed, so no reader sees half a file),
    // and keeps the folder to the newest 64 entries. False when the folder cannot take it; the
    // caller renders again next time.
    bool Store(const QByteArray& key, const QImage& image) const;

    QString PathFor(const QByteArray& key) const;

private:
    QString m_strFolder;
};

// Renders svg at size into a transparent pixmap, or takes the rendering from cache.
// A null pixmap when the drawing cannot be read.
QPixmap RenderSvgCached(const QByteArray& svg, QSize size, const CPictureCache& cache);
