#include "simulator.h"

#include <chrono>

#include "platform/tcp.h"
#include "ptyport.h"
#include "socketphl.h"
#include "ydstack/cliser.h"

namespace sim {

namespace {

constexpr int BUFFER_SIZE = 2048;  // the largest request is 1027 bytes
constexpr int LINE_TIMEOUT = 100;  // ms: start flag, each byte, and the stop poll period
constexpr char TEST_TEXT[] = "TVANE TEST";

// What the command handlers and the poll function share with the serving loop.
struct SERVE_CONTEXT {
    CDeviceModel* pModel;
    std::stop_token st;
    std::atomic<int>* pDisconnect;
    CSocketPhL* pSocket;  // TCP transport only
};

// The handler signature carries no command code, so each code gets its own instance, which passes
// it on to the one model. The capacity given to Handle must match the size of aTx in ServeLink.
template <unsigned char CMD>
PCS_RESP_TYPE OnCommand(void* pUser, unsigned char* pRx, int nRxLen, unsigned char* pTx,
                        int* pnTxLen) {
    auto* pCtx = static_cast<SERVE_CONTEXT*>(pUser);
    return pCtx->pModel->Handle(CMD, pRx, nRxLen, pTx, BUFFER_SIZE, pnTxLen);
}

const PCS_CMD_PARAM g_aCommands[] = {
    {SIM_CMD_NOP, OnCommand<SIM_CMD_NOP>},
    {SIM_CMD_IDENTIFY, OnCommand<SIM_CMD_IDENTIFY>},
    {SIM_CMD_APPLY, OnCommand<SIM_CMD_APPLY>},
    {SIM_CMD_SET_SN, OnCommand<SIM_CMD_SET_SN>},
    {SIM_CMD_GET_SN, OnCommand<SIM_CMD_GET_SN>},
    {SIM_CMD_LINK_STATUS, OnCommand<SIM_CMD_LINK_STATUS>},
    {SIM_CMD_WRITE_CONFIG, OnCommand<SIM_CMD_WRITE_CONFIG>},
    {SIM_CMD_READ_CONFIG, OnCommand<SIM_CMD_READ_CONFIG>},
    {SIM_CMD_DEFAULT_CONFIG, OnCommand<SIM_CMD_DEFAULT_CONFIG>},
    {SIM_CMD_WIFI_SCAN, OnCommand<SIM_CMD_WIFI_SCAN>},
    {SIM_CMD_WIFI_SCAN_COUNT, OnCommand<SIM_CMD_WIFI_SCAN_COUNT>},
    {SIM_CMD_WIFI_SCAN_ENTRY, OnCommand<SIM_CMD_WIFI_SCAN_ENTRY>},
    {SIM_CMD_PROG_ENTER, OnCommand<SIM_CMD_PROG_ENTER>},
    {SIM_CMD_PROG_BLOCK, OnCommand<SIM_CMD_PROG_BLOCK>},
    {SIM_CMD_PROG_RESET, OnCommand<SIM_CMD_PROG_RESET>},
};

// A nonzero result ends the wait for a command. Only values of 0 and up count as a disconnect
// request here, since -1 means none and ServeLink returns by itself after storing -2.
int PollStop(void* pUser) {
    auto* pCtx = static_cast<SERVE_CONTEXT*>(pUser);
    return pCtx->st.stop_requested() || pCtx->pDisconnect->load() >= 0 ||
           (pCtx->pSocket && pCtx->pSocket->IsClosed());
}

// Sleeps nMs in short steps; false when a stop was requested meanwhile.
bool SleepUnlessStopped(const std::stop_token& st, int nMs) {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!st.stop_requested()) {
        auto left = tEnd - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return true;
        }
        // Short steps keep a stop from waiting for the whole pause: 25 ms is slept as about 10, 10
        // and 5.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
    return false;
}

}  // namespace

