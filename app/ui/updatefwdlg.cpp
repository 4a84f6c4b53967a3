#include "updatefwdlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include "connect/events.h"
#include "connect/messages.h"
#include "connect/workerthread.h"
#include "device/commands.h"
#include "device/tvanecmd.h"
#include "platform/msgbox.h"
#include "platform/window.h"

namespace {

const DLGITEM s_aItems[] = {
    {IDC_FW_CHOOSE, CTL_BUTTON, L"Firmware File", 7, 17, 50, 14, CTLS_NONE, 0},
    {IDC_FW_PATH, CTL_EDIT, L"", 61, 17, 239, 14, CTLS_AUTOHSCROLL, 0, L"Firmware image path"},
    {IDC_FW_PROGRESS, CTL_PROGRESS, L"", 7, 38, 293, 10, CTLS_HIDDEN, 0, L"Progress"},
    {IDC_FW_START, CTL_BUTTON, L"START FIRMWARE UPDATE", 7, 61, 79, 25, CTLS_MULTILINE, 0},
    {IDC_FW_BLOCK, CTL_STATIC, L"Static", 93, 58, 150, 8, CTLS_NONE, 0},
    {IDC_FW_SPEED, CTL_STATIC, L"Static", 93, 68, 149, 8, CTLS_NONE, 0},
    {IDC_FW_STATUS, CTL_STATIC, L"Static", 93, 78, 147, 8, CTLS_NONE, 0},
    {IDCANCEL, CTL_BUTTON, L"Cancel", 250, 72, 50, 14, CTLS_NONE, 0},
};

constexpr int DONE_WAIT_BEFORE_MS = 500;
constexpr int DONE_WAIT_AFTER_MS = 1000;

}  // namespace

// The caption's spelling is the one the program has always shown.
const DLGTEMPLATE g_dlgUpdateFW = {
    IDD_UPDATEFW, L"T-Vane frmware update", 307, 93, L"MS Shell Dlg", 8, DLGS_NONE,
    s_aItems,     std::size(s_aItems)};

QString QtFileFilter(const std::wstring& strFilter) {
    const QStringList parts = QString::fromStdWString(strFilter).split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString strDesc = parts[i].trimmed();
        QString strPattern = parts[i + 1].trimmed();
        if (strPattern.isEmpty()) {
            continue;  // matches nothing
        }
        strPattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (strDesc.contains(QLatin1Char('(') + strPattern + QLatin1Char(')'))) {
            filters << strDesc;
        } else {
            filters << (strDesc.isEmpty() ? strPattern : strDesc) + QStringLiteral(" (") +
                           strPattern + QLatin1Char(')');
        }
    }
    return filters.join(QStringLiteral(";;"));
}

BEGIN_MESSAGE_MAP(CUpdateFWDlg)
ON_BN_CLICKED(IDC_FW_CHOOSE, OnChooseFile)
ON_BN_CLICKED(IDC_FW_START, OnStart)
ON_MESSAGE(WM_PROG_NOTIFY, OnProgNotify)
END_MESSAGE_MAP()

CUpdateFWDlg::CUpdateFWDlg(QWidget* pParent) : CDialogEx(g_dlgUpdateFW, pParent) {}

// m_prog's destructor stops its worker before the base class gives up this window's handle, which
// the worker posts to.
CUpdateFWDlg::~CUpdateFWDlg() = default;

void CUpdateFWDlg::DoDataExchange() {
    DDX_Control(IDC_FW_PATH, m_editFile);
    DDX_Control(IDC_FW_PROGRESS, m_progress);
    DDX_Control(IDC_FW_CHOOSE, m_btnFile);
    DDX_Control(IDC_FW_START, m_btnStart);
    DDX_Control(IDC_FW_STATUS, m_staticStatus);
}

