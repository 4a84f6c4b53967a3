/*
 * Keeps rendered drawings as files, one per key, with a fixed header followed by the raw pixels.
 * RenderSvgCached asks KeyFor for a key and Find for the image; on a miss it renders and hands the
 * result to Store. The key also hashes the environment, so a changed font or screen setting leads
 * to a new file name rather than to an outdated picture. That environment part is computed once
 * per process, at the first KeyFor, so the QGuiApplication has to exist by then. Find treats
 * whatever fails its checks as a miss, so a damaged entry costs one more rendering.
 */
#include "picturecache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Goes into the header and into the hash of KeyFor. A new value therefore gives new file names and
// also makes Find reject older files; change it together with the layout of ENTRY_HEADER.
constexpr char s_achMagic[8] = {'T', 'V', 'P', 'I', 'C', '0', '1', '\n'};
constexpr int s_nKeyBytes = 32;  // SHA-256
// Longest side in pixels. At four bytes a pixel it limits the pixel data to 4 * 4096 * 4096 =
// 67,108,864 bytes.
constexpr int s_nMaxSide = 4096;
// Entries of earlier Qt or font states are never read again: the folder keeps this many.
constexpr int s_nMaxEntries = 64;

// Copied to and from the file as plain memory, in the machine's own byte order. The order of the
// fields leaves no gaps: 8 + 32 + 4 * 4 + 3 * 8 = 80 bytes.
struct ENTRY_HEADER {
    char achMagic[8];
    char achKey[s_nKeyBytes];
    quint32 nWidth;
    quint32 nHeight;
    quint32 nBytesPerLine;
    quint32 nFormat;
    double dDpr;
    quint64 nDataBytes;
    quint64 nChecksum;
};

// FNV-1a over the pixels, eight bytes a step: finds a torn or altered entry, cheaply.
quint64 Checksum(const uchar* p, qsizetype n) {
    quint64 h = 1469598103934665603ULL;
    qsizetype i = 0;
    // For n = 20 this loop takes the words at 0 and 8, and the next one the bytes 16 to 19. memcpy
    // is used because p need not be aligned for a quint64.
    for (; i + 8 <= n; i += 8) {
        quint64 w;
        std::memcpy(&w, p + i, sizeof w);
        h = (h ^ w) * 1099511628211ULL;
    }
    for (; i < n; ++i) {
        h = (h ^ p[i]) * 1099511628211ULL;
    }
    return h;
}

// These formats take four bytes a pixel and need no colour table, so the header and the pixels
// describe the image fully and the size limit in Find holds.
bool AcceptedFormat(quint32 nFormat) {
    return nFormat == QImage::Format_ARGB32_Premultiplied || nFormat == QImage::Format_ARGB32 ||
           nFormat == QImage::Format_RGB32;
}

// The "=" and the line end keep neighbouring names and values from running together in the hash.
// An unset variable counts the same as an empty one.
void AddEnv(QCryptographicHash& hash, const char* pszName) {
    hash.addData(QByteArrayView(pszName));
    hash.addData(QByteArrayView("="));
    hash.addData(qgetenv(pszName));
    hash.addData(QByteArrayView("\n"));
}

// A file's or folder's size and change time, as fontconfig tells its caches' freshness: a font
// installed, removed or configured changes one of these.
void AddStamp(QCryptographicHash& hash, const QString& strPath) {
    namespace fs = std::filesystem;
    // With an error_code the filesystem calls report a missing path instead of throwing. Such a
    // path still adds a line, with time -1 and size 0, so creating it later changes the key.
    std::error_code ec;
    const fs::path path(strPath.toStdString());
    const auto tWrite = fs::last_write_time(path, ec);
    const long long nTime = ec ? -1 : static_cast<long long>(tWrite.time_since_epoch().count());
    // A folder counts with size 0; its change time alone tells a difference.
    const auto nSize = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
    const QByteArray line = strPath.toUtf8() + ' ' + QByteArray::number(nTime) + ' ' +
                            QByteArray::number(static_cast<qulonglong>(ec ? 0 : nSize)) + '\n';
    hash.addData(line);
}

// A relative path counts as unset, as the XDG rules ask, and gives the fallback.
QString EnvPath(const char* pszName, const QString& strFallback) {
    const QString str = qEnvironmentVariable(pszName);
    return str.startsWith(QLatin1Char('/')) ? str : strFallback;
}

