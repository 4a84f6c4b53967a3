#include "connect/connect.h"

#include <cwchar>

#include "connect/events.h"
#include "connect/messages.h"
#include "connect/workerthread.h"
#include "device/commands.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* WAIT_TEXT = L"WAIT CONNECTION...";
constexpr int WATCH_PERIOD_MS = 1000;
constexpr int REJECT_PAUSE_MS = 100;
constexpr int TEXT_PAUSE_MS = 100;
// After a pass that found no port worth opening, so that an empty list does not spin and a
// machine without the device is not walked through more often than needed.
constexpr int EMPTY_PASS_PAUSE_MS = 100;
// The holders of a port that stays busy are looked up again after this long: the lookup walks
// every process's open files, and the passes come several times a second.
constexpr int HOLDER_RECHECK_MS = 5000;

}  // namespace

int ReadLinkStatus(CTVaneCmd& cmd, unsigned char (&ab)[CMD_LINK_STATUS_ANSWER_LEN]) {
    // A reply of another length is a failed read: no address is made up from what ab held.
    return cmd.Request(CMD_LINK_STATUS, nullptr, 0, ab, CMD_LINK_STATUS_ANSWER_LEN, nullptr,
                       CMD_TIMEOUT_LONG);
}

std::wstring FormatLinkText(const unsigned char (&ab)[CMD_LINK_STATUS_ANSWER_LEN]) {
    wchar_t szText[64];
    std::swprintf(szText, sizeof(szText) / sizeof(szText[0]),
                  ab[0] != 0 ? L"Link active - IP:%d.%d.%d.%d" : L"No Link - IP:%d.%d.%d.%d", ab[4],
                  ab[3], ab[2], ab[1]);
    return szText;
}

std::wstring FormatDeviceText(const unsigned char (&sn)[CMD_SN_LEN], const IDENTITY& id) {
    std::string strSn;
    for (int k = 0; k < CMD_SN_LEN - 1 && sn[k] != 0; ++k) {
        strSn.push_back(static_cast<char>(sn[k]));
    }
    const std::wstring strWide = plat::Cp1252ToWide(strSn);
    wchar_t szText[128];
    std::swprintf(szText, sizeof(szText) / sizeof(szText[0]),
                  L"CONNECTED (SN:%ls Ver. %d.%d %02d/%02d/%02d)", strWide.c_str(), id.nVerMajor,
                  id.nVerMinor, id.nDate1, id.nDate2, id.nYear);
    return szText;
}

CConnect::CConnect()
    : m_hWndNotify(nullptr),
      m_pThread(nullptr),
      m_bRunning(0),
      m_link{},
      m_nBusyPort(-1),
      m_nBusyAt(0) {
    m_stop.Set(0);
}

CConnect::~CConnect() {
    Stop();
    if (m_cmd.m_bOpen) {
        m_cmd.Close();
    }
}

UINT CConnect::ThreadProc(void* pParam) {
    CConnect* pThis = static_cast<CConnect*>(pParam);
    // m_bRunning is set by the starter: writing it here too would race with Stop.
    pThis->m_model.nState = CS_WAIT;
    pThis->Publish();
    while (pThis->m_stop.Get() == 0) {
        switch (pThis->m_model.nState) {
            case CS_WAIT:
                // A port the last pass found busy is named with its holder.
                pThis->SetDeviceText(
                    pThis->m_strBusy.empty()
                        ? WAIT_TEXT
                        : (std::wstring(WAIT_TEXT) + L" " + pThis->m_strBusy).c_str());
                pThis->Publish();
                pThis->m_enumCom.Enumerate();
                pThis->m_model.nState = CS_CONNECT;
                break;
            case CS_CONNECT:
                pThis->m_model.nState = pThis->Search();
                break;
            case CS_CONNECTED:
                pThis->m_model.nState = pThis->Watch();
                break;
            case CS_CLOSE:
                if (pThis->m_cmd.m_bOpen) {
                    pThis->m_cmd.Close();
                }
                pThis->m_model.nState = CS_WAIT;
                break;
            default:
                pThis->m_model.nState = CS_WAIT;
                break;
        }
        plat::ThreadSleepMs(0);
        pThis->Publish();
    }
    return 0;
}

