// The widgets behind the template's control classes that Qt has no direct match for: the address
// control, the push button that wraps its caption, the password edit's style, the label and the
// list box with tab stops, the progress bar and the multi-line edit box.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <array>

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
    // Names the fields for a screen reader: "<strName>, octet 1" and on ("IP address, ..."
    // without a name).
    void NameFields(const QString& strName);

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
// (and the name a screen reader gives it) stays the caption as the template gives it.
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

// Draws a group box's frame on the window's own thread: the style stretches a picture over the
// whole box, and the raster engine hands a fill of that many rows to helper threads and waits
// for them, which on a busy machine costs a scheduler tick each time. The pixels are the same.
void SetGroupBoxStyle(QWidget* pGroupBox);

// Windows' default tab stops in list boxes and statics: every 32 dialog units.
constexpr int TABSTOP_DLU = 32;

// A label that draws tabs at fixed stops, as a static control does.
class CTabLabel : public QLabel {
    Q_OBJECT
public:
    CTabLabel(const QString& strText, int nTabPx, QWidget* pParent);

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    int m_nTabPx;
};

// A list box whose lines are drawn with tabs at fixed stops, so that tab-separated fields line up
// as columns.
class CListBoxWidget : public QListWidget {
    Q_OBJECT
public:
    CListBoxWidget(int nTabPx, QWidget* pParent);
    int TabStop() const { return m_nTabPx; }

private:
    int m_nTabPx;
};

// Progress bar with the Windows control's behaviour: positions outside the range are clamped and
// an empty range shows an empty bar (never Qt's busy animation). The range as set is kept.
class CProgressWidget : public QProgressBar {
    Q_OBJECT
public:
    explicit CProgressWidget(QWidget* pParent);
    void SetRange(int nLower, int nUpper);
    void SetPos(int nPos);
    int Lower() const { return m_nLower; }
    int Upper() const { return m_nUpper; }
    int Pos() const { return m_nPos; }

private:
    void Apply();
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
};

// Multi-line edit box. Its window text uses "\r\n" line ends, as an edit control's does.
class CMultiEditWidget : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CMultiEditWidget(QWidget* pParent);
    void SetText(const QString& str);  // "\r\n" or "\n" line ends
    QString Text() const;              // "\r\n" line ends
};
