#include "firmware/prog.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <vector>

#include "connect/events.h"
#include "connect/messages.h"
#include "connect/workerthread.h"
#include "device/commands.h"
#include "platform/clock.h"

namespace {

// Each published status line stays visible at least this long.
constexpr int TEXT_PAUSE_MS = 100;
constexpr int WAIT_PASS_MS = 10;
constexpr int BLOCK_PAUSE_MS = 1;
// The end states poll for the acknowledgement; a plain yield there would keep a core busy for
// as long as nobody acknowledges (the dialog may be closed).
constexpr int END_STATE_POLL_MS = 5;
// Bounds Log's output; a longer text is cut.
constexpr std::size_t LOG_MAX_CHARS = 1u << 16;

}  // namespace

CProg::EVENTS CProg::ProcessEvents() {
    return EVENTS{&g_evProgStart, &g_evProgAbort, &g_evProgAck};
}

CProg::CProg() : CProg(ProcessEvents()) {}

CProg::CProg(const EVENTS& events)
    : m_hWndNotify(nullptr),
      m_pThread(nullptr),
      m_bRunning(0),
      m_nResult(PR_OK),
      m_pCmd(nullptr),
      m_events(events) {
    m_stop.Set(0);
}

CProg::~CProg() {
    Stop();
}

UINT CProg::ThreadProc(void* pParam) {
    // m_bRunning is set by the starter: writing it here too would race with Stop.
    static_cast<CProg*>(pParam)->Run();
    return 0;
}

void CProg::Stop() {
    StopWorkerThread(m_stop, m_pThread, m_bRunning);
}

void CProg::Pause(int nMs) {
    plat::ThreadSleepMs(nMs);
}

void CProg::Run() {
    m_model.nState = PS_PROGRAM;
    m_model.nPos = -1;
    m_model.nLower = 0;
    m_model.nUpper = 100;
    Publish();
    while (m_stop.Get() == 0) {
        switch (m_model.nState) {
            case PS_WAIT:
                if (PollEvents() == PE_START) {
                    m_model.nState = PS_PROGRAM;
                } else {
                    Log(L"--- Waiting for user event ---");
                    Pause(WAIT_PASS_MS);
                }
                break;
            case PS_PROGRAM:
                m_model.nState = Program();
                break;
            case PS_DONE:
            case PS_FAILED:
            case PS_ABORTED:
                if (PollEvents() == PE_ACK) {
                    m_model.nState = PS_WAIT;
                } else {
                    Pause(END_STATE_POLL_MS);
                }
                break;
            default:
                Log(L"ERROR: invalid state.");
                m_model.nState = PS_FAILED;
                m_model.nPos = -1;
                m_model.nLower = 0;
                m_model.nUpper = 100;
                break;
        }
        Pause(0);
        Publish();
    }
}

int CProg::PollEvents() {
    if (m_events.pAbort->Lock(0)) {
        return PE_ABORT;
    }
    if (m_events.pAck->Lock(0)) {
        return PE_ACK;
    }
    if (m_events.pStart->Lock(0)) {
        return PE_START;
    }
    return PE_NONE;
}

int CProg::Program() {
    int nNext = PS_FAILED;
    m_model.nImageSize = -1;
    Log(L"Opening file %ls", m_strFile.c_str());
    Publish();
    if (!m_file.Open(m_strFile, plat::CFile::modeRead | plat::CFile::typeBinary |
                                    plat::CFile::shareDenyWrite) ||
        !m_file.GetStamp(&m_stamp)) {
        Log(L" *ERROR* Opening file %ls\r\n", m_strFile.c_str());
        m_nResult = PR_FILE;
    } else if (m_stamp.nSize == 0) {
        // Programming mode and a reset with nothing written could leave a device without
        // firmware.
        Log(L" *ERROR* File %ls is empty: there is nothing to program\r\n", m_strFile.c_str());
        m_nResult = PR_FILE;
    } else if (const std::int64_t nLength = m_stamp.nSize;
               nLength < 0 || nLength > MAX_IMAGE_SIZE) {
        // Refused before the device hears anything: the length is a signed 32-bit count.
        if (nLength < 0) {
            Log(L" *ERROR* Opening file %ls\r\n", m_strFile.c_str());
        } else {
            Log(L" *ERROR* File %ls is %lld bytes: images of 2 GiB or more cannot be "
                L"programmed\r\n",
                m_strFile.c_str(), static_cast<long long>(nLength));
        }
        m_nResult = PR_FILE;
    } else {
        m_model.nImageSize = m_stamp.nSize;
        Log(L"Enter program mode... ");
        Publish();
        if (m_stop.Get() != 0) {
            // Stopping before the device was told anything leaves it as it was.
            m_nResult = PR_ABORT;
            nNext = PS_ABORTED;
        } else if (!Request(CMD_PROG_ENTER, nullptr, -1)) {
            m_nResult = PR_COMM;
            Log(L"Communication error");
        } else {
            m_nResult = PR_OK;
            Log(L"Done");
            Log(L"Write bin file... ");
            Publish();
            WriteBin();
            switch (m_nResult) {
                case PR_OK:
                    Log(L"Done");
                    Log(L"Reset Target...");
                    Publish();
                    if (Request(CMD_PROG_RESET, nullptr, -1)) {
                        Log(L"Reset ok");
                        nNext = PS_DONE;
                    } else {
                        Log(L" *ERROR* Reset command\r\n");
                        m_nResult = PR_COMM;
                    }
                    break;
                case PR_COMM:
                    Log(L"Communication error");
                    break;
                case PR_ABORT:
                    nNext = PS_ABORTED;
                    break;
                case PR_CHANGED:
                    // Part old, part new: the device must not start what it got.
                    Log(L" *ERROR* File %ls changed during the update: the target was not "
                        L"reset\r\n",
                        m_strFile.c_str());
                    break;
                default:
                    Log(L"Error");
                    break;
            }
        }
    }
    m_file.Close();
    return nNext;
}