// What decides a drawing's pixels besides the drawing: Qt's renderer, the platform and its
// screen, and the fonts its text may be set in.
const QByteArray& EnvironmentStamp() {
    // Computed at the first call and then kept: a font installed while the program runs affects
    // the keys from the next start on.
    static const QByteArray s_stamp = [] {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArrayView(qVersion()));
        hash.addData(QGuiApplication::platformName().toUtf8());
        if (const QScreen* pScreen = QGuiApplication::primaryScreen()) {
            hash.addData(QByteArray::number(pScreen->logicalDotsPerInchX()) + ' ' +
                         QByteArray::number(pScreen->logicalDotsPerInchY()));
        }
        hash.addData(QGuiApplication::font().key().toUtf8());
        for (const char* psz : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT",
                                "QT_QPA_PLATFORMTHEME", "QT_FONT_DPI", "QT_SCALE_FACTOR"}) {
            AddEnv(hash, psz);
        }
        const QString strHome = QDir::homePath();
        const QString strConfig = EnvPath("XDG_CONFIG_HOME", strHome + QLatin1String("/.config"));
        const QString strCache = EnvPath("XDG_CACHE_HOME", strHome + QLatin1String("/.cache"));
        const QString strData = EnvPath("XDG_DATA_HOME", strHome + QLatin1String("/.local/share"));
        const QString astrPaths[] = {
            QStringLiteral("/etc/fonts/fonts.conf"),
            QStringLiteral("/etc/fonts/conf.d"),
            QStringLiteral("/etc/fonts/local.conf"),
            QStringLiteral("/var/cache/fontconfig"),
            QStringLiteral("/usr/share/fonts"),
            QStringLiteral("/usr/local/share/fonts"),
            strConfig + QLatin1String("/fontconfig"),
            strConfig + QLatin1String("/fontconfig/fonts.conf"),
            strConfig + QLatin1String("/fontconfig/conf.d"),
            strCache + QLatin1String("/fontconfig"),
            strData + QLatin1String("/fonts"),
            strHome + QLatin1String("/.fonts"),
            strHome + QLatin1String("/.fonts.conf"),
        };
        for (const QString& str : astrPaths) {
            AddStamp(hash, str);
        }
        // AddEnv above hashed just the variable's value; the stamp also notices when the file it
        // names is edited in place.
        const QString strFile = qEnvironmentVariable("FONTCONFIG_FILE");
        if (!strFile.isEmpty()) {
            AddStamp(hash, strFile);
        }
        return hash.result();
    }();
    return s_stamp;
}

}  // namespace

CPictureCache::CPictureCache(QString strFolder) : m_strFolder(std::move(strFolder)) {}

// An empty result switches the cache off, since Find and Store both give up on an empty folder.
QString CPictureCache::DefaultFolder() {
    const QString strBase = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return strBase.isEmpty() ? QString() : strBase + QLatin1String("/tvane-config/pictures");
}

const CPictureCache& CPictureCache::Default() {
    static const CPictureCache s_cache(DefaultFolder());
    return s_cache;
}

QByteArray CPictureCache::KeyFor(const QByteArray& svg, QSize size, qreal dDpr) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(s_achMagic, sizeof s_achMagic));
    hash.addData(EnvironmentStamp());
    // A 62 by 60 drawing at ratio 1 adds "62x60@1" and a line end. Seventeen digits keep ratios
    // apart that differ in their last bit.
    hash.addData(QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()) + '@' +
                 QByteArray::number(dDpr, 'g', 17) + '\n');
    hash.addData(svg);
    return hash.result();
}

// The 32 key bytes become 64 hex digits, so the name holds no path separator.
QString CPictureCache::PathFor(const QByteArray& key) const {
    return m_strFolder + QLatin1Char('/') + QString::fromLatin1(key.toHex()) +
           QLatin1String(".pic");
}

