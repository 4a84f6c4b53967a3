// The widgets behind the template's control classes that Qt has no direct match for, and the thin
// control handles (CEdit, CStatic, CButton, CIPAddressCtrl) that dialogs bind to control IDs.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QStringList>
#include <array>
#include <string>

#include "platform/win32.h"

class QFontMetrics;
class QKeyEvent;
class QLineEdit;
class QWidget;

// IPv4 address control: four fields, first (most significant) octet leftmost. Typed as the
// Windows address control is: "." or a third digit moves on to the next field (a "." right after
// such a move is that same move), entering a field selects its text, Backspace at a field's start
// goes back, a value above 255 becomes 255, and the whole control is one tab stop.
class CIPAddressWidget : public QFrame {
    Q_OBJECT
public:
    explicit CIPAddressWidget(QWidget* pParent);

    void SetAddress(BYTE n0, BYTE n1, BYTE n2, BYTE n3);
    // Returns the number of non-blank fields; an empty field reads as 0.
    int GetAddress(BYTE& n0, BYTE& n1, BYTE& n2, BYTE& n3) const;
    void ClearAddress();
    QLineEdit* Field(int nIndex) const { return m_apField[static_cast<std::size_t>(nIndex)]; }

protected:
    bool eventFilter(QObject* pObj, QEvent* pEvent) override;
    bool focusNextPrevChild(bool bNext) override;

private:
    int IndexOf(const QObject* pObj) const;
    bool OnKey(int nIndex, const QKeyEvent& e);
    // Focus to field nIndex: its whole text selected (nCursor < 0) or the cursor at nCursor.
    void MoveTo(int nIndex, int nCursor);
    void Clamp(int nIndex);

    std::array<QLineEdit*, 4> m_apField{};
    int m_nDotSkip = -1;      // field a third digit moved on to; a "." typed next is that move
    int m_nClickSelect = -1;  // field entered by a mouse press; selected when the press ends
};

// A push button whose caption wraps onto several lines when it does not fit; the control text
// stays the caption as the template gives it.
class CMultiLineButton : public QPushButton {
    Q_OBJECT
public:
    CMultiLineButton(const QString& strText, QWidget* pParent);
    void SetCaption(const QString& strText);
    QString Caption() const { return m_strCaption; }
    // The lines a caption is shown on at a text width, and the text width of a button width.
    static QStringList WrapLines(const QString& strCaption, const QFontMetrics& fm, int nWidth);
    static int TextWidth(int nButtonWidth);

protected:
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void Rewrap();
    QString m_strCaption;
};

// Makes an edit show '*' for every character of a password, whatever the style's own choice.
void SetPasswordStyle(QLineEdit* pEdit);

// Control handles: non-owning, bound to a dialog's control by DDX_Control.
class CWnd {
public:
    virtual ~CWnd() = default;
    void Attach(QWidget* pWnd) { m_pWnd = pWnd; }
    QWidget* GetSafeWnd() const { return m_pWnd; }
    BOOL EnableWindow(BOOL bEnable);
    BOOL IsWindowEnabled() const;
    void SetWindowText(const std::wstring& str);
    std::wstring GetWindowText() const;

protected:
    QWidget* m_pWnd = nullptr;
};

class CStatic : public CWnd {
public:
    // Shows picture resource nBitmap; FALSE (picture unchanged) when it cannot be loaded.
    BOOL SetBitmap(int nBitmap);
    int GetBitmap() const;
};

class CEdit : public CWnd {
public:
    void SetLimitText(int nMax);
};

class CButton : public CWnd {
public:
    void SetCheck(int nCheck);
    int GetCheck() const;
};

class CIPAddressCtrl : public CWnd {
public:
    void SetAddress(BYTE n0, BYTE n1, BYTE n2, BYTE n3);
    int GetAddress(BYTE& n0, BYTE& n1, BYTE& n2, BYTE& n3) const;
};