void CProg::WriteBin() {
    m_nResult = PR_OK;
    // The length found at the start: what the file says later is checked, not followed.
    const std::int64_t nLength = m_stamp.nSize;
    const int L = nLength < 0 || nLength > MAX_IMAGE_SIZE ? 0 : static_cast<int>(nLength);
    const int N = L / BLOCK_SIZE;
    const int R = L % BLOCK_SIZE;
    int i = 0;
    int S = 0;
    std::int64_t T = plat::ClockMs();
    bool bEnd = false;
    while (!bEnd) {
        if (i < N) {
            const std::int64_t D = plat::ClockMs() - T;
            T = plat::ClockMs();
            if (D != 0) {
                S = static_cast<int>(1024000 / D);
            }
            wchar_t sz[64];
            m_model.nPos = i;
            m_model.nLower = 0;
            m_model.nUpper = N;
            std::swprintf(sz, sizeof(sz) / sizeof(sz[0]), L"Block n.%d", i);
            m_model.strBlock = sz;
            std::swprintf(sz, sizeof(sz) / sizeof(sz[0]), L"Speed %3d Kb/sec", S / 1000);
            m_model.strSpeed = sz;
            Publish();
            m_nResult = SendBlock(BLOCK_SIZE);
            bEnd = m_nResult != PR_OK;
            ++i;
        } else {
            if (R != 0) {
                m_nResult = SendBlock(R);
            }
            bEnd = true;
        }
        // After every block, the last one included: a change in place (the advisory lock keeps
        // out only writers that ask) would otherwise be programmed half old, half new.
        if (m_nResult == PR_OK && ImageChanged()) {
            m_nResult = PR_CHANGED;
            bEnd = true;
        }
        // The pause is a wait on the abort event, so that an abort ends it at once.
        // A stop request ends the run like an abort: the thread cannot be ended from outside,
        // and the device must not get a reset after an incomplete image.
        if (m_events.pAbort->Lock(BLOCK_PAUSE_MS) || PollEvents() == PE_ABORT ||
            m_stop.Get() != 0) {
            m_nResult = PR_ABORT;
            bEnd = true;
        }
    }
    m_model.nPos = 0;
    m_model.nLower = 0;
    m_model.nUpper = 0;
    m_model.strBlock.clear();
    m_model.strSpeed.clear();
    Publish();
}

int CProg::SendBlock(int n) {
    unsigned char buf[BLOCK_SIZE];
    if (n < 1 || n > BLOCK_SIZE) {
        return PR_FILE;
    }
    if (m_file.Read(buf, static_cast<UINT>(n)) != static_cast<UINT>(n)) {
        return ImageChanged() ? PR_CHANGED : PR_FILE;
    }
    return Request(CMD_PROG_BLOCK, buf, n) ? PR_OK : PR_COMM;
}

bool CProg::ImageChanged() const {
    plat::FILE_STAMP open, named;
    return !m_file.GetStamp(&open) || !(open == m_stamp) ||
           !plat::CFile::GetStamp(m_strFile, &named) || !(named == m_stamp);
}

BOOL CProg::Request(unsigned char nCmd, const unsigned char* pBlock, int nBlock) {
    if (m_pCmd == nullptr) {
        return FALSE;
    }
    if (pBlock == nullptr) {
        return m_pCmd->Request(nCmd, nullptr, 0, nullptr, 0, nullptr, REQUEST_TIMEOUT) == CR_OK;
    }
    if (nBlock < 0 || nBlock > BLOCK_SIZE) {
        return FALSE;
    }
    // The block follows its length, high byte first, as the data link writes a word.
    unsigned char abData[2 + BLOCK_SIZE];
    abData[0] = static_cast<unsigned char>(nBlock >> 8);
    abData[1] = static_cast<unsigned char>(nBlock & 0xFF);
    std::memcpy(abData + 2, pBlock, static_cast<std::size_t>(nBlock));
    return m_pCmd->Request(nCmd, abData, 2 + nBlock, nullptr, 0, nullptr, REQUEST_TIMEOUT) == CR_OK;
}

void CProg::Log(const wchar_t* pszFormat, ...) {
    std::vector<wchar_t> buf(256);
    for (;;) {
        va_list args;
        va_start(args, pszFormat);
        const int n = std::vswprintf(buf.data(), buf.size(), pszFormat, args);
        va_end(args);
        // A cut text is a negative answer, or (in C runtimes that answer as snprintf does) the
        // length the whole text would have had: never read past what was written.
        if (n >= 0 && static_cast<std::size_t>(n) < buf.size()) {
            m_model.strText.assign(buf.data(), static_cast<std::size_t>(n));
            return;
        }
        if (buf.size() >= LOG_MAX_CHARS) {
            // Truncation and bad formats look alike; keep what was written.
            buf.back() = L'\0';
            m_model.strText = buf.data();
            return;
        }
        buf.resize(buf.size() * 4);
    }
}

void CProg::Publish() {
    const MODEL published = m_shared.Get();
    WPARAM wParam = 0;
    if (m_model.strText != published.strText) {
        Pause(TEXT_PAUSE_MS);
        wParam = 1;
    } else if (m_model.nState == published.nState && m_model.nPos == published.nPos &&
               m_model.nLower == published.nLower && m_model.nUpper == published.nUpper) {
        return;
    }
    m_shared.Set(m_model);
    if (m_hWndNotify != nullptr) {
        plat::PostMessage(m_hWndNotify, WM_PROG_NOTIFY, wParam, 0);
    }
}
