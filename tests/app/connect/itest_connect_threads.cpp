// The connection thread against simulated devices on declared USB serial ports, with a window
// that records every WM_CONNECT_NOTIFY together with the model published at that moment.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connect/connect.h"
#include "connect/events.h"
#include "connect/messages.h"
#include "connect/workerthread.h"
#include "device/commands.h"
#include "platform/msgbox.h"
#include "platform/portnames.h"
#include "platform/pty.h"
#include "platform/registry.h"
#include "platform/testhooks.h"
#include "platform/text.h"
#include "platform/window.h"
#include "port_holder.h"
#include "settings_sandbox.h"
#include "simulator.h"

namespace {

constexpr int WAIT_MS = 30000;  // generous: sanitizer builds and a loaded machine are slow

const std::wstring WAIT_TEXT = L"WAIT CONNECTION...";

struct NOTE {
    WPARAM wParam;
    CConnect::MODEL model;
};

// Stands in for the main window: receives the posted message and reads the model, as the
// window does when the message arrives.
class CRecorder {
public:
    explicit CRecorder(CConnect& connect) : m_connect(connect) {
        m_hWnd = plat::CreateWindowHandle(&CRecorder::Receive, this);
    }
    ~CRecorder() { plat::DestroyWindowHandle(m_hWnd); }

    HWND Handle() const { return m_hWnd; }

