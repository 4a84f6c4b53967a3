// Every text of every template fits the rectangle its control is given, on one line unless the
// control is a multi-line one, measured with the font the dialog uses; and the main window's texts
// are drawn at the size the desktop scales to. The test command also runs this program at the
// device pixel ratios 1.5 and 2 (QT_SCALE_FACTOR).
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <cmath>
#include <string>

#include "aboutdlg.h"
#include "clientdlg.h"
#include "controlwidgets.h"
#include "dialogex.h"
#include "dialogfont.h"
#include "rs232dlg.h"
#include "setsndlg.h"
#include "tcpipdlg.h"
#include "testdlg.h"
#include "tvaneconfigdlg.h"
#include "uitest.h"
#include "updatefwdlg.h"
#include "wifidlg.h"

namespace {

struct TEMPLATE_CASE {
    const char* pszName;
    const DLGTEMPLATE* pTemplate;
};

const TEMPLATE_CASE s_aTemplates[] = {
    {"Main", &g_dlgMain},   {"About", &g_dlgAbout}, {"Client", &g_dlgClient},
    {"RS232", &g_dlgRS232}, {"TCPIP", &g_dlgTCPIP}, {"SetSN", &g_dlgSetSN},
    {"Test", &g_dlgTest},   {"Wifi", &g_dlgWifi},   {"UpdateFW", &g_dlgUpdateFW},
};

// The width a control gives its text, and the height for the lines of a multi-line one.
struct ROOM {
    int nWidth;
    int nHeight;
};

ROOM TextRoom(const CDialogEx& dlg, const DLGITEM& item, const QRect& rc) {
    QStyle* pStyle = dlg.style();
    switch (item.nClass) {
        case CTL_BUTTON:
        case CTL_DEFBUTTON: {
            QPushButton button;
            button.setFont(dlg.font());
            button.setGeometry(rc);
            QStyleOptionButton opt;
            opt.initFrom(&button);
            opt.rect = QRect(QPoint(0, 0), rc.size());
            opt.features = item.nClass == CTL_DEFBUTTON ? QStyleOptionButton::DefaultButton
                                                        : QStyleOptionButton::None;
            const QRect rcText =
                pStyle->subElementRect(QStyle::SE_PushButtonContents, &opt, &button);
            // A multi-line caption wraps where the button wraps it, within the same room.
            const int nWidth =
                (item.nStyle & CTLS_MULTILINE)
                    ? std::min(rcText.width(), CMultiLineButton::TextWidth(rc.width()))
                    : rcText.width();
            return {nWidth, rcText.height()};
        }
        case CTL_RADIO: {
            QRadioButton radio;
            radio.setFont(dlg.font());
            const int nIndicator =
                pStyle->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, &radio) +
                pStyle->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, &radio);
            return {rc.width() - nIndicator, rc.height()};
        }
        case CTL_GROUPBOX:
            // The title sits in the frame, clear of its corners.
            return {rc.width() - 2 * dlg.BaseUnitX(), rc.height()};
        default:
            return {rc.width(), rc.height()};
    }
}

// The room right of a left-aligned static up to the first control that would cover its text, the
// right edge of a group box around it, or the dialog's edge.
int FreeRoomRight(const CDialogEx& dlg, const DLGTEMPLATE& tmpl, std::size_t nItem,
                  const QFontMetrics& fm) {
    const DLGITEM& item = tmpl.pItems[nItem];
    const QRect rc = dlg.MapDialogRect(item.x, item.y, item.cx, item.cy);
    int nRight = dlg.MapDialogRect(0, 0, tmpl.cx, 0).width();
    for (std::size_t j = 0; j < tmpl.nItems; ++j) {
        const DLGITEM& other = tmpl.pItems[j];
        if (j == nItem) {
            continue;
        }
        QRect rcOther = dlg.MapDialogRect(other.x, other.y, other.cx, other.cy);
        if (other.nClass == CTL_GROUPBOX) {
            if (rcOther.contains(rc.topLeft())) {
                nRight = std::min(nRight, rcOther.right() - 1);
            }
            continue;
        }
        if (other.nClass == CTL_COMBO) {
            // The template's height includes the drop-down list.
            rcOther.setHeight(std::min(rcOther.height(), fm.height() + 8));
        }
        const bool bSameRows = rcOther.top() <= rc.bottom() && rcOther.bottom() >= rc.top();
        if (bSameRows && rcOther.right() >= rc.left()) {
            nRight = std::min(nRight, std::max(rc.left(), rcOther.left()));
        }
    }
    return nRight - rc.left();
}

bool HasText(const DLGITEM& item) {
    switch (item.nClass) {
        case CTL_STATIC:
        case CTL_BUTTON:
        case CTL_DEFBUTTON:
        case CTL_RADIO:
        case CTL_GROUPBOX:
            return item.pszText && *item.pszText;
        default:
            return false;
    }
}

class TemplateFit : public ::testing::TestWithParam<int> {};

