#include "dialogfont.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRawFont>
#include <QScreen>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Debian's fonts-wine: Tahoma and MS Sans Serif with the widths of the Windows faces.
constexpr const char* s_pszWineFonts = "/usr/share/wine/fonts/";

struct FACE_FILES {
    const char* pszFamily;
    const char* apszFiles[2];
};

constexpr FACE_FILES s_aFaces[] = {
    {"Tahoma", {"tahoma.ttf", "tahomabd.ttf"}},
    {"MS Sans Serif", {"ms_sans_serif.ttf", nullptr}},
};

// Each face is read once, when a dialog first needs it: reading one costs a scan of its file, and
// the main window needs only its own.
void LoadFace(const QString& strFamily) {
    static bool s_abLoaded[std::size(s_aFaces)] = {};
    for (std::size_t i = 0; i < std::size(s_aFaces); ++i) {
        if (s_abLoaded[i] ||
            strFamily.compare(QLatin1String(s_aFaces[i].pszFamily), Qt::CaseInsensitive) != 0) {
            continue;
        }
        s_abLoaded[i] = true;
        for (const char* pszFile : s_aFaces[i].apszFiles) {
            if (pszFile) {
                QFontDatabase::addApplicationFont(QLatin1String(s_pszWineFonts) +
                                                  QLatin1String(pszFile));
            }
        }
    }
}

// The face Windows uses for a template's font name: "MS Shell Dlg" is a logical name, mapped to
// Tahoma as Wine does (Microsoft Sans Serif on Windows, of the same widths at 8 points).
QString FaceFor(const QString& strName) {
    if (strName.compare(QLatin1String("MS Shell Dlg"), Qt::CaseInsensitive) == 0 ||
        strName.compare(QLatin1String("MS Shell Dlg 2"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("Tahoma");
    }
    return strName;
}

// Drawn scaled, a face without outlines is replaced by one with the same widths: Microsoft Sans
// Serif is MS Sans Serif's outline twin, and Tahoma, which Wine puts in its place, has its widths
// at 8 points.
QString ScalableFaceFor(const QString& strFace, double dPixelRatio) {
    if (dPixelRatio == 1.0) {
        return strFace;
    }
    LoadFace(strFace);
    if (QFontDatabase::isSmoothlyScalable(strFace)) {
        return strFace;
    }
    if (QFontDatabase::isSmoothlyScalable(QStringLiteral("Microsoft Sans Serif"))) {
        return QStringLiteral("Microsoft Sans Serif");
    }
    return QStringLiteral("Tahoma");
}

}  // namespace

double DialogPixelRatio() {
    double dRatio = 0;
    for (const QScreen* pScreen : QGuiApplication::screens()) {
        dRatio = std::max(dRatio, pScreen->devicePixelRatio());
    }
    return dRatio > 0 ? dRatio : 1.0;
}

void LoadDialogFace(const QFont& font) {
    // Only the face the template names: the others of the list stand in for a missing face, and
    // MS Sans Serif has every character of the device's code page.
    LoadFace(font.families().value(0));
}

QFont DialogFont(const wchar_t* pszFace, int nPointSize, double dPixelRatio) {
    QFont font;
    QStringList families;
    if (pszFace && *pszFace) {
        families << ScalableFaceFor(FaceFor(QString::fromWCharArray(pszFace)), dPixelRatio);
    }
    families << QStringLiteral("Tahoma") << QStringLiteral("DejaVu Sans Condensed")
             << QStringLiteral("Liberation Sans Narrow") << QStringLiteral("DejaVu Sans")
             << QStringLiteral("Sans Serif");
    font.setFamilies(families);
    // A whole number of pixels, as a Windows font height is (8 points at 96 dpi: 11 pixels).
    const QScreen* pScreen = QGuiApplication::primaryScreen();
    const double dDpi = pScreen ? pScreen->logicalDotsPerInchY() : 96.0;
    font.setPixelSize(std::max(
        1, static_cast<int>(std::lround((nPointSize > 0 ? nPointSize : 8) * dDpi / 72.0))));
    return font;
}

QSize DialogBaseUnits(const QFont& font) {
    const QFontMetrics fm(font);
    const int nWidth52 = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int nX = std::max(1, (nWidth52 / 26 + 1) / 2);
    int nY = fm.ascent() + fm.descent();
    // Qt may take the typographic ascent and descent; the dialog manager takes the Windows ones.
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.fontTable("OS/2");
    const QByteArray head = raw.fontTable("head");
    if (os2.size() >= 78 && head.size() >= 20) {
        const auto* p = reinterpret_cast<const uchar*>(os2.constData());
        const int nUnitsPerEm =
            qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(head.constData()) + 18);
        const int nWinAscent = qFromBigEndian<quint16>(p + 74);
        const int nWinDescent = qFromBigEndian<quint16>(p + 76);
        if (nUnitsPerEm > 0 && nWinAscent > 0) {
            const double dPx = raw.pixelSize();
            nY = static_cast<int>(std::lround(nWinAscent * dPx / nUnitsPerEm) +
                                  std::lround(nWinDescent * dPx / nUnitsPerEm));
        }
    }
    return QSize(nX, std::max(1, nY));
}