QImage CPictureCache::Find(const QByteArray& key) const {
    if (m_strFolder.isEmpty() || key.size() != s_nKeyBytes) {
        return {};
    }
    // Only a plain file: opening a pipe left in its place would wait for a writer.
    const QString strPath = PathFor(key);
    if (!QFileInfo(strPath).isFile()) {
        return {};
    }
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Checked before reading, so that a huge file under this name is not loaded into memory.
    if (file.size() < static_cast<qint64>(sizeof(ENTRY_HEADER)) ||
        file.size() > static_cast<qint64>(sizeof(ENTRY_HEADER)) + 4LL * s_nMaxSide * s_nMaxSide) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // readAll can deliver less than the size announced, after a read error for example, and the
    // header copy below needs its full length.
    if (bytes.size() < static_cast<qsizetype>(sizeof(ENTRY_HEADER))) {
        return {};
    }
    ENTRY_HEADER h;
    std::memcpy(&h, bytes.constData(), sizeof h);
    // The stored key must match too, which rejects an entry copied to another name. Writing the
    // ratio test as !(x > 0) also catches NaN.
    if (std::memcmp(h.achMagic, s_achMagic, sizeof s_achMagic) != 0 ||
        std::memcmp(h.achKey, key.constData(), s_nKeyBytes) != 0 || h.nWidth == 0 ||
        h.nHeight == 0 || h.nWidth > s_nMaxSide || h.nHeight > s_nMaxSide ||
        !AcceptedFormat(h.nFormat) || !(h.dDpr > 0)) {
        return {};
    }
    QImage image(static_cast<int>(h.nWidth), static_cast<int>(h.nHeight),
                 static_cast<QImage::Format>(h.nFormat));
    // The sizes must agree before the checksum runs, because it reads nDataBytes from the buffer.
    // A 62 by 60 image has 248 bytes a line and 14,880 in all, so its file must be 14,960 bytes
    // long.
    if (image.isNull() || static_cast<quint64>(image.bytesPerLine()) != h.nBytesPerLine ||
        static_cast<quint64>(image.sizeInBytes()) != h.nDataBytes ||
        static_cast<quint64>(bytes.size()) != sizeof h + h.nDataBytes) {
        return {};
    }
    const auto* pData = reinterpret_cast<const uchar*>(bytes.constData()) + sizeof h;
    if (Checksum(pData, static_cast<qsizetype>(h.nDataBytes)) != h.nChecksum) {
        return {};
    }
    // One copy is enough because the line lengths were found equal. The ratio is not part of the
    // pixels and has to be set separately.
    std::memcpy(image.bits(), pData, h.nDataBytes);
    image.setDevicePixelRatio(h.dDpr);
    return image;
}

bool CPictureCache::Store(const QByteArray& key, const QImage& image) const {
    // Turns away keys, formats and sizes that Find would refuse to read back.
    if (m_strFolder.isEmpty() || key.size() != s_nKeyBytes || image.isNull() ||
        !AcceptedFormat(image.format()) || image.width() > s_nMaxSide ||
        image.height() > s_nMaxSide) {
        return false;
    }
    if (!QDir().mkpath(m_strFolder)) {
        return false;
    }
    ENTRY_HEADER h{};
    std::memcpy(h.achMagic, s_achMagic, sizeof s_achMagic);
    std::memcpy(h.achKey, key.constData(), s_nKeyBytes);
    h.nWidth = static_cast<quint32>(image.width());
    h.nHeight = static_cast<quint32>(image.height());
    h.nBytesPerLine = static_cast<quint32>(image.bytesPerLine());
    h.nFormat = static_cast<quint32>(image.format());
    h.dDpr = image.devicePixelRatio();
    h.nDataBytes = static_cast<quint64>(image.sizeInBytes());
    h.nChecksum = Checksum(image.constBits(), image.sizeInBytes());
    QSaveFile file(PathFor(key));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The results of the writes need no test here: QSaveFile remembers a failed write, and
    // commit() then returns false and leaves an existing entry as it was.
    file.write(reinterpret_cast<const char*>(&h), sizeof h);
    file.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    if (!file.commit()) {
        return false;
    }
    // The oldest go first; an entry just written is the newest.
    const QFileInfoList entries =
        QDir(m_strFolder)
            .entryInfoList({QStringLiteral("*.pic")}, QDir::Files, QDir::Time | QDir::Reversed);
    // With 66 entries, i = 0 and i = 1 are removed and 64 stay. Age means time of writing; Find
    // does not renew it.
    for (qsizetype i = 0; i + s_nMaxEntries < entries.size(); ++i) {
        QFile::remove(entries[i].absoluteFilePath());
    }
    return true;
}

QPixmap RenderSvgCached(const QByteArray& svg, QSize size, const CPictureCache& cache) {
    if (size.isEmpty()) {
        return {};
    }
    const QByteArray key = CPictureCache::KeyFor(svg, size, 1.0);
    QImage image = cache.Find(key);
    if (!image.isNull() && image.size() == size) {
        // As rendered: the same format, even for a drawing without a transparent pixel.
        return QPixmap::fromImage(std::move(image), Qt::NoOpaqueDetection);
    }
    QSvgRenderer renderer(svg);
    // An unreadable drawing is not stored, so the next call tries it again.
    if (!renderer.isValid()) {
        return {};
    }
    QPixmap pm(size);
    // A new pixmap's contents are undefined, and the drawing need not cover all of it.
    pm.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is read by toImage() and returned.
        QPainter painter(&pm);
        renderer.render(&painter);
    }
    // The result can be ignored: without a stored entry the next call renders again.
    cache.Store(key, pm.toImage());
    return pm;
}
