// The on-disk cache of rendered drawings: a drawing, size or ratio that changed is never served
// from an old entry, a damaged entry is ignored and replaced, and a cached picture is the very
// picture a fresh rendering makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "picturecache.h"
#include "uitest.h"

namespace {

const QByteArray s_svgText =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" height=\"30\" viewBox=\"0 0 60 30\">"
    "<rect width=\"60\" height=\"30\" fill=\"#ffffff\"/>"
    "<text x=\"4\" y=\"20\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"14\" "
    "fill=\"#1d5fa8\">T-V</text></svg>";
// The same drawing with another colour: one byte changed, another picture.
const QByteArray s_svgOther = QByteArray(s_svgText).replace("#1d5fa8", "#1d5fa9");
const QByteArray s_svgAlpha =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 20 20\">"
    "<circle cx=\"10\" cy=\"10\" r=\"6\" fill=\"#20a040\"/></svg>";

QImage Fresh(const QByteArray& svg, QSize size) {
    return RenderSvgCached(svg, size, CPictureCache(QString())).toImage();
}

QStringList Entries(const QString& strFolder) {
    return QDir(strFolder).entryList(QDir::Files);
}

// The window tests' helpers make the application object; this binary uses none of them else.
const bool s_bApp = (Pump(0), true);

}  // namespace

TEST(PictureCache, SecondRenderingComesFromDiskAndIsThePictureAFreshOneMakes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CPictureCache cache(dir.path() + "/pictures");
    for (const QByteArray* pSvg : {&s_svgText, &s_svgAlpha}) {
        const QSize size = *pSvg == s_svgText ? QSize(60, 30) : QSize(20, 20);
        const QImage fresh = Fresh(*pSvg, size);
        ASSERT_FALSE(fresh.isNull());
        const QByteArray key = CPictureCache::KeyFor(*pSvg, size, 1.0);
        EXPECT_TRUE(cache.Find(key).isNull());
        const QPixmap first = RenderSvgCached(*pSvg, size, cache);
        EXPECT_EQ(first.toImage(), fresh);
        ASSERT_TRUE(QFile::exists(cache.PathFor(key)));
        const QImage stored = cache.Find(key);
        ASSERT_FALSE(stored.isNull());
        EXPECT_EQ(stored.format(), fresh.format());
        const QPixmap second = RenderSvgCached(*pSvg, size, cache);
        EXPECT_EQ(second.toImage(), fresh);
        EXPECT_EQ(second.hasAlphaChannel(), first.hasAlphaChannel());
    }
    // The drawing with transparent pixels keeps them.
    EXPECT_EQ(RenderSvgCached(s_svgAlpha, {20, 20}, cache).toImage().pixelColor(0, 0).alpha(), 0);
}

TEST(PictureCache, AChangedDrawingSizeOrRatioIsNeverServedFromAnOldEntry) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CPictureCache cache(dir.path());
    RenderSvgCached(s_svgText, {60, 30}, cache);
    const QByteArray key = CPictureCache::KeyFor(s_svgText, {60, 30}, 1.0);
    struct CASE {
        const char* pszWhat;
        QByteArray svg;
        QSize size;
        qreal dDpr;
    } const aCases[] = {
        {"one byte of the drawing", s_svgOther, {60, 30}, 1.0},
        {"width", s_svgText, {61, 30}, 1.0},
        {"height", s_svgText, {60, 31}, 1.0},
        {"device pixel ratio", s_svgText, {60, 30}, 2.0},
    };
    for (const CASE& c : aCases) {
        EXPECT_NE(CPictureCache::KeyFor(c.svg, c.size, c.dDpr), key) << c.pszWhat;
        EXPECT_TRUE(cache.Find(CPictureCache::KeyFor(c.svg, c.size, c.dDpr)).isNull()) << c.pszWhat;
    }
    // The old entry copied under the new drawing's name is still refused: it names its own key.
    const QByteArray otherKey = CPictureCache::KeyFor(s_svgOther, {60, 30}, 1.0);
    ASSERT_TRUE(QFile::copy(cache.PathFor(key), cache.PathFor(otherKey)));
    EXPECT_TRUE(cache.Find(otherKey).isNull());
    const QImage other = RenderSvgCached(s_svgOther, {60, 30}, cache).toImage();
    EXPECT_EQ(other, Fresh(s_svgOther, {60, 30}));
    EXPECT_NE(other, Fresh(s_svgText, {60, 30}));
    // A bigger picture of the same drawing is its own rendering, not the old one stretched.
    EXPECT_EQ(RenderSvgCached(s_svgText, {61, 30}, cache).toImage(), Fresh(s_svgText, {61, 30}));
    EXPECT_EQ(Entries(dir.path()).size(), 3);
}

