// Helpers for the window tests: the application object, a message-box hook that records every box
// and answers at once, waiting with the event loop running, and acting inside a modal loop.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dialogex.h"
#include "platform/msgbox.h"
#include "platform/win32.h"

struct BOX_RECORD {
    std::string strText;
    std::string strCaption;
    UINT nType;
};

// Installed for its lifetime; the previous hook comes back afterwards. Any thread may ask.
class CRecordingMsgBox {
public:
    explicit CRecordingMsgBox(int nAnswer = IDOK);
    ~CRecordingMsgBox();
    CRecordingMsgBox(const CRecordingMsgBox&) = delete;
    CRecordingMsgBox& operator=(const CRecordingMsgBox&) = delete;

    std::vector<BOX_RECORD> Boxes() const;
    void Clear();

private:
    static int Hook(void* pUser, const std::string& text, const std::string& caption, UINT nType);

    mutable std::mutex m_mutex;
    std::vector<BOX_RECORD> m_boxes;
    int m_nAnswer;
    plat::MessageBoxHook m_pOldHook;
};

// Runs the event loop until pred() holds or nTimeOutMs passed; returns pred().
bool WaitFor(const std::function<bool()>& pred, int nTimeOutMs = 30000);
// Runs the event loop for about nMs.
void Pump(int nMs);

// Once pDlg is shown (for instance by a DoModal still to be called), runs action inside its modal
// loop. The action must end the dialog (OK, Escape, close box) or the modal loop keeps running.
void WhenShown(QDialog* pDlg, std::function<void()> action);

// Once a modal window other than those open now is shown (a dialog built inside a handler),
// runs action with it.
void WhenModalShown(std::function<void(QWidget*)> action);

// Shows dlg modally and runs action inside its loop; a dialog the action left open is rejected
// afterwards. The dialog's result.
INT_PTR RunModal(CDialogEx& dlg, std::function<void()> action);

// Waits until the main window shows a connected device, and the read that follows the first link
// poll is done too.
bool WaitMainWindowConnected(const CDialogEx& dlg);

// Clicks button nID with the mouse; it must exist and be enabled.
void Click(CDialogEx& dlg, int nID);
// Types str over the whole text of edit nID.
void TypeInto(CDialogEx& dlg, int nID, const QString& str);

// Ends a dialog the way a user would.
enum END_HOW { END_OK, END_ESCAPE, END_CLOSEBOX };
void EndDialogBy(QDialog* pDlg, END_HOW how);
const char* EndName(END_HOW how);

// The widget as drawn, saved as screenshots/<name>.png under the working directory for a
// reviewer; a failure to save fails the test. Returns the picture.
QPixmap SaveScreenshot(QWidget& w, const char* pszName);

// A fresh device configuration record with every field set to a recognisable value.
void ResetConfig();