    std::vector<NOTE> Notes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes.size();
    }
    int BadMessages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nBad;
    }

    // Waits until pred holds for the notes from index nFrom on; returns the index of the note
    // that made it hold, or -1 at the time-out.
    int WaitFor(std::size_t nFrom, const std::function<bool(const NOTE&)>& pred,
                int nTimeOutMs = WAIT_MS) {
        std::unique_lock<std::mutex> lock(m_mutex);
        int nFound = -1;
        m_cv.wait_for(lock, std::chrono::milliseconds(nTimeOutMs), [&] {
            for (std::size_t i = nFrom; i < m_notes.size(); ++i) {
                if (pred(m_notes[i])) {
                    nFound = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return nFound;
    }
    int WaitState(std::size_t nFrom, int nState, int nTimeOutMs = WAIT_MS) {
        return WaitFor(
            nFrom, [nState](const NOTE& n) { return n.model.nState == nState; }, nTimeOutMs);
    }

private:
    static void Receive(void* pUser, UINT nMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<CRecorder*>(pUser);
        CConnect::MODEL model = pThis->m_connect.GetModel();
        {
            std::lock_guard<std::mutex> lock(pThis->m_mutex);
            if (nMsg != WM_CONNECT_NOTIFY || lParam != 0 || wParam > 1) {
                ++pThis->m_nBad;
            }
            pThis->m_notes.push_back(NOTE{wParam, std::move(model)});
        }
        pThis->m_cv.notify_all();
    }

    CConnect& m_connect;
    HWND m_hWnd = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<NOTE> m_notes;
    int m_nBad = 0;
};

// True when another thread can take the device-access lock. A blocking take on a thread of its
// own, with a generous bound (a timed try-lock is not understood by ThreadSanitizer).
bool LockIsFree(plat::CMutex& mutex) {
    struct PROBE {
        std::mutex m;
        std::condition_variable cv;
        bool bTaken = false;
    };
    auto pProbe = std::make_shared<PROBE>();
    std::thread([pProbe, &mutex] {
        mutex.Lock();
        mutex.Unlock();
        std::lock_guard<std::mutex> lock(pProbe->m);
        pProbe->bTaken = true;
        pProbe->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(pProbe->m);
    return pProbe->cv.wait_for(lock, std::chrono::milliseconds(WAIT_MS),
                               [&] { return pProbe->bTaken; });
}

int g_nMessageBoxes = 0;
int CountingHook(void*, const std::string&, const std::string&, UINT) {
    ++g_nMessageBoxes;
    return IDOK;
}

sim::SIM_OPTIONS DeviceOptions(const std::string& strSn, bool bLinkUp = true) {
    sim::SIM_OPTIONS opt;
    opt.nTestPort = -1;
    opt.device.sn = sim::SerialFromText(strSn);
    opt.device.identity.nVerMajor = 2;
    opt.device.identity.nVerMinor = 7;
    opt.device.identity.nDate1 = 5;
    opt.device.identity.nDate2 = 11;
    opt.device.identity.nYear = 24;
    opt.device.bLinkUp = bLinkUp;
    opt.device.abDhcpIP = {192, 168, 2, 1};
    return opt;
}

std::wstring ConnectedText(const std::wstring& strSn) {
    return L"CONNECTED (SN:" + strSn + L" Ver. 2.7 05/11/2024)";
}

class ConnectThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_evReconnect.ResetEvent();
        g_nMessageBoxes = 0;
        m_pPrevHook = plat::SetMessageBoxHook(&CountingHook, nullptr);
        m_pConnect = std::make_unique<CConnect>();
        m_pRecorder = std::make_unique<CRecorder>(*m_pConnect);
        m_pConnect->m_hWndNotify = m_pRecorder->Handle();
    }

    void TearDown() override {
        m_pConnect.reset();
        m_pRecorder.reset();
        plat::SetMessageBoxHook(m_pPrevHook, nullptr);
        g_evReconnect.ResetEvent();
    }

    void StartThread() {
        ASSERT_TRUE(StartWorkerThread(&CConnect::ThreadProc, m_pConnect.get(),
                                      m_pConnect->m_pThread, m_pConnect->m_bRunning));
    }

    // Stops the thread and checks what Stop must leave behind.
    void StopThread() {
        m_pConnect->Stop();
        EXPECT_EQ(m_pConnect->m_bRunning, 0);
        EXPECT_EQ(m_pConnect->m_pThread, nullptr);
        EXPECT_EQ(m_pConnect->m_stop.Get(), 1);
        EXPECT_TRUE(LockIsFree(m_pConnect->m_cmd.m_mutex));
        EXPECT_EQ(g_nMessageBoxes, 0);
        EXPECT_EQ(m_pRecorder->BadMessages(), 0);
    }

    // A settings store of its own, so that devices declared by tests running at the same time
    // stay invisible here.
    CSettingsSandbox m_sandbox;
    plat::MessageBoxHook m_pPrevHook = nullptr;
    std::unique_ptr<CConnect> m_pConnect;
    std::unique_ptr<CRecorder> m_pRecorder;
};

struct TEXT_CASE {
    const char* pszName;
    const char* pszSn;
    bool bLinkUp;
    std::wstring strDevice;
    std::wstring strLink;
};

void PrintTo(const TEXT_CASE& c, std::ostream* os) {
    *os << c.pszName;
}

class ConnectTextTest : public ConnectThreadTest,
                        public ::testing::WithParamInterface<TEXT_CASE> {};

TEST_P(ConnectTextTest, ConnectsWithExactTextsAndMessageSequence) {
    const TEXT_CASE& c = GetParam();
    sim::CSimulator device(DeviceOptions(c.pszSn, c.bLinkUp));
    ASSERT_EQ(device.Start(), 0) << device.GetLastError();
    StartThread();
    const int nLink =
        m_pRecorder->WaitFor(0, [](const NOTE& n) { return !n.model.strLink.empty(); });
    ASSERT_GE(nLink, 0);
    StopThread();

    const std::vector<NOTE> notes = m_pRecorder->Notes();
    // Start, the first pass, the found device, the first link poll.
    ASSERT_GE(notes.size(), 5u);
    const struct {
        WPARAM wParam;
        int nState;
        std::wstring strDevice;
        std::wstring strLink;
    } expected[] = {
        {0, CConnect::CS_WAIT, L"", L""},
        {1, CConnect::CS_WAIT, WAIT_TEXT, L""},
        {0, CConnect::CS_CONNECT, WAIT_TEXT, L""},
        {1, CConnect::CS_CONNECTED, c.strDevice, L""},
        {1, CConnect::CS_CONNECTED, c.strDevice, c.strLink},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notes[i].wParam, expected[i].wParam);
        EXPECT_EQ(notes[i].model.nState, expected[i].nState);
        EXPECT_EQ(notes[i].model.strDevice, expected[i].strDevice);
        EXPECT_EQ(notes[i].model.strLink, expected[i].strLink);
    }
    // Later polls with the same answer publish nothing new.
    for (std::size_t i = 5; i < notes.size(); ++i) {
        EXPECT_NE(notes[i].model.strLink, notes[i - 1].model.strLink);
    }
    // The line is cleared before the identity is asked for.
    const std::vector<unsigned char> log = device.Model().GetRequestLog();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], CMD_NOP);
    EXPECT_EQ(log[1], CMD_IDENTIFY);
    EXPECT_EQ(log[2], CMD_GET_SN);
    EXPECT_EQ(log[3], CMD_IDENTIFY);
    EXPECT_EQ(log[4], CMD_LINK_STATUS);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConnectTextTest,
    ::testing::Values(TEXT_CASE{"SixCharacterSerialLinkUp", "TV1234", true,
                                ConnectedText(L"TV1234"), L"Link active - IP:192.168.2.1"},
                      TEXT_CASE{"ShortSerialNoLink", "AB", false, ConnectedText(L"AB"),
                                L"No Link - IP:192.168.2.1"}),
    [](const ::testing::TestParamInfo<TEXT_CASE>& info) { return info.param.pszName; });