TEST(PictureCache, ADamagedEntryIsIgnoredAndReplaced) {
    const QSize size(60, 30);
    const QImage fresh = Fresh(s_svgText, size);
    const QByteArray key = CPictureCache::KeyFor(s_svgText, size, 1.0);
    struct CASE {
        const char* pszWhat;
        std::function<void(QByteArray&)> damage;
    } const aCases[] = {
        {"empty", [](QByteArray& b) { b.clear(); }},
        {"header only, torn", [](QByteArray& b) { b.truncate(40); }},
        {"last pixel missing", [](QByteArray& b) { b.chop(4); }},
        {"a byte too many", [](QByteArray& b) { b.append('x'); }},
        {"a pixel altered", [](QByteArray& b) { b[b.size() - 7] = char(b[b.size() - 7] ^ 0x10); }},
        {"another format's magic", [](QByteArray& b) { b[0] = 'X'; }},
        {"width changed", [](QByteArray& b) { b[40] = char(b[40] + 1); }},
        {"not an entry at all", [](QByteArray& b) { b = "<svg>not pixels</svg>"; }},
    };
    for (const CASE& c : aCases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const CPictureCache cache(dir.path());
        RenderSvgCached(s_svgText, size, cache);
        QFile file(cache.PathFor(key));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        c.damage(bytes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_TRUE(cache.Find(key).isNull()) << c.pszWhat;
        EXPECT_EQ(RenderSvgCached(s_svgText, size, cache).toImage(), fresh) << c.pszWhat;
        // Rendered again and stored whole.
        EXPECT_FALSE(cache.Find(key).isNull()) << c.pszWhat;
    }
}

TEST(PictureCache, AFolderThatCannotTakeEntriesStillGivesThePicture) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where the folder should be.
    QFile blocker(dir.path() + "/pictures");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const CPictureCache cache(dir.path() + "/pictures");
    const QImage fresh = Fresh(s_svgText, {60, 30});
    EXPECT_EQ(RenderSvgCached(s_svgText, {60, 30}, cache).toImage(), fresh);
    EXPECT_FALSE(cache.Store(CPictureCache::KeyFor(s_svgText, {60, 30}, 1.0), fresh));
    EXPECT_EQ(RenderSvgCached(s_svgText, {60, 30}, cache).toImage(), fresh);
    // An entry whose name is taken by a folder is refused the same way.
    QTemporaryDir dir2;
    const CPictureCache cache2(dir2.path());
    const QByteArray key = CPictureCache::KeyFor(s_svgText, {60, 30}, 1.0);
    ASSERT_TRUE(QDir().mkpath(cache2.PathFor(key)));
    EXPECT_TRUE(cache2.Find(key).isNull());
    EXPECT_EQ(RenderSvgCached(s_svgText, {60, 30}, cache2).toImage(), fresh);
    // A pipe in its place is not opened (that would wait for a writer for ever).
    QTemporaryDir dir3;
    const CPictureCache cache3(dir3.path());
    ASSERT_EQ(mkfifo(QFile::encodeName(cache3.PathFor(key)).constData(), 0600), 0);
    EXPECT_TRUE(cache3.Find(key).isNull());
    EXPECT_EQ(RenderSvgCached(s_svgText, {60, 30}, cache3).toImage(), fresh);
}

TEST(PictureCache, EntriesOfEarlierStatesAreDroppedOldestFirst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CPictureCache cache(dir.path());
    // 70 entries of other drawings, written a day ago and older; one other file that stays.
    const QDateTime tNow = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 70; ++i) {
        const QByteArray key = CPictureCache::KeyFor(QByteArray::number(i), {4, 4}, 1.0);
        QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        ASSERT_TRUE(cache.Store(key, image));
        QFile file(cache.PathFor(key));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(tNow.addDays(-1).addSecs(-60 * i), QFileDevice::FileModificationTime));
    }
    QFile other(dir.path() + "/notes.txt");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    const QByteArray key = CPictureCache::KeyFor(s_svgText, {60, 30}, 1.0);
    RenderSvgCached(s_svgText, {60, 30}, cache);
    const QStringList left = QDir(dir.path()).entryList({"*.pic"}, QDir::Files);
    EXPECT_EQ(left.size(), 64);
    EXPECT_TRUE(QFile::exists(cache.PathFor(key)));
    EXPECT_FALSE(cache.Find(key).isNull());
    // The newest of the old ones stay, the oldest went.
    EXPECT_TRUE(QFile::exists(cache.PathFor(CPictureCache::KeyFor("0", {4, 4}, 1.0))));
    EXPECT_FALSE(QFile::exists(cache.PathFor(CPictureCache::KeyFor("69", {4, 4}, 1.0))));
    EXPECT_FALSE(QFile::exists(cache.PathFor(CPictureCache::KeyFor("63", {4, 4}, 1.0))));
    EXPECT_TRUE(QFile::exists(cache.PathFor(CPictureCache::KeyFor("62", {4, 4}, 1.0))));
    EXPECT_TRUE(other.exists());
}

TEST(PictureCache, AnUnreadableDrawingGivesNoPictureAndNoEntry) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CPictureCache cache(dir.path());
    EXPECT_TRUE(RenderSvgCached("<svg", {20, 20}, cache).isNull());
    EXPECT_TRUE(RenderSvgCached(s_svgAlpha, {0, 20}, cache).isNull());
    EXPECT_TRUE(Entries(dir.path()).isEmpty());
}

TEST(PictureCache, TheDefaultFolderFollowsTheUsersCacheFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", dir.path().toUtf8());
    EXPECT_EQ(CPictureCache::DefaultFolder(), dir.path() + "/tvane-config/pictures");
    if (old.isNull()) {
        qunsetenv("XDG_CACHE_HOME");
    } else {
        qputenv("XDG_CACHE_HOME", old);
    }
}
