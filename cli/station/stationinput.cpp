#include "station/stationinput.h"

#include "platform/console.h"
#include "platform/signals.h"
#include "station/controlline.h"

namespace tvcli {

namespace {

// How long one read waits: the thread sees the station's end within it.
constexpr int READ_WAIT_MS = 100;

}  // namespace

CStationInput::CStationInput(CStationBoard& board, STATION_INPUT eInput)
    : m_board(board), m_eInput(eInput) {
    if (m_eInput != INPUT_NONE) {
        m_thread = std::thread([this] { Run(); });
    }
}

CStationInput::~CStationInput() {
    m_bEnd = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<std::string> CStationInput::TakeRetries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> a;
    a.swap(m_astrRetries);
    return a;
}

void CStationInput::Run() {
    plat::CConsoleInput input;
    if (m_eInput == INPUT_KEYS) {
        if (!input.Keys()) {
            return;
        }
        m_board.ShowKeys(true);
    }
    CControlLines lines;
    std::string strKeys;
    char buf[256];
    while (!m_bEnd) {
        const int n = input.Read(buf, sizeof buf, READ_WAIT_MS);
        if (n < 0) {
            break;  // the end of the input: nothing more will come
        }
        if (n == 0) {
            continue;
        }
        if (m_eInput == INPUT_KEYS) {
            strKeys.append(buf, static_cast<std::size_t>(n));
            std::size_t i = 0;
            while (i < strKeys.size()) {
                const std::size_t nBefore = i;
                Key(strKeys, i);
                if (i == nBefore) {
                    break;  // an escape sequence not complete yet
                }
            }
            strKeys.erase(0, i);
            if (strKeys.size() > 16) {
                strKeys.clear();  // no key is that long
            }
            continue;
        }
        std::vector<std::string> astrLines;
        std::vector<bool> abTooLong;
        lines.Add(buf, static_cast<std::size_t>(n), astrLines, abTooLong);
        for (std::size_t k = 0; k < astrLines.size(); ++k) {
            CONTROL_COMMAND cmd;
            std::string strWhy;
            if (abTooLong[k]) {
                m_board.Note("control line refused: longer than " +
                             std::to_string(MAX_CONTROL_LINE) + " bytes");
            } else if (astrLines[k].find_first_not_of(" \t\r") == std::string::npos) {
                continue;
            } else if (!ParseControlLine(astrLines[k], cmd, strWhy)) {
                m_board.Note("control line refused: " + strWhy);
            } else {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_astrRetries.push_back(cmd.strRetry);
                plat::WakeStopWait();
            }
        }
    }
    if (m_eInput == INPUT_KEYS) {
        m_board.ShowKeys(false);
    }
}

void CStationInput::Key(const std::string& str, std::size_t& i) {
    if (str[i] == '\x1b') {
        // ESC [ A and ESC [ B (or ESC O A / B): the arrow keys.
        if (i + 2 >= str.size()) {
            if (i + 1 < str.size() && str[i + 1] != '[' && str[i + 1] != 'O') {
                ++i;
            }
            return;
        }
        if (str[i + 1] == '[' || str[i + 1] == 'O') {
            if (str[i + 2] == 'A') {
                m_board.Select(-1);
            } else if (str[i + 2] == 'B') {
                m_board.Select(1);
            }
            i += 3;
            return;
        }
        ++i;
        return;
    }
    if (str[i] == 'r' || str[i] == 'R') {
        const std::string strPort = m_board.SelectedFailedPort();
        if (strPort.empty()) {
            m_board.Note("select a failed unit to retry it");
        } else {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_astrRetries.push_back(strPort);
            plat::WakeStopWait();
        }
    } else if (str[i] == 'k') {
        m_board.Select(-1);
    } else if (str[i] == 'j') {
        m_board.Select(1);
    }
    ++i;
}

}  // namespace tvcli