TEST_F(ConnectThreadTest, LinkTextFollowsTheDevice) {
    sim::CSimulator device(DeviceOptions("TV0001"));
    ASSERT_EQ(device.Start(), 0) << device.GetLastError();
    StartThread();
    ASSERT_GE(m_pRecorder->WaitFor(0, [](const NOTE& n) { return !n.model.strLink.empty(); }), 0);
    const std::size_t nFrom = m_pRecorder->Count();
    device.Model().SetLink(false, {192, 168, 2, 1});
    const int i = m_pRecorder->WaitFor(
        nFrom, [](const NOTE& n) { return n.model.strLink == L"No Link - IP:192.168.2.1"; });
    ASSERT_GE(i, 0);
    const NOTE note = m_pRecorder->Notes()[static_cast<std::size_t>(i)];
    EXPECT_EQ(note.wParam, 1u);
    EXPECT_EQ(note.model.nState, CConnect::CS_CONNECTED);
    StopThread();
}

// A refused link-status poll fails the watch cycle: the refusal code is kept in the command
// object, the link is dropped and searched again, and no link text is ever shown.
TEST_F(ConnectThreadTest, RefusedLinkPollDropsTheLinkAndKeepsTheCode) {
    sim::CSimulator device(DeviceOptions("TV0003"));
    device.Model().SetNak(CMD_LINK_STATUS, 0x2B);
    ASSERT_EQ(device.Start(), 0) << device.GetLastError();
    StartThread();
    const int nConnected = m_pRecorder->WaitState(0, CConnect::CS_CONNECTED);
    ASSERT_GE(nConnected, 0);
    const int nClose =
        m_pRecorder->WaitState(static_cast<std::size_t>(nConnected), CConnect::CS_CLOSE);
    ASSERT_GE(nClose, 0);
    ASSERT_GE(m_pRecorder->WaitState(static_cast<std::size_t>(nClose), CConnect::CS_WAIT), 0);
    StopThread();
    EXPECT_EQ(m_pConnect->m_cmd.m_nLastNak, 0x2B);
    const std::vector<NOTE> notes = m_pRecorder->Notes();
    EXPECT_EQ(notes[static_cast<std::size_t>(nClose) - 1].model.nState, CConnect::CS_CONNECTED);
    for (const NOTE& n : notes) {
        EXPECT_TRUE(n.model.strLink.empty());
    }
    // The search cleared the line, asked for the identity and serial number; the watch cycle
    // asked for the identity, then for the link status.
    const std::vector<unsigned char> log = device.Model().GetRequestLog();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], CMD_NOP);
    EXPECT_EQ(log[3], CMD_IDENTIFY);
    EXPECT_EQ(log[4], CMD_LINK_STATUS);
}