struct CSimulator::IMPL {
    CPtyPort ptyPort;
    plat::CTcpListener listener;
    plat::CTcpListener testListener;

    // Serves requests on one physical layer until a stop, a disconnect request, a closed
    // connection or a reset.
    static void ServeLink(CVPhysicalLayer* pPhys, SERVE_CONTEXT& ctx) {
        unsigned char aRx[BUFFER_SIZE];
        unsigned char aTx[BUFFER_SIZE];
        CCliSerS server;
        server.Init(pPhys, aRx, BUFFER_SIZE, aTx, BUFFER_SIZE, g_aCommands,
                    static_cast<int>(std::size(g_aCommands)), &ctx, LINE_TIMEOUT, LINE_TIMEOUT,
                    LINE_TIMEOUT);
        for (;;) {
            PCS_RESULT r = server.WaitCommand(PollStop);
            // Only a stopped wait ends the loop here; after any other result, the link goes on
            // being served unless a reset is pending.
            if (r == PCS_RES_STOPPED) {
                return;
            }
            if (ctx.pModel->TakeResetRequest()) {
                // The answer is out; the device reboots. Let the last bytes drain first.
                int nExpect = -1;
                // The exchange succeeds only from -1, so a Disconnect that came in meanwhile keeps
                // its own duration instead of being replaced by the reset's.
                ctx.pDisconnect->compare_exchange_strong(nExpect, -2);
                return;
            }
        }
    }
};

CSimulator::CSimulator(const SIM_OPTIONS& opt)
    : m_opt(opt),
      m_model(opt.device),
      m_faults(opt.faults),
      m_pImpl(std::make_unique<IMPL>()),
      m_strTestReply(opt.strTestReply) {}

// The threads use the members, so they must end before the members are destroyed.
CSimulator::~CSimulator() {
    Stop();
}

int CSimulator::Start() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Starting twice is harmless: the second call reports success and changes nothing.
    if (m_bRunning) {
        return 0;
    }
    m_strError.clear();
    if (m_opt.nTransport == SIM_TRANSPORT_PTY) {
        if (!OpenPtyLocked(m_strError)) {
            return 1;
        }
    } else {
        int e = m_pImpl->listener.Listen("127.0.0.1", m_opt.nTcpPort);
        if (e != 0) {
            m_strError = "cannot listen on 127.0.0.1:" + std::to_string(m_opt.nTcpPort) + ": " +
                         m_pImpl->listener.LastErrorText();
            return 1;
        }
        // With port 0 configured, the listener picks a free one. The real number is kept both for
        // the getter and for Serve, which listens on it again after an absence.
        m_nTcpPort = m_pImpl->listener.Port();
    }
    if (m_opt.nTestPort >= 0) {
        int e = m_pImpl->testListener.Listen("127.0.0.1", m_opt.nTestPort);
        if (e != 0) {
            m_strError = "cannot listen on test port 127.0.0.1:" + std::to_string(m_opt.nTestPort) +
                         ": " + m_pImpl->testListener.LastErrorText();
            // A failed start must leave nothing open or declared, so whichever transport was
            // opened above is released again.
            ClosePtyLocked();
            m_pImpl->listener.Close();
            m_nTcpPort = 0;
            return 1;
        }
        m_nTestPort = m_pImpl->testListener.Port();
    }
    // Drops any disconnect request left from before this start; otherwise the port would vanish as
    // soon as serving began.
    m_nDisconnectMs = -1;
    m_bRunning = true;
    m_bPresent = true;
    m_nAppear = 1;
    lock.unlock();
    m_cv.notify_all();

    // The threads start last, when the endpoints and the state they rely on are in place.
    m_serve = std::jthread([this](std::stop_token st) { Serve(st); });
    if (m_opt.nTestPort >= 0) {
        m_test = std::jthread([this](std::stop_token st) { ServeTest(st); });
    }
    return 0;
}