CConnect::MODEL CConnect::GetModel() {
    return m_shared.Get();
}

void CConnect::Stop() {
    StopWorkerThread(m_stop, m_pThread, m_bRunning);
}

void CConnect::SetDeviceText(const wchar_t* pszText) {
    m_model.strDevice = pszText != nullptr ? pszText : L"";
}

void CConnect::Publish() {
    const MODEL published = m_shared.Get();
    WPARAM wParam = 0;
    if (m_model.strDevice != published.strDevice || m_model.strLink != published.strLink) {
        // Each text stays visible for a moment; a stop request cuts the pause short.
        plat::ThreadSleepMs(TEXT_PAUSE_MS);
        wParam = 1;
    } else if (m_model.nState == published.nState) {
        return;
    }
    m_shared.Set(m_model);
    if (m_hWndNotify != nullptr) {
        plat::PostMessage(m_hWndNotify, WM_CONNECT_NOTIFY, wParam, 0);
    }
}

int CConnect::Search() {
    const int nCount = m_enumCom.m_ports.GetSize();
    bool bTried = false;
    int nBusyPort = -1;
    plat::SERIAL_ERROR busy;
    for (int i = 0; i < nCount; ++i) {
        const CEnumCom::PORT& port = m_enumCom.m_ports[i];
        // A port that answers the identity but not the serial number stays open until the next
        // open closes it.
        DEVICE_FOUND found;
        const PORT_VERDICT eVerdict = ProbeListedPort(m_cmd, port, 0, found);
        if (PortWasTried(eVerdict)) {
            bTried = true;
            m_link = LINK::Serial(port.nPort);
        }
        if (eVerdict == PV_TVANE) {
            NoteBusyPort(-1, busy);
            SetDeviceText(FormatDeviceText(found.sn, found.id).c_str());
            return CS_CONNECTED;
        }
        if (eVerdict == PV_OPEN_FAILED && nBusyPort < 0 &&
            plat::SerialLastError().eErr == plat::SERIAL_ERR_BUSY) {
            nBusyPort = port.nPort;
            busy = plat::SerialLastError();
        }
        if (!plat::ThreadSleepMs(REJECT_PAUSE_MS)) {
            return CS_WAIT;  // stop requested
        }
    }
    NoteBusyPort(nBusyPort, busy);
    if (!bTried) {
        plat::ThreadSleepMs(EMPTY_PASS_PAUSE_MS);
    }
    return CS_WAIT;
}

void CConnect::NoteBusyPort(int nPort, const plat::SERIAL_ERROR& e) {
    if (nPort < 0) {
        m_strBusy.clear();
        m_nBusyPort = -1;
        return;
    }
    const std::int64_t nNow = plat::ClockMs();
    if (nPort == m_nBusyPort && nNow - m_nBusyAt < HOLDER_RECHECK_MS) {
        return;
    }
    m_nBusyPort = nPort;
    m_nBusyAt = nNow;
    // Shown to the user: the one place where the holders are looked up.
    const std::string strCom = "COM" + std::to_string(nPort + 1);
    const std::string strHeld = plat::SerialHolderText(e, strCom.c_str());
    m_strBusy =
        plat::Utf8ToWide(strCom + " " + (strHeld.empty() ? "held by another program" : strHeld));
}

int CConnect::Watch() {
    if (!plat::ThreadSleepMs(WATCH_PERIOD_MS)) {
        return CS_CONNECTED;  // stop requested: the loop ends before anything else is done
    }
    if (g_evReconnect.Lock(0)) {
        return CS_CLOSE;
    }
    IDENTITY id{};
    if (m_cmd.ReadIdentity(id) != CR_OK) {
        return CS_CLOSE;
    }
    unsigned char ab[CMD_LINK_STATUS_ANSWER_LEN] = {};
    if (ReadLinkStatus(m_cmd, ab) != CR_OK) {
        return CS_CLOSE;
    }
    m_model.strLink = FormatLinkText(ab);
    Publish();
    return CS_CONNECTED;
}