TEST_F(ConnectThreadTest, LowerPortWinsOverSecondDevice) {
    sim::CSimulator first(DeviceOptions("LOW001"));
    ASSERT_EQ(first.Start(), 0) << first.GetLastError();
    sim::CSimulator second(DeviceOptions("HIGH01"));
    ASSERT_EQ(second.Start(), 0) << second.GetLastError();
    ASSERT_LT(first.GetComNumber(), second.GetComNumber());
    StartThread();
    const int i = m_pRecorder->WaitState(0, CConnect::CS_CONNECTED);
    ASSERT_GE(i, 0);
    EXPECT_EQ(m_pRecorder->Notes()[static_cast<std::size_t>(i)].model.strDevice,
              ConnectedText(L"LOW001"));
    StopThread();
    EXPECT_TRUE(second.Model().GetRequestLog().empty());
}

TEST_F(ConnectThreadTest, SerialNumberRefusedMovesToNextPort) {
    sim::CSimulator refusing(DeviceOptions("NOSN01"));
    refusing.Model().SetNak(CMD_GET_SN, 5);
    ASSERT_EQ(refusing.Start(), 0) << refusing.GetLastError();
    sim::CSimulator good(DeviceOptions("GOOD01"));
    ASSERT_EQ(good.Start(), 0) << good.GetLastError();
    ASSERT_LT(refusing.GetComNumber(), good.GetComNumber());
    StartThread();
    const int i = m_pRecorder->WaitState(0, CConnect::CS_CONNECTED);
    ASSERT_GE(i, 0);
    StopThread();
    const std::vector<NOTE> notes = m_pRecorder->Notes();
    EXPECT_EQ(notes[static_cast<std::size_t>(i)].model.strDevice, ConnectedText(L"GOOD01"));
    // Straight on to the next port within the same pass: no new CS_WAIT in between.
    ASSERT_GE(i, 1);
    EXPECT_EQ(notes[static_cast<std::size_t>(i) - 1].model.nState, CConnect::CS_CONNECT);
    // The refusing device had its line cleared, was asked for its identity once and for its
    // serial number (with the command object's retries), then left alone.
    const std::vector<unsigned char> log = refusing.Model().GetRequestLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], CMD_NOP);
    EXPECT_EQ(log[1], CMD_IDENTIFY);
    for (std::size_t k = 2; k < log.size(); ++k) {
        EXPECT_EQ(log[k], CMD_GET_SN) << k;
    }
}

// A serial-number answer of another length than 7 is a failed read: the port is not taken as a
// T-Vane, as with a refused serial number, and a link-status answer without its address is
// never shown.
TEST_F(ConnectThreadTest, AnswersOfTheWrongLengthAreNotTaken) {
    sim::CSimulator shortSn(DeviceOptions("PEERLE"));
    shortSn.Model().SetAnswerLength(CMD_GET_SN, 3);
    ASSERT_EQ(shortSn.Start(), 0) << shortSn.GetLastError();
    sim::CSimulator shortLink(DeviceOptions("GOOD02"));
    shortLink.Model().SetAnswerLength(CMD_LINK_STATUS, 2);
    ASSERT_EQ(shortLink.Start(), 0) << shortLink.GetLastError();
    ASSERT_LT(shortSn.GetComNumber(), shortLink.GetComNumber());
    StartThread();
    const int i = m_pRecorder->WaitState(0, CConnect::CS_CONNECTED);
    ASSERT_GE(i, 0);
    const int nClose = m_pRecorder->WaitState(static_cast<std::size_t>(i), CConnect::CS_CLOSE);
    ASSERT_GE(nClose, 0);
    StopThread();
    const std::vector<NOTE> notes = m_pRecorder->Notes();
    EXPECT_EQ(notes[static_cast<std::size_t>(i)].model.strDevice, ConnectedText(L"GOOD02"));
    for (const NOTE& n : notes) {
        EXPECT_EQ(n.model.strDevice.find(L"PEE"), std::wstring::npos);
        EXPECT_TRUE(n.model.strLink.empty());
    }
}