BOOL CUpdateFWDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_editFile.SetWindowText(m_strPath);
    SetDlgItemText(IDC_FW_BLOCK, L"");
    SetDlgItemText(IDC_FW_SPEED, L"");
    SetDlgItemText(IDC_FW_STATUS, L"");
    m_bCloseAfterEnd = false;
    // Each showing starts from the worker's present state: notifications of the time the dialog
    // was closed reached no open dialog (the return to waiting after a success among them). A run
    // under way is taken up (the start button aborts it), an unseen end is reported and
    // acknowledged, and from waiting the next start goes through g_evProgStart: no second
    // worker is ever started on m_prog.
    if (m_prog.m_bRunning) {
        m_progModel = m_prog.m_shared.Get();
        // Waiting is no news: the dialog looks as on its first showing (status line empty, the
        // bar hidden, which the position the last run left would show empty).
        if (m_progModel.nState != CProg::PS_WAIT) {
            plat::PostMessage(GetSafeHwnd(), WM_PROG_NOTIFY, 1, 0);
        }
    }
    return TRUE;
}

bool CUpdateFWDlg::RunUnderWay() {
    if (!m_prog.m_bRunning) {
        return false;
    }
    const int nState = m_prog.m_shared.Get().nState;
    // Between the start signal and the worker's first publication the published state is still
    // the waiting one (or none, before the first run).
    if (nState != CProg::PS_WAIT && nState != -1) {
        m_bStartPending = false;
    }
    return nState == CProg::PS_PROGRAM || m_bStartPending;
}

void CUpdateFWDlg::OnCancel() {
    if (!RunUnderWay()) {
        CDialogEx::OnCancel();
        return;
    }
    AskAbortToClose();
}

void CUpdateFWDlg::OnOK() {
    if (!RunUnderWay()) {
        CDialogEx::OnOK();
        return;
    }
    AskAbortToClose();
}

void CUpdateFWDlg::AskAbortToClose() {
    if (m_bCloseAfterEnd) {
        return;  // the abort is on its way
    }
    // Closing must not leave the worker running unseen on the link: abort it the usual way
    // (no reset) and close once the abort is reported, or stay open.
    if (plat::MessageBoxA(GetSafeHwnd(), FW_ASK_ABORT, FW_CAPTION, MB_YESNO | MB_ICONQUESTION) !=
        IDYES) {
        return;
    }
    if (!isVisible()) {
        return;  // the run ended meanwhile and the dialog closed itself
    }
    if (!RunUnderWay()) {
        CDialogEx::OnCancel();  // ended meanwhile
        return;
    }
    m_bCloseAfterEnd = true;
    g_evProgAbort.SetEvent();
}

void CUpdateFWDlg::OnChooseFile() {
    QFileDialog dlg(this);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    // The path and the file must exist; the read-only choice is not offered, and the process's
    // current directory is never changed by the chooser.
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilter(QtFileFilter(FW_FILE_FILTER));
    if (dlg.exec() != QDialog::Accepted) {
        return;
    }
    const QStringList files = dlg.selectedFiles();
    if (files.isEmpty()) {
        return;
    }
    m_strPath =
        QDir::toNativeSeparators(QFileInfo(files.front()).absoluteFilePath()).toStdWString();
    m_editFile.SetWindowText(m_strPath);
}

void CUpdateFWDlg::PrepareRun() {
    m_prog.m_hWndNotify = GetSafeHwnd();
    m_prog.m_pCmd = m_pCmd;
    m_prog.m_strFile = m_strEdit;
}

void CUpdateFWDlg::OnStart() {
    m_strEdit = m_editFile.GetWindowText();
    if (!m_prog.m_bRunning) {
        m_bEndReported = false;
        m_bStartPending = true;
        PrepareRun();
        StartWorkerThread(&CProg::ThreadProc, &m_prog, m_prog.m_pThread, m_prog.m_bRunning);
        m_progModel = m_prog.m_shared.Get();
    } else if (m_progModel.nState == CProg::PS_PROGRAM) {
        g_evProgAbort.SetEvent();
    } else if (m_progModel.nState == CProg::PS_WAIT) {
        m_bEndReported = false;
        m_bStartPending = true;
        PrepareRun();
        g_evProgStart.SetEvent();
    }
}