void CSimulator::Stop() {
    // The joins must happen without the mutex: both threads take it themselves, so holding it here
    // could deadlock. Joining first also ensures that neither thread is still using an endpoint
    // when it is closed below.
    if (m_serve.joinable()) {
        m_serve.request_stop();
        m_serve.join();
    }
    if (m_test.joinable()) {
        m_test.request_stop();
        m_test.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ClosePtyLocked();
    m_pImpl->listener.Close();
    m_pImpl->testListener.Close();
    m_nTcpPort = 0;
    m_nTestPort = 0;
    m_bRunning = false;
    m_bPresent = false;
    // Wakes callers waiting in WaitPresent for the port to go away.
    m_cv.notify_all();
}

bool CSimulator::OpenPtyLocked(std::string& strWhy) {
    if (!m_pImpl->ptyPort.Open(m_opt.strFriendlyName, strWhy)) {
        return false;
    }
    m_strPath = m_pImpl->ptyPort.Path();
    m_nCom = m_pImpl->ptyPort.ComNumber();
    return true;
}

void CSimulator::ClosePtyLocked() {
    m_pImpl->ptyPort.Close();
    m_nCom = 0;
    m_strPath.clear();
}

void CSimulator::SetPresent(bool b) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bPresent = b;
        // Only appearances are counted. Start sets the count to 1 for the first one, so one
        // disconnect and return makes it 2.
        if (b) {
            ++m_nAppear;
        }
    }
    m_cv.notify_all();
}

void CSimulator::Serve(std::stop_token st) {
    plat::CTcpStream stream;
    while (!st.stop_requested()) {
        SERVE_CONTEXT ctx{&m_model, st, &m_nDisconnectMs, nullptr};
        if (m_opt.nTransport == SIM_TRANSPORT_PTY) {
            std::unique_ptr<CVPhysicalLayer> pPhl = m_pImpl->ptyPort.MakeLayer();
            if (!pPhl) {
                SleepUnlessStopped(st, LINE_TIMEOUT);
                continue;
            }
            CFaultPhL fault(pPhl.get(), &m_faults);
            IMPL::ServeLink(&fault, ctx);
        } else {
            int e = m_pImpl->listener.Accept(&stream, LINE_TIMEOUT);
            if (e == 0) {
                stream.SetSendTimeOut(2000);
                CSocketPhL phl(&stream);
                ctx.pSocket = &phl;
                CFaultPhL fault(&phl, &m_faults);
                IMPL::ServeLink(&fault, ctx);
                stream.Close();
            } else if (e != plat::TCP_RECV_TIMEOUT) {
                SleepUnlessStopped(st, LINE_TIMEOUT);
            }
        }
        if (st.stop_requested()) {
            break;
        }
        int nDown = m_nDisconnectMs.exchange(-1);
        if (nDown == -1) {
            continue;
        }
        if (nDown == -2) {
            nDown = m_opt.nResetDownMs;
            // The reset answer must reach the client before the port goes away: a hung-up
            // terminal drops what its reader has not taken yet. Generous for a loaded machine.
            SleepUnlessStopped(st, 200);
        }

        // The port goes away, and is reported absent only once it is: a watcher woken by
        // the change must not still see the old COM number or path.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bPresent = false;
            if (m_opt.nTransport == SIM_TRANSPORT_PTY) {
                ClosePtyLocked();
            } else {
                stream.Close();
                m_pImpl->listener.Close();
            }
        }
        m_cv.notify_all();
        if (!SleepUnlessStopped(st, nDown)) {
            break;
        }
        // ...and comes back.
        for (;;) {
            bool bBack = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_opt.nTransport == SIM_TRANSPORT_PTY) {
                    std::string strWhy;  // tried again shortly
                    bBack = OpenPtyLocked(strWhy);
                } else {
                    bBack = m_pImpl->listener.Listen("127.0.0.1", m_nTcpPort) == 0;
                }
            }
            if (bBack) {
                SetPresent(true);
                break;
            }
            if (!SleepUnlessStopped(st, 50)) {
                break;
            }
        }
    }
}

