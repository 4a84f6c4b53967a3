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

// "COM10" after "COM9".
bool PortOrder(const std::string& strA, const std::string& strB) {
    if (strA.size() != strB.size()) {
        return strA.size() > strB.size();
    }
    return strA > strB;
}

}  // namespace

CStationBoard::CStationBoard(std::ostream& out, BOARD_MODE eMode) : m_out(out), m_eMode(eMode) {}

CStationBoard::ROW& CStationBoard::RowLocked(int nUnit) {
    for (ROW& row : m_aRows) {
        if (row.nUnit == nUnit) {
            return row;
        }
    }
    PlaceLocked(ROW{nUnit, true, "?", "", "", -1, ""});
    return RowLocked(nUnit);
}

// One row per port: a unit's row replaces the one that was there, in port order, so that a row
// stays where the operator saw it.
void CStationBoard::PlaceLocked(ROW row) {
    m_aRows.erase(std::remove_if(m_aRows.begin(), m_aRows.end(),
                                 [&](const ROW& r) {
                                     return r.nUnit == row.nUnit ||
                                            (r.strPort == row.strPort && !r.bRunning);
                                 }),
                  m_aRows.end());
    auto it = std::find_if(m_aRows.begin(), m_aRows.end(),
                           [&](const ROW& r) { return PortOrder(r.strPort, row.strPort); });
    m_aRows.insert(it, std::move(row));
}

void CStationBoard::Emit(nlohmann::ordered_json j) {
    j["time"] = NowMs();
    m_out << j.dump() << std::endl;
}

void CStationBoard::Line(const ROW& row, const std::string& strText) {
    m_out << Padded(row.strPort, 5) << Padded(row.strSerial.empty() ? "?" : row.strSerial, 6) << " "
          << strText << std::endl;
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
    // A shorter table than the one on the screen leaves no old line behind.
    while (astr.size() < m_nDrawn) {
        astr.emplace_back();
    }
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

void CStationBoard::Unit(int nUnit, const std::string& strPort, std::int64_t nRecord,
                         const std::string& strDevice) {
    std::lock_guard<std::mutex> lock(m_mutex);
    PlaceLocked(ROW{nUnit, true, strPort, "", "", -1, "running"});
    ROW& row = RowLocked(nUnit);
    switch (m_eMode) {
        case BOARD_JSON:
            Emit(
                {{"event", "unit"}, {"port", strPort}, {"record", nRecord}, {"device", strDevice}});
            break;
        case BOARD_LINES:
            Line(row, "unit found: " + strDevice + " (record " + std::to_string(nRecord) + ")");
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::Serial(int nUnit, const std::string& strSerial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RowLocked(nUnit).strSerial = strSerial;
    if (m_eMode == BOARD_TERMINAL) {
        DrawLocked();
    }
}

void CStationBoard::Step(int nUnit, const std::string& strStep, int nPercent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(nUnit);
    const std::string strPort = row.strPort;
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

void CStationBoard::StepDone(int nUnit, const std::string& strStep, const std::string& strResult,
                             const std::string& strDetail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(nUnit);
    const std::string strPort = row.strPort;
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

void CStationBoard::UnitDone(int nUnit, const std::string& strResult, int nExit,
                             const std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(nUnit);
    row.bRunning = false;
    const std::string strPort = row.strPort;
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
            m_strFooter =
                std::to_string(m_nPassed) + " passed, " + std::to_string(m_nFailed) + " failed";
            DrawLocked();
            break;
    }
}

void CStationBoard::Moved(int nUnit, const std::string& strTo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW row = RowLocked(nUnit);
    const std::string strFrom = row.strPort;
    row.strPort = strTo;
    PlaceLocked(row);
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "moved"}, {"port", strFrom}, {"to", strTo}, {"serial", row.strSerial}});
            break;
        case BOARD_LINES:
            Line(row, "back on " + strTo + " (was " + strFrom + ")");
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::Gone(const std::string& strPort) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW* pRow = nullptr;
    for (ROW& row : m_aRows) {
        if (row.strPort == strPort && !row.bRunning) {
            pRow = &row;
        }
    }
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "unplugged"}, {"port", strPort}});
            break;
        case BOARD_LINES:
            m_out << Padded(strPort, 5) << Padded(pRow ? pRow->strSerial : "?", 6) << " unplugged"
                  << std::endl;
            break;
        case BOARD_TERMINAL:
            // What became of the unit stays in view until another one comes.
            if (pRow) {
                pRow->strStep = "unplugged";
                DrawLocked();
            }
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