void CUpdateFWDlg::SendNop() {
    // The outcome does not matter: the device may still be busy with its reset.
    if (m_pCmd) {
        m_pCmd->Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr, CMD_TIMEOUT_SHORT);
    }
}

LRESULT CUpdateFWDlg::OnProgNotify(WPARAM wParam, LPARAM) {
    // Closed: nothing to show; the next showing starts from the published state.
    if (!isVisible()) {
        return 0;
    }
    m_progModel = m_prog.m_shared.Get();
    if (m_progModel.nState != CProg::PS_WAIT && m_progModel.nState != -1) {
        m_bStartPending = false;
    }
    // An abort asked while the start was still pending found the worker waiting, which drops it:
    // repeat it while the run goes on (the worker tests for it after every block).
    if (m_bCloseAfterEnd && m_progModel.nState == CProg::PS_PROGRAM) {
        g_evProgAbort.SetEvent();
    }
    if (wParam != 0) {
        m_staticStatus.SetWindowText(m_progModel.strText);
    }
    SetDlgItemText(IDC_FW_BLOCK, m_progModel.strBlock);
    SetDlgItemText(IDC_FW_SPEED, m_progModel.strSpeed);
    if (m_progModel.nPos == -1) {
        ShowWindow(IDC_FW_PROGRESS, SW_HIDE);
    } else {
        ShowWindow(IDC_FW_PROGRESS, SW_SHOW);
        m_progress.SetRange(m_progModel.nLower, m_progModel.nUpper);
        m_progress.SetPos(m_progModel.nPos);
    }
    m_btnFile.EnableWindow(m_progModel.nState == CProg::PS_WAIT);
    if (m_progModel.nState == CProg::PS_WAIT || m_progModel.nState == CProg::PS_PROGRAM) {
        m_bEndReported = false;
    } else if (m_bEndReported) {
        return 0;
    } else {
        m_bEndReported = true;
    }
    switch (m_progModel.nState) {
        case CProg::PS_WAIT:
            m_btnStart.SetWindowText(L"START FIRMWARE UPDATE");
            break;
        case CProg::PS_PROGRAM:
            m_btnStart.SetWindowText(L"Abort");
            break;
        case CProg::PS_DONE:
            m_staticStatus.SetWindowText(L"Session succesfully completed\r\n");
            g_evProgAck.SetEvent();
            repaint();
            QThread::msleep(DONE_WAIT_BEFORE_MS);
            SendNop();
            QThread::msleep(DONE_WAIT_AFTER_MS);
            EndDialog(0);
            break;
        case CProg::PS_FAILED:
            plat::MessageBoxA(GetSafeHwnd(), "ERROR !", FW_CAPTION, MB_OK | MB_ICONERROR);
            g_evProgAck.SetEvent();
            CloseIfAsked();
            break;
        case CProg::PS_ABORTED:
            g_evProgAck.SetEvent();
            m_staticStatus.SetWindowText(L"Session aborted by the user\r\n");
            plat::MessageBoxA(GetSafeHwnd(), "Session aborted by the user\r\n", FW_CAPTION,
                              MB_OK | MB_ICONINFORMATION);
            CloseIfAsked();
            break;
        default:
            m_staticStatus.SetWindowText(L"ERROR !");
            plat::MessageBoxA(GetSafeHwnd(), "ERROR !", FW_CAPTION, MB_OK | MB_ICONERROR);
            g_evProgAck.SetEvent();
            CloseIfAsked();
            break;
    }
    return 0;
}

void CUpdateFWDlg::CloseIfAsked() {
    if (m_bCloseAfterEnd && isVisible()) {
        m_bCloseAfterEnd = false;
        EndDialog(IDCANCEL);
    }
}