void CSimulator::ServeTest(std::stop_token st) {
    plat::CTcpStream stream;
    std::string strIn;
    char aBuf[256];
    while (!st.stop_requested()) {
        if (!stream.IsOpen()) {
            if (m_pImpl->testListener.Accept(&stream, LINE_TIMEOUT) != 0) {
                continue;
            }
            strIn.clear();
        } else {
            // A client that opens a new connection has given up the old one.
            plat::CTcpStream next;
            // A timeout of 0 only checks for a newcomer, so the current client is not held up.
            // Text collected from the old connection is dropped, lest its tail join the new
            // client's first bytes.
            if (m_pImpl->testListener.Accept(&next, 0) == 0) {
                stream = std::move(next);
                strIn.clear();
            }
        }
        // The limited wait brings the loop back to check for a stop and for a new connection.
        int n = stream.Receive(aBuf, sizeof(aBuf), LINE_TIMEOUT);
        if (n == plat::TCP_RECV_TIMEOUT) {
            continue;
        }
        if (n <= 0) {
            stream.Close();
            continue;
        }
        strIn.append(aBuf, static_cast<std::size_t>(n));
        // Looks in the collected text rather than the last chunk, since the test text may arrive
        // split or several times at once. Each match is removed with everything before it: "xTVANE
        // TESTTVANE" loses 1 + 10 characters, counts once and leaves "TVANE".
        for (auto pos = strIn.find(TEST_TEXT); pos != std::string::npos;
             pos = strIn.find(TEST_TEXT)) {
            strIn.erase(0, pos + sizeof(TEST_TEXT) - 1);
            std::string strReply;
            {
                // The reply is copied under the lock and sent after it, so a slow client cannot
                // block the getters.
                std::lock_guard<std::mutex> lock(m_mutex);
                strReply = m_strTestReply;
                ++m_nTestCount;
            }
            // An empty reply keeps the port silent, though the request has been counted.
            if (!strReply.empty()) {
                stream.Send(strReply.data(), static_cast<int>(strReply.size()));
            }
        }
        // Keep only what could still begin the test text.
        if (strIn.size() > sizeof(TEST_TEXT)) {
            // At most 9 of the 10 characters can be an unfinished match. The array size is 11 with
            // its terminator, so 11 - 2 are kept: of 20 characters the first 11 go.
            strIn.erase(0, strIn.size() - (sizeof(TEST_TEXT) - 2));
        }
    }
}

bool CSimulator::IsRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRunning;
}

std::string CSimulator::GetLastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strError;
}

int CSimulator::GetComNumber() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCom;
}

std::string CSimulator::GetDevicePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strPath;
}

int CSimulator::GetTcpPort() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nTcpPort;
}

int CSimulator::GetTestPort() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nTestPort;
}

void CSimulator::Disconnect(int nMs) {
    // Only stores the request; the serving thread carries it out later, so use WaitPresent to see
    // the effect. Negative times become 0, which keeps them apart from the special values -1 and
    // -2.
    m_nDisconnectMs = std::max(nMs, 0);
}

bool CSimulator::IsPresent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPresent;
}

bool CSimulator::WaitPresent(bool bPresent, int nTimeOutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns true at once if the state already matches, and false if it still differs when the
    // time is up. A short absence can pass unseen between two calls; the appearance count reveals
    // it.
    return m_cv.wait_for(lock, std::chrono::milliseconds(nTimeOutMs),
                         [&] { return m_bPresent == bPresent; });
}

int CSimulator::GetAppearCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nAppear;
}

void CSimulator::SetTestReply(const std::string& str) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strTestReply = str;
}

int CSimulator::GetTestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nTestCount;
}

}  // namespace sim
