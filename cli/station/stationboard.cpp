#include "station/stationboard.h"

#include <algorithm>
#include <chrono>

#include "platform/console.h"

namespace tvcli {

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Padded(std::string str, std::size_t n) {
    if (str.size() < n) {
        str.resize(n, ' ');
    }
    return str + " ";
}

}  // namespace

CStationBoard::CStationBoard(std::ostream& out, BOARD_MODE eMode) : m_out(out), m_eMode(eMode) {}

CStationBoard::ROW& CStationBoard::RowLocked(const std::string& strPort) {
    for (ROW& row : m_aRows) {
        if (row.strPort == strPort) {
            return row;
        }
    }
    m_aRows.push_back(ROW{strPort, "", "", -1, ""});
    return m_aRows.back();
}

void CStationBoard::Emit(nlohmann::ordered_json j) {
    j["time"] = NowMs();
    m_out << j.dump() << std::endl;
}

void CStationBoard::Line(const ROW& row, const std::string& strText) {
    m_out << Padded(row.strPort, 5) << Padded(row.strSerial.empty() ? "?" : row.strSerial, 6)
          << " " << strText << std::endl;
}

std::string CStationBoard::RowText(const ROW& row) const {
    std::string strProgress = row.nPercent >= 0 ? std::to_string(row.nPercent) + "%" : "";
    return Padded(row.strPort, 6) + Padded(row.strSerial.empty() ? "?" : row.strSerial, 7) +
           Padded(row.strStep, 12) + Padded(strProgress, 5) + row.strResult;
}

void CStationBoard::DrawLocked() {
    std::vector<std::string> astr;
    astr.push_back(Padded("PORT", 6) + Padded("SERIAL", 7) + Padded("STEP", 12) +
                   Padded("PROG", 5) + "RESULT");
    for (const ROW& row : m_aRows) {
        astr.push_back(RowText(row));
    }
    astr.push_back(m_strFooter);
    const int nColumns = plat::ConsoleColumns(plat::CONSOLE_STDOUT);
    if (m_nDrawn > 0) {
        m_out << "\x1b[" << m_nDrawn << "A";
    }
    for (std::string& str : astr) {
        // A wrapped line would push the table down at every redraw.
        if (nColumns > 1 && str.size() >= static_cast<std::size_t>(nColumns)) {
            str.resize(static_cast<std::size_t>(nColumns - 1));
        }
        m_out << "\r" << str << "\x1b[K\n";
    }
    m_nDrawn = astr.size();
    m_out << std::flush;
}

void CStationBoard::Start(const std::string& strStation, const std::string& strStore) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string strText = "Station " + strStation + ", records in " + strStore +
                                "; waiting for T-Vanes (Ctrl-C finishes the units under way)";
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "station"}, {"station", strStation}, {"records", strStore}});
            break;
        case BOARD_LINES:
            m_out << strText << std::endl;
            break;
        case BOARD_TERMINAL:
            m_out << strText << "\n";
            m_strFooter = "0 passed, 0 failed";
            DrawLocked();
            break;
    }
}

void CStationBoard::Unit(const std::string& strPort, std::int64_t nRecord,
                         const std::string& strDevice) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(strPort);
    row = ROW{strPort, "", "", -1, "running"};
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "unit"}, {"port", strPort}, {"record", nRecord}, {"device", strDevice}});
            break;
        case BOARD_LINES:
            Line(row, "unit found: " + strDevice + " (record " + std::to_string(nRecord) + ")");
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::Serial(const std::string& strPort, const std::string& strSerial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RowLocked(strPort).strSerial = strSerial;
    if (m_eMode == BOARD_TERMINAL) {
        DrawLocked();
    }
}

void CStationBoard::Step(const std::string& strPort, const std::string& strStep, int nPercent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(strPort);
    const bool bNew = row.strStep != strStep;
    row.strStep = strStep;
    row.nPercent = nPercent;
    switch (m_eMode) {
        case BOARD_JSON: {
            nlohmann::ordered_json j{
                {"event", "step"}, {"port", strPort}, {"serial", row.strSerial}, {"step", strStep}};
            if (nPercent >= 0) {
                j["progress"] = nPercent;
            }
            Emit(j);
            break;
        }
        case BOARD_LINES:
            if (bNew || nPercent >= 0) {
                Line(row, strStep + (nPercent >= 0 ? " " + std::to_string(nPercent) + "%" : ""));
            }
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::StepDone(const std::string& strPort, const std::string& strStep,
                             const std::string& strResult, const std::string& strDetail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(strPort);
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "step_done"},
                  {"port", strPort},
                  {"serial", row.strSerial},
                  {"step", strStep},
                  {"result", strResult},
                  {"detail", strDetail}});
            break;
        case BOARD_LINES:
            Line(row, strStep + " " + strResult + (strDetail.empty() ? "" : ": " + strDetail));
            break;
        case BOARD_TERMINAL:
            if (strResult == "failed") {
                row.strResult = "failed: " + strDetail;
            }
            DrawLocked();
            break;
    }
}

void CStationBoard::UnitDone(const std::string& strPort, const std::string& strResult, int nExit,
                             const std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(strPort);
    (strResult == "passed" ? m_nPassed : m_nFailed)++;
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "unit_done"},
                  {"port", strPort},
                  {"serial", row.strSerial},
                  {"result", strResult},
                  {"exit", nExit},
                  {"error", strError}});
            break;
        case BOARD_LINES:
            Line(row, strResult + (strError.empty() ? "" : ": " + strError));
            break;
        case BOARD_TERMINAL:
            row.nPercent = -1;
            row.strStep = "done";
            row.strResult = strResult + (strError.empty() ? "" : ": " + strError);
            m_strFooter = std::to_string(m_nPassed) + " passed, " + std::to_string(m_nFailed) +
                          " failed";
            DrawLocked();
            break;
    }
}

void CStationBoard::Gone(const std::string& strPort) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "unplugged"}, {"port", strPort}});
            break;
        case BOARD_LINES:
            Line(RowLocked(strPort), "unplugged");
            break;
        case BOARD_TERMINAL:
            RowLocked(strPort) = ROW{strPort, "", "", -1, "(free)"};
            DrawLocked();
            break;
    }
}

void CStationBoard::Note(const std::string& strText) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "note"}, {"text", strText}});
            break;
        case BOARD_LINES:
            m_out << strText << std::endl;
            break;
        case BOARD_TERMINAL:
            m_strFooter = std::to_string(m_nPassed) + " passed, " + std::to_string(m_nFailed) +
                          " failed; " + strText;
            DrawLocked();
            break;
    }
}

void CStationBoard::End(int nPassed, int nFailed, int nExit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "end"}, {"passed", nPassed}, {"failed", nFailed}, {"exit", nExit}});
            break;
        case BOARD_LINES:
        case BOARD_TERMINAL:
            m_out << nPassed + nFailed << " units, " << nPassed << " passed, " << nFailed
                  << " failed" << std::endl;
            break;
    }
}

}  // namespace tvcli
