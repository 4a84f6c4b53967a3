// The firmware update dialog: chooses an image file, starts and aborts its programming by the
// worker thread of its CProg, and shows what the thread publishes. The object lives as long as
// the main window, so the path and the worker outlive each showing.
#pragma once

#include <string>

#include "controlhandles.h"
#include "dialogex.h"
#include "firmware/prog.h"
#include "resource.h"

class CTVaneCmd;

// The file chooser's filter in the Windows form (description|pattern|...).
constexpr const wchar_t* FW_FILE_FILTER = L"BIN files (*.bin)|*.bin|";
constexpr const char* FW_CAPTION = "T-Vane firmware update";

// A Windows filter ("desc|pattern|desc|pattern|") in Qt's form ("desc (pattern);;..."). Patterns
// separated by ';' become blank-separated, a pair without a pattern is left out; a description that
// already names its pattern in parentheses is kept as it is.
QString QtFileFilter(const std::wstring& strFilter);

class CUpdateFWDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CUpdateFWDlg(QWidget* pParent = nullptr);
    ~CUpdateFWDlg() override;

    CEdit m_editFile;
    std::wstring m_strPath;
    CProg m_prog;
    CProg::MODEL m_progModel;
    std::wstring m_strEdit;
    CTVaneCmd* m_pCmd = nullptr;
    CProgressCtrl m_progress;
    CButton m_btnFile;
    CButton m_btnStart;
    CStatic m_staticStatus;

    // A run has been started and is not over: the worker then holds the device link. Read from
    // the worker's present state, not from the last notification.
    bool RunUnderWay();

protected:
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    // Cancel, Escape and the close box: while a run is under way, asks whether to abort it.
    void OnCancel() override;
    // Enter where it presses no button (the dialog has no default one): as Cancel during a run.
    void OnOK() override;
    void OnChooseFile();
    void OnStart();
    LRESULT OnProgNotify(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    // Hands the window, the command object and the typed path to the worker.
    void PrepareRun();
    void SendNop();
    // Ends the dialog after a reported end when the user closed it during the run.
    void CloseIfAsked();
    // A close asked during a run: whether to abort it, and close once the abort is reported.
    void AskAbortToClose();

    // The end of the current run has been reported and acknowledged. Several notifications can
    // find the same end state (each reads the newest model), and one end is reported once.
    bool m_bEndReported = false;
    // A start was signalled and the worker has not yet been seen to leave its waiting state.
    bool m_bStartPending = false;
    // The user chose to abort in order to close: the dialog closes once the end is reported.
    bool m_bCloseAfterEnd = false;
};

// Asked when the dialog is closed during a run.
constexpr const char* FW_ASK_ABORT = "The firmware update is still running.\r\nAbort it?";

extern const DLGTEMPLATE g_dlgUpdateFW;