// A port whose device is absent, and a present one on another bus, are never opened: their
// pseudo-terminals never see a byte. The registry views are set by hand for this.
TEST_F(ConnectThreadTest, AbsentAndNonUsbPortsNeverOpened) {
    plat::CMemoryRegistry reg;
    reg.Install();
    plat::CPty absent, builtin;
    ASSERT_TRUE(absent.Open(true));
    ASSERT_TRUE(builtin.Open(true));
    const int nAbsent = plat::DeclarePort(absent.SlavePath(), "USB", "Unplugged adapter");
    const int nBuiltin = plat::DeclarePort(builtin.SlavePath(), "ACPI", "Built-in port");
    ASSERT_GT(nAbsent, 0);
    ASSERT_GT(nBuiltin, 0);
    sim::CSimulator device(DeviceOptions("TV0042"));
    ASSERT_EQ(device.Start(), 0) << device.GetLastError();
    ASSERT_GT(device.GetComNumber(), nBuiltin);
    ASSERT_GT(nBuiltin, nAbsent);

    const std::string strEnum = "SYSTEM\\CURRENTCONTROLSET\\ENUM\\";
    auto list = [&](const std::string& strBus, int nCom) {
        const std::string strKey = strEnum + strBus + "\\DEV\\" + std::to_string(nCom);
        const std::string strName = "COM" + std::to_string(nCom);
        reg.SetString(HKEY_LOCAL_MACHINE, strKey, "CLASS", "Ports");
        reg.SetString(HKEY_LOCAL_MACHINE, strKey + "\\Device Parameters", "PORTNAME", strName);
    };
    list("USB", nAbsent);
    list("ACPI", nBuiltin);
    list("USB", device.GetComNumber());
    // The serial map holds the present ones only; the absent port's name appears only as a
    // value name, which must not count.
    const std::string strMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    reg.SetString(HKEY_LOCAL_MACHINE, strMap, "COM" + std::to_string(nAbsent), "COMX");
    reg.SetString(HKEY_LOCAL_MACHINE, strMap, "\\Device\\ttyS0", "COM" + std::to_string(nBuiltin));
    reg.SetString(HKEY_LOCAL_MACHINE, strMap, "\\Device\\sim",
                  "COM" + std::to_string(device.GetComNumber()));

    StartThread();
    ASSERT_GE(m_pRecorder->WaitFor(0, [](const NOTE& n) { return !n.model.strLink.empty(); }), 0);
    // Two more passes over the ports would have happened by now if the link had been dropped.
    StopThread();
    EXPECT_EQ(m_pRecorder->Notes().back().model.strDevice, ConnectedText(L"TV0042"));
    unsigned char buf[64];
    EXPECT_EQ(absent.Read(buf, sizeof(buf)), 0);
    EXPECT_EQ(builtin.Read(buf, sizeof(buf)), 0);
    plat::UndeclarePort(nAbsent);
    plat::UndeclarePort(nBuiltin);
    device.Stop();
    reg.Uninstall();
}

