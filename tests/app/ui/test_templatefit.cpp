// Every text of every template fits the rectangle its control is given, on one line unless the
// control is a multi-line one, measured with the font the dialog uses.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <string>

#include "aboutdlg.h"
#include "clientdlg.h"
#include "controlwidgets.h"
#include "dialogex.h"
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

}  // namespace

TEST_P(TemplateFit, EveryTextFitsItsControl) {
    const TEMPLATE_CASE& c = s_aTemplates[GetParam()];
    const DLGTEMPLATE& tmpl = *c.pTemplate;
    CDialogEx dlg(tmpl);
    const QFontMetrics fm(dlg.font());
    // Laid out for the Windows dialog fonts: with their metric-compatible faces the base units
    // are those of Windows at 96 dpi (6 x 13 for both 8-point faces).
    EXPECT_EQ(QFontInfo(dlg.font()).family().toStdString(),
              std::wstring(tmpl.pszFont) == L"MS Sans Serif" ? "MS Sans Serif" : "Tahoma");
    EXPECT_EQ(dlg.BaseUnitX(), 6);
    EXPECT_EQ(dlg.BaseUnitY(), 13);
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
            const int nTextWidth =
                fm.size(Qt::TextSingleLine | Qt::TextExpandTabs, strText, nTabPx).width();
            // A pixel or two clear of the next control, so that the text does not touch its frame.
            EXPECT_LE(nTextWidth + 2, FreeRoomRight(dlg, tmpl, i, fm)) << strWhat;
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
    SaveScreenshot(dlg, (std::string("template_") + c.pszName).c_str());
    dlg.EndDialog(IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Templates, TemplateFit,
                         ::testing::Range(0, static_cast<int>(std::size(s_aTemplates))),
                         [](const auto& info) {
                             return std::string(s_aTemplates[info.param].pszName);
                         });