// "" at 100 %, else "_x1.5" and the like, so that each ratio's screenshots are kept.
std::string RatioSuffix() {
    const double dRatio = DialogPixelRatio();
    return dRatio == 1.0 ? std::string() : "_x" + QString::number(dRatio).toStdString();
}

// Where a control draws its text, in its own coordinates.
QRect TextRect(QWidget* pWnd) {
    QStyle* pStyle = pWnd->style();
    if (auto* p = qobject_cast<QPushButton*>(pWnd)) {
        QStyleOptionButton opt;
        opt.initFrom(p);
        return pStyle->subElementRect(QStyle::SE_PushButtonContents, &opt, p);
    }
    if (auto* p = qobject_cast<QRadioButton*>(pWnd)) {
        QStyleOptionButton opt;
        opt.initFrom(p);
        return pStyle->subElementRect(QStyle::SE_RadioButtonContents, &opt, p);
    }
    if (auto* p = qobject_cast<QGroupBox*>(pWnd)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(p);
        opt.text = p->title();
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        return pStyle->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, p);
    }
    return pWnd->rect();
}

// The tallest band of rows with ink (pixels well darker than the lightest one) inside rc of a
// picture: the glyph height of the tallest line drawn there, in the picture's pixels.
int InkLineHeight(const QImage& image, const QRect& rc) {
    const QRect rcIn = rc.intersected(image.rect());
    int nLightest = 0;
    for (int y = rcIn.top(); y <= rcIn.bottom(); ++y) {
        for (int x = rcIn.left(); x <= rcIn.right(); ++x) {
            nLightest = std::max(nLightest, qGray(image.pixel(x, y)));
        }
    }
    int nTallest = 0;
    int nRun = 0;
    for (int y = rcIn.top(); y <= rcIn.bottom(); ++y) {
        bool bInk = false;
        for (int x = rcIn.left(); x <= rcIn.right() && !bInk; ++x) {
            bInk = qGray(image.pixel(x, y)) < nLightest - 96;
        }
        nRun = bInk ? nRun + 1 : 0;
        nTallest = std::max(nTallest, nRun);
    }
    return nTallest;
}

// The glyph height a text's tallest line should have, in logical pixels.
int ExpectedLineHeight(QWidget* pWnd, const QFontMetrics& fm) {
    QString strText;
    if (auto* p = qobject_cast<QAbstractButton*>(pWnd)) {
        strText = p->text();
    } else if (auto* p = qobject_cast<QGroupBox*>(pWnd)) {
        strText = p->title();
    } else if (auto* p = qobject_cast<QLabel*>(pWnd)) {
        strText = p->text();
    }
    int nHeight = 0;
    for (const QString& strLine : strText.split(QLatin1Char('\n'))) {
        nHeight = std::max(nHeight, fm.tightBoundingRect(strLine).height());
    }
    return nHeight;
}

}  // namespace

// At a bitmap face's sizes only, a scaled desktop would show 100 % glyphs spread apart; every text
// of the main window must be drawn at the scaled size.
TEST(ScaledText, MainWindowTextsAreDrawnAtTheScaledSize) {
    CDialogEx dlg(g_dlgMain);
    ASSERT_TRUE(dlg.Create());
    // Dark text on every control, so that ink stands out from any face or frame.
    for (QWidget* p : dlg.findChildren<QWidget*>()) {
        p->setEnabled(true);
    }
    const QImage image = dlg.grab().toImage();
    const double dRatio = image.devicePixelRatio();
    EXPECT_DOUBLE_EQ(dRatio, DialogPixelRatio());
    const QFontMetrics fm(dlg.font());
    int nChecked = 0;
    for (QWidget* pWnd : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const int nExpected = ExpectedLineHeight(pWnd, fm);
        if (nExpected == 0 || !pWnd->isVisible()) {
            continue;  // pictures, edits, and the hidden production buttons
        }
        const QRect rcText = TextRect(pWnd).translated(pWnd->pos());
        const QRect rcPixels(static_cast<int>(std::floor(rcText.left() * dRatio)),
                             static_cast<int>(std::floor(rcText.top() * dRatio)),
                             static_cast<int>(std::ceil(rcText.width() * dRatio)),
                             static_cast<int>(std::ceil(rcText.height() * dRatio)));
        const int nInk = InkLineHeight(image, rcPixels);
        const std::string strWhat =
            pWnd->objectName().toStdString() + " " + pWnd->metaObject()->className() + " at " +
            std::to_string(dRatio) + ": ink " + std::to_string(nInk) + " px";
        EXPECT_GE(nInk, 0.8 * nExpected * dRatio) << strWhat;
        EXPECT_LE(nInk, 1.25 * nExpected * dRatio + 2) << strWhat;
        ++nChecked;
    }
    EXPECT_GT(nChecked, 0);
    dlg.EndDialog(IDCANCEL);
}