TEST_F(ConnectThreadTest, UnplugLeadsToSearchAndTheDeviceIsFoundAgain) {
    sim::CSimulator device(DeviceOptions("TV0007"));
    ASSERT_EQ(device.Start(), 0) << device.GetLastError();
    StartThread();
    const int nLink =
        m_pRecorder->WaitFor(0, [](const NOTE& n) { return !n.model.strLink.empty(); });
    ASSERT_GE(nLink, 0);
    const std::wstring strLink =
        m_pRecorder->Notes()[static_cast<std::size_t>(nLink)].model.strLink;

    // Unplug: the port goes away for a while and comes back under the same number.
    device.Disconnect(1500);
    const int nClose = m_pRecorder->WaitState(static_cast<std::size_t>(nLink), CConnect::CS_CLOSE);
    ASSERT_GE(nClose, 0);
    const int nWait = m_pRecorder->WaitFor(static_cast<std::size_t>(nClose), [](const NOTE& n) {
        return n.model.nState == CConnect::CS_WAIT && n.model.strDevice == WAIT_TEXT;
    });
    ASSERT_GE(nWait, 0);
    {
        const std::vector<NOTE> notes = m_pRecorder->Notes();
        // CS_CONNECTED, then CS_CLOSE, then CS_WAIT: nothing else in between.
        EXPECT_EQ(notes[static_cast<std::size_t>(nClose) - 1].model.nState, CConnect::CS_CONNECTED);
        EXPECT_EQ(notes[static_cast<std::size_t>(nClose) + 1].model.nState, CConnect::CS_WAIT);
        // The link text keeps its last value.
        EXPECT_EQ(notes[static_cast<std::size_t>(nWait)].model.strLink, strLink);
    }
    const int nBack =
        m_pRecorder->WaitState(static_cast<std::size_t>(nWait), CConnect::CS_CONNECTED);
    ASSERT_GE(nBack, 0);
    EXPECT_EQ(m_pRecorder->Notes()[static_cast<std::size_t>(nBack)].model.strDevice,
              ConnectedText(L"TV0007"));

    // Gone for good, and a device turns up under another number.
    const int nOldCom = device.GetComNumber();
    sim::CSimulator blocker(DeviceOptions("BLOCK1"));
    blocker.Model().SetNak(CMD_IDENTIFY, 5);  // holds a number, never accepted
    device.Stop();
    ASSERT_EQ(blocker.Start(), 0) << blocker.GetLastError();
    sim::CSimulator other(DeviceOptions("TV0008"));
    ASSERT_EQ(other.Start(), 0) << other.GetLastError();
    EXPECT_NE(other.GetComNumber(), nOldCom);
    const std::size_t nFrom = static_cast<std::size_t>(nBack) + 1;
    const int nOther = m_pRecorder->WaitFor(nFrom, [](const NOTE& n) {
        return n.model.nState == CConnect::CS_CONNECTED &&
               n.model.strDevice == ConnectedText(L"TV0008");
    });
    ASSERT_GE(nOther, 0);
    StopThread();
}

TEST_F(ConnectThreadTest, BusyPortIsNamedWithItsHolderUntilItIsFree) {
    sim::CSimulator device(DeviceOptions("TV0021"));
    ASSERT_EQ(device.Start(), 0) << device.GetLastError();
    CPortHolder holder(m_sandbox.Dir(), device.GetDevicePath());
    ASSERT_GT(holder.Pid(), 0);
    StartThread();
    const std::wstring strHeld = WAIT_TEXT + L" COM" + std::to_wstring(device.GetComNumber()) +
                                 L" held by flock (pid " + std::to_wstring(holder.Pid()) + L")";
    const int nHeld = m_pRecorder->WaitFor(0, [&](const NOTE& n) {
        return n.model.nState == CConnect::CS_WAIT && n.model.strDevice == strHeld;
    });
    ASSERT_GE(nHeld, 0) << "last: "
                        << plat::WideToUtf8(m_pRecorder->Notes().back().model.strDevice);
    EXPECT_EQ(m_pRecorder->Notes()[static_cast<std::size_t>(nHeld)].wParam, 1u);

    // Let go: the device is found, and the holder is not named any more.
    holder.End();
    const int nFound =
        m_pRecorder->WaitState(static_cast<std::size_t>(nHeld), CConnect::CS_CONNECTED);
    ASSERT_GE(nFound, 0);
    EXPECT_EQ(m_pRecorder->Notes()[static_cast<std::size_t>(nFound)].model.strDevice,
              ConnectedText(L"TV0021"));
    device.Disconnect(1500);
    const int nWait = m_pRecorder->WaitFor(static_cast<std::size_t>(nFound), [](const NOTE& n) {
        return n.model.nState == CConnect::CS_WAIT && n.model.strDevice == WAIT_TEXT;
    });
    ASSERT_GE(nWait, 0);
    StopThread();
    const std::vector<NOTE> notes = m_pRecorder->Notes();
    for (std::size_t i = static_cast<std::size_t>(nFound); i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].model.strDevice.find(L"held by"), std::wstring::npos) << i;
    }
}

