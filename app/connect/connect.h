// The connection manager: one background thread that finds a T-Vane on the USB serial ports,
// opens the link through the command object, watches it once a second and starts over when it
// fails or when the window sets g_evReconnect.
//
// The thread never touches a window: it publishes a copy of its working model in m_shared and
// posts WM_CONNECT_NOTIFY (wParam 1 when a text changed, else 0) to m_hWndNotify. Before the
// thread's first publication GetModel answers state -1 with empty texts.
//
// Start: set m_hWndNotify, then StartWorkerThread(CConnect::ThreadProc, &connect,
// connect.m_pThread, connect.m_bRunning) (workerthread.h). Stop() ends it (see workerthread.h:
// the thread's sleeps end at once on the stop request; a request under way is waited for).
#pragma once

#include <cstdint>
#include <string>

#include "connect/devicesearch.h"
#include "connect/enumcom.h"
#include "connect/interlock.h"
#include "device/tvanecmd.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "platform/window.h"

class CConnect {
public:
    enum CONNECT_STATE {
        CS_WAIT = 0,       // (re)start: list the serial ports
        CS_CONNECT = 1,    // probe the listed ports for a device
        CS_CONNECTED = 2,  // a device answered; watch the link
        CS_CLOSE = 3,      // close the link, then back to CS_WAIT
    };

    struct MODEL {
        int nState = -1;
        // "WAIT CONNECTION..." (followed by who holds a port that is busy, as in
        // "WAIT CONNECTION... COM3 held by tvane-config (pid 812)") or the connected text
        std::wstring strDevice;
        std::wstring strLink;  // empty until the first link poll; kept when the link is lost
    };

    CConnect();
    CConnect(const CConnect&) = delete;
    CConnect& operator=(const CConnect&) = delete;
    // Stops the thread, then closes a link the thread left open, so that no port stays held.
    virtual ~CConnect();

    static UINT ThreadProc(void* pParam);

    // Any thread.
    MODEL GetModel();
    // Window thread: the stop procedure of workerthread.h.
    void Stop();

    // Connection thread only.
    void SetDeviceText(const wchar_t* pszText);
    void Publish();
    int Search();
    int Watch();
    // After a pass: the first port of it that was busy (zero-based), -1 for none, and the error
    // its open failed with.
    void NoteBusyPort(int nPort, const plat::SERIAL_ERROR& e);

    CInterLock<int> m_stop;
    HWND m_hWndNotify;
    plat::CWinThread* m_pThread;
    BOOL m_bRunning;
    CEnumCom m_enumCom;
    CTVaneCmd m_cmd;
    LINK m_link;
    MODEL m_model;
    CInterLock<MODEL> m_shared;
    // Who holds the busy port of the last pass ("COM3 held by ..."), and when it was looked up.
    std::wstring m_strBusy;
    int m_nBusyPort;
    std::int64_t m_nBusyAt;
};

// The link-status request under the device-access lock: the link flag, then the device's IPv4
// address last octet first. CR_OK, CR_NAK (code in m_nLastNak) or CR_FAILED.
int ReadLinkStatus(CTVaneCmd& cmd, unsigned char (&ab)[CMD_LINK_STATUS_ANSWER_LEN]);
// The device text of a device found by the search: the serial number up to its zero byte (at
// most 6 characters), the firmware version and date.
std::wstring FormatDeviceText(const unsigned char (&sn)[CMD_SN_LEN], const IDENTITY& id);
// The link text of a link-status reply, the address most significant octet first.
std::wstring FormatLinkText(const unsigned char (&ab)[CMD_LINK_STATUS_ANSWER_LEN]);