TEST_P(TemplateFit, EveryTextFitsItsControl) {
    const TEMPLATE_CASE& c = s_aTemplates[GetParam()];
    const DLGTEMPLATE& tmpl = *c.pTemplate;
    CDialogEx dlg(tmpl);
    // Laid out for the Windows dialog fonts: with their metric-compatible faces the base units
    // are those of Windows at 96 dpi (6 x 13 for both 8-point faces), at every ratio. Measured
    // first, as a dialog being built does: that reads its face in.
    EXPECT_EQ(dlg.BaseUnitX(), 6);
    EXPECT_EQ(dlg.BaseUnitY(), 13);
    const QFontMetrics fm(dlg.font());
    // Scaled, the bitmap face gives way to the scalable one of the same widths.
    const double dRatio = DialogPixelRatio();
    const QString strFamily = QFontInfo(dlg.font()).family();
    EXPECT_EQ(strFamily.toStdString(),
              std::wstring(tmpl.pszFont) == L"MS Sans Serif" && dRatio == 1.0 ? "MS Sans Serif"
                                                                              : "Tahoma");
    if (dRatio != 1.0) {
        EXPECT_TRUE(QFontDatabase::isSmoothlyScalable(strFamily)) << strFamily.toStdString();
    }
    for (std::size_t i = 0; i < tmpl.nItems; ++i) {
        const DLGITEM& item = tmpl.pItems[i];
        if (!HasText(item)) {
            continue;
        }
        const QString strText = QString::fromWCharArray(item.pszText);
        const QRect rc = dlg.MapDialogRect(item.x, item.y, item.cx, item.cy);
        const ROOM room = TextRoom(dlg, item, rc);
        const std::string strWhat = std::string(c.pszName) + " control " +
                                    std::to_string(item.nID) + " \"" + strText.toStdString() + "\"";
        const bool bMultiLine = (item.nClass == CTL_BUTTON || item.nClass == CTL_DEFBUTTON) &&
                                (item.nStyle & CTLS_MULTILINE);
        if (item.nClass == CTL_STATIC && !(item.nStyle & CTLS_CENTER)) {
            // A left-aligned text may run on into free room to its right (the builder widens
            // its label), but never under another control.
            const int nTabPx = dlg.MapDialogRect(0, 0, TABSTOP_DLU, 0).width();
            const double dTextWidth =
                QFontMetricsF(dlg.font())
                    .size(Qt::TextSingleLine | Qt::TextExpandTabs, strText, nTabPx)
                    .width();
            // Two screen pixels clear of the next control, so that the text does not touch its
            // frame (scaled, a glyph run ends between two logical pixels).
            EXPECT_LE(dTextWidth * dRatio + 2, FreeRoomRight(dlg, tmpl, i, fm) * dRatio) << strWhat;
            EXPECT_FALSE(strText.contains(QLatin1Char('\n'))) << strWhat;
            EXPECT_LE(fm.height(), rc.height() + 1) << strWhat;
            continue;
        }
        if (!bMultiLine) {
            EXPECT_FALSE(strText.contains(QLatin1Char('\n'))) << strWhat;
            EXPECT_LE(fm.horizontalAdvance(strText), room.nWidth) << strWhat;
            EXPECT_LE(fm.height(), std::max(room.nHeight, rc.height())) << strWhat;
            continue;
        }
        const QStringList lines = CMultiLineButton::WrapLines(strText, fm, room.nWidth);
        for (const QString& strLine : lines) {
            EXPECT_LE(fm.horizontalAdvance(strLine), room.nWidth)
                << strWhat << " line " << strLine.toStdString();
        }
        EXPECT_LE(static_cast<int>(lines.size()) * fm.lineSpacing(), room.nHeight)
            << strWhat << ": " << lines.join(QLatin1Char('|')).toStdString();
    }
    // The controls as built, for a reviewer to look at.
    dlg.Create();
    SaveScreenshot(dlg, (std::string("template_") + c.pszName + RatioSuffix()).c_str());
    dlg.EndDialog(IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Templates, TemplateFit,
                         ::testing::Range(0, static_cast<int>(std::size(s_aTemplates))),
                         [](const auto& info) {
                             return std::string(s_aTemplates[info.param].pszName);
                         });

// The faces are read when a dialog first needs them (the main window's first): a dialog that
// reads another face later leaves the main window's text exactly as it was drawn.
TEST(DialogFaces, MainWindowLooksTheSameAfterADialogReadsItsFace) {
    CDialogEx main(g_dlgMain);
    ASSERT_TRUE(main.Create());
    const QImage before = main.grab().toImage();
    CDialogEx wifi(g_dlgWifi);
    ASSERT_TRUE(wifi.Create());
    EXPECT_EQ(QFontInfo(wifi.font()).family().toStdString(), "Tahoma");
    wifi.EndDialog(IDCANCEL);
    main.update();
    EXPECT_EQ(main.grab().toImage(), before);
    main.EndDialog(IDCANCEL);
}