TEST_F(ConnectThreadTest, HolderNoteGoesWithTheBusyPort) {
    auto pDevice = std::make_unique<sim::CSimulator>(DeviceOptions("TV0022"));
    ASSERT_EQ(pDevice->Start(), 0) << pDevice->GetLastError();
    CPortHolder holder(m_sandbox.Dir(), pDevice->GetDevicePath());
    ASSERT_GT(holder.Pid(), 0);
    StartThread();
    const int nHeld = m_pRecorder->WaitFor(0, [](const NOTE& n) {
        return n.model.strDevice.find(L" held by flock (pid ") != std::wstring::npos;
    });
    ASSERT_GE(nHeld, 0);
    // The port goes away while it is held: the search waits without naming anybody.
    pDevice.reset();
    const int nPlain = m_pRecorder->WaitFor(static_cast<std::size_t>(nHeld), [](const NOTE& n) {
        return n.model.nState == CConnect::CS_WAIT && n.model.strDevice == WAIT_TEXT;
    });
    EXPECT_GE(nPlain, 0);
    StopThread();
}

TEST_F(ConnectThreadTest, ReconnectWhileConnectedDropsAndFindsAgain) {
    sim::CSimulator device(DeviceOptions("TV0009"));
    ASSERT_EQ(device.Start(), 0) << device.GetLastError();
    StartThread();
    const int nLink =
        m_pRecorder->WaitFor(0, [](const NOTE& n) { return !n.model.strLink.empty(); });
    ASSERT_GE(nLink, 0);
    g_evReconnect.SetEvent();
    const int nClose = m_pRecorder->WaitState(static_cast<std::size_t>(nLink), CConnect::CS_CLOSE);
    ASSERT_GE(nClose, 0);
    const int nBack =
        m_pRecorder->WaitState(static_cast<std::size_t>(nClose), CConnect::CS_CONNECTED);
    ASSERT_GE(nBack, 0);
    StopThread();
    // The event was consumed: the link was dropped once.
    int nCloses = 0;
    for (const NOTE& n : m_pRecorder->Notes()) {
        nCloses += n.model.nState == CConnect::CS_CLOSE ? 1 : 0;
    }
    EXPECT_EQ(nCloses, 1);
}

// Set while searching: no effect until a device is connected, then the first watch cycle
// drops that connection before it polls the link.
TEST_F(ConnectThreadTest, ReconnectWhileSearchingDropsTheFirstConnection) {
    StartThread();
    ASSERT_GE(m_pRecorder->WaitState(0, CConnect::CS_CONNECT), 0);
    g_evReconnect.SetEvent();
    // A few passes with nothing to find.
    const int nPass = m_pRecorder->WaitFor(
        3, [](const NOTE& n) { return n.model.nState == CConnect::CS_CONNECT; });
    ASSERT_GE(nPass, 0);
    sim::CSimulator device(DeviceOptions("TV0010"));
    ASSERT_EQ(device.Start(), 0) << device.GetLastError();
    const int nFirst = m_pRecorder->WaitState(0, CConnect::CS_CONNECTED);
    ASSERT_GE(nFirst, 0);
    const int nClose = m_pRecorder->WaitState(static_cast<std::size_t>(nFirst), CConnect::CS_CLOSE);
    ASSERT_GE(nClose, 0);
    const int nSecond = m_pRecorder->WaitFor(static_cast<std::size_t>(nClose), [](const NOTE& n) {
        return n.model.nState == CConnect::CS_CONNECTED && !n.model.strLink.empty();
    });
    ASSERT_GE(nSecond, 0);
    StopThread();
    const std::vector<NOTE> notes = m_pRecorder->Notes();
    // The first connection was dropped before any link poll.
    for (int i = nFirst; i <= nClose; ++i) {
        EXPECT_TRUE(notes[static_cast<std::size_t>(i)].model.strLink.empty()) << i;
    }
}

