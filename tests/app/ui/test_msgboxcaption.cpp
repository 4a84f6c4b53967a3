// A message box is wide enough for its caption, also when its text is short.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>

#include "platform/msgbox.h"
#include "qtmsgbox.h"
#include "uitest.h"

TEST(MessageBoxCaption, BoxIsWideEnoughForItsCaption) {
    InstallQtMessageBoxHook();
    struct CASE {
        const char* pszText;
        const char* pszCaption;
    } const aCases[] = {
        {"OK", "T-Vane firmware update"},
        {"Settings applied successfully", "T-Vane Config"},
        {"x", "A rather longer caption than any box text, as a check"},
    };
    for (const CASE& c : aCases) {
        int nWidth = -1;
        WhenModalShown([&](QWidget* p) {
            auto* pBox = qobject_cast<QMessageBox*>(p);
            ASSERT_NE(pBox, nullptr);
            nWidth = pBox->width();
            pBox->button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(plat::MessageBoxA(nullptr, c.pszText, c.pszCaption, MB_OK | MB_ICONINFORMATION),
                  IDOK);
        const QString strCaption = QString::fromUtf8(c.pszCaption);
        EXPECT_GE(nWidth, MessageBoxMinWidth(strCaption)) << c.pszCaption;
        // Whatever the title font, at least the caption in the box's own bold face and room.
        QFont bold = QApplication::font();
        bold.setBold(true);
        EXPECT_GE(nWidth, QFontMetrics(bold).horizontalAdvance(strCaption) + 100) << c.pszCaption;
    }
    ShutdownQtMessageBoxHook();
    plat::SetMessageBoxHook(nullptr, nullptr);
}