TEST_F(ConnectThreadTest, NoPortAtAllAlternatesWaitAndConnect) {
    plat::CMemoryRegistry reg;
    reg.CreateKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CURRENTCONTROLSET\\ENUM");
    reg.CreateKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    reg.Install();
    const auto t0 = std::chrono::steady_clock::now();
    StartThread();
    ASSERT_GE(m_pRecorder->WaitFor(8, [](const NOTE&) { return true; }), 0);
    StopThread();
    const auto nElapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    reg.Uninstall();
    const std::vector<NOTE> notes = m_pRecorder->Notes();
    ASSERT_GE(notes.size(), 9u);
    EXPECT_EQ(notes[0].wParam, 0u);
    EXPECT_EQ(notes[0].model.nState, CConnect::CS_WAIT);
    EXPECT_EQ(notes[1].wParam, 1u);
    EXPECT_EQ(notes[1].model.strDevice, WAIT_TEXT);
    for (std::size_t i = 2; i < notes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notes[i].wParam, 0u);
        EXPECT_EQ(notes[i].model.nState, i % 2 == 0 ? CConnect::CS_CONNECT : CConnect::CS_WAIT);
        EXPECT_EQ(notes[i].model.strDevice, WAIT_TEXT);
        EXPECT_TRUE(notes[i].model.strLink.empty());
    }
    // Each empty pass pauses instead of spinning: at most two messages per pause.
    EXPECT_LE(static_cast<long long>(notes.size()), 2 * (nElapsedMs / 100 + 1) + 2);
}

TEST_F(ConnectThreadTest, StopWhileSleepingInWatch) {
    sim::CSimulator device(DeviceOptions("TV0011"));
    ASSERT_EQ(device.Start(), 0) << device.GetLastError();
    StartThread();
    ASSERT_GE(m_pRecorder->WaitFor(0, [](const NOTE& n) { return !n.model.strLink.empty(); }), 0);
    StopThread();
    const std::size_t nAfterStop = m_pRecorder->Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(m_pRecorder->Count(), nAfterStop);
    // Stopping twice is harmless.
    m_pConnect->Stop();
}

// Closing at any moment, also while a request waits for a device that does not answer, ends
// the thread, leaves no lock held and shows nothing.
TEST_F(ConnectThreadTest, StopAtAnyMomentOfTheSearch) {
    sim::CSimulator silent(DeviceOptions("MUTE01"));
    sim::SIM_FAULTS faults;
    faults.bSilent = true;
    silent.SetFaults(faults);
    ASSERT_EQ(silent.Start(), 0) << silent.GetLastError();
    for (int nDelayMs : {0, 30, 150, 400, 700}) {
        SCOPED_TRACE(nDelayMs);
        auto pConnect = std::make_unique<CConnect>();
        CRecorder recorder(*pConnect);
        pConnect->m_hWndNotify = recorder.Handle();
        ASSERT_TRUE(StartWorkerThread(&CConnect::ThreadProc, pConnect.get(), pConnect->m_pThread,
                                      pConnect->m_bRunning));
        std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
        pConnect->Stop();
        EXPECT_EQ(pConnect->m_bRunning, 0);
        EXPECT_TRUE(LockIsFree(pConnect->m_cmd.m_mutex));
        pConnect.reset();  // closes a port the search left open
    }
    EXPECT_EQ(g_nMessageBoxes, 0);
    // The silent device's port was released: another user can open it now.
    CTVaneCmd cmd;
    EXPECT_EQ(cmd.Open(LINK::Serial(silent.GetComNumber() - 1)), CR_OK);
    cmd.Close();
}

}  // namespace
